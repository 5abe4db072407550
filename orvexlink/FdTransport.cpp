#include "FdTransport.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvexlink {

bool FdTransport::Send(const uint8_t* data, std::size_t size, Deadline deadline) {
    std::size_t sent = 0;
    while (sent < size) {
        if (fd_ < 0) {
            lastError_ = "link not open";
            return false;
        }
        // A socket whose peer is gone must fail the write, not raise SIGPIPE
        // in the process that loaded us.
        const ssize_t n = socket_ ? ::send(fd_, data + sent, size - sent, MSG_NOSIGNAL)
                                  : ::write(fd_, data + sent, size - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!AwaitWritable(fd_, deadline))
                return false;
        } else {
            lastError_ = ErrnoText("send");
            return false;
        }
    }
    return true;
}

long FdTransport::Receive(uint8_t* buffer, std::size_t size, Deadline deadline) {
    // The wait first: an answer is seldom there before it, and a read that finds nothing
    // would be one more system call on every request.
    for (;;) {
        if (fd_ < 0) {
            lastError_ = "link not open";
            return kBroken;
        }
        if (const std::optional<long> end = AwaitReadable(fd_, deadline))
            return *end;
        const ssize_t n = ::read(fd_, buffer, size);
        if (n > 0) {
            if (!Inspect(buffer, static_cast<std::size_t>(n)))
                return kBroken;
            return n;
        }
        if (n == 0) {
            lastError_ = "closed by the peer";
            return kBroken;
        }
        if (errno == EINTR || errno == EAGAIN)
            continue;
        lastError_ = ErrnoText("receive");
        return kBroken;
    }
}

void FdTransport::Drain(Deadline deadline) {
    uint8_t scratch[512];
    std::size_t total = 0;
    while (fd_ >= 0 && total < kDrainLimit && Clock::now() < deadline) {
        const ssize_t n = ::read(fd_, scratch, sizeof(scratch));
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            if (!Inspect(scratch, static_cast<std::size_t>(n)))
                Abandon();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        lastError_ = n == 0 ? "closed by the peer" : ErrnoText("receive");
        Abandon();
    }
}

void FdTransport::CloseFd() {
    if (fd_ < 0)
        return;
    if (exclusive_)
        ::ioctl(fd_, TIOCNXCL); // the line is ours only while we hold it
    exclusive_ = false;
    ::close(fd_);
    fd_ = -1;
}

} // namespace orvexlink
