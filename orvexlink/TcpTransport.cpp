/*
 * Opens a TCP stream to a named host by racing non-blocking connects across the addresses its
 * lookup gives. Open resolves the name, drops the addresses Unusable rejects, then starts one
 * attempt at a time through Start, spaced by kAttemptDelay unless one fails first. It polls every
 * pending socket together with the cancel descriptor. The first socket whose SO_ERROR is zero goes
 * to Won, which keeps it in fd_ and sets its options, and every other attempt is closed. Each
 * failure ends in Failed, with lastError_ set, and Refused is chosen only when every attempt was
 * refused.
 */
#include "TcpTransport.h"

#include "HostPort.h"
#include "LinkLog.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace orvexlink {

namespace {

// Keep-alive on an idle stream: the first probe after 10 s of silence, then every
// 5 s; 3 unanswered probes, or data unacknowledged for 25 s, end the stream.
constexpr int kKeepIdleS = 10;
constexpr int kKeepIntervalS = 5;
constexpr int kKeepCount = 3;
// 10 s + 5 s × 3 = 25 s, so 25000 ms: unacknowledged data is given up after the same time that
// keep-alive takes to give up on a silent peer.
constexpr unsigned kUserTimeoutMs = (kKeepIdleS + kKeepIntervalS * kKeepCount) * 1000;

} // namespace

TcpTransport::TcpTransport(const TConnParams& params, LinkLog& log, int cancelFd)
    : FdTransport(cancelFd), host_(HostOf(params)), port_(params.Port),
      resolver_(host_, port_, SOCK_STREAM), log_(log) {}

// A connect that succeeds at once is queued just like EINPROGRESS, so it wins in Open through the
// same POLLOUT and SO_ERROR check. The descriptor then belongs to pending; on an immediate failure
// it is closed here.
bool TcpTransport::Start(const Address& address, std::vector<Attempt>& pending, int& error) {
    const int fd = ::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0 ||
        errno == EINPROGRESS) {
        // The attempt keeps a pointer into Open's addresses vector, so that vector must not change
        // while attempts are pending.
        pending.push_back({fd, &address});
        Report(OCI_PROGRESS_CONNECTING, AddressText(address));
        return true;
    }
    error = errno;
    ::close(fd);
    return false;
}

void TcpTransport::Won(int fd, const Address& address) {
    fd_ = fd;
    socket_ = true;
    const int one = 1, idle = kKeepIdleS, interval = kKeepIntervalS, count = kKeepCount;
    const unsigned userTimeout = kUserTimeoutMs;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
    setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
    setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
    setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count));
    setsockopt(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof(userTimeout));
    const std::string where = JoinHostPort(host_, port_);
    const std::string numeric = AddressText(address);
    // The numeric address is added only when it differs from the host as written, so a literal
    // host is logged once.
    log_.Write(kLogEvents,
               "TCP connected to " + where + (numeric == where ? "" : " (" + numeric + ")"));
    Report(OCI_PROGRESS_LINK_UP, numeric);
}

