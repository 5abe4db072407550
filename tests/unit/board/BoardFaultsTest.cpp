/*
 * Tests BoardFaults, which turns an answer frame into the bytes and delay a board sends, applying
 * whichever faults have counts left. Each counter names how many answers it affects, and Shape
 * applies it to that many answers while counting it down. The bytes are decoded with a
 * FrameDecoder that accepts either protocol variant, to see what a peer would receive. Describe
 * reports the remaining counters as text.
 */
#include "BoardFaults.h"
#include "OrvexFraming.h"
#include "link/Tpyloxmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

namespace {

using orvexlink::kProtocolCurrent;
using orvexlink::kProtocolLegacy;

// A status-like answer, '@' with 71 data bytes numbered 0 to 70, so any damage to the data would
// show in the comparison.
TZelkBasicMsg StatusAnswer() {
    TZelkBasicMsg answer{};
    answer.Command = '@';
    answer.Length = 71;
    for (int i = 0; i < 71; ++i)
        answer.Data[i] = static_cast<uint8_t>(i);
    return answer;
}

// The frames a peer decodes from the bytes, with the variant of each.
std::vector<std::pair<TZelkBasicMsg, int>> Decode(const std::vector<uint8_t>& bytes) {
    // kProtocolAny lets the decoder take frames of either variant and report which one each was,
    // so the tests can check that a fault keeps the variant asked for.
    orvexlink::FrameDecoder decoder(orvexlink::kProtocolAny);
    decoder.Feed(bytes.data(), bytes.size());
    std::vector<std::pair<TZelkBasicMsg, int>> frames;
    TZelkBasicMsg frame;
    int variant = -1;
    while (decoder.Next(frame, &variant))
        frames.emplace_back(frame, variant);
    return frames;
}

TEST(BoardFaults, EachFaultChangesTheNextAnswersOnly) {
    struct Case {
        const char* name;
        // Points at the BoardFaults field to set; it is null for the two cases with no fault.
        unsigned BoardFaults::*counter;
        int variant;
        uint8_t command; // of the answer a peer decodes
        uint8_t length;
        bool garbageFirst;
        std::chrono::milliseconds delay;
    } cases[] = {
        {"none", nullptr, kProtocolCurrent, '@', 71, false, {}},
        {"legacy", nullptr, kProtocolLegacy, '@', 71, false, {}},
        {"wrong-length", &BoardFaults::wrongLength, kProtocolCurrent, '@', 70, false, {}},
        {"wrong-command", &BoardFaults::wrongCommand, kProtocolLegacy, '@' ^ 1, 71, false, {}},
        {"garbage", &BoardFaults::garbage, kProtocolCurrent, '@', 71, true, {}},
        {"garbage legacy", &BoardFaults::garbage, kProtocolLegacy, '@', 71, true, {}},
        {"delay", &BoardFaults::delay, kProtocolCurrent, '@', 71, false,
         std::chrono::milliseconds(250)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoardFaults faults;
        // delayBy is set in every case, but only the delay fault is expected to show it in the
        // output.
        faults.delayBy = std::chrono::milliseconds(250);
        if (c.counter)
            faults.*c.counter = 2;
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            const bool affected = c.counter && round < 2;
            const auto out = faults.Shape(StatusAnswer(), c.variant);
            ASSERT_TRUE(out);
            const auto frames = Decode(out->bytes);
            ASSERT_EQ(frames.size(), 1u);
            const auto& [frame, variant] = frames[0];
            EXPECT_EQ(variant, c.variant); // answered in kind
            EXPECT_EQ(frame.Command, affected ? c.command : '@');
            EXPECT_EQ(frame.Length, affected ? c.length : 71);
            EXPECT_EQ(std::memcmp(frame.Data, StatusAnswer().Data, frame.Length), 0);
            // Garbage shows as kBoardGarbage at the very start of the bytes, ahead of a frame that
            // still decodes.
            const bool garbage =
                out->bytes.size() >= std::size(kBoardGarbage) &&
                std::equal(std::begin(kBoardGarbage), std::end(kBoardGarbage), out->bytes.begin());
            EXPECT_EQ(garbage, affected && c.garbageFirst);
            EXPECT_EQ(out->delay, affected ? c.delay : std::chrono::milliseconds(0));
        }
    }
}

TEST(BoardFaults, DroppedAnswersAreNotSentAndFaultsAddUp) {
    BoardFaults faults;
    faults.drop = 1;
    faults.wrongLength = 1;
    faults.wrongCommand = 1;
    // A drop makes Shape return no output at all.
    EXPECT_FALSE(faults.Shape(StatusAnswer(), kProtocolCurrent));
    // The dropped answer used up the drop alone; the next one carries both others.
    const auto out = faults.Shape(StatusAnswer(), kProtocolCurrent);
    ASSERT_TRUE(out);
    const auto frames = Decode(out->bytes);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first.Command, '@' ^ 1);
    EXPECT_EQ(frames[0].first.Length, 70);
    // After both answers every counter reads zero, and twice stays off.
    EXPECT_EQ(faults.Describe(),
              "drop=0 delay=0/0ms wrong-length=0 wrong-command=0 garbage=0 twice=off");

    // An empty answer made the wrong length gains a byte rather than wrapping around.
    faults.wrongLength = 1;
    TZelkBasicMsg empty{};
    empty.Command = 'U';
    // Where other answers lose a byte, as 71 became 70 above, a Length of 0 becomes 1.
    const auto grown = Decode(faults.Shape(empty, kProtocolLegacy)->bytes);
    ASSERT_EQ(grown.size(), 1u);
    EXPECT_EQ(grown[0].first.Length, 1);
}

} // namespace
