// A carrier over one file descriptor: serial lines and TCP streams.
#pragma once

#include "Transport.h"

namespace orvexlink {

class FdTransport : public Transport {
public:
    using Transport::Transport;
    ~FdTransport() override { CloseFd(); }

    void Abandon() override { CloseFd(); }
    bool IsOpen() const override { return fd_ >= 0; }
    bool Send(const uint8_t* data, std::size_t size, Deadline deadline) override;
    long Receive(uint8_t* buffer, std::size_t size, Deadline deadline) override;
    // A peer that hung up or a line that failed since the last request closes the
    // link here, so that the request about to be sent opens it again instead of
    // failing on it.
    void Drain(Deadline deadline) override;

protected:
    // Looks at received bytes; false when they show the link has ended.
    virtual bool Inspect(const uint8_t*, std::size_t) { return true; }

    void CloseFd();

    int fd_ = -1;
    bool socket_ = false;
    bool exclusive_ = false; // TIOCEXCL set by us
};

} // namespace orvexlink
