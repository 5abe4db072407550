/*
 * Opens a UDP socket aimed at the first resolved address and exchanges whole datagrams with it.
 * Open rejects an address Unusable names, turns on kernel receive timestamps, allows broadcast for
 * IPv4 and keeps IPv6 multicast to one link. It also records in shared_ whether the target is a
 * broadcast address or a multicast group, which decides BoardAddress. Receive waits, reads one
 * datagram with recvmsg, and records its sender in source_. It stores its arrival in arrival_,
 * after SteadyTime moves the kernel's wall-clock stamp onto the steady clock. Drain throws away
 * queued datagrams up to kDrainLimit bytes.
 */
#include "UdpTransport.h"

#include "HostPort.h"
#include "LinkLog.h"

#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

namespace orvexlink {

namespace {

// Whether the IPv4 address is the limited broadcast or the broadcast address of a
// network of this machine's interfaces (127.255.255.255 on loopback included).
bool IsIpv4Broadcast(const Address& address) {
    if (address.family != AF_INET)
        return false;
    const uint32_t target =
        ntohl(reinterpret_cast<const sockaddr_in&>(address.storage).sin_addr.s_addr);
    if (target == INADDR_BROADCAST)
        return true;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return false;
    bool broadcast = false;
    for (const ifaddrs* i = interfaces; i && !broadcast; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET)
            continue;
        const uint32_t own =
            ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        const uint32_t mask =
            ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        broadcast =
            mask != 0xFFFFFFFF && (target & mask) == (own & mask) && (target | mask) == 0xFFFFFFFF;
    }
    freeifaddrs(interfaces);
    return broadcast;
}

// The steady clock's time of a kernel receive stamp, which counts in wall-clock time.
Clock::time_point SteadyTime(const timespec& stamp) {
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    const auto now = Clock::now();
    // How long ago the kernel stamped the datagram, measured on the wall clock; the seconds term
    // absorbs a negative nanosecond difference.
    const auto age = std::chrono::seconds(wall.tv_sec - stamp.tv_sec) +
                     std::chrono::nanoseconds(wall.tv_nsec - stamp.tv_nsec);
    // A wall clock set meanwhile makes the stamp meaningless: the datagram is taken
    // as having arrived now.
    if (age < Clock::duration::zero() || age > std::chrono::minutes(1))
        return now;
    // The same age taken back from the steady clock: a stamp 3 ms old gives the steady time 3 ms
    // before now.
    return now - std::chrono::duration_cast<Clock::duration>(age);
}

} // namespace

UdpTransport::UdpTransport(const TConnParams& params, LinkLog& log, int cancelFd)
    : Transport(cancelFd), host_(HostOf(params)), port_(params.Port),
      resolver_(host_, port_, SOCK_DGRAM), log_(log) {}

