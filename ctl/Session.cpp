/*
 * Connects the command line to the link library. ExitStatus and FailureName turn a TLinkFailure
 * into an exit status and a keyword, LoadLinkLibrary loads the library and checks its entry
 * points, and TSession drives a TBoardConversation. Each TSession step passes its result through
 * Done, which records the reason only when the step failed, so Failure and Error tell the last
 * failure since Open.
 */
#include "Session.h"

#include "link/Orvexcominterfacelib.h"

#include "Text.h"

#include <filesystem>

namespace ctl {

namespace {

// Every reason not listed: the board was not reached or not understood.
constexpr int kExitNotReached = 3;
// Only these failures have their own status; 5 covers both a write refused and one not kept.
constexpr struct {
    TLinkFailure failure;
    int status;
} kExitStatuses[] = {
    {TLinkFailure::Password, 4},
    {TLinkFailure::WriteRefused, 5},
    {TLinkFailure::NotKept, 5},
};

} // namespace

int ExitStatus(TLinkFailure failure) {
    for (const auto& row : kExitStatuses)
        if (row.failure == failure)
            return row.status;
    // Any failure not in the table, TLinkFailure::Unknown included, gives 3.
    return kExitNotReached;
}

std::string FailureName(TLinkFailure failure) {
    const std::string_view keyword = FailureKeyword(failure);
    // A failure with no keyword is named "other".
    return keyword.empty() ? "other" : std::string(keyword);
}

bool LoadLinkLibrary(std::string& error) {
    std::error_code ec;
    // The program's own path; when it cannot be read, an empty folder is passed instead.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::vector<std::string> candidates =
        orvex::LinkLibraryCandidates(ec ? std::string() : exe.parent_path().string());
    if (orvex::LoadOrvexLib(candidates) != 0) {
        const std::string reason = orvex::LoadError();
        // An empty reason from LoadError is reported as the file not found.
        error = reason.empty() ? Format(N_("%1 non trovata!"), {orvex::kLinkLibraryFile})
                               : Format(N_("%1 non può essere caricata: %2"),
                                        {orvex::kLinkLibraryFile, reason});
        return false;
    }
    if (const auto missing = orvex::MissingEntryPoints(); !missing.empty()) {
        // Only the first missing entry point is named.
        error = Format(N_("a %1 manca il punto d'ingresso %2"),
                       {orvex::LoadedLinkLibrary(), missing.front()});
        return false;
    }
    return true;
}

TSession::~TSession() {
    Close();
}

bool TSession::Done(bool ok, TLinkFailure why) {
    // A success leaves failure_ as it was.
    if (!ok)
        failure_ = why;
    return ok;
}

std::string TSession::Error() const {
    const char* message = FailureMessage(failure_);
    // A failure with no message falls back to the generic no-link text.
    return message ? _(message) : _("nessun collegamento con la scheda");
}

void TSession::Close() {
    // board_ is closed only while a link is open, so Close can run any number of times.
    if (open_)
        board_.Close();
    open_ = false;
}

bool TSession::Open(const TConnParams& params, int32_t protocol, const std::string& password,
                    TClock::time_point deadline) {
    // An earlier link is closed and the failure reset first, so Error speaks of this attempt.
    Close();
    failure_ = TLinkFailure::Unknown;
    orvex::ociSetProtocol(protocol);
    TLinkFailure why = TLinkFailure::Unknown;
    // Open from the start: a connection the library made is deleted even when the
    // link never came up.
    open_ = true;
    if (!board_.Open(params, password, firmware_, deadline, why)) {
        // Close runs while open_ is still true, so the connection the library made is deleted.
        Close();
        return Done(false, why);
    }
    return true;
}

bool TSession::ReadStatus(TPyloxStatus& status, TClock::time_point deadline) {
    TLinkFailure why = TLinkFailure::Unknown;
    const bool ok = board_.ReadStatus(status, deadline, why);
    return Done(ok, why);
}

bool TSession::ReadConfig(TPyloxConfig& config, TClock::time_point deadline) {
    TLinkFailure why = TLinkFailure::Unknown;
    const bool ok = board_.ReadConfig(config, deadline, why);
    return Done(ok, why);
}

bool TSession::WriteConfig(const TPyloxConfig& config, TClock::time_point deadline) {
    TLinkFailure why = TLinkFailure::Unknown;
    TPyloxConfig kept;
    bool keptKnown = false;
    // kept and keptKnown are filled by the conversation but not used here; only the result and the
    // reason reach the caller.
    const bool ok = board_.WriteConfig(config, kept, keptKnown, deadline, why);
    return Done(ok, why);
}

} // namespace ctl
