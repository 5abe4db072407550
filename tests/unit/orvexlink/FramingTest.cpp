/*
 * Tests the two wire framings of a TZelkBasicMsg. EncodeFrame turns a frame into bytes for one
 * protocol variant. A FrameDecoder takes bytes through Feed in pieces of any size and hands out
 * whole, checked frames through Next, reporting their variant; Missing tells how many bytes the
 * frame under way still lacks. The cases cover round trips, fixed byte sequences, a decoder
 * ignoring the other variant, recovery after noise or damaged frames, single-bit errors, several
 * frames in one feed, and an oversized length.
 */
#include "OrvexFraming.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace orvexlink;

namespace {

// Control bytes and link word are fixed, and the first `length` data bytes are i*7, wrapping
// through uint8_t. The rest stays zero from the {} initialisation.
TZelkBasicMsg Frame(uint8_t command, uint8_t length) {
    TZelkBasicMsg frame{};
    frame.Command = command;
    frame.Length = length;
    frame.ControlA = 3;
    frame.ControlB = 4;
    for (int i = 0; i < 4; ++i)
        frame.LinkWord[i] = static_cast<uint8_t>(0x10 + i);
    for (int i = 0; i < length; ++i)
        frame.Data[i] = static_cast<uint8_t>(i * 7);
    return frame;
}

// Only the first a.Length data bytes are compared, since bytes past the length are not carried on
// the wire.
bool SameFrame(const TZelkBasicMsg& a, const TZelkBasicMsg& b) {
    return a.Command == b.Command && a.Length == b.Length && a.ControlA == b.ControlA &&
           a.ControlB == b.ControlB && std::memcmp(a.LinkWord, b.LinkWord, 4) == 0 &&
           std::memcmp(a.Data, b.Data, a.Length) == 0;
}

TEST(Framing, BothVariantsRoundTripEveryLength) {
    for (int protocol : {kProtocolLegacy, kProtocolCurrent}) {
        for (int length : {0, 1, 73, 231}) {
            const TZelkBasicMsg sent = Frame('@', static_cast<uint8_t>(length));
            const auto bytes = EncodeFrame(sent, protocol);
            // Both a decoder for the encoder's own variant and one for any variant must accept the
            // frame and report the encoder's variant.
            for (int decoderProtocol : {protocol, kProtocolAny}) {
                FrameDecoder decoder(decoderProtocol);
                // Fed a byte at a time, as a serial line delivers it.
                TZelkBasicMsg got{};
                // Starts at a value no variant has, so the check shows that Next actually wrote
                // it.
                int variant = -5;
                bool done = false;
                for (std::size_t i = 0; i < bytes.size(); ++i) {
                    // Next must not report a frame before its last byte has arrived.
                    EXPECT_FALSE(done);
                    decoder.Feed(&bytes[i], 1);
                    done = decoder.Next(got, &variant);
                }
                ASSERT_TRUE(done) << protocol << " " << length;
                EXPECT_TRUE(SameFrame(sent, got));
                EXPECT_EQ(variant, protocol);
            }
        }
    }
}

// The bytes a board sees are a contract: these are the documented examples.
TEST(Framing, FramesHaveTheirDocumentedBytes) {
    // status has no data; login copies five bytes, "1234" and its terminating zero, with Length 5.
    TZelkBasicMsg status{};
    status.Command = '@';
    TZelkBasicMsg login{};
    login.Command = '#';
    login.Length = 5;
    std::memcpy(login.Data, "1234", 5);
    struct Case {
        const TZelkBasicMsg& frame;
        int protocol;
        std::vector<uint8_t> bytes;
    };
    // In both pairs the current variant's frame is two bytes longer than the legacy one: 12
    // against 10, and 17 against 15.
    const Case cases[] = {
        {status, kProtocolCurrent, {0xA5, 0x5A, 0x40, 0, 0, 0, 0, 0, 0, 0, 0xC7, 0xEE}},
        {status, kProtocolLegacy, {0x7E, 0x40, 0, 0, 0, 0, 0, 0, 0, 0xC0}},
        {login,
         kProtocolCurrent,
         {0xA5, 0x5A, 0x23, 0, 0, 0, 0, 0, 0, 5, 0x31, 0x32, 0x33, 0x34, 0, 0xBB, 0x5A}},
        {login,
         kProtocolLegacy,
         {0x7E, 0x23, 0, 0, 0, 0, 0, 0, 5, 0x31, 0x32, 0x33, 0x34, 0, 0x0E}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeFrame(c.frame, c.protocol), c.bytes) << c.frame.Command << c.protocol;
}

// Legacy bytes fed to a decoder for the current variant give no frame.
TEST(Framing, ADecoderForOneVariantIgnoresTheOther) {
    const auto legacy = EncodeFrame(Frame('S', 5), kProtocolLegacy);
    FrameDecoder decoder(kProtocolCurrent);
    decoder.Feed(legacy.data(), legacy.size());
    TZelkBasicMsg got;
    EXPECT_FALSE(decoder.Next(got));
}

TEST(Framing, ResynchronisesAfterGarbageAndDamagedFrames) {
    const TZelkBasicMsg good = Frame('@', 71);
    const auto goodBytes = EncodeFrame(good, kProtocolCurrent);

    auto badChecksum = EncodeFrame(Frame('@', 10), kProtocolCurrent);
    // Flipping every bit of the last byte spoils the check.
    badChecksum.back() ^= 0xFF;
    auto oversized = EncodeFrame(Frame('@', 2), kProtocolCurrent);
    oversized[2 + 7] = 232; // a length over the data block
    auto truncated = EncodeFrame(Frame('S', 73), kProtocolCurrent);
    // Keeps 40 bytes of a frame whose header announces 73 data bytes. The good frame's bytes then
    // fill that body, the check fails, and the decoder must search again from inside the bytes it
    // had taken for this frame.
    truncated.resize(40);

    // Each prefix is followed by one good frame. The decoder must skip the prefix, deliver only
    // the good frame, and then nothing more.
    const std::vector<std::vector<uint8_t>> prefixes = {
        {0x00, 0xFF, 0xA5, 0x13, 0x7E, 0x5A}, badChecksum, oversized, truncated};
    for (const auto& prefix : prefixes) {
        FrameDecoder decoder(kProtocolAny);
        decoder.Feed(prefix.data(), prefix.size());
        decoder.Feed(goodBytes.data(), goodBytes.size());
        TZelkBasicMsg got{};
        ASSERT_TRUE(decoder.Next(got)) << prefix.size();
        EXPECT_TRUE(SameFrame(good, got));
        EXPECT_FALSE(decoder.Next(got));
    }
}

// Every bit of every byte is flipped in turn, start mark included, and the decoder must never
// deliver a frame.
TEST(Framing, NeverDeliversADamagedFrame) {
    // Every single-bit error in a frame is caught by the check.
    const auto bytes = EncodeFrame(Frame('R', 73), kProtocolCurrent);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            auto damaged = bytes;
            damaged[i] ^= static_cast<uint8_t>(1 << bit);
            FrameDecoder decoder(kProtocolCurrent);
            decoder.Feed(damaged.data(), damaged.size());
            TZelkBasicMsg got;
            EXPECT_FALSE(decoder.Next(got)) << "byte " << i << " bit " << bit;
        }
    }
}

