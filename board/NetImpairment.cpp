/*
 * Each arrival comes from one seeded Mersenne Twister. Arrival adds the delay and a uniform
 * jitter, Chance rolls a percentage, Datagram combines them into loss, reordering and duplication,
 * and Stream keeps a stream in order. All calls draw from the same generator, so a seed repeats
 * its outcomes only for the same sequence of calls.
 */
#include "NetImpairment.h"

#include <algorithm>
#include <sstream>

// Jitter is drawn in whole milliseconds from 0 to jitter inclusive, e.g. delay 50 and jitter 10
// give 50 to 60 ms after now.
NetImpairment::Clock::time_point NetImpairment::Arrival(Clock::time_point now) {
    auto at = now + delay;
    if (jitter.count() > 0)
        at += Ms(std::uniform_int_distribution<long>(0, jitter.count())(random_));
    return at;
}

bool NetImpairment::Chance(double percent) {
    // A percent of 0 or less draws nothing and leaves the sequence untouched; the draw lies in [0,
    // 100), so 100 always hits.
    return percent > 0 && std::uniform_real_distribution<double>(0, 100)(random_) < percent;
}

std::vector<NetImpairment::Clock::time_point> NetImpairment::Datagram(Clock::time_point now) {
    std::vector<Clock::time_point> copies;
    if (Chance(loss))
        return copies;
    const auto first = Arrival(now);
    copies.push_back(first);
    // The default push, delay + jitter + 10 ms, lands the original after anything sent at the same
    // time.
    if (Chance(reorder))
        copies.back() += reorderBy.count() > 0 ? reorderBy : delay + jitter + Ms(10);
    if (Chance(duplicate))
        copies.push_back(copyDelay.count() > 0 ? first + copyDelay : Arrival(now));
    // A held-back original can land after its copy, so the sort keeps the earliest arrival at
    // front().
    std::sort(copies.begin(), copies.end());
    return copies;
}

NetImpairment::Clock::time_point NetImpairment::Stream(Clock::time_point now,
                                                       Clock::time_point previous) {
    // For example, a draw of now+52 ms behind a previous arrival at now+58 ms lands at now+58 ms.
    return std::max(Arrival(now), previous);
}

bool NetImpairment::Active() const {
    return delay.count() > 0 || jitter.count() > 0 || loss > 0 || duplicate > 0 || reorder > 0;
}

std::string NetImpairment::Describe() const {
    std::ostringstream out;
    out << "delay=" << delay.count() << "ms jitter=" << jitter.count() << "ms loss=" << loss
        << "% duplicate=" << duplicate << "% copy-delay=" << copyDelay.count()
        << "ms reorder=" << reorder << "%";
    return out.str();
}
