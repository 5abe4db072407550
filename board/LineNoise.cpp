/*
 * Keeps the flood setting and when its next chunk is due: SetFlood makes the first chunk due at
 * once, FloodChunk hands out one chunk per period and moves the deadline, and NextWake tells the
 * loop when to call again.
 */
#include "LineNoise.h"

void LineNoise::SetFlood(Flood kind, Clock::time_point now) {
    flood_ = kind;
    nextChunk_ = now;
}

std::optional<std::string> LineNoise::FloodChunk(Clock::time_point now) {
    if (flood_ == Flood::Off || now < nextChunk_)
        return std::nullopt;
    // The deadline counts from now, not from the old deadline, so a late call yields one chunk
    // rather than a burst of missed ones.
    nextChunk_ = now + kFloodPeriod;
    std::string chunk(kFloodChunk, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        if (flood_ == Flood::Marks)
            chunk[i] = "\xA5\x5A\x7E"[i % 3]; // the start marks of both variants
        else
            chunk[i] = static_cast<char>(random_() & 0xFF);
    }
    return chunk;
}

std::optional<LineNoise::Clock::time_point> LineNoise::NextWake() const {
    if (flood_ == Flood::Off)
        return std::nullopt;
    // A deadline already past asks for an immediate wake.
    return nextChunk_;
}

std::string LineNoise::Describe() const {
    const char* kind = flood_ == Flood::Marks     ? "marks"
                       : flood_ == Flood::Garbage ? "garbage"
                                                  : "off";
    return std::string("flood=") + kind + " trickle=" + std::to_string(trickle.count()) + "ms";
}
