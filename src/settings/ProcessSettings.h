// The process-wide settings: set from the command line at start and by the logon,
// read by the start window, the monitoring window and the options window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TProcessSettings {
    bool SwitchOnline = false;
    bool SwitchConnect = false;
    bool SwitchNewProtocol = false;
    bool SwitchTcpIp = false;
    bool SwitchBfUdp = false;
    bool SwitchBfTcp = false;
    std::string LinkAddress;
    int32_t LogLevel = 0;
    std::string BoardPassword;
    std::string LogonUser;
    std::string LogonPassword;
    int32_t LoggedUser = 0; // 1 to 3, 99 for the master logon, 0 when nobody logged on
};

extern TProcessSettings Globals;

// The program's exit status, so that a script that starts it can tell how it went.
// Ended by SIGTERM, SIGHUP or SIGINT, it is 128 + the signal's number (TApplication).
enum TExitStatus : int {
    esSuccess = 0,
    esStartFailed = 1,   // no usable link library, or another error at start
    esLogonFailed = 2,   // no PC user matched the logon
    esConnectFailed = 3, // "-connect": the connection did not come up
};

// The environment variable that may hold the board password instead of -brdpsw
// (pylox-ctl reads it too).
inline constexpr const char* kBoardPasswordVariable = "PYLOX_BOARD_PASSWORD";

// Reads the arguments (the program name excluded), as 8-bit texts, into settings.
// The board password of the environment (8-bit, empty for none) counts when the
// command line gives none: a -brdpsw with a value wins over it.
void ParseCommandLine(const std::vector<std::string>& args, TProcessSettings& settings,
                      const std::string& environmentBoardPassword = {});

// Overwrites the values of the password switches (-pwr, -brdpsw) in the process's
// own argument memory (argv[1] on) with zero bytes, so that the process list
// (/proc/PID/cmdline, ps) shows the switches without their values. Call once the
// arguments have been read: the values are gone for good afterwards.
void EraseSecretValues(int argc, char** argv);
