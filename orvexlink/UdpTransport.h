// Every request goes out as one datagram to the address: a board's own, an IPv4
// broadcast address or an IPv6 multicast group (IPv6 has no broadcast). Each
// datagram received tells where it came from and when it arrived, so that the
// request engine takes answers from the board alone and no late copy for a new answer.
#pragma once

#include "Resolver.h"

namespace orvexlink {

class UdpTransport : public Transport {
public:
    UdpTransport(const TConnParams& params, LinkLog& log, int cancelFd);
    ~UdpTransport() override { UdpTransport::Abandon(); }

    OpenResult Open(Deadline deadline) override;
    void Abandon() override;
    bool IsOpen() const override { return fd_ >= 0; }
    bool Resends() const override { return true; }
    bool Send(const uint8_t* data, std::size_t size, Deadline deadline) override;
    long Receive(uint8_t* buffer, std::size_t size, Deadline deadline) override;
    void Drain(Deadline deadline) override;
    std::string Source() const override { return source_; }
    // The target itself, unless it is a broadcast address or a multicast group.
    std::string BoardAddress() const override { return shared_ ? std::string() : targetText_; }
    std::optional<Clock::time_point> Arrival() const override { return arrival_; }

private:
    // Sends to the group as a broadcast is sent: on one link (the zone's interface,
    // else the one the routing table names) and never past a router.
    bool KeepToOneLink(uint32_t interface);

    std::string host_;
    int32_t port_;
    Resolver resolver_;
    LinkLog& log_;
    int fd_ = -1;
    Address target_;
    std::string targetText_;
    bool shared_ = false; // a broadcast address or multicast group: any board may answer
    std::string source_;
    std::optional<Clock::time_point> arrival_;
};

} // namespace orvexlink
