/*
 * Each train remembers the value of its byte from before it started. Start replaces any train on
 * that byte. Apply, called at NextWake's times, advances each train, and Stop puts every byte
 * back. The caller owns the status array and must pass the same one to every call.
 */
#include "StatusPulses.h"

#include <algorithm>

void StatusPulses::Start(std::size_t index, uint8_t value, Ms length, unsigned count, Ms gap,
                         uint8_t* status, Clock::time_point now) {
    // At most one train runs on each byte.
    for (auto it = trains_.begin(); it != trains_.end(); ++it)
        if (it->index == index) {
            status[index] = it->saved;
            trains_.erase(it);
            break;
        }
    if (count == 0)
        return;
    // The train starts low and is due now, so Apply begins the first pulse at once.
    trains_.push_back({index, value, status[index], length, gap, count, false, now});
    Apply(status, now);
}

void StatusPulses::Apply(uint8_t* status, Clock::time_point now) {
    for (auto& train : trains_) {
        if (train.next > now)
            continue;
        // Each step counts from when it happened, so no pulse is cut short by a
        // late wake-up.
        if (train.high) {
            status[train.index] = train.saved;
            train.high = false;
            train.next = now + train.gap;
        } else if (train.left > 0) {
            status[train.index] = train.value;
            train.high = true;
            --train.left;
            train.next = now + train.length;
        }
    }
    // A train goes only after its last pulse is restored.
    std::erase_if(trains_, [](const Train& t) { return !t.high && t.left == 0; });
}

void StatusPulses::Stop(uint8_t* status) {
    for (const auto& train : trains_)
        status[train.index] = train.saved;
    trains_.clear();
}

std::optional<StatusPulses::Clock::time_point> StatusPulses::NextWake() const {
    std::optional<Clock::time_point> next;
    for (const auto& train : trains_)
        if (!next || train.next < *next)
            next = train.next;
    return next;
}
