#include "link/Tpylox.h"

#include "link/Caught.h"
#include "link/Orvexcominterfacelib.h"
#include "link/Tzelklog.h"

TPylox::TPylox(const TConnParams& params, const std::string& loginPassword,
               const std::filesystem::path& sessions)
    : Params(params), LoginPassword(loginPassword),
      Recorder(std::make_unique<TEventRecorder>(params, sessions)) {
    Recorder->Start();
}

TPylox::~TPylox() {
    Terminate();
    WaitFor();
    if (orvex::ociDeleteConnection)
        orvex::ociDeleteConnection();
}

void TPylox::Abort() {
    Terminate();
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
    std::string password;
    {
        TZelkLock lock(StateLock);
        frame.BuildWriteConfig(ConfigCopy);
        password = ConfigCopy.GetPassword();
    }
    if (!SendFrame(frame)) {
        Recorder->WindowLink(TLinkEvent::ConfigRefused);
        return false;
    }
    TZelkLock lock(StateLock);
    WrittenPassword = password;
    return true;
}

bool TPylox::CommitConfig() {
    TPyloxMsg frame;
    frame.BuildCommit();
    if (!SendFrame(frame)) {
        Recorder->WindowLink(TLinkEvent::ConfigRefused);
        return false;
    }
    Recorder->WindowLink(TLinkEvent::ConfigWritten);
    TZelkLock lock(StateLock);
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
            // The machine goes on with the state as it was; what went wrong is told.
            ReportCaught("connection thread");
        }
    } while (!Terminated());
}

void TPylox::Step() {
    if (const uint32_t delay = StepDelay; delay != 0)
        Sleep(delay);
    TPyloxMsg request, answer;
    try {
        RunState(request, answer);
    } catch (...) {
        // An error inside a state ends the step; the state stays as it was, and what
        // went wrong is told.
        ReportCaught("connection, state " + std::to_string(GetState()));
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
        if (!orvex::ociCreateNewConnection(&Params) || !orvex::ociIsValid()) {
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
            // A poll ended by Abort lost nothing.
            if (!first && !Terminated())
                Recorder->Link(TLinkEvent::Lost);
            SetState(first ? sFailed : sRecover);
            return;
        }
        if (first)
            Recorder->Link(TLinkEvent::Up);
        Recorder->Status(WorkStatus);
        TZelkLock lock(StateLock);
        StatusCopy = WorkStatus;
        LinkUp = true;
        State = sPoll;
        return;
    }
    case sRecover:
        SetLinkUp(false);
        if (PollStatus(request, answer)) {
            Recorder->Link(TLinkEvent::Recovered);
            Recorder->Status(WorkStatus);
            SetState(sPoll);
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
