// What a network does to the board's traffic: delay and jitter on every link, and
// for datagrams loss, duplication and reordering. It decides when (and whether) each
// piece arrives; the board server carries it out.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

class NetImpairment {
public:
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;

    Ms delay{0};          // each way, so a round trip grows by twice this
    Ms jitter{0};         // up to this much more, at random, each way
    double loss = 0;      // per cent of datagrams lost, each way
    double duplicate = 0; // per cent of datagrams that arrive twice
    Ms copyDelay{0};      // how long after the original a copy arrives (0: drawn alike)
    double reorder = 0;   // per cent of datagrams held back behind the next ones
    Ms reorderBy{0};      // how long a held-back datagram waits (0: delay + jitter + 10 ms)

    explicit NetImpairment(uint32_t seed = std::random_device{}()) : random_(seed) {}
    void Seed(uint32_t seed) { random_.seed(seed); }

    // When the copies of one datagram sent now arrive: none when it is lost, two
    // when it is duplicated.
    std::vector<Clock::time_point> Datagram(Clock::time_point now);
    // When bytes written now to a stream arrive: never before those written earlier
    // (`previous`, the arrival time of the last piece on that stream and way).
    Clock::time_point Stream(Clock::time_point now, Clock::time_point previous);

    bool Active() const;
    // e.g. "delay=50ms jitter=10ms loss=5% duplicate=0% copy-delay=0ms reorder=0%"
    std::string Describe() const;

private:
    Clock::time_point Arrival(Clock::time_point now);
    bool Chance(double percent);

    std::mt19937 random_;
};
