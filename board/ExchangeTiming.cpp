/*
 * Records one open exchange per link as it is read, arrives, is heard, has its answer due and is
 * sent. Sent moves a complete exchange into done_, keeping at most kKept of them. Take formats
 * done_ and empties it. A new Read on a link replaces any exchange still open there.
 */
#include "ExchangeTiming.h"

void ExchangeTiming::Read(uint64_t link, Clock::time_point now) {
    open_[link] = Exchange{now, {}, {}, {}};
}

void ExchangeTiming::Arrived(uint64_t link, Clock::time_point due) {
    // Set only before the board hears the request; bytes of a later request do not move it.
    if (const auto it = open_.find(link); it != open_.end() && !it->second.heard)
        it->second.arrived = due;
}

void ExchangeTiming::Heard(uint64_t link, Clock::time_point now) {
    // Only the first Heard counts.
    if (const auto it = open_.find(link); it != open_.end() && !it->second.heard)
        it->second.heard = now;
}

void ExchangeTiming::AnswerDue(uint64_t link, Clock::time_point due) {
    // Ignored until heard; a later answer on the same exchange replaces the due time.
    if (const auto it = open_.find(link); it != open_.end() && it->second.heard)
        it->second.answerDue = due;
}

void ExchangeTiming::Sent(uint64_t link, Clock::time_point at) {
    const auto it = open_.find(link);
    // A write finishing before any answer is due leaves the exchange open.
    if (it == open_.end() || !it->second.answerDue)
        return;
    const Exchange& e = it->second;
    // Unpaced, undelayed, the request reached the board as it was read.
    done_.push_back({e.read, e.arrived.value_or(e.read), *e.heard, *e.answerDue, at});
    if (done_.size() > kKept)
        done_.pop_front();
    open_.erase(it);
}

std::string ExchangeTiming::Take() {
    const auto ns = [](Clock::duration d) {
        return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    };
    std::string reply = "timing " + std::to_string(done_.size());
    for (const Done& d : done_) {
        reply += ' ';
        reply += ns(d.read.time_since_epoch());
        // Read at 1000 ns and heard at 1500 ns gives ",500" for the heard time.
        for (const auto t : {d.arrived, d.heard, d.answerDue, d.sent}) {
            reply += ',';
            reply += ns(t - d.read);
        }
    }
    done_.clear();
    return reply;
}
