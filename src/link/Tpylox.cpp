#include "link/Tpylox.h"

#include "link/Orvexcominterfacelib.h"
#include "link/Tzelklog.h"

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
    // the session's.
    Abort();
    WaitFor();
}

void TPylox::Abort() {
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

bool TPylox::SendRequest(TPyloxMsg& request, TPyloxMsg& answer) {
    if (!RequestLock.Lock(kRequestLockWaitMs))
        return false;
    // Released also when the library call raises: a lock left held by the connection
    // thread would make every later configuration write time out.
    TZelkLock held(RequestLock, std::adopt_lock);
    request.ControlA = 0;
    request.ControlB = 0;
    return orvex::ociConnectedRequest(request.Frame(), answer.Frame());
}

bool TPylox::SendFrame(TPyloxMsg& frame) {
    TPyloxMsg answer;
    return SendRequest(frame, answer) && frame.CopyAnswer(*answer.Frame());
}

void TPylox::SetState(int8_t state) {
    TZelkLock lock(StateLock);
    State = state;
}

void TPylox::SetLinkUp(bool up) {
    TZelkLock lock(StateLock);
    LinkUp = up;
}

void TPylox::Execute() {
    Sleep(40);
    RaisePriority();
    Sleep(100);
    do {
        try {
            Step();
        } catch (...) {
            // The machine goes on with the state as it was.
        }
    } while (!Terminated());
}

void TPylox::Step() {
    if (const uint32_t delay = StepDelay; delay != 0)
        Sleep(delay);
    // Asked to stop during the pause: no new request, no new connection; a failure
    // that came before is still recorded.
    if (Terminated() && GetState() != sFailed)
        return;
    TPyloxMsg request, answer;
    try {
        RunState(request, answer);
    } catch (...) {
        // An error inside a state is discarded; the state stays as it was.
    }
}

bool TPylox::PollStatus(TPyloxMsg& request, TPyloxMsg& answer) {
    request.BuildStatusRequest();
    return SendRequest(request, answer) && ParseStatus(*answer.Frame(), WorkStatus);
}

void TPylox::RunState(TPyloxMsg& request, TPyloxMsg& answer) {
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
            SetState(sFailed);
            return;
        }
        ApplyLinkLog();
        SetState(sWaitConnect);
        orvex::ociSetNotifyRx(TOciMethod{});
        orvex::ociSetNotifyError(TOciMethod{});
        return;
    }
    case sWaitConnect:
        SetState(orvex::ociWaitToConnect(kConnectTimeoutMs) ? sLogin : sFailed);
        return;
    case sLogin:
        request.BuildLogin(LoginPassword);
        SetState(SendRequest(request, answer) && answer.Length == 1 && answer.Data[0] != 0
                     ? sVersion
                     : sFailed);
        return;
    case sVersion: {
        request.BuildVersionRequest();
        uint32_t version = 0;
        if (!SendRequest(request, answer) || !ParseVersion(*answer.Frame(), version)) {
            SetState(sFailed);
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
        SetState(SendRequest(request, answer) && answer.ParseNAnswer(NAnswer) && NAnswer == 14
                     ? sReadConfig
                     : sFailed);
        return;
    case sReadConfig:
        request.BuildReadConfig();
        if (!SendRequest(request, answer) || !ParseConfig(*answer.Frame(), WorkConfig)) {
            SetState(sFailed);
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
        if (!PollStatus(request, answer)) {
            TZelkLock lock(StateLock);
            // A poll cut short by the end lost nothing.
            if (!first && !Terminated())
                Recorder->Link(TLinkEvent::Lost);
            State = first ? sFailed : sRecover;
            return;
        }
        TZelkLock lock(StateLock);
        // Checked under the lock Abort takes to stop: an answer that comes after the
        // end was asked for is not recorded, the end is the session's last word.
        if (!Terminated()) {
            if (first)
                Recorder->Link(TLinkEvent::Up);
            Recorder->Status(WorkStatus);
        }
        StatusCopy = WorkStatus;
        LinkUp = true;
        State = sPoll;
        return;
    }
    case sRecover:
        SetLinkUp(false);
        if (PollStatus(request, answer)) {
            TZelkLock lock(StateLock);
            if (!Terminated()) {
                Recorder->Link(TLinkEvent::Recovered);
                Recorder->Status(WorkStatus);
            }
            State = sPoll;
        }
        return;
    case sFailed:
        SetLinkUp(false);
        Recorder->Link(TLinkEvent::Failed);
        Terminate();
        return;
    default:
        return;
    }
}
