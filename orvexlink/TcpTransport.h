// A TCP stream to the board (kind 3) or to a broadcast hub (kind 4).
#pragma once

#include "FdTransport.h"
#include "Resolver.h"

#include <vector>

namespace orvexlink {

class TcpTransport : public FdTransport {
public:
    // Between the starts of two connection attempts while the earlier ones are still
    // under way: RFC 8305's recommended connection attempt delay.
    static constexpr auto kAttemptDelay = std::chrono::milliseconds(250);

    TcpTransport(const TConnParams& params, LinkLog& log, int cancelFd);

    // The addresses of the name are tried as RFC 8305 ("Happy Eyeballs") does: in the
    // lookup's order, the next attempt started 250 ms after the last (at once when one
    // fails) while the earlier ones go on; the first to connect wins, all within the
    // deadline. An address that never answers (a broken IPv6 route) costs 250 ms.
    OpenResult Open(Deadline deadline) override;
    bool ReopenWhenSilent() const override { return true; }

private:
    struct Attempt {
        int fd;
        const Address* address;
    };
    // Starts a non-blocking connect; false, with the error, when it failed at once.
    bool Start(const Address& address, std::vector<Attempt>& pending, int& error);
    // Sets the won stream up: no delay for small frames, and keep-alive probes so that
    // a peer that vanished is noticed while the link is idle.
    void Won(int fd, const Address& address);

    std::string host_;
    int32_t port_;
    Resolver resolver_;
    LinkLog& log_;
};

} // namespace orvexlink
