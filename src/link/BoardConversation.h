// The conversation with one board, written once for every program that speaks to one:
// open the link, log in, the firmware version, the 'N' check, status, configuration
// read and write. It has no thread and no Qt: the connection thread and pylox-ctl
// drive it, each at its own rhythm. Every step ends by the deadline it is given and
// tells what went wrong as a TLinkFailure.
#pragma once

#include "link/Linkfailure.h"
#include "link/Tpyloxdata.h"

#include <orvexlink.h>

#include <chrono>
#include <cstdint>
#include <string>

// The link library's calls the conversation makes. The program uses the loaded
// library's (LoadedLibraryLink); a test scripts them.
class TBoardLink {
public:
    virtual ~TBoardLink() = default;
    // Makes the library's connection (it dials or connects in the background).
    virtual bool Create(const TConnParams& params) = 0;
    virtual bool WaitToConnect(uint32_t timeoutMs) = 0;
    // One request and its answer, waiting at most timeoutMs.
    virtual bool Request(TZelkBasicMsg& request, TZelkBasicMsg& answer, uint32_t timeoutMs) = 0;
    // Ends the connection; from any thread, it also ends a wait or request under way.
    virtual void Delete() = 0;
    // Why the call that has just failed failed.
    virtual TLinkFailure LastFailure() = 0;
};

// The loaded libOrvexLink.so (link/Orvexcominterfacelib).
TBoardLink& LoadedLibraryLink();

class TBoardConversation {
public:
    using Clock = std::chrono::steady_clock;
    // The library's own time for one request; a request never waits longer, nor past
    // the step's deadline.
    static constexpr uint32_t kRequestTimeoutMs = 1500;
    // What the board must answer to the 'N' check to be one this tool serves.
    static constexpr uint32_t kNAnswer = 14;

    explicit TBoardConversation(TBoardLink& link = LoadedLibraryLink()) : link_(link) {}

    // The two halves of opening, apart so that a caller can stop between them.
    bool Create(const TConnParams& params, TLinkFailure& why);
    bool WaitForLink(Clock::time_point deadline, TLinkFailure& why);
    // Password when the board answers the login with a refusal.
    bool LogIn(const std::string& password, Clock::time_point deadline, TLinkFailure& why);
    bool ReadVersion(uint32_t& version, Clock::time_point deadline, TLinkFailure& why);
    // The 'N' check of firmware that knows it (passes at once for older firmware);
    // WrongBoard, with the board's answer in n, when it is not kNAnswer.
    bool CheckN(uint32_t firmware, uint32_t& n, Clock::time_point deadline, TLinkFailure& why);
    // The four steps of opening, for a caller that does not stop between them.
    bool Open(const TConnParams& params, const std::string& password, uint32_t& firmware,
              Clock::time_point deadline, TLinkFailure& why);

    bool ReadStatus(TPyloxStatus& status, Clock::time_point deadline, TLinkFailure& why);
    bool ReadConfig(TPyloxConfig& config, Clock::time_point deadline, TLinkFailure& why);
    // 'R' with the record's 73 bytes, the commit 'U', then the configuration read back:
    // true only when neither answer is a refusal and the board keeps what was written.
    // WriteRefused when an answer is a refusal, NotKept when the board keeps another
    // record. kept receives what the board holds whenever it could be read back.
    bool WriteConfig(const TPyloxConfig& config, TPyloxConfig& kept, bool& keptKnown,
                     Clock::time_point deadline, TLinkFailure& why);

    void Close() { link_.Delete(); }
    TBoardLink& Link() { return link_; }

private:
    bool Exchange(TZelkBasicMsg& request, TZelkBasicMsg& answer, Clock::time_point deadline,
                  TLinkFailure& why);
    // 'R' or 'U': false with WriteRefused for an answer that refuses.
    bool Store(TZelkBasicMsg& request, Clock::time_point deadline, TLinkFailure& why);

    TBoardLink& link_;
};
