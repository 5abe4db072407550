// The board conversation over a scripted library: each case gives the library's
// answers in order and expects the requests made and the outcome, for every way a
// step can fail.
#include "link/BoardConversation.h"
#include "link/Tpyloxmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using Clock = TBoardConversation::Clock;
using namespace std::chrono_literals;

// One call of the library: it fails for a reason, or it answers a frame.
struct Reply {
    TLinkFailure failure = TLinkFailure::Unknown; // Unknown: the call succeeds
    // The command byte of the answering frame; Create and WaitToConnect ignore it.
    uint8_t command = 0;
    std::vector<uint8_t> data;
};

// A successful call whose frame has this command and these data bytes.
Reply Answer(uint8_t command, std::vector<uint8_t> data) {
    return {TLinkFailure::Unknown, command, std::move(data)};
}
// A failing call; its frame stays empty because Request returns before reading it.
Reply Failure(TLinkFailure failure) {
    return {failure, 0, {}};
}

// Default records that differ only in the type of the third input, so kBoardRecord and kWanted
// differ in their bytes and a read-back shows which one the board holds.
TPyloxConfig Record(uint8_t inputType) {
    TPyloxConfig config;
    DefaultConfig(config);
    config.Inputs[2].Type = inputType;
    return config;
}
const TPyloxConfig kBoardRecord = Record(stIO);
const TPyloxConfig kWanted = Record(stAllarme);

// An 'S' answer carrying exactly kConfigWireSize bytes of the record, the length ReadConfig
// accepts, unlike the three bytes of the damaged case.
Reply ConfigAnswer(const TPyloxConfig& config) {
    return Answer('S', std::vector<uint8_t>(config.Bytes(), config.Bytes() + kConfigWireSize));
}

// Plays back a script of replies, one per library call, in order; an exhausted script adds a test
// failure and answers as a failed call, so a conversation that asks more than was scripted cannot
// pass.
class ScriptedBoardLink final : public TBoardLink {
public:
    // Create and WaitToConnect take the first replies of the script; a reply with
    // a command answers a request.
    std::deque<Reply> script;
    std::string sent; // the command bytes of the requests, in order
    // The timeout each request was given, checked against kRequestTimeoutMs and the deadline.
    std::vector<uint32_t> timeouts;
    int deletes = 0;

    // Only the reply's failure matters here, so kUp or any Failure can stand for it.
    bool Create(const TConnParams&) override {
        return Next("create").failure == TLinkFailure::Unknown;
    }
    bool WaitToConnect(uint32_t) override { return Next("wait").failure == TLinkFailure::Unknown; }
    // The command and timeout are recorded before the reply is taken, so a request that then fails
    // still appears in sent, as the LinkLost status case expects "@".
    bool Request(TZelkBasicMsg& request, TZelkBasicMsg& answer, uint32_t timeoutMs) override {
        sent.push_back(static_cast<char>(request.Command));
        timeouts.push_back(timeoutMs);
        const Reply reply = Next("request");
        if (reply.failure != TLinkFailure::Unknown)
            return false;
        answer.Command = reply.command;
        // The answer length is narrowed to a byte, and at most OCI_MAX_DATA data bytes are copied.
        answer.Length = static_cast<uint8_t>(reply.data.size());
        if (!reply.data.empty()) // an empty vector may hold no storage at all
            std::memcpy(answer.Data, reply.data.data(),
                        std::min<std::size_t>(reply.data.size(), OCI_MAX_DATA));
        return true;
    }
    void Delete() override { ++deletes; }
    // The failure of the last reply taken, Unknown after a successful one, so a failed call can be
    // explained by asking right after it.
    TLinkFailure LastFailure() override { return last_; }

private:
    Reply Next(const char* what) {
        if (script.empty()) {
            ADD_FAILURE() << "the script has no reply for " << what;
            last_ = TLinkFailure::Other;
            return Failure(TLinkFailure::Other);
        }
        // Copied out before pop_front, which destroys the element at the front.
        Reply reply = script.front();
        script.pop_front();
        last_ = reply.failure;
        return reply;
    }
    TLinkFailure last_ = TLinkFailure::Unknown;
};

// Its command is never looked at: Create and WaitToConnect only check for success.
const Reply kUp = Answer(0, {}); // Create or WaitToConnect succeeds
// Login accepted: '#' with the byte 1. The cases show {0} reported as a refused password, while an
// empty answer or an answer under another command is a bad board answer.
const Reply kLoggedIn = Answer('#', {1});
// Version answers under command 0x22, which appears as the '"' character in sent; they differ only
// in their first byte, and only the 108 answer makes Open go on to ask 'N'.
const Reply kFirmware108 = Answer(0x22, {0x08, 0x01, 0x00, 0x01});
const Reply kFirmware107 = Answer(0x22, {0x07, 0x01, 0x00, 0x01});
// An accepted 'N' check; the answer 13 is reported as a board of the wrong kind.
const Reply kN14 = Answer('N', {14});

