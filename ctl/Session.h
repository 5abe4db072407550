// One board over the link library, in the order the connection thread speaks to it:
// open the link, log in, the firmware version, the 'N' check, then status polls and
// configuration reads and writes. Every step ends by its deadline. The library holds
// one connection per process, so a process holds at most one session at a time.
#pragma once

#include "link/BoardConversation.h"
#include "link/Tpyloxdata.h"

#include <orvexlink.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace ctl {

using TClock = std::chrono::steady_clock;

// The exit status of a session's failure (see the manual page): 4 for a refused board
// password, 5 for a configuration the board refused or did not keep, 3 for a board
// not reached or not understood.
int ExitStatus(TLinkFailure failure);
// The name scripts and metrics know a failure by: the session file's keyword.
std::string FailureName(TLinkFailure failure);

// Loads libOrvexLink.so as the window does (next to the program, then the installed
// folder); false with the reason.
bool LoadLinkLibrary(std::string& error);

// A thin driver of the board conversation for one command: it keeps whether the link
// is open, the firmware, and the last failure with its message.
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
    // True only when the board took 'R' and 'U' and keeps what was written.
    bool WriteConfig(const TPyloxConfig& config, TClock::time_point deadline);

    uint32_t Firmware() const { return firmware_; }
    TLinkFailure Failure() const { return failure_; }
    // The failure in the tool's language.
    std::string Error() const;

private:
    bool Done(bool ok, TLinkFailure why);

    TBoardConversation board_;
    bool open_ = false;
    uint32_t firmware_ = 0;
    TLinkFailure failure_ = TLinkFailure::Unknown;
};

} // namespace ctl
