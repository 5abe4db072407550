// The connection thread: opens the link, logs in, reads the firmware version and
// the configuration, then polls the status back to back, keeping copies of the
// latest records for the windows.
#pragma once

#include "link/BoardConversation.h"
#include "link/Linkfailure.h"
#include "link/Teventrecorder.h"
#include "link/Thread.h"
#include "link/Tpyloxdata.h"
#include "link/Tzelkmutex.h"

#include <orvexlink.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// What a connection coming up is doing, for the wait dialog: the tool's own step once
// the link is open, the link library's stage before.
struct TConnectProgress {
    enum TStep : uint8_t { Link, LoggingOn, ReadingConfig } Step = Link;
    // While Step is Link: the library's (ociProgress).
    TOciProgress LinkStage{};
};

class TPylox : public TThread {
public:
    using Clock = std::chrono::steady_clock;
    // The pause before a step: when it began, the deadline it slept to, when the
    // thread woke. For whoever measures the poll from inside a request the thread
    // makes (the thread's own copy, no lock).
    struct TPause {
        Clock::time_point Start, Until, Woke;
    };
    // States of the connection; 6 and 9 are not used.
    enum : int8_t {
        sOpen = 0,
        sWaitConnect = 1,
        sLogin = 2,
        sVersion = 3,
        sReadConfig = 4,
        sCheckN = 5,
        sFirstStatus = 7,
        sPoll = 8,
        sRecover = 10,
        sFailed = 11,
    };

    // Created suspended; the creator resumes it. The connection's events are
    // recorded in a session file of the folder (none when it is empty), with the
    // name the user gave the board or its site (UTF-8).
    TPylox(const TConnParams& params, const std::string& loginPassword,
           const std::filesystem::path& sessions = TEventRecorder::DefaultFolder(),
           const std::string& site = {});
    // Cancels, waits for the thread to end and records the end.
    ~TPylox() override;
    // For an end that cannot wait for a time-out (the program ended by a signal): as
    // Cancel, and an attempt that never came up leaves no session.
    void Abort();
    // Terminates and deletes the library's connection at once, which ends a wait for
    // the link or a request under way (a modem hangs up): the end never waits for a
    // time-out. From then on no link event or status is recorded; an attempt that had
    // not come up is recorded as failed, cancelled. The destructor still waits for the
    // thread and records the end.
    void Cancel();

    int8_t GetState();
    uint32_t GetFirmwareVersion();
    // False only while recovering from a failed poll.
    bool IsLinkOk();
    // A status has arrived since the last start, loss or failure.
    bool IsLinkUp();
    bool HasFailed();
    // Why the connection failed, once HasFailed; Cancelled after Abort.
    TLinkFailure GetFailure();
    // From any thread, never waiting for a request; none when the loaded library
    // cannot tell its stages (it lacks ociProgress).
    std::optional<TConnectProgress> Progress();
    // Writes ConfigCopy to the board ('R', the commit 'U', the record read back) and
    // records the outcome. True only when the board took both and keeps what was
    // written; otherwise why tells the reason (WriteRefused, NotKept, the link's) and
    // ConfigCopy keeps the edited record. Called from one thread (the windows').
    bool WriteConfig(TLinkFailure& why);
    // The session file of the event recorder, once it is open.
    std::filesystem::path SessionFile() const;

    // Guarded by StateLock, together with State, LinkUp and FirmwareVersion:
    // windows take it to read StatusCopy and to read or replace ConfigCopy.
    uint32_t FirmwareVersion = 0;
    TPyloxStatus StatusCopy{};
    TPyloxStatus WorkStatus{};
    TPyloxConfig ConfigCopy{};
    TPyloxConfig WorkConfig{};
    TZelkMutex StateLock;
    // Lets one link-library request run at a time.
    TZelkMutex RequestLock;
    TConnParams Params;
    std::string LoginPassword;
    uint32_t NAnswer = 0;
    // Milliseconds slept before every step, counted from the arrival of the previous
    // step's answer (from the step's end when it had none).
    std::atomic<uint32_t> StepDelay{20};
    const TPause& LastPause() const { return Pause; }
    // Called on the connection thread when what the windows show has changed: a status
    // unlike the last, the link lost or back, the connection failed. Set before Resume;
    // it must not block (it only tells the windows' thread to look), and polls that
    // bring nothing new call nothing.
    std::function<void()> OnChange;

protected:
    void Execute() override;

private:
    // Waits up to this long for RequestLock.
    static constexpr uint32_t kRequestLockWaitMs = 6000;
    static constexpr uint32_t kConnectTimeoutMs = 60000;

    // Runs one step of the conversation while RequestLock keeps every other out; a
    // wait for the lock longer than kRequestLockWaitMs fails with NoAnswer.
    template <typename Action> bool Converse(TLinkFailure& why, Action step);
    // A step's deadline: one request's time of the library from now.
    static TBoardConversation::Clock::time_point StepDeadline();
    void SetState(int8_t state);
    void SetLinkUp(bool up);
    void Changed();
    // Enters Failed for the reason (Cancelled once termination was requested) and
    // records it.
    void Fail(TLinkFailure reason);
    void Step();
    void RunState();
    bool PollStatus(TLinkFailure& why);

    // When the pause before the next step began to run; the connection thread's.
    Clock::time_point PauseFrom{};
    // When the latest poll's answer arrived; the connection thread's.
    Clock::time_point Answered{};
    TPause Pause;
    int8_t State = sOpen;
    bool LinkUp = false;
    TLinkFailure Failure = TLinkFailure::Unknown;
    // Set by Abort: a cancelled attempt is not recorded.
    std::atomic<bool> Aborted{false};
    // The board password as the board keeps it; under StateLock.
    std::string CommittedPassword;
    TBoardConversation Board;
    // Destroyed after the thread has ended, so that it records the end last.
    std::unique_ptr<TEventRecorder> Recorder;
};
