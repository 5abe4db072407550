/*
 * Carries out the board conversation over a TBoardLink; TLibraryLink forwards each call to the
 * loaded library's entry points. Every step goes through Exchange, which turns the step's deadline
 * into a request timeout and clears the answer's command and length. Each step then checks the
 * answer and reports a TLinkFailure through Fail. Open chains create, wait, login, version and the
 * 'N' check with &&, so the first failure stops it and its reason stays in why. WriteConfig stores
 * and commits the record, then reads it back to compare.
 */
#include "link/BoardConversation.h"

#include "link/Orvexcominterfacelib.h"
#include "link/Tpyloxmsg.h"

#include <algorithm>
#include <cstring>

namespace {

class TLibraryLink final : public TBoardLink {
public:
    bool Create(const TConnParams& params) override {
        // A connection that is created but not valid counts as a failure.
        if (!orvex::ociCreateNewConnection(&params) || !orvex::ociIsValid())
            return false;
        // The conversation asks and waits; nothing is to be told unasked.
        orvex::ociSetNotifyRx(TOciMethod{});
        orvex::ociSetNotifyError(TOciMethod{});
        return true;
    }
    bool WaitToConnect(uint32_t timeoutMs) override { return orvex::ociWaitToConnect(timeoutMs); }
    bool Request(TZelkBasicMsg& request, TZelkBasicMsg& answer, uint32_t timeoutMs) override {
        // ociConnectedRequest takes no timeout, so the library-wide Tx timeout is set before each
        // request.
        orvex::ociSetTxTimeout(timeoutMs);
        return orvex::ociConnectedRequest(&request, &answer);
    }
    void Delete() override {
        // Checked for null, so Delete does nothing when that entry point was not resolved.
        if (orvex::ociDeleteConnection)
            orvex::ociDeleteConnection();
    }
    TLinkFailure LastFailure() override { return LibraryFailure(); }
};

// With 1200.3 ms left this gives 1201. A deadline already passed gives 0, and a very distant one
// is capped at UINT32_MAX.
uint32_t MillisecondsLeft(TBoardConversation::Clock::time_point deadline) {
    // Rounded up: a deadline a whole number of milliseconds away gives that number.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - TBoardConversation::Clock::now())
            .count();
    return left <= 0 ? 0 : static_cast<uint32_t>(std::min<long long>(left, UINT32_MAX));
}

// Always false, so `step || Fail(why, reason)` is true when the step holds; otherwise it records
// the reason and yields false.
bool Fail(TLinkFailure& why, TLinkFailure reason) {
    why = reason;
    return false;
}

} // namespace

TBoardLink& LoadedLibraryLink() {
    // One link for the whole process, made on first use, matching the library's single connection.
    static TLibraryLink link;
    return link;
}

bool TBoardConversation::Create(const TConnParams& params, TLinkFailure& why) {
    return link_.Create(params) || Fail(why, link_.LastFailure());
}

bool TBoardConversation::WaitForLink(Clock::time_point deadline, TLinkFailure& why) {
    const uint32_t left = MillisecondsLeft(deadline);
    // A passed deadline fails as NoAnswer without calling the library.
    if (left == 0)
        return Fail(why, TLinkFailure::NoAnswer);
    return link_.WaitToConnect(left) || Fail(why, link_.LastFailure());
}

bool TBoardConversation::Exchange(TZelkBasicMsg& request, TZelkBasicMsg& answer,
                                  Clock::time_point deadline, TLinkFailure& why) {
    const uint32_t left = MillisecondsLeft(deadline);
    if (left == 0)
        return Fail(why, TLinkFailure::NoAnswer);
    request.ControlA = 0;
    request.ControlB = 0;
    // An answer is never taken from a request before: this one's fields start clear.
    answer.Command = 0;
    answer.Length = 0;
    // The request waits for the smaller of the two times: with 4000 ms left it waits 1500; with
    // 300 ms left, 300.
    if (!link_.Request(request, answer, std::min(left, kRequestTimeoutMs)))
        return Fail(why, link_.LastFailure());
    // More data than a frame holds is damage, whatever the library let through.
    return answer.Length <= OCI_MAX_DATA || Fail(why, TLinkFailure::BoardAnswer);
}

bool TBoardConversation::LogIn(const std::string& password, Clock::time_point deadline,
                               TLinkFailure& why) {
    TPyloxMsg request, answer;
    request.BuildLogin(password);
    if (!Exchange(*request.Frame(), *answer.Frame(), deadline, why))
        return false;
    // Only the login's own one-byte answer tells about the password; anything else is
    // an answer this tool cannot take, not a refused password.
    if (answer.Command != kCmdLogin || answer.Length != 1)
        return Fail(why, TLinkFailure::BoardAnswer);
    // A first byte 0 is the refusal.
    return answer.Data[0] != 0 || Fail(why, TLinkFailure::Password);
}

