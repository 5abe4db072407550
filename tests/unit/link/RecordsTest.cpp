/*
 * Checks the fixed-layout records and the parsers that fill them from board answers. Each record
 * test fills memory with a marker byte first, so that any byte left unwritten stands out. Config
 * tests cover the default record, including its telephone digits and password. Password tests
 * cover its six-byte field between bytes 44 and 49. Status tests cover the bit accessors behind
 * the lamps and the little-endian board id. The parse tests accept only the expected command with
 * the exact length, and leave the target record untouched on any other answer.
 */
#include "link/Tpyloxdata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

namespace {

// The 0xAA fill proves DefaultConfig writes every byte. Bytes 0 to 9 must be digits and byte 10
// zero. Bytes 44 to 49 hold the password, and every other byte is zero.
TEST(Records, DefaultConfigHoldsTelephonePasswordAndZeros) {
    TPyloxConfig config;
    std::memset(&config, 0xAA, sizeof(config));
    DefaultConfig(config);
    const uint8_t* b = config.Bytes();
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(b[i] >= '0' && b[i] <= '9') << i;
    EXPECT_EQ(b[10], 0);
    EXPECT_EQ(config.GetPassword(), "480917");
    for (std::size_t i = 0; i < kConfigSize; ++i) {
        if (i > 10 && (i < 44 || i > 49)) {
            EXPECT_EQ(b[i], 0) << i;
        }
    }
}

// The 0x55 fill shows exactly which bytes SetPassword touches. For "abc", bytes 47 to 50 become
// zero, while bytes 43 and 51 keep 0x55. For "abcdefgh", only "abcdef" is stored, and byte 50 is
// still zero.
TEST(Records, PasswordFieldWritesSixCharactersAtMostAndKeepsByte50Zero) {
    struct Case {
        std::string written, read;
    } cases[] = {{"abc", "abc"}, {"abcdef", "abcdef"}, {"abcdefgh", "abcdef"}, {"", ""}};
    for (const auto& c : cases) {
        TPyloxConfig config;
        std::memset(&config, 0x55, sizeof(config));
        config.SetPassword(c.written);
        EXPECT_EQ(config.GetPassword(), c.read);
        for (std::size_t i = 44 + c.read.size(); i <= 50; ++i)
            EXPECT_EQ(config.Bytes()[i], 0) << c.written << " byte " << i;
        EXPECT_EQ(config.Bytes()[43], 0x55);
        EXPECT_EQ(config.Bytes()[51], 0x55);
    }
}

// Only bit 0 holds the polarity: 0x81 becomes 0x80 and back again. With 0xFE, setting it gives
// 0xFF, and the other seven bits are never cleared.
TEST(Records, PolarityWritesBitZeroOnly) {
    TInputConfig input{1, 5, 0x81};
    EXPECT_TRUE(input.IsNC());
    input.SetNC(false);
    EXPECT_EQ(input.Flags, 0x80);
    input.SetNC(true);
    EXPECT_EQ(input.Flags, 0x81);
    input.Flags = 0xFE;
    input.SetNC(true);
    EXPECT_EQ(input.Flags, 0xFF);
}

// Value 0x05 sets bits 0 and 2, which read as tamper and cable cut of balanced input 1, but not as
// its alarm.
TEST(Records, StatusBitsDriveTheLamps) {
    TPyloxStatus status{};
    status.Balanced[0] = 0x05;
    EXPECT_TRUE(status.BalancedTamper(1));
    EXPECT_FALSE(status.BalancedAlarm(1));
    EXPECT_TRUE(status.BalancedCableCut(1));
    // Bits 0 and 2 of 0xF5 make inputs 1 and 3 active, so the set high nibble does not count as
    // input 4.
    status.DigitalInputs = 0xF5; // bits 4-7 are not inputs
    EXPECT_TRUE(status.DigitalInput(1));
    EXPECT_FALSE(status.DigitalInput(2));
    EXPECT_TRUE(status.DigitalInput(3));
    EXPECT_FALSE(status.DigitalInput(4));
    // With every bit but bit 0 set, LowBattery stays false, so it depends on bit 0 alone.
    status.PowerFlags = 0xFE;
    EXPECT_FALSE(status.LowBattery());
    status.Outputs = 0x02;
    EXPECT_FALSE(status.Output(1));
    EXPECT_TRUE(status.Output(2));
}

// The first four bytes form Id32 low byte first (DE BC 9A 78 gives 0x789ABCDE). The next two form
// Id16, and the last byte is Id8.
TEST(Records, BoardIdIsReadLittleEndian) {
    TPyloxStatus status{};
    const uint8_t id[] = {0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12};
    std::memcpy(status.BoardIdBytes, id, sizeof(id));
    const TBoardId boardId = status.BoardId();
    EXPECT_EQ(boardId.Id32, 0x789ABCDEu);
    EXPECT_EQ(boardId.Id16, 0x3456u);
    EXPECT_EQ(boardId.Id8, 0x12u);
}

// Builds an answer with the given command and length, its data counting up from fill (fill,
// fill+1, ...) and wrapping at 256.
TZelkBasicMsg Answer(uint8_t command, uint8_t length, uint8_t fill = 0) {
    TZelkBasicMsg answer{};
    answer.Command = command;
    answer.Length = length;
    std::iota(answer.Data, answer.Data + sizeof(answer.Data), fill);
    return answer;
}

TEST(Records, VersionAnswerIsFourBytesLittleEndian) {
    TZelkBasicMsg answer = Answer(0x22, 4);
    // Read low byte first, these bytes give 0x01000108, which must equal kFirmwareWithNQuery.
    const uint8_t bytes[] = {0x08, 0x01, 0x00, 0x01};
    std::memcpy(answer.Data, bytes, 4);
    uint32_t version = 0;
    ASSERT_TRUE(ParseVersion(answer, version));
    EXPECT_EQ(version, kFirmwareWithNQuery);

    // Lengths 3, 5 and 255 and the command 'V' are each rejected, and the output value keeps 77.
    for (const auto& bad : {Answer(0x22, 3), Answer(0x22, 5), Answer('V', 4), Answer(0x22, 255)}) {
        uint32_t untouched = 77;
        EXPECT_FALSE(ParseVersion(bad, untouched));
        EXPECT_EQ(untouched, 77u);
    }
}

TEST(Records, ConfigAnswerFillsTheWireBytesAndZeroesTheTail) {
    TPyloxConfig config;
    std::memset(&config, 0xEE, sizeof(config));
    // With fill 1, byte i of the answer is i+1, which makes a shifted copy detectable. Tail,
    // beyond the wire bytes, must come back zero.
    ASSERT_TRUE(ParseConfig(Answer('S', 73, 1), config));
    for (std::size_t i = 0; i < kConfigWireSize; ++i)
        EXPECT_EQ(config.Bytes()[i], static_cast<uint8_t>(i + 1)) << i;
    EXPECT_EQ(config.Tail, 0);

    // Lengths 72, 74 and 232 and the command 'R' are each rejected, leaving even Tail at the 0xEE
    // fill.
    for (const auto& bad : {Answer('S', 72), Answer('S', 74), Answer('R', 73), Answer('S', 232)}) {
        TPyloxConfig untouched;
        std::memset(&untouched, 0xEE, sizeof(untouched));
        EXPECT_FALSE(ParseConfig(bad, untouched));
        EXPECT_EQ(untouched.Tail, 0xEE);
        EXPECT_EQ(untouched.Bytes()[0], 0xEE);
    }
}

TEST(Records, StatusAnswerIsCopiedUnchanged) {
    TPyloxStatus status{};
    // With fill 9, status byte i must equal i+9, so the 71 bytes are copied in order.
    ASSERT_TRUE(ParseStatus(Answer('@', 71, 9), status));
    for (std::size_t i = 0; i < kStatusSize; ++i)
        EXPECT_EQ(status.Bytes()[i], static_cast<uint8_t>(i + 9));

    // The preset Outputs value of 3 must survive each rejected answer, and DigitalInputs must stay
    // zero.
    for (const auto& bad : {Answer('@', 70), Answer('@', 72), Answer('S', 71), Answer('@', 240)}) {
        TPyloxStatus untouched{};
        untouched.Outputs = 3;
        EXPECT_FALSE(ParseStatus(bad, untouched));
        EXPECT_EQ(untouched.Outputs, 3);
        EXPECT_EQ(untouched.DigitalInputs, 0);
    }
}

} // namespace
