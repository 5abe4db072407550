// Every request goes out as one datagram to the address: a board's own, an IPv4
// broadcast address or an IPv6 multicast group (IPv6 has no broadcast); the answer
// is taken from whichever address it comes, since the board answers from its own.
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
};

} // namespace orvexlink
