#include "link/Tpylox.h"

#include "link/Caught.h"
#include "link/Orvexcominterfacelib.h"
#include "link/Tzelklog.h"

#include <pthread.h>

TPylox::TPylox(const TConnParams& params, const std::string& loginPassword,
               const std::filesystem::path& sessions, const std::string& site)
    : Params(params), LoginPassword(loginPassword),
      Recorder(std::make_unique<TEventRecorder>(params, sessions, TEventRecorder::kDefaultKeptBytes,
                                                site)) {
    Recorder->Start();
}

TPylox::~TPylox() {
    // The request under way is cut short, not waited out: the window that ends the
    // connection never freezes for a poll's time-out, and its outcome is no longer
    // the session's. An attempt still under way ends as cancelled (after a signal's
    // Abort, it leaves no session).
    Cancel();
    WaitFor();
}

void TPylox::Abort() {
    Aborted = true;
    Cancel();
}

void TPylox::Cancel() {
    {
        // Under the lock the connection thread records under: nothing it learns from
        // here on goes into the session.
        TZelkLock lock(StateLock);
        Terminate();
    }
    Board.Close();
}

int8_t TPylox::GetState() {
    TZelkLock lock(StateLock);
    return State;
}

uint32_t TPylox::GetFirmwareVersion() {
    TZelkLock lock(StateLock);
    return FirmwareVersion;
}

bool TPylox::IsLinkOk() {
    TZelkLock lock(StateLock);
    return GetState() != sRecover;
}

bool TPylox::IsLinkUp() {
    TZelkLock lock(StateLock);
    return LinkUp;
}

bool TPylox::HasFailed() {
    TZelkLock lock(StateLock);
    return GetState() == sFailed;
}

TLinkFailure TPylox::GetFailure() {
    TZelkLock lock(StateLock);
    return Failure;
}

std::optional<TConnectProgress> TPylox::Progress() {
    if (!orvex::ociProgress)
        return std::nullopt;
    TConnectProgress progress;
    switch (GetState()) {
    case sLogin:
        progress.Step = TConnectProgress::LoggingOn;
        break;
    case sVersion:
    case sCheckN:
    case sReadConfig:
    case sFirstStatus:
        progress.Step = TConnectProgress::ReadingConfig;
        break;
    default:
        orvex::ociProgress(&progress.LinkStage, sizeof(progress.LinkStage));
        break;
    }
    return progress;
}

bool TPylox::WriteConfig(TLinkFailure& why) {
    TPyloxConfig config, kept;
    {
        TZelkLock lock(StateLock);
        config = ConfigCopy;
    }
    bool keptKnown = false;
    // Three requests: the write, the commit and the read-back.
    const auto deadline =
        TBoardConversation::Clock::now() +
        std::chrono::milliseconds(3 * TBoardConversation::kRequestTimeoutMs + 500);
    if (!Converse(why, [&](TLinkFailure& stepWhy) {
            return Board.WriteConfig(config, kept, keptKnown, deadline, stepWhy);
        })) {
        Recorder->WindowLink(TLinkEvent::ConfigRefused, why);
        Recorder->WindowConfig(TConfigEvent::Refused, config);
        if (keptKnown)
            Recorder->WindowConfig(TConfigEvent::Kept, kept);
        return false;
    }
    TZelkLock lock(StateLock);
    Recorder->WindowLink(TLinkEvent::ConfigWritten);
    Recorder->WindowConfig(TConfigEvent::Written, config);
    if (config.GetPassword() != CommittedPassword) {
        Recorder->WindowLink(TLinkEvent::PasswordChanged);
        CommittedPassword = config.GetPassword();
    }
    return true;
}

std::filesystem::path TPylox::SessionFile() const {
    return Recorder->File();
}

template <typename Action> bool TPylox::Converse(TLinkFailure& why, Action step) {
    if (!RequestLock.Lock(kRequestLockWaitMs)) {
        why = TLinkFailure::NoAnswer;
        return false;
    }
    // Released also when the step raises: a lock left held by the connection thread
    // would make every later configuration write time out.
    TZelkLock held(RequestLock, std::adopt_lock);
    return step(why);
}

TBoardConversation::Clock::time_point TPylox::StepDeadline() {
    return TBoardConversation::Clock::now() +
           std::chrono::milliseconds(TBoardConversation::kRequestTimeoutMs);
}

void TPylox::SetState(int8_t state) {
    TZelkLock lock(StateLock);
    State = state;
}

void TPylox::Changed() {
    if (OnChange)
        OnChange();
}

void TPylox::SetLinkUp(bool up) {
    TZelkLock lock(StateLock);
    LinkUp = up;
}

void TPylox::Fail(TLinkFailure reason) {
    {
        TZelkLock lock(StateLock);
        Failure = Terminated() ? TLinkFailure::Cancelled : reason;
        State = sFailed;
    }
    if (!(Aborted && GetFailure() == TLinkFailure::Cancelled))
        Recorder->Failed(GetFailure());
    Changed();
}