OpenResult TcpTransport::Open(Deadline deadline) {
    // Any earlier stream is dropped first, so a reopen never leaves the previous descriptor open.
    Abandon();
    std::vector<Address> addresses;
    const OpenResult resolved =
        resolver_.Resolve(deadline, cancelFd_, addresses, lastError_,
                          [this] { Report(OCI_PROGRESS_RESOLVING, host_); });
    if (resolved != OpenResult::Opened)
        return Failed(LookupFailure(resolved), resolved);
    std::string why;
    // Every unusable address is removed. why keeps the reason of the last one removed, which
    // becomes the message when none remain.
    std::erase_if(addresses, [&why](const Address& address) {
        std::string reason = Unusable(address, true);
        const bool unusable = !reason.empty();
        if (unusable)
            why = std::move(reason);
        return unusable;
    });
    if (addresses.empty()) {
        lastError_ = JoinHostPort(host_, port_) + ": " + why;
        return Failed(OCI_FAIL_UNREACHABLE, OpenResult::Hopeless);
    }
    std::vector<Attempt> pending;
    std::size_t next = 0;
    auto nextStart = Clock::now();
    // ETIMEDOUT stands when no attempt ends with an error of its own before the deadline.
    int lastError = ETIMEDOUT;
    bool allRefused = true;
    const auto fail = [&](int error) {
        lastError = error;
        allRefused = allRefused && error == ECONNREFUSED;
        nextStart = Clock::now(); // a failed attempt hands over to the next at once
    };
    bool cancelled = false;
    while (!cancelled && Clock::now() < deadline) {
        // Starts the next address when none is pending or its start time has come. With three
        // addresses where the first hangs, the second starts 250 ms later and the third 500 ms
        // later, but at once after a failure, because fail sets nextStart to now.
        if (next < addresses.size() && (pending.empty() || Clock::now() >= nextStart)) {
            int error = 0;
            if (Start(addresses[next++], pending, error))
                nextStart = Clock::now() + kAttemptDelay;
            else
                fail(error);
            continue;
        }
        if (pending.empty())
            break; // every address failed
        std::vector<pollfd> fds;
        for (const Attempt& attempt : pending)
            fds.push_back({attempt.fd, POLLOUT, 0});
        fds.push_back({cancelFd_, POLLIN, 0});
        // The poll wakes at the next start time only while addresses remain to be tried.
        const Deadline until = next < addresses.size() ? std::min(deadline, nextStart) : deadline;
        // The cancel descriptor is the last entry, so passing one entry fewer leaves it out when
        // there is none.
        if (poll(fds.data(), cancelFd_ >= 0 ? fds.size() : fds.size() - 1, RemainingMs(until)) <= 0)
            continue; // the time to start the next, the deadline or EINTR: looked at above
        cancelled = cancelFd_ >= 0 && (fds.back().revents & POLLIN);
        // Walks backwards so that erasing pending[i] keeps the lower indices, which match fds,
        // valid.
        for (std::size_t i = pending.size(); i-- > 0;) {
            if (!fds[i].revents)
                continue;
            int error = 0;
            socklen_t length = sizeof(error);
            getsockopt(pending[i].fd, SOL_SOCKET, SO_ERROR, &error, &length);
            // A connect that completes in the same poll as a cancel is closed and counted as
            // ECANCELED, so a cancel always wins.
            if (error == 0 && !cancelled) {
                const Attempt won = pending[i];
                pending.erase(pending.begin() + static_cast<long>(i));
                for (const Attempt& other : pending)
                    ::close(other.fd);
                Won(won.fd, *won.address);
                return OpenResult::Opened;
            }
            ::close(pending[i].fd);
            pending.erase(pending.begin() + static_cast<long>(i));
            fail(error == 0 ? ECANCELED : error);
        }
    }
    // Attempts still under way at the deadline have not failed: the next may succeed.
    if (!pending.empty() || next < addresses.size())
        allRefused = false;
    for (const Attempt& attempt : pending)
        ::close(attempt.fd);
    lastError_ = cancelled ? "cancelled"
                           : ErrnoText("connect to " + JoinHostPort(host_, port_),
                                       allRefused ? ECONNREFUSED : lastError);
    if (allRefused)
        return Failed(OCI_FAIL_REFUSED, OpenResult::Refused);
    // Only unreachability is told apart; any other last error, ETIMEDOUT included, reads as no
    // answer.
    const bool unreachable = lastError == ENETUNREACH || lastError == EHOSTUNREACH;
    return Failed(cancelled     ? OCI_FAIL_CANCELLED
                  : unreachable ? OCI_FAIL_UNREACHABLE
                                : OCI_FAIL_NO_ANSWER,
                  OpenResult::Retry);
}

} // namespace orvexlink
