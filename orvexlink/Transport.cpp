/*
 * Holds what every carrier shares: parameter-field reading, deadline arithmetic, cancellable waits
 * and the factory. WaitFor is the one blocking point. It runs ppoll on a descriptor and, when
 * there is one, the cancel descriptor, and repeats after EINTR or an early wake-up until the
 * deadline. AwaitWritable turns its result into Send's false with lastError_, and AwaitReadable
 * turns it into Receive's result codes. MakeTransport picks the carrier by params.Kind.
 */
#include "Transport.h"

#include "HostPort.h"
#include "LinkProgress.h"
#include "ModemTransport.h"
#include "SerialTransport.h"
#include "TcpTransport.h"
#include "UdpTransport.h"

#include <algorithm>
#include <cstring>
#include <poll.h>

namespace orvexlink {

std::string FieldText(const char* field, std::size_t size) {
    // strnlen stops at size, so a field filled to its full length without a terminator is read no
    // further.
    return std::string(field, strnlen(field, size));
}

std::string HostOf(const TConnParams& params) {
    return Unbracketed(FieldText(params.HostAddress, sizeof(params.HostAddress)));
}

// Retry gives OCI_FAIL_NO_ANSWER; Refused and Hopeless both give OCI_FAIL_HOST_NOT_FOUND.
int32_t LookupFailure(OpenResult resolved) {
    // Still under way at the deadline: the name server did not answer in time.
    return resolved == OpenResult::Retry ? OCI_FAIL_NO_ANSWER : OCI_FAIL_HOST_NOT_FOUND;
}

int RemainingMs(Deadline deadline) {
    using std::chrono::milliseconds;
    // Rounded up, so 0.3 ms left gives 1 rather than 0, and poll does not return before the
    // deadline and spin.
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    // Capped at 2^30 ms so that the count fits an int.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

std::string ErrnoText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

Wait WaitFor(int fd, short events, Deadline deadline, int cancelFd) {
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
        // To the nanosecond: a wait of whole milliseconds made every short wait (an
        // answer held for a later copy, a paced line's last bytes) a millisecond long.
        const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                               static_cast<long>(ns % 1'000'000'000)};
        // With a negative cancelFd only the first entry is passed.
        const int ready = ppoll(p, cancelFd >= 0 ? 2 : 1, &timeout, nullptr);
        if (ready > 0)
            return cancelFd >= 0 && (p[1].revents & POLLIN) ? Wait::Cancelled : Wait::Ready;
        if (ready == 0) {
            if (Clock::now() >= deadline)
                return Wait::Timeout;
            continue;
        }
        // Any error other than EINTR ends the wait as a timeout.
        if (errno != EINTR)
            return Wait::Timeout;
    }
}

bool IsCancelled(int cancelFd) {
    pollfd p{cancelFd, POLLIN, 0};
    // The zero timeout makes this a check that never blocks.
    return cancelFd >= 0 && poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

void Transport::Report(int32_t stage, const std::string& detail) const {
    if (progress_)
        progress_->Stage(stage, detail);
}

bool Transport::AwaitWritable(int fd, Deadline deadline) {
    const Wait wait = WaitFor(fd, POLLOUT, deadline, cancelFd_);
    if (wait == Wait::Ready)
        return true;
    lastError_ = wait == Wait::Timeout ? "send timed out" : "cancelled";
    return false;
}

std::optional<long> Transport::AwaitReadable(int fd, Deadline deadline) {
    switch (WaitFor(fd, POLLIN, deadline, cancelFd_)) {
    case Wait::Ready:
        // Nothing means bytes wait and the caller goes on to read. kTimedOut is 0, so a timeout
        // reads as zero bytes received.
        return std::nullopt;
    case Wait::Timeout:
        return kTimedOut;
    case Wait::Cancelled:
        lastError_ = "cancelled";
        return kCancelled;
    }
    return std::nullopt;
}

std::unique_ptr<Transport> MakeTransport(const TConnParams& params, LinkLog& log, int cancelFd) {
    switch (params.Kind) {
    case OCI_LINK_SERIAL:
        return std::make_unique<SerialTransport>(params, log, cancelFd);
    case OCI_LINK_MODEM:
        return std::make_unique<ModemTransport>(params, log, cancelFd);
    case OCI_LINK_TCP:
    case OCI_LINK_TCP_BROADCAST:
        // Both TCP kinds share one carrier.
        return std::make_unique<TcpTransport>(params, log, cancelFd);
    case OCI_LINK_UDP_BROADCAST:
        return std::make_unique<UdpTransport>(params, log, cancelFd);
    default:
        return nullptr;
    }
}

} // namespace orvexlink
