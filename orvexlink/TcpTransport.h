// A TCP stream to the board (kind 3) or to a broadcast hub (kind 4).
#pragma once

#include "FdTransport.h"
#include "Resolver.h"

namespace orvexlink {

class TcpTransport : public FdTransport {
public:
    TcpTransport(const TConnParams& params, LinkLog& log, int cancelFd);

    // Each address of the name gets its share of the time left, so that one that
    // never answers (an unreachable IPv6 route) leaves time for the next.
    OpenResult Open(Deadline deadline) override;

private:
    // 0 with fd_ set, or the error.
    int Connect(const Address& address, Deadline deadline);

    std::string host_;
    int32_t port_;
    Resolver resolver_;
    LinkLog& log_;
};

} // namespace orvexlink
