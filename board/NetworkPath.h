// The way between the board and the network: answers the board holds back (delayed,
// repeated), and bytes in flight through an impaired network, each due at its time.
// It keeps the order and the times; the server hands over what is due.
#pragma once

#include "Listeners.h"
#include "NetImpairment.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

class NetworkPath {
public:
    using Clock = std::chrono::steady_clock;

    // Bytes for a link (by id, so a link that went meanwhile is skipped) or, with
    // linkId 0, a datagram for or from a UDP peer.
    struct Parcel {
        uint64_t linkId;
        SocketAddress peer;
        std::string bytes;
    };

    NetImpairment impairment;

    // An answer made now, to leave after `delay` and, with `again`, once more that
    // much later. Answers leave in the order they were made.
    void Hold(Parcel answer, Clock::duration delay, std::optional<std::chrono::milliseconds> again,
              Clock::time_point now);
    // Hands over every held answer that is due, with the time it was due.
    void ReleaseDue(Clock::time_point now,
                    const std::function<void(const Parcel&, Clock::time_point due)>& transmit);

    // A datagram sent now through the impaired network: lost, on its way or twice.
    // When its first copy lands; nullopt when it is lost.
    std::optional<Clock::time_point> SendDatagram(bool inbound, Parcel datagram,
                                                  Clock::time_point now);
    // Bytes sent now on a stream, behind those sent before on it that way (`arrival`).
    void SendOnStream(bool inbound, Parcel bytes, Clock::time_point& arrival,
                      Clock::time_point now);
    // Hands over every piece that has arrived, with the time it was due.
    void
    Deliver(Clock::time_point now,
            const std::function<void(bool inbound, const Parcel&, Clock::time_point due)>& arrive);
    // The network holds all it can: streams are not read meanwhile.
    bool Full() const;

    std::optional<Clock::time_point> NextWake() const;

private:
    struct Held {
        Parcel parcel;
        std::optional<std::chrono::milliseconds> again;
    };
    struct Flight {
        bool inbound;
        Parcel parcel;
    };
    void Fly(Clock::time_point at, Flight flight);

    std::multimap<Clock::time_point, Held> held_;
    Clock::time_point lastAnswerDue_{};
    std::multimap<Clock::time_point, Flight> flights_;
    std::size_t flightBytes_ = 0;
};
