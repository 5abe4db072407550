// Streams that are no answer: a flood of garbage or of start marks sent on every
// link, and a trickle that lets the board's output out one byte at a time.
#pragma once

#include <chrono>
#include <optional>
#include <random>
#include <string>

class LineNoise {
public:
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;

    enum class Flood { Off, Garbage, Marks };

    // One chunk of the flood this often on each link (64 bytes every 10 ms, 6.4 kB/s:
    // more than a 38400 baud line carries).
    static constexpr Ms kFloodPeriod{10};
    static constexpr std::size_t kFloodChunk = 64;

    void SetFlood(Flood kind, Clock::time_point now);
    Flood FloodKind() const { return flood_; }
    // The next chunk when one is due, else nothing.
    std::optional<std::string> FloodChunk(Clock::time_point now);

    Ms trickle{0}; // 0: off; else one byte of output every this long

    std::optional<Clock::time_point> NextWake() const;
    // e.g. "flood=marks trickle=50ms"
    std::string Describe() const;

private:
    Flood flood_ = Flood::Off;
    Clock::time_point nextChunk_{};
    std::minstd_rand random_{2026};
};
