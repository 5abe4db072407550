/*
 * Turns one board answer into the bytes to send, each pending fault consuming one count as it
 * applies. A drop returns before the other faults are looked at, so their counts stay for the next
 * answer. Length and command are altered before the answer is framed in the request's variant. The
 * garbage goes in ahead of the frame.
 */
#include "BoardFaults.h"

#include "OrvexFraming.h"

#include <iterator>

namespace {

// Uses one count of a fault; false when none is left.
bool Take(unsigned& counter) {
    if (counter == 0)
        return false;
    --counter;
    return true;
}

} // namespace

std::optional<BoardOutgoing> BoardFaults::Shape(TZelkBasicMsg answer, int variant) {
    // An answer dropped here leaves the length, command, delay and garbage counts untouched for
    // the next answer.
    if (Take(drop))
        return std::nullopt;
    if (Take(wrongLength))
        answer.Length = static_cast<uint8_t>(answer.Length == 0 ? 1 : answer.Length - 1);
    if (Take(wrongCommand))
        answer.Command = static_cast<uint8_t>(answer.Command ^ 0x01);
    BoardOutgoing out;
    // Not a counter: while set, it applies to every answer.
    out.again = twice;
    if (Take(delay))
        out.delay = delayBy;
    if (Take(garbage))
        out.bytes.assign(std::begin(kBoardGarbage), std::end(kBoardGarbage));
    const auto frame = orvexlink::EncodeFrame(answer, variant);
    out.bytes.insert(out.bytes.end(), frame.begin(), frame.end());
    return out;
}

std::string BoardFaults::Describe() const {
    return "drop=" + std::to_string(drop) + " delay=" + std::to_string(delay) + "/" +
           std::to_string(delayBy.count()) + "ms wrong-length=" + std::to_string(wrongLength) +
           " wrong-command=" + std::to_string(wrongCommand) +
           " garbage=" + std::to_string(garbage) +
           " twice=" + (twice ? std::to_string(twice->count()) + "ms" : std::string("off"));
}