// Which conversation method a case drives.
enum class Step { Open, Status, ReadConfig, Write };

// sent lists the expected command bytes as characters, in the order requested; why is checked only
// when ok is false.
struct Case {
    const char* name;
    Step step;
    std::vector<Reply> script;
    bool ok;
    TLinkFailure why; // when not ok
    std::string sent;
    bool keptKnown = false; // Write: the record the board keeps was read back
};

class Conversation : public testing::TestWithParam<Case> {};

TEST_P(Conversation, EndsAsScripted) {
    const Case& c = GetParam();
    ScriptedBoardLink link;
    link.script.assign(c.script.begin(), c.script.end());
    TBoardConversation board(link);
    TLinkFailure why = TLinkFailure::Unknown;
    // Ten seconds is far enough that no scripted case runs into the deadline.
    const auto deadline = Clock::now() + 10s;
    bool ok = false;
    TPyloxConfig kept;
    bool keptKnown = false;
    switch (c.step) {
    case Step::Open: {
        uint32_t firmware = 0;
        ok = board.Open(TConnParams{}, "480917", firmware, deadline, why);
        break;
    }
    case Step::Status: {
        TPyloxStatus status;
        ok = board.ReadStatus(status, deadline, why);
        break;
    }
    case Step::ReadConfig:
        ok = board.ReadConfig(kept, deadline, why);
        break;
    // On a write, kept must be known exactly when the case says, and then hold kWanted after
    // success or the board's own record after a failure.
    case Step::Write:
        ok = board.WriteConfig(kWanted, kept, keptKnown, deadline, why);
        EXPECT_EQ(keptKnown, c.keptKnown);
        if (keptKnown) {
            EXPECT_EQ(
                std::memcmp(kept.Bytes(), (ok ? kWanted : kBoardRecord).Bytes(), kConfigWireSize),
                0);
        }
        break;
    }
    EXPECT_EQ(ok, c.ok);
    if (!c.ok) {
        EXPECT_EQ(FailureKeyword(why), FailureKeyword(c.why));
    }
    EXPECT_EQ(link.sent, c.sent);
    // An empty script shows the conversation made every scripted call, not fewer.
    EXPECT_TRUE(link.script.empty()) << "replies left unused";
    // No request waits longer than the library's own time for one.
    for (const uint32_t timeout : link.timeouts)
        EXPECT_LE(timeout, TBoardConversation::kRequestTimeoutMs);
}

// 'R' takes the record and 'U' commits it; the byte 1 accepts and 0 refuses.
const Reply kTaken = Answer('R', {1});
const Reply kCommitted = Answer('U', {1});