OpenResult UdpTransport::Open(Deadline deadline) {
    Abandon();
    std::vector<Address> addresses;
    const OpenResult resolved =
        resolver_.Resolve(deadline, cancelFd_, addresses, lastError_,
                          [this] { Report(OCI_PROGRESS_RESOLVING, host_); });
    if (resolved != OpenResult::Opened)
        return Failed(LookupFailure(resolved), resolved);
    // Only the first address is used: a datagram carrier has no connect to race.
    target_ = addresses.front();
    if (const std::string why = Unusable(target_, false); !why.empty()) {
        lastError_ = JoinHostPort(host_, port_) + ": " + why;
        return Failed(OCI_FAIL_UNREACHABLE, OpenResult::Hopeless);
    }
    fd_ = ::socket(target_.family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        lastError_ = ErrnoText("socket");
        return Failed(OCI_FAIL_OTHER, OpenResult::Retry);
    }
    const int one = 1;
    // Each datagram's arrival, stamped by the kernel: a late copy that arrived before
    // the request was sent is told apart however late this thread reads it.
    setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof(one));
    if (target_.family == AF_INET) {
        // Set on every IPv4 socket, so that sendto to a broadcast address is allowed; sends to a
        // unicast address are unaffected.
        setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one));
    } else if (IsIpv6Multicast(target_) && !KeepToOneLink(Ipv6Of(target_)->sin6_scope_id)) {
        // KeepToOneLink has already written lastError_; the socket is closed so IsOpen stays
        // false.
        Abandon();
        return Failed(OCI_FAIL_UNREACHABLE, OpenResult::Hopeless);
    }
    targetText_ = AddressText(target_);
    // Computed after the socket is set up, since IsIpv4Broadcast walks the machine's interfaces on
    // each call.
    shared_ = IsIpv6Multicast(target_) || IsIpv4Broadcast(target_);
    log_.Write(kLogEvents, "UDP link to " + JoinHostPort(host_, port_) +
                               (shared_ ? ", answers from the board that answers the login"
                                        : ", answers from " + targetText_ + " alone"));
    Report(OCI_PROGRESS_LINK_UP, targetText_);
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
        // EINTR resends at once; EAGAIN waits for room below and then sends the whole datagram
        // again.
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
    // The wait first: an answer is seldom there before it.
    for (;;) {
        // Checked on every pass, so a Receive on a closed link returns kBroken before it waits.
        if (fd_ < 0) {
            lastError_ = "link not open";
            return kBroken;
        }
        if (const std::optional<long> end = AwaitReadable(fd_, deadline))
            return *end;
        Address from;
        iovec data{buffer, size};
        // Room for exactly one control message holding the timespec that SO_TIMESTAMPNS delivers.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr message{};
        message.msg_name = &from.storage;
        message.msg_namelen = sizeof(from.storage);
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        const ssize_t n = ::recvmsg(fd_, &message, 0);
        if (n > 0) {
            from.length = message.msg_namelen;
            from.family = from.storage.ss_family;
            source_ = AddressText(from);
            // Reset first, so a datagram without a stamp never keeps the arrival of the one before
            // it.
            arrival_.reset();
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec stamp;
                    std::memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
                    arrival_ = SteadyTime(stamp);
                }
            return n;
        }
        // A zero-byte datagram is consumed and the wait goes on, because 0 would read as
        // kTimedOut.
        if (n == 0 || errno == EINTR)
            continue; // an empty datagram carries nothing
        // An ICMP error for an earlier datagram is no broken link: datagrams go
        // on being sent, and a board that comes back answers them.
        if (errno == ECONNREFUSED)
            continue;
        // EAGAIN, a wake-up with nothing left to read, goes back to the wait.
        if (errno != EAGAIN) {
            lastError_ = ErrnoText("recvmsg");
            return kBroken;
        }
    }
}

void UdpTransport::Drain(Deadline deadline) {
    uint8_t scratch[512];
    // Stops at the deadline, the byte limit, a closed socket or the first read that finds nothing
    // queued.
    for (std::size_t total = 0; fd_ >= 0 && total < kDrainLimit && Clock::now() < deadline;) {
        const ssize_t n = ::recv(fd_, scratch, sizeof(scratch), 0);
        if (n < 0 && errno != EINTR && errno != ECONNREFUSED)
            return;
        // An empty or interrupted read counts as one byte, so the loop ends even when only empty
        // datagrams or signals arrive.
        total += n > 0 ? static_cast<std::size_t>(n) : 1;
    }
}

bool UdpTransport::KeepToOneLink(uint32_t interface) {
    const int hops = 1;
    const auto index = static_cast<unsigned>(interface);
    // One hop keeps the datagrams on the local link. An interface index of 0, meaning no zone,
    // leaves IPV6_MULTICAST_IF unset, so the routing table picks the link.
    if (setsockopt(fd_, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof(hops)) != 0 ||
        (index != 0 &&
         setsockopt(fd_, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index)) != 0)) {
        lastError_ = ErrnoText("multicast to " + JoinHostPort(host_, port_));
        return false;
    }
    return true;
}

} // namespace orvexlink
