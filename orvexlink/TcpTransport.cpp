#include "TcpTransport.h"

#include "HostPort.h"
#include "LinkLog.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace orvexlink {

TcpTransport::TcpTransport(const TConnParams& params, LinkLog& log, int cancelFd)
    : FdTransport(cancelFd), host_(HostOf(params)), port_(params.Port),
      resolver_(host_, port_, SOCK_STREAM), log_(log) {}

OpenResult TcpTransport::Open(Deadline deadline) {
    Abandon();
    std::vector<Address> addresses;
    const OpenResult resolved = resolver_.Resolve(deadline, cancelFd_, addresses, lastError_);
    if (resolved != OpenResult::Opened)
        return resolved;
    std::string why;
    std::erase_if(addresses, [&why](const Address& address) {
        std::string reason = Unusable(address, true);
        const bool unusable = !reason.empty();
        if (unusable)
            why = std::move(reason);
        return unusable;
    });
    if (addresses.empty()) {
        lastError_ = JoinHostPort(host_, port_) + ": " + why;
        return OpenResult::Hopeless;
    }
    bool allRefused = true;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const auto now = Clock::now();
        if (now >= deadline) {
            allRefused = false;
            break;
        }
        const Deadline share = now + (deadline - now) / static_cast<long>(addresses.size() - i);
        const int error = Connect(addresses[i], share);
        if (error == 0) {
            socket_ = true;
            const int one = 1;
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            log_.Write(kLogEvents, "TCP connected to " + JoinHostPort(host_, port_));
            return OpenResult::Opened;
        }
        if (error != ECONNREFUSED)
            allRefused = false;
    }
    return allRefused ? OpenResult::Refused : OpenResult::Retry;
}

int TcpTransport::Connect(const Address& address, Deadline deadline) {
    const int fd = ::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        lastError_ = ErrnoText("socket", error);
        return error;
    }
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            const Wait wait = WaitFor(fd, POLLOUT, deadline, cancelFd_);
            if (wait == Wait::Ready) {
                socklen_t length = sizeof(error);
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            } else {
                error = ETIMEDOUT;
            }
        }
    }
    if (error != 0) {
        lastError_ = ErrnoText("connect to " + JoinHostPort(host_, port_), error);
        ::close(fd);
        return error;
    }
    fd_ = fd;
    return 0;
}

} // namespace orvexlink