bool TBoardConversation::ReadVersion(uint32_t& version, Clock::time_point deadline,
                                     TLinkFailure& why) {
    TPyloxMsg request, answer;
    request.BuildVersionRequest();
    return Exchange(*request.Frame(), *answer.Frame(), deadline, why) &&
           (ParseVersion(*answer.Frame(), version) || Fail(why, TLinkFailure::BoardAnswer));
}

bool TBoardConversation::CheckN(uint32_t firmware, uint32_t& n, Clock::time_point deadline,
                                TLinkFailure& why) {
    // Set before the firmware test, so older firmware report the expected answer without being
    // asked.
    n = kNAnswer;
    if (firmware < kFirmwareWithNQuery)
        return true;
    TPyloxMsg request, answer;
    request.BuildNQuery();
    if (!Exchange(*request.Frame(), *answer.Frame(), deadline, why))
        return false;
    if (!answer.ParseNAnswer(n))
        return Fail(why, TLinkFailure::BoardAnswer);
    // An answer of 12, for instance, fails as WrongBoard and leaves 12 in n for the caller.
    return n == kNAnswer || Fail(why, TLinkFailure::WrongBoard);
}

bool TBoardConversation::Open(const TConnParams& params, const std::string& password,
                              uint32_t& firmware, Clock::time_point deadline, TLinkFailure& why) {
    // Open's callers have no use for the board's answer to the check, so it is dropped.
    uint32_t n = 0;
    return Create(params, why) && WaitForLink(deadline, why) && LogIn(password, deadline, why) &&
           ReadVersion(firmware, deadline, why) && CheckN(firmware, n, deadline, why);
}

bool TBoardConversation::ReadStatus(TPyloxStatus& status, Clock::time_point deadline,
                                    TLinkFailure& why) {
    TPyloxMsg request, answer;
    request.BuildStatusRequest();
    return Exchange(*request.Frame(), *answer.Frame(), deadline, why) &&
           (ParseStatus(*answer.Frame(), status) || Fail(why, TLinkFailure::BoardAnswer));
}

bool TBoardConversation::ReadConfig(TPyloxConfig& config, Clock::time_point deadline,
                                    TLinkFailure& why) {
    TPyloxMsg request, answer;
    request.BuildReadConfig();
    return Exchange(*request.Frame(), *answer.Frame(), deadline, why) &&
           (ParseConfig(*answer.Frame(), config) || Fail(why, TLinkFailure::BoardAnswer));
}

bool TBoardConversation::Store(TZelkBasicMsg& request, Clock::time_point deadline,
                               TLinkFailure& why) {
    TPyloxMsg answer;
    if (!Exchange(request, *answer.Frame(), deadline, why))
        return false;
    // The answer must echo the command of the request it answers.
    if (answer.Command != request.Command)
        return Fail(why, TLinkFailure::BoardAnswer);
    // A first byte 0 is the board's refusal. Any other answer is not proof that the
    // record is kept (firmware differ in what they answer): the read-back decides.
    return answer.Length == 0 || answer.Data[0] != 0 || Fail(why, TLinkFailure::WriteRefused);
}

bool TBoardConversation::WriteConfig(const TPyloxConfig& config, TPyloxConfig& kept,
                                     bool& keptKnown, Clock::time_point deadline,
                                     TLinkFailure& why) {
    keptKnown = false;
    TPyloxMsg write, commit;
    write.BuildWriteConfig(config);
    commit.BuildCommit();
    const bool stored =
        Store(*write.Frame(), deadline, why) && Store(*commit.Frame(), deadline, why);
    // What the board holds, also after a refusal: the caller tells what stays in force.
    // A link that failed is not asked again.
    if (!stored && why != TLinkFailure::WriteRefused && why != TLinkFailure::BoardAnswer)
        return false;
    // A separate reason, so that a failed read-back does not overwrite a refusal already in why.
    TLinkFailure readWhy = TLinkFailure::Unknown;
    keptKnown = ReadConfig(kept, deadline, readWhy);
    if (!stored)
        return false;
    // Stored and committed, but the read-back failed: the read's reason is reported.
    if (!keptKnown)
        return Fail(why, readWhy);
    // Only the first kConfigWireSize bytes of the two records are compared.
    return std::memcmp(kept.Bytes(), config.Bytes(), kConfigWireSize) == 0 ||
           Fail(why, TLinkFailure::NotKept);
}
