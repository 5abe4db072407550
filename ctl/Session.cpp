#include "Session.h"

#include "link/Orvexcominterfacelib.h"
#include "link/Tpyloxmsg.h"

#include "Text.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>

namespace ctl {

namespace {

// The library's own per-request timeout, shortened to what is left of the deadline.
constexpr uint32_t kRequestTimeoutMs = 1500;

uint32_t MillisecondsLeft(TClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return left <= 0 ? 0 : static_cast<uint32_t>(std::min<long long>(left, UINT32_MAX));
}

std::string CommandName(uint8_t command) {
    if (command >= 0x20 && command < 0x7F && command != 0x22)
        return std::string("'") + static_cast<char>(command) + "'";
    char hex[8];
    std::snprintf(hex, sizeof(hex), "0x%02X", command);
    return hex;
}

} // namespace

int ExitStatus(TFailure failure) {
    switch (failure) {
    case TFailure::None:
        return 0;
    case TFailure::NotReached:
        return 3;
    case TFailure::PasswordRefused:
        return 4;
    case TFailure::WriteRefused:
        return 5;
    case TFailure::Library:
        return 1;
    }
    return 1;
}

const char* FailureName(TFailure failure) {
    switch (failure) {
    case TFailure::None:
        return "none";
    case TFailure::NotReached:
        return "not-reached";
    case TFailure::PasswordRefused:
        return "password-refused";
    case TFailure::WriteRefused:
        return "write-refused";
    case TFailure::Library:
        return "link-library";
    }
    return "unknown";
}

bool LoadLinkLibrary(std::string& error) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::vector<std::string> candidates =
        orvex::LinkLibraryCandidates(ec ? std::string() : exe.parent_path().string());
    if (orvex::LoadOrvexLib(candidates) != 0) {
        const std::string reason = orvex::LoadError();
        error = reason.empty() ? Format(N_("%1 non trovata!"), {orvex::kLinkLibraryFile})
                               : Format(N_("%1 non può essere caricata: %2"),
                                        {orvex::kLinkLibraryFile, reason});
        return false;
    }
    if (const auto missing = orvex::MissingEntryPoints(); !missing.empty()) {
        error = Format(N_("a %1 manca il punto d'ingresso %2"),
                       {orvex::LoadedLinkLibrary(), missing.front()});
        return false;
    }
    return true;
}

TSession::~TSession() {
    Close();
}

bool TSession::Fail(TFailure failure, const std::string& text) {
    failure_ = failure;
    error_ = text;
    return false;
}

void TSession::Close() {
    if (open_ && orvex::ociDeleteConnection)
        orvex::ociDeleteConnection();
    open_ = false;
}

bool TSession::Request(uint8_t command, TZelkBasicMsg& request, TZelkBasicMsg& answer,
                       TClock::time_point deadline) {
    const uint32_t left = MillisecondsLeft(deadline);
    if (left == 0)
        return Fail(TFailure::NotReached, _("nessuna risposta entro il tempo"));
    orvex::ociSetTxTimeout(std::min(left, kRequestTimeoutMs));
    request.ControlA = 0;
    request.ControlB = 0;
    if (!orvex::ociConnectedRequest(&request, &answer))
        return Fail(TFailure::NotReached,
                    Format(N_("nessuna risposta al comando %1"), {CommandName(command)}));
    return true;
}

bool TSession::Open(const TConnParams& params, int32_t protocol, const std::string& password,
                    TClock::time_point deadline) {
    Close();
    failure_ = TFailure::None;
    error_.clear();
    orvex::ociSetProtocol(protocol);
    if (!orvex::ociCreateNewConnection(&params) || !orvex::ociIsValid())
        return Fail(TFailure::NotReached,
                    _("la libreria di collegamento ha rifiutato i parametri della connessione"));
    open_ = true;
    orvex::ociSetNotifyRx(TOciMethod{});
    orvex::ociSetNotifyError(TOciMethod{});
    if (!orvex::ociWaitToConnect(MillisecondsLeft(deadline))) {
        Close();
        return Fail(TFailure::NotReached, _("nessun collegamento con la scheda"));
    }
    TPyloxMsg request, answer;
    request.BuildLogin(password);
    if (!Request(kCmdLogin, *request.Frame(), *answer.Frame(), deadline)) {
        Close();
        return false;
    }
    if (answer.Command != kCmdLogin || answer.Length != 1 || answer.Data[0] == 0) {
        Close();
        return Fail(TFailure::PasswordRefused,
                    _("la scheda ha rifiutato la password della scheda"));
    }
    request.BuildVersionRequest();
    if (!Request(kCmdVersion, *request.Frame(), *answer.Frame(), deadline) ||
        !ParseVersion(*answer.Frame(), firmware_)) {
        Close();
        return failure_ != TFailure::None
                   ? false
                   : Fail(
                         TFailure::NotReached,
                         _("la risposta della scheda alla richiesta della versione è danneggiata"));
    }
    if (firmware_ >= kFirmwareWithNQuery) {
        request.BuildNQuery();
        uint32_t n = 0;
        if (!Request(kCmdNQuery, *request.Frame(), *answer.Frame(), deadline)) {
            Close();
            return false;
        }
        if (!answer.ParseNAnswer(n) || n != 14) {
            Close();
            return Fail(TFailure::NotReached,
                        Format(N_("la scheda ha risposto %1 invece di 14 alla verifica 'N': non è "
                                  "una scheda servita da questo programma"),
                               {std::to_string(n)}));
        }
    }
    return true;
}

bool TSession::ReadStatus(TPyloxStatus& status, TClock::time_point deadline) {
    TPyloxMsg request, answer;
    request.BuildStatusRequest();
    if (!Request(kCmdStatus, *request.Frame(), *answer.Frame(), deadline))
        return false;
    if (!ParseStatus(*answer.Frame(), status))
        return Fail(TFailure::NotReached, _("la risposta della scheda con lo stato è danneggiata"));
    return true;
}

bool TSession::ReadConfig(TPyloxConfig& config, TClock::time_point deadline) {
    TPyloxMsg request, answer;
    request.BuildReadConfig();
    if (!Request(kCmdReadConfig, *request.Frame(), *answer.Frame(), deadline))
        return false;
    if (!ParseConfig(*answer.Frame(), config))
        return Fail(TFailure::NotReached,
                    _("la risposta della scheda con la configurazione è danneggiata"));
    return true;
}

bool TSession::WriteConfig(const TPyloxConfig& config, TClock::time_point deadline) {
    TPyloxMsg request, answer;
    request.BuildWriteConfig(config);
    if (!Request(kCmdWriteConfig, *request.Frame(), *answer.Frame(), deadline))
        return false;
    if (answer.Length < 1 || answer.Data[0] == 0)
        return Fail(TFailure::WriteRefused, _("la scheda ha rifiutato la configurazione ('R')"));
    request.BuildCommit();
    if (!Request(kCmdCommit, *request.Frame(), *answer.Frame(), deadline))
        return false;
    if (answer.Length < 1 || answer.Data[0] == 0)
        return Fail(TFailure::WriteRefused,
                    _("la scheda non ha reso effettiva la configurazione ('U')"));
    TPyloxConfig kept;
    if (!ReadConfig(kept, deadline))
        return false;
    if (std::memcmp(kept.Bytes(), config.Bytes(), kConfigWireSize) != 0)
        return Fail(TFailure::WriteRefused,
                    _("la scheda ha risposto alla scrittura ma tiene un'altra configurazione"));
    return true;
}

} // namespace ctl
