#include "UdpTransport.h"

#include "HostPort.h"
#include "LinkLog.h"

#include <unistd.h>

namespace orvexlink {

UdpTransport::UdpTransport(const TConnParams& params, LinkLog& log, int cancelFd)
    : Transport(cancelFd), host_(HostOf(params)), port_(params.Port),
      resolver_(host_, port_, SOCK_DGRAM), log_(log) {}

OpenResult UdpTransport::Open(Deadline deadline) {
    Abandon();
    std::vector<Address> addresses;
    const OpenResult resolved = resolver_.Resolve(deadline, cancelFd_, addresses, lastError_);
    if (resolved != OpenResult::Opened)
        return resolved;
    target_ = addresses.front();
    if (const std::string why = Unusable(target_, false); !why.empty()) {
        lastError_ = JoinHostPort(host_, port_) + ": " + why;
        return OpenResult::Hopeless;
    }
    fd_ = ::socket(target_.family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        lastError_ = ErrnoText("socket");
        return OpenResult::Retry;
    }
    if (target_.family == AF_INET) {
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one));
    } else if (IsIpv6Multicast(target_) && !KeepToOneLink(Ipv6Of(target_)->sin6_scope_id)) {
        Abandon();
        return OpenResult::Hopeless;
    }
    log_.Write(kLogEvents, "UDP link to " + JoinHostPort(host_, port_));
    return OpenResult::Opened;
}

void UdpTransport::Abandon() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool UdpTransport::Send(const uint8_t* data, std::size_t size, Deadline deadline) {
    for (;;) {
        if (::sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&target_.storage),
                     target_.length) == static_cast<ssize_t>(size))
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            lastError_ = ErrnoText("sendto");
            return false;
        }
        if (!AwaitWritable(fd_, deadline))
            return false;
    }
}

long UdpTransport::Receive(uint8_t* buffer, std::size_t size, Deadline deadline) {
    for (;;) {
        const ssize_t n = ::recvfrom(fd_, buffer, size, 0, nullptr, nullptr);
        if (n > 0)
            return n;
        if (n == 0 || errno == EINTR)
            continue; // an empty datagram carries nothing
        // An ICMP error for an earlier datagram is no broken link: datagrams go
        // on being sent, and a board that comes back answers them.
        if (errno == ECONNREFUSED)
            continue;
        if (errno != EAGAIN) {
            lastError_ = ErrnoText("recvfrom");
            return kBroken;
        }
        if (const std::optional<long> end = AwaitReadable(fd_, deadline))
            return *end;
    }
}

void UdpTransport::Drain(Deadline deadline) {
    uint8_t scratch[512];
    for (std::size_t total = 0; fd_ >= 0 && total < kDrainLimit && Clock::now() < deadline;) {
        const ssize_t n = ::recv(fd_, scratch, sizeof(scratch), 0);
        if (n < 0 && errno != EINTR && errno != ECONNREFUSED)
            return;
        total += n > 0 ? static_cast<std::size_t>(n) : 1;
    }
}

bool UdpTransport::KeepToOneLink(uint32_t interface) {
    const int hops = 1;
    const auto index = static_cast<unsigned>(interface);
    if (setsockopt(fd_, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof(hops)) != 0 ||
        (index != 0 &&
         setsockopt(fd_, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index)) != 0)) {
        lastError_ = ErrnoText("multicast to " + JoinHostPort(host_, port_));
        return false;
    }
    return true;
}

} // namespace orvexlink