// Three 200-byte frames arrive in one Feed; Next hands them out one per call, in order, then
// reports none.
TEST(Framing, DeliversFramesThatArriveTogetherOneByOne) {
    std::vector<uint8_t> stream;
    for (uint8_t command : {'#', 'S', '@'}) {
        const auto bytes = EncodeFrame(Frame(command, 200), kProtocolCurrent);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    FrameDecoder decoder(kProtocolCurrent);
    decoder.Feed(stream.data(), stream.size());
    TZelkBasicMsg got;
    for (uint8_t command : {'#', 'S', '@'}) {
        ASSERT_TRUE(decoder.Next(got));
        EXPECT_EQ(got.Command, command);
    }
    EXPECT_FALSE(decoder.Next(got));
}

// Missing is 0 with no frame begun, after nothing or noise alone, and 1 after the first byte of
// the start mark. Within the header it counts to the header's end: 5 after 5 bytes means a 10-byte
// header. Once the length is in, it counts to the end of the frame. FrameSize must equal the
// encoded size.
TEST(Framing, ADecoderTellsWhatTheFrameUnderWayStillNeeds) {
    const std::vector<uint8_t> wire = EncodeFrame(Frame('@', 71), kProtocolCurrent);
    ASSERT_EQ(FrameSize(Frame('@', 71), kProtocolCurrent), wire.size());
    // Copies the first n bytes of the encoded frame.
    const auto first = [&](std::size_t n) {
        return std::vector<uint8_t>(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(n));
    };
    const struct {
        const char* name;
        std::vector<uint8_t> fed;
        std::size_t missing;
    } cases[] = {
        {"nothing", {}, 0},
        {"noise alone", {0x00, 0x13, 0x7E}, 0},
        {"half a start mark", {0x00, 0xA5}, 1},
        {"the mark and part of the header", first(5), 5},
        {"the header, whose length tells the rest", first(10), wire.size() - 10},
        {"all but the last byte", first(wire.size() - 1), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameDecoder decoder(kProtocolCurrent);
        decoder.Feed(c.fed.data(), c.fed.size());
        TZelkBasicMsg frame;
        EXPECT_FALSE(decoder.Next(frame));
        EXPECT_EQ(decoder.Missing(), c.missing);
    }
}

// A Length of 250 is beyond the data block; the encoder clamps it to OCI_MAX_DATA, and the decoder
// accepts the frame with that length.
TEST(Framing, EncodingADamagedLengthStaysInTheDataBlock) {
    TZelkBasicMsg frame = Frame('@', 0);
    frame.Length = 250;
    const auto bytes = EncodeFrame(frame, kProtocolCurrent);
    FrameDecoder decoder(kProtocolCurrent);
    decoder.Feed(bytes.data(), bytes.size());
    TZelkBasicMsg got;
    ASSERT_TRUE(decoder.Next(got));
    EXPECT_EQ(got.Length, OCI_MAX_DATA);
}

} // namespace
