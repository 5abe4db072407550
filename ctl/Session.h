// One board over the link library, in the order the connection thread speaks to it:
// open the link, log in, the firmware version, the 'N' check, then status polls and
// configuration reads and writes. Every step ends by its deadline. The library holds
// one connection per process, so a process holds at most one session at a time.
#pragma once

#include "link/Tpyloxdata.h"

#include <orvexlink.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace ctl {

using TClock = std::chrono::steady_clock;

// What went wrong, each with its exit status (see the manual page).
enum class TFailure {
    None,
    NotReached,      // no link, no answer, or answers that make no sense: 3
    PasswordRefused, // the board refused the board password: 4
    WriteRefused,    // the board did not take or keep a configuration: 5
    Library,         // the link library is missing or cannot be loaded: 1
};

int ExitStatus(TFailure failure);
// A short name for scripts and metrics: "not-reached", "password-refused", ...
const char* FailureName(TFailure failure);

// Loads libOrvexLink.so as the window does (next to the program, then the installed
// folder); false with the reason.
bool LoadLinkLibrary(std::string& error);

class TSession {
public:
    TSession() = default;
    ~TSession();
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    // Opens the link and logs in; true when the board took the password and passed
    // the version and 'N' checks.
    bool Open(const TConnParams& params, int32_t protocol, const std::string& password,
              TClock::time_point deadline);
    void Close();
    bool IsOpen() const { return open_; }

    bool ReadStatus(TPyloxStatus& status, TClock::time_point deadline);
    bool ReadConfig(TPyloxConfig& config, TClock::time_point deadline);
    // 'R' and 'U', each answered 1 by a board that took it, then the configuration
    // read back: true only when the board keeps what was written.
    bool WriteConfig(const TPyloxConfig& config, TClock::time_point deadline);

    uint32_t Firmware() const { return firmware_; }
    TFailure Failure() const { return failure_; }
    const std::string& Error() const { return error_; }

private:
    bool Request(uint8_t command, TZelkBasicMsg& request, TZelkBasicMsg& answer,
                 TClock::time_point deadline);
    bool Fail(TFailure failure, const std::string& text);

    bool open_ = false;
    uint32_t firmware_ = 0;
    TFailure failure_ = TFailure::None;
    std::string error_;
};

} // namespace ctl
