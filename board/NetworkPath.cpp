#include "NetworkPath.h"

#include <algorithm>

namespace {

// What the impaired network holds at most; see Fly.
constexpr std::size_t kMaxInFlight = 16 * 1024 * 1024;

} // namespace

void NetworkPath::Hold(Parcel answer, Clock::duration delay,
                       std::optional<std::chrono::milliseconds> again, Clock::time_point now) {
    // As from a board that does one thing at a time: a delayed answer holds back
    // those behind it.
    lastAnswerDue_ = std::max(now + delay, lastAnswerDue_);
    held_.emplace(lastAnswerDue_, Held{std::move(answer), again});
}

void NetworkPath::ReleaseDue(
    Clock::time_point now,
    const std::function<void(const Parcel&, Clock::time_point due)>& transmit) {
    while (!held_.empty() && held_.begin()->first <= now) {
        auto node = held_.extract(held_.begin());
        Held& held = node.mapped();
        transmit(held.parcel, node.key());
        if (held.again) {
            // The repeat does not hold back the answers behind it.
            node.key() = now + *held.again;
            held.again.reset();
            held_.insert(std::move(node));
        }
    }
}

std::optional<NetworkPath::Clock::time_point>
NetworkPath::SendDatagram(bool inbound, Parcel datagram, Clock::time_point now) {
    const auto copies = impairment.Datagram(now);
    for (const auto at : copies)
        Fly(at, Flight{inbound, datagram});
    if (copies.empty())
        return std::nullopt;
    return copies.front();
}

void NetworkPath::SendOnStream(bool inbound, Parcel bytes, Clock::time_point& arrival,
                               Clock::time_point now) {
    arrival = impairment.Stream(now, arrival);
    Fly(arrival, Flight{inbound, std::move(bytes)});
}

void NetworkPath::Fly(Clock::time_point at, Flight flight) {
    // A datagram finds the network's queue full and is lost; a stream's bytes never
    // are: its link is not read while the queue is full.
    if (flight.parcel.linkId == 0 && Full())
        return;
    flightBytes_ += flight.parcel.bytes.size();
    flights_.emplace(at, std::move(flight));
}

void NetworkPath::Deliver(
    Clock::time_point now,
    const std::function<void(bool inbound, const Parcel&, Clock::time_point due)>& arrive) {
    while (!flights_.empty() && flights_.begin()->first <= now) {
        const auto due = flights_.begin()->first;
        const Flight flight = std::move(flights_.begin()->second);
        flights_.erase(flights_.begin());
        flightBytes_ -= flight.parcel.bytes.size();
        arrive(flight.inbound, flight.parcel, due);
    }
}

bool NetworkPath::Full() const {
    return flightBytes_ >= kMaxInFlight;
}

std::optional<NetworkPath::Clock::time_point> NetworkPath::NextWake() const {
    std::optional<Clock::time_point> next;
    if (!held_.empty())
        next = held_.begin()->first;
    if (!flights_.empty() && (!next || flights_.begin()->first < *next))
        next = flights_.begin()->first;
    return next;
}