void TPylox::Execute() {
    // Told apart from the windows' thread in top, perf and /proc.
    pthread_setname_np(pthread_self(), "pylox-link");
    Sleep(40);
    RaisePriority();
    TightenTimers();
    Sleep(100);
    PauseFrom = Clock::now();
    do {
        try {
            Step();
        } catch (...) {
            // The machine goes on with the state as it was; what went wrong is told.
            ReportCaught("connection thread");
        }
    } while (!Terminated());
    // Aborted before the link came up, between two steps: the attempt was cancelled.
    const int8_t state = GetState();
    if (state != sPoll && state != sRecover && state != sFailed)
        Fail(TLinkFailure::Cancelled);
}

void TPylox::Step() {
    if (const uint32_t delay = StepDelay; delay != 0) {
        // A deadline, not a length: the time taken to hand the answer over and to get
        // to sleep is part of the pause instead of being added to every poll.
        Pause.Start = Clock::now();
        Pause.Until = PauseFrom + std::chrono::milliseconds(delay);
        SleepUntil(Pause.Until);
        Pause.Woke = Clock::now();
    }
    // Asked to stop during the pause: no new request, no new connection; a failure
    // that came before is still recorded.
    if (Terminated() && GetState() != sFailed)
        return;
    const auto began = Clock::now();
    try {
        RunState();
    } catch (...) {
        // An error inside a state ends the step; the state stays as it was, and what
        // went wrong is told.
        ReportCaught("connection, state " + std::to_string(GetState()));
    }
    PauseFrom = Answered > began ? Answered : Clock::now();
}

bool TPylox::PollStatus(TLinkFailure& why) {
    const bool answered = Converse(why, [this](TLinkFailure& stepWhy) {
        return Board.ReadStatus(WorkStatus, StepDeadline(), stepWhy);
    });
    Answered = Clock::now();
    return answered;
}

void TPylox::RunState() {
    TLinkFailure why = TLinkFailure::Unknown;
    const auto converse = [&](auto step) {
        return Converse(why, [&](TLinkFailure& stepWhy) { return step(StepDeadline(), stepWhy); });
    };
    switch (GetState()) {
    case sOpen: {
        SetLinkUp(false);
        const bool created = Board.Create(Params, why);
        // Stopped while it was being made: the stop's delete may have come first.
        if (Terminated()) {
            Board.Close();
            return;
        }
        if (!created) {
            Fail(why);
            return;
        }
        ApplyLinkLog();
        SetState(sWaitConnect);
        return;
    }
    case sWaitConnect:
        if (Board.WaitForLink(Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs), why))
            SetState(sLogin);
        else
            Fail(why);
        return;
    case sLogin:
        if (converse([&](auto deadline, TLinkFailure& stepWhy) {
                return Board.LogIn(LoginPassword, deadline, stepWhy);
            }))
            SetState(sVersion);
        else
            Fail(why);
        return;
    case sVersion: {
        uint32_t version = 0;
        if (!converse([&](auto deadline, TLinkFailure& stepWhy) {
                return Board.ReadVersion(version, deadline, stepWhy);
            })) {
            Fail(why);
            return;
        }
        {
            TZelkLock lock(StateLock);
            FirmwareVersion = version;
        }
        Recorder->Firmware(version);
        SetState(sCheckN);
        return;
    }
    case sCheckN:
        if (converse([&](auto deadline, TLinkFailure& stepWhy) {
                return Board.CheckN(GetFirmwareVersion(), NAnswer, deadline, stepWhy);
            }))
            SetState(sReadConfig);
        else
            Fail(why);
        return;
    case sReadConfig:
        if (!converse([&](auto deadline, TLinkFailure& stepWhy) {
                return Board.ReadConfig(WorkConfig, deadline, stepWhy);
            })) {
            Fail(why);
            return;
        }
        Recorder->Config(TConfigEvent::Read, WorkConfig);
        SetState(sFirstStatus);
        {
            TZelkLock lock(StateLock);
            ConfigCopy = WorkConfig;
            CommittedPassword = WorkConfig.GetPassword();
        }
        return;
    case sFirstStatus:
    case sPoll: {
        const bool first = GetState() == sFirstStatus;
        if (!PollStatus(why)) {
            if (first) {
                Fail(why);
                return;
            }
            {
                TZelkLock lock(StateLock);
                // A poll cut short by the end lost nothing.
                if (!Terminated())
                    Recorder->Link(TLinkEvent::Lost);
                State = sRecover;
            }
            Changed();
            return;
        }
        bool changed;
        {
            TZelkLock lock(StateLock);
            // Checked under the lock Abort takes to stop: an answer that comes after the
            // end was asked for is not recorded, the end is the session's last word.
            if (!Terminated()) {
                if (first)
                    Recorder->Link(TLinkEvent::Up);
                Recorder->Status(WorkStatus);
            }
            changed = first || !(StatusCopy == WorkStatus);
            StatusCopy = WorkStatus;
            LinkUp = true;
            State = sPoll;
        }
        if (changed)
            Changed();
        return;
    }
    case sRecover:
        SetLinkUp(false);
        if (PollStatus(why)) {
            {
                TZelkLock lock(StateLock);
                if (!Terminated()) {
                    Recorder->Link(TLinkEvent::Recovered);
                    Recorder->Status(WorkStatus);
                }
                State = sPoll;
            }
            Changed();
        }
        return;
    case sFailed:
        SetLinkUp(false);
        Terminate();
        return;
    default:
        return;
    }
}
