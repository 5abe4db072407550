/*
 * Unit tests for BoardCore, the emulated board that turns request frames built by TPyloxMsg into
 * answer frames, and for the hex helpers and the demo scenario that go with it. Each test builds a
 * board, usually with an empty state path, sends requests through Answer, and checks the answer's
 * command, length and data, or the board's own record, staged state and per-command counts. A
 * configuration change takes two steps: a write only stages a record, and a commit makes it
 * current. Given a path, the commit also saves the record as a line of hex text that a later board
 * on the same path loads.
 */
#include "BoardCore.h"
#include "TestEnvironment.h"
#include "link/Tpyloxmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

namespace {

// Calls the given TPyloxMsg builder on a fresh message and returns the board's answer to that
// frame, so a test only has to name the request it wants.
TZelkBasicMsg Ask(BoardCore& board, void (TPyloxMsg::*build)()) {
    TPyloxMsg request;
    (request.*build)();
    return board.Answer(*request.Frame());
}

TEST(BoardCore, LoginChecksThePasswordOfTheConfiguration) {
    BoardCore board("");
    // Only the exact six characters of the default record are accepted. A prefix, one extra
    // character, the empty string and a 25-character string are each answered with a '#' frame of
    // one byte holding 0.
    struct Case {
        std::string password;
        uint8_t accepted;
    } cases[] = {{"480917", 1},  {"480918", 0}, {"", 0},
                 {"4809170", 0}, {"48091", 0},  {std::string(25, 'x'), 0}};
    for (const auto& c : cases) {
        TPyloxMsg login;
        login.BuildLogin(c.password);
        const auto answer = board.Answer(*login.Frame());
        SCOPED_TRACE(c.password);
        EXPECT_EQ(answer.Command, '#');
        EXPECT_EQ(answer.Length, 1);
        EXPECT_EQ(answer.Data[0], c.accepted);
    }
    // The password ends at the data in use even without a terminator.
    TPyloxMsg login;
    login.BuildLogin("480917");
    // With Length cut to 6, the stray 'x' at Data[6] lies outside the data, so the login must
    // still match.
    login.Length = 6;
    login.Data[6] = 'x';
    EXPECT_EQ(board.Answer(*login.Frame()).Data[0], 1);

    // SetRefuseLogin makes even the right password fail, and the answer keeps its one-byte shape.
    board.SetRefuseLogin(true);
    login.BuildLogin("480917");
    const auto refused = board.Answer(*login.Frame());
    EXPECT_EQ(refused.Length, 1);
    EXPECT_EQ(refused.Data[0], 0);
}

TEST(BoardCore, AFreshBoardAnswersTheStartSequence) {
    BoardCore board("");
    // A fresh board answers the version request with command 0x22 and exactly four data bytes.
    const auto version = Ask(board, &TPyloxMsg::BuildVersionRequest);
    ASSERT_EQ(version.Length, 4);
    EXPECT_EQ(version.Command, 0x22);
    EXPECT_EQ(std::vector<uint8_t>(version.Data, version.Data + 4),
              (std::vector<uint8_t>{0x08, 0x01, 0x00, 0x01}));

    // The N answer is read back by copying it into a TPyloxMsg and parsing it there; a fresh board
    // reports 14.
    TPyloxMsg n;
    n.CopyAnswer(Ask(board, &TPyloxMsg::BuildNQuery));
    uint32_t value = 0;
    EXPECT_TRUE(n.ParseNAnswer(value));
    EXPECT_EQ(value, 14u);

    TPyloxConfig config, defaults;
    DefaultConfig(defaults);
    EXPECT_TRUE(ParseConfig(Ask(board, &TPyloxMsg::BuildReadConfig), config));
    EXPECT_EQ(config, defaults);

    TPyloxStatus status;
    EXPECT_TRUE(ParseStatus(Ask(board, &TPyloxMsg::BuildStatusRequest), status));
    const TBoardId id = status.BoardId();
    EXPECT_EQ(id.Id32, 0x789ABCDEu);
    EXPECT_EQ(id.Id16, 0x3456);
    EXPECT_EQ(id.Id8, 0x12);

    // A command the board does not know is answered with itself and no data.
    TPyloxMsg unknown;
    unknown.BuildStatusRequest();
    unknown.Command = 'Z';
    // Three bytes of data are claimed, yet the answer carries none.
    unknown.Length = 3;
    const auto answer = board.Answer(*unknown.Frame());
    EXPECT_EQ(answer.Command, 'Z');
    EXPECT_EQ(answer.Length, 0);

    // Five requests give five keys, each counted once, and the unknown 'Z' is counted like the
    // rest.
    EXPECT_EQ(board.Counts(),
              (std::map<uint8_t, unsigned>{{0x22, 1}, {'N', 1}, {'S', 1}, {'@', 1}, {'Z', 1}}));
}

TEST(BoardCore, AnswersFollowTheSettingsAndTheStatus) {
    BoardCore board("");
    // The setters and the mutable Status shape later answers: the firmware comes back as the
    // parsed version, N as 13, and status bytes as set.
    board.SetFirmware(0x01000107);
    board.SetNAnswer(13);
    // 0x05 in the first balanced byte reads, through the status accessors, as tamper and cable cut
    // on input 1 with no alarm.
    board.Status().Balanced[0] = 0x05;
    board.Status().Reserved16[10] = 0x99;

    uint32_t version = 0;
    EXPECT_TRUE(ParseVersion(Ask(board, &TPyloxMsg::BuildVersionRequest), version));
    EXPECT_EQ(version, 0x01000107u);
    TPyloxMsg n;
    n.CopyAnswer(Ask(board, &TPyloxMsg::BuildNQuery));
    uint32_t value = 0;
    EXPECT_TRUE(n.ParseNAnswer(value));
    EXPECT_EQ(value, 13u);
    TPyloxStatus status;
    EXPECT_TRUE(ParseStatus(Ask(board, &TPyloxMsg::BuildStatusRequest), status));
    EXPECT_TRUE(status.BalancedTamper(1));
    EXPECT_FALSE(status.BalancedAlarm(1));
    EXPECT_TRUE(status.BalancedCableCut(1));
    EXPECT_EQ(status.Reserved16[10], 0x99);
}

TEST(BoardCore, AWriteTakesEffectOnlyWhenCommittedAndPersists) {
    pylox::test::TempDir dir;
    const auto state = dir.path() / "state";
    TPyloxConfig changed;
    {
        // The board lives in this block only; the saved file and a second board are checked after
        // it is gone.
        BoardCore board(state.string());
        changed = board.Config();
        changed.Inputs[0] = {stAllarme, 10, 0x81};
        changed.Reserved51[21] = 0x5C;
        changed.SetPassword("abc");
        EXPECT_EQ(Ask(board, &TPyloxMsg::BuildCommit).Data[0], 0); // nothing staged

        TPyloxMsg write;
        write.BuildWriteConfig(changed);
        EXPECT_EQ(board.Answer(*write.Frame()).Data[0], 1);
        // Staged only: reads and logins still see the committed record.
        TPyloxConfig read;
        ASSERT_TRUE(ParseConfig(Ask(board, &TPyloxMsg::BuildReadConfig), read));
        EXPECT_EQ(read.GetPassword(), "480917");
        // Until a commit, no state file exists at the path.
        EXPECT_FALSE(std::filesystem::exists(state));

        EXPECT_EQ(Ask(board, &TPyloxMsg::BuildCommit).Data[0], 1);
        EXPECT_EQ(board.Config(), changed);
        EXPECT_FALSE(board.Staged());

        write.Length = 72; // a damaged write is refused and stages nothing
        EXPECT_EQ(board.Answer(*write.Frame()).Data[0], 0);
        EXPECT_FALSE(board.Staged());
    }
    // The file holds the record, written whole (no temporary left beside it).
    EXPECT_EQ(pylox::test::ReadFile(state), "config " + ToHex(changed.Bytes(), kConfigSize) + "\n");
    EXPECT_FALSE(std::filesystem::exists(state.string() + ".tmp"));

    // A new board on the same path loads the committed record, so the new password logs in and the
    // default one no longer does.
    BoardCore restarted(state.string());
    TPyloxConfig read;
    ASSERT_TRUE(ParseConfig(Ask(restarted, &TPyloxMsg::BuildReadConfig), read));
    EXPECT_EQ(read, changed);
    TPyloxMsg login;
    login.BuildLogin("abc");
    EXPECT_EQ(restarted.Answer(*login.Frame()).Data[0], 1);
    login.BuildLogin("480917");
    EXPECT_EQ(restarted.Answer(*login.Frame()).Data[0], 0);
}

TEST(BoardCore, ACommitThatCannotBeWrittenAnswersZero) {
    pylox::test::TempDir dir;
    // The state path sits in a folder that is never created, so the write is staged with 1 but the
    // commit cannot save and answers 0.
    BoardCore board((dir.path() / "missing-folder" / "state").string());
    TPyloxConfig changed = board.Config();
    changed.SetPassword("zz");
    TPyloxMsg write;
    write.BuildWriteConfig(changed);
    EXPECT_EQ(board.Answer(*write.Frame()).Data[0], 1);
    EXPECT_EQ(Ask(board, &TPyloxMsg::BuildCommit).Data[0], 0);
}

TEST(BoardCore, AStoreModeRefusesOrForgetsAWrite) {
    // Refuse answers both the write and the commit with 0. Forget answers both with 1, yet the
    // record stays as it was.
    for (const auto mode : {BoardCore::StoreMode::Refuse, BoardCore::StoreMode::Forget}) {
        BoardCore board("");
        const TPyloxConfig before = board.Config();
        TPyloxConfig changed = before;
        changed.Inputs[2].Type = stAllarme;
        board.SetStoreMode(mode);
        TPyloxMsg write;
        write.BuildWriteConfig(changed);
        const bool forget = mode == BoardCore::StoreMode::Forget;
        EXPECT_EQ(board.Answer(*write.Frame()).Data[0], forget ? 1 : 0);
        EXPECT_EQ(Ask(board, &TPyloxMsg::BuildCommit).Data[0], forget ? 1 : 0);
        // Either way the board keeps the record it had.
        EXPECT_EQ(board.Config(), before);
        EXPECT_FALSE(board.Staged());
    }
}

TEST(BoardCore, AnUnusableStateFileLeavesTheDefaults) {
    pylox::test::TempDir dir;
    const auto state = dir.path() / "state";
    TPyloxConfig defaults;
    DefaultConfig(defaults);
    const std::string good = ToHex(defaults.Bytes(), kConfigSize);
    // Each text is unusable in its own way: a non-hex digit, hex two characters short, the wrong
    // leading word, and an empty file. A board loading any of them keeps the defaults, as does one
    // whose file is absent.
    for (const std::string& text : std::vector<std::string>{
             "config 12zz\n", "config " + good.substr(2) + "\n", "other " + good + "\n", ""}) {
        std::ofstream(state) << text;
        EXPECT_EQ(BoardCore(state.string()).Config(), defaults) << text;
    }
    EXPECT_EQ(BoardCore((dir.path() / "absent").string()).Config(), defaults);
}

TEST(BoardHex, RoundTripsAndRefusesWhatIsNotHexOfTheSize) {
    const uint8_t bytes[3] = {0x00, 0xAB, 0x7F};
    // ToHex writes lowercase, while FromHex takes either case.
    EXPECT_EQ(ToHex(bytes, 3), "00ab7f");
    uint8_t out[3] = {1, 2, 3};
    EXPECT_TRUE(FromHex("00AB7f", out, 3));
    EXPECT_EQ(std::memcmp(out, bytes, 3), 0);
    // FromHex must refuse text a digit short or a byte long, a non-hex digit, a sign, a leading
    // space and a 0x prefix; kept[0] shows the output is left as it was.
    for (const char* bad : {"00ab7", "00ab7f00", "00ab7g", "+0ab7f", " 0ab7f", "0xab7f"}) {
        uint8_t kept[3] = {9, 9, 9};
        EXPECT_FALSE(FromHex(bad, kept, 3)) << bad;
        EXPECT_EQ(kept[0], 9) << bad;
    }
}

TEST(BoardDemo, EveryLampChangesAndOtherBitsAreKept) {
    TPyloxStatus status{};
    // Bits outside the lamps are set beforehand: the high nibble of DigitalInputs, bit 7 of
    // PowerFlags, bit 6 of Outputs and 0x28 in each balanced byte. The masks below then prove
    // DemoStep changes only the low lamp bits.
    status.DigitalInputs = 0xA0;
    status.PowerFlags = 0x80;
    status.Outputs = 0x40;
    for (auto& b : status.Balanced)
        b = 0x28;
    const TPyloxStatus before = status;
    // What each lamp showed over one round of the scenario.
    std::map<std::string, std::set<bool>> seen;
    for (unsigned step = 0; step < 16; ++step) {
        DemoStep(step, status);
        for (int n = 1; n <= 4; ++n) {
            seen["input" + std::to_string(n)].insert(status.DigitalInput(n));
            seen["tamper" + std::to_string(n)].insert(status.BalancedTamper(n));
            seen["alarm" + std::to_string(n)].insert(status.BalancedAlarm(n));
            seen["cut" + std::to_string(n)].insert(status.BalancedCableCut(n));
        }
        seen["out1"].insert(status.Output(1));
        seen["out2"].insert(status.Output(2));
        seen["battery"].insert(status.LowBattery());
        EXPECT_EQ(status.DigitalInputs & 0xF0, 0xA0);
        EXPECT_EQ(status.PowerFlags & 0xFE, 0x80);
        EXPECT_EQ(status.Outputs & 0xFC, 0x40);
        for (auto b : status.Balanced)
            EXPECT_EQ(b & 0xF8, 0x28);
        EXPECT_EQ(std::memcmp(status.Reserved16, before.Reserved16, sizeof(status.Reserved16)), 0);
        EXPECT_EQ(std::memcmp(status.BoardIdBytes, before.BoardIdBytes, 7), 0);
    }
    // 19 lamps are four each of input, tamper, alarm and cut, plus two outputs and the battery,
    // and each must have shown both states.
    EXPECT_EQ(seen.size(), 19u);
    for (const auto& [lamp, values] : seen)
        EXPECT_EQ(values.size(), 2u) << lamp << " never changed";
}

} // namespace