// The Open rows spend two kUp replies on Create and WaitToConnect, so a failure there sends
// nothing. The Write rows keep the order R, U, S: a refused R skips U but still reads back, a link
// lost during U stops before the read-back, and a refusal is reported even when that read-back
// fails. The lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Board, Conversation,
    testing::Values(Case{"OpensNewerFirmwareWithTheNCheck",
                         Step::Open,
                         {kUp, kUp, kLoggedIn, kFirmware108, kN14},
                         true,
                         {},
                         "#\"N"},
                    Case{"OpensOlderFirmwareWithoutIt",
                         Step::Open,
                         {kUp, kUp, kLoggedIn, kFirmware107},
                         true,
                         {},
                         "#\""},
                    Case{"TellsAHostThatDoesNotResolve",
                         Step::Open,
                         {Failure(TLinkFailure::HostNotFound)},
                         false,
                         TLinkFailure::HostNotFound,
                         ""},
                    Case{"TellsABusyNumber",
                         Step::Open,
                         {kUp, Failure(TLinkFailure::ModemBusy)},
                         false,
                         TLinkFailure::ModemBusy,
                         ""},
                    Case{"TellsARefusedPassword",
                         Step::Open,
                         {kUp, kUp, Answer('#', {0})},
                         false,
                         TLinkFailure::Password,
                         "#"},
                    Case{"AShortLoginAnswerIsNoRefusedPassword",
                         Step::Open,
                         {kUp, kUp, Answer('#', {})},
                         false,
                         TLinkFailure::BoardAnswer,
                         "#"},
                    Case{"ALoginAnsweredByAnotherCommandIsNoRefusedPassword",
                         Step::Open,
                         {kUp, kUp, Answer('@', {0})},
                         false,
                         TLinkFailure::BoardAnswer,
                         "#"},
                    Case{"TellsADamagedVersion",
                         Step::Open,
                         {kUp, kUp, kLoggedIn, Answer(0x22, {1, 0})},
                         false,
                         TLinkFailure::BoardAnswer,
                         "#\""},
                    Case{"TellsABoardThatIsNotOneItServes",
                         Step::Open,
                         {kUp, kUp, kLoggedIn, kFirmware108, Answer('N', {13})},
                         false,
                         TLinkFailure::WrongBoard,
                         "#\"N"},
                    Case{"TellsALoginWithoutAnswer",
                         Step::Open,
                         {kUp, kUp, Failure(TLinkFailure::NoAnswer)},
                         false,
                         TLinkFailure::NoAnswer,
                         "#"},
                    Case{"ReadsAStatus",
                         Step::Status,
                         {Answer('@', std::vector<uint8_t>(kStatusSize))},
                         true,
                         {},
                         "@"},
                    Case{"TellsAStatusOfAnotherLength",
                         Step::Status,
                         {Answer('@', std::vector<uint8_t>(70))},
                         false,
                         TLinkFailure::BoardAnswer,
                         "@"},
                    Case{"TellsALinkLostDuringAStatus",
                         Step::Status,
                         {Failure(TLinkFailure::LinkLost)},
                         false,
                         TLinkFailure::LinkLost,
                         "@"},
                    Case{"TellsADamagedConfiguration",
                         Step::ReadConfig,
                         {Answer('S', {1, 2, 3})},
                         false,
                         TLinkFailure::BoardAnswer,
                         "S"},
                    Case{"WritesWhatTheBoardThenKeeps",
                         Step::Write,
                         {kTaken, kCommitted, ConfigAnswer(kWanted)},
                         true,
                         {},
                         "RUS",
                         true},
                    // Firmware differ in what they answer to 'R' and 'U': without a refusal the
                    // read-back decides.
                    Case{"TakesEmptyAnswersWhenTheReadBackMatches",
                         Step::Write,
                         {Answer('R', {}), Answer('U', {}), ConfigAnswer(kWanted)},
                         true,
                         {},
                         "RUS",
                         true},
                    Case{"TellsARefusedRecordAndWhatTheBoardKeeps",
                         Step::Write,
                         {Answer('R', {0}), ConfigAnswer(kBoardRecord)},
                         false,
                         TLinkFailure::WriteRefused,
                         "RS",
                         true},
                    Case{"TellsARefusedCommit",
                         Step::Write,
                         {kTaken, Answer('U', {0}), ConfigAnswer(kBoardRecord)},
                         false,
                         TLinkFailure::WriteRefused,
                         "RUS",
                         true},
                    Case{"TellsAWriteAnsweredButNotKept",
                         Step::Write,
                         {kTaken, kCommitted, ConfigAnswer(kBoardRecord)},
                         false,
                         TLinkFailure::NotKept,
                         "RUS",
                         true},
                    Case{"TellsACommitAnsweredByAnotherCommand",
                         Step::Write,
                         {kTaken, Answer('@', {1}), ConfigAnswer(kBoardRecord)},
                         false,
                         TLinkFailure::BoardAnswer,
                         "RUS",
                         true},
                    Case{"AsksNothingMoreOfALinkLostDuringTheCommit",
                         Step::Write,
                         {kTaken, Failure(TLinkFailure::LinkLost)},
                         false,
                         TLinkFailure::LinkLost,
                         "RU"},
                    Case{"TellsAReadBackWithoutAnswer",
                         Step::Write,
                         {kTaken, kCommitted, Failure(TLinkFailure::NoAnswer)},
                         false,
                         TLinkFailure::NoAnswer,
                         "RUS"},
                    Case{"TellsARefusalEvenWhenTheReadBackFails",
                         Step::Write,
                         {Answer('R', {0}), Failure(TLinkFailure::NoAnswer)},
                         false,
                         TLinkFailure::WriteRefused,
                         "RS"}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// The script is empty, so any library call would fail the test: a deadline already past gives
// NoAnswer without a request, and WaitForLink with a deadline of now fails too.
TEST(Conversation, APassedDeadlineAsksNothing) {
    ScriptedBoardLink link;
    TBoardConversation board(link);
    TLinkFailure why = TLinkFailure::Unknown;
    TPyloxStatus status;
    EXPECT_FALSE(board.ReadStatus(status, Clock::now() - 1ms, why));
    EXPECT_EQ(why, TLinkFailure::NoAnswer);
    EXPECT_FALSE(board.WaitForLink(Clock::now(), why));
    EXPECT_TRUE(link.sent.empty());
}

// With 300ms left, the one request's timeout is at most 300 and, allowing 100ms for the time spent
// before the call, above 200, so the timeout follows the time remaining to the deadline.
TEST(Conversation, ARequestNeverWaitsPastTheDeadline) {
    ScriptedBoardLink link;
    link.script = {Answer('@', std::vector<uint8_t>(kStatusSize))};
    TBoardConversation board(link);
    TLinkFailure why = TLinkFailure::Unknown;
    TPyloxStatus status;
    ASSERT_TRUE(board.ReadStatus(status, Clock::now() + 300ms, why));
    ASSERT_EQ(link.timeouts.size(), 1u);
    EXPECT_LE(link.timeouts[0], 300u);
    EXPECT_GT(link.timeouts[0], 200u);
}

} // namespace
