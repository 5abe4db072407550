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
    if (orvex::ociDeleteConnection)
        orvex::ociDeleteConnection();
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

bool TPylox::WriteConfig() {
    TPyloxMsg frame;
    TPyloxConfig config;
    {
        TZelkLock lock(StateLock);
        config = ConfigCopy;
    }
    frame.BuildWriteConfig(config);
    if (!SendFrame(frame)) {
        Recorder->WindowLink(TLinkEvent::ConfigRefused);
        return false;
    }
    TZelkLock lock(StateLock);
    WrittenPassword = config.GetPassword();
    WrittenConfig = config;
    return true;
}

bool TPylox::CommitConfig() {
    TPyloxMsg frame;
    frame.BuildCommit();
    if (!SendFrame(frame)) {
        Recorder->WindowLink(TLinkEvent::ConfigRefused);
        return false;
    }
    TZelkLock lock(StateLock);
    Recorder->WindowLink(TLinkEvent::ConfigWritten);
    Recorder->WindowConfig(TConfigEvent::Written, WrittenConfig);
    if (WrittenPassword != CommittedPassword) {
        Recorder->WindowLink(TLinkEvent::PasswordChanged);
        CommittedPassword = WrittenPassword;
    }
    return true;
}

std::filesystem::path TPylox::SessionFile() const {
    return Recorder->File();
}

bool TPylox::SendRequest(TPyloxMsg& request, TPyloxMsg& answer, TLinkFailure* why) {
    if (!RequestLock.Lock(kRequestLockWaitMs)) {
        if (why)
            *why = TLinkFailure::Other;
        return false;
    }
    // Released also when the library call raises: a lock left held by the connection
    // thread would make every later configuration write time out.
    TZelkLock held(RequestLock, std::adopt_lock);
    request.ControlA = 0;
    request.ControlB = 0;
    const bool ok = orvex::ociConnectedRequest(request.Frame(), answer.Frame());
    // Asked while the lock keeps every other request out.
    if (!ok && why)
        *why = LibraryFailure();
    return ok;
}

bool TPylox::SendFrame(TPyloxMsg& frame) {
    TPyloxMsg answer;
    return SendRequest(frame, answer) && frame.CopyAnswer(*answer.Frame());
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
    TPyloxMsg request, answer;
    const auto began = Clock::now();
    try {
        RunState(request, answer);
    } catch (...) {
        // An error inside a state ends the step; the state stays as it was, and what
        // went wrong is told.
        ReportCaught("connection, state " + std::to_string(GetState()));
    }
    PauseFrom = Answered > began ? Answered : Clock::now();
}

bool TPylox::PollStatus(TPyloxMsg& request, TPyloxMsg& answer, TLinkFailure& why) {
    request.BuildStatusRequest();
    why = TLinkFailure::BoardAnswer;
    const bool answered = SendRequest(request, answer, &why);
    Answered = Clock::now();
    return answered && ParseStatus(*answer.Frame(), WorkStatus);
}

void TPylox::RunState(TPyloxMsg& request, TPyloxMsg& answer) {
    // A request that fails leaves the library's reason here; one whose answer is not
    // taken, the board's.
    TLinkFailure why = TLinkFailure::BoardAnswer;
    switch (GetState()) {
    case sOpen: {
        SetLinkUp(false);
        const bool created = orvex::ociCreateNewConnection(&Params);
        // Stopped while it was being made: the stop's delete may have come first.
        if (Terminated()) {
            orvex::ociDeleteConnection();
            return;
        }
        if (!created || !orvex::ociIsValid()) {
            Fail(LibraryFailure());
            return;
        }
        ApplyLinkLog();
        SetState(sWaitConnect);
        orvex::ociSetNotifyRx(TOciMethod{});
        orvex::ociSetNotifyError(TOciMethod{});
        return;
    }
    case sWaitConnect:
        if (orvex::ociWaitToConnect(kConnectTimeoutMs))
            SetState(sLogin);
        else
            Fail(LibraryFailure());
        return;
    case sLogin:
        request.BuildLogin(LoginPassword);
        if (!SendRequest(request, answer, &why))
            Fail(why);
        else if (answer.Length == 1 && answer.Data[0] != 0)
            SetState(sVersion);
        else
            Fail(answer.Length == 1 ? TLinkFailure::Password : TLinkFailure::BoardAnswer);
        return;
    case sVersion: {
        request.BuildVersionRequest();
        uint32_t version = 0;
        if (!SendRequest(request, answer, &why) || !ParseVersion(*answer.Frame(), version)) {
            Fail(why);
            return;
        }
        {
            TZelkLock lock(StateLock);
            FirmwareVersion = version;
        }
        Recorder->Firmware(version);
        if (version >= kFirmwareWithNQuery) {
            SetState(sCheckN);
        } else {
            NAnswer = 14;
            SetState(sReadConfig);
        }
        return;
    }
    case sCheckN:
        request.BuildNQuery();
        if (SendRequest(request, answer, &why) && answer.ParseNAnswer(NAnswer) && NAnswer == 14)
            SetState(sReadConfig);
        else
            Fail(why);
        return;
    case sReadConfig:
        request.BuildReadConfig();
        if (!SendRequest(request, answer, &why) || !ParseConfig(*answer.Frame(), WorkConfig)) {
            Fail(why);
            return;
        }
        Recorder->Config(TConfigEvent::Read, WorkConfig);
        SetState(sFirstStatus);
        {
            TZelkLock lock(StateLock);
            ConfigCopy = WorkConfig;
            CommittedPassword = WrittenPassword = WorkConfig.GetPassword();
        }
        return;
    case sFirstStatus:
    case sPoll: {
        const bool first = GetState() == sFirstStatus;
        if (!PollStatus(request, answer, why)) {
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
        if (PollStatus(request, answer, why)) {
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
