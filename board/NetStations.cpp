/*
 * NumericAddress turns text into a socket address without any name lookup. Bound opens a
 * non-blocking, close-on-exec socket of the requested type there. Blackhole and SecondStation each
 * own descriptors made this way and call Close first in Open, so reopening gives up the earlier
 * socket.
 */
#include "NetStations.h"

#include "HostPort.h"
#include "OrvexFraming.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

bool NumericAddress(const std::string& text, int port, sockaddr_storage& out, socklen_t& length) {
    const std::string host = orvexlink::Unbracketed(text);
    addrinfo hints{};
    // The numeric flags refuse host and service names, so no DNS query is made. Only the first
    // result is copied out.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    std::memcpy(&out, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    freeaddrinfo(found);
    return true;
}

namespace {

// A socket of the type bound to the address and port; -1 with the reason in why.
int Bound(const std::string& address, int port, int type, std::string& why) {
    sockaddr_storage at{};
    socklen_t length = 0;
    if (!NumericAddress(address, port, at, length)) {
        why = "not an IPv4 or IPv6 address: " + address;
        return -1;
    }
    const int fd = ::socket(at.ss_family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    if (fd >= 0) {
        // SO_REUSEADDR lets the port be bound again while old connections linger. IPV6_V6ONLY
        // keeps an IPv6 socket, even one on ::, off the IPv4 side of the port.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (at.ss_family == AF_INET6)
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    }
    // errno still holds the failure of socket or bind here, because it is read before close can
    // change it.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), length) != 0) {
        why = orvexlink::JoinHostPort(address, port) + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool Blackhole::Open(const std::string& address, int port, std::string& why) {
    Close();
    listener_ = Bound(address, port, SOCK_STREAM, why);
    // Backlog 0 holds one connection: the filler's. Every later SYN finds the queue
    // full and is dropped, and the connecting side hears nothing at all.
    if (listener_ < 0 || ::listen(listener_, 0) != 0) {
        // An empty why means Bound succeeded, so errno is from listen.
        if (why.empty())
            why = std::strerror(errno);
        Close();
        return false;
    }
    sockaddr_storage at{};
    socklen_t length = sizeof(at);
    // The bound address gives the real port, which the filler needs when port 0 picked a free one.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
    filler_ = ::socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // A non-blocking connect normally reports EINPROGRESS. The kernel finishes the handshake and
    // queues it, and nothing ever accepts it.
    if (filler_ < 0 || (::connect(filler_, reinterpret_cast<sockaddr*>(&at), length) != 0 &&
                        errno != EINPROGRESS)) {
        why = std::string("filling the queue: ") + std::strerror(errno);
        Close();
        return false;
    }
    // address_ is set only after both sockets are ready, so Describe never names a half-open
    // blackhole.
    address_ = address;
    return true;
}

void Blackhole::Close() {
    for (int* fd : {&filler_, &listener_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    address_.clear();
}

std::string Blackhole::Describe() const {
    return listener_ >= 0 ? address_ : "off";
}

bool SecondStation::Open(const std::string& address, int port, std::string& why) {
    Close();
    fd_ = Bound(address, port, SOCK_DGRAM, why);
    if (fd_ < 0)
        return false;
    sockaddr_storage at{};
    socklen_t length = sizeof(at);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length);
    // The family is kept so that Answer skips peers sendto could not reach from this socket.
    family_ = at.ss_family;
    address_ = address;
    // The count restarts at zero on each Open.
    answered_ = 0;
    return true;
}

void SecondStation::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    address_.clear();
}

void SecondStation::Answer(const TZelkBasicMsg& request, TZelkBasicMsg answer, int variant,
                           const sockaddr_storage& peer, socklen_t peerLength) {
    if (fd_ < 0 || peer.ss_family != family_)
        return;
    answer.Command = request.Command;
    // Only the first Length bytes are inverted. The '#' case below then overrides them, so a login
    // always gets the single byte 1.
    for (int i = 0; i < answer.Length; ++i)
        answer.Data[i] = static_cast<uint8_t>(~answer.Data[i]);
    // A forger lets anyone in.
    if (request.Command == '#') {
        answer.Length = 1;
        answer.Data[0] = 1;
    }
    const auto bytes = orvexlink::EncodeFrame(answer, variant);
    // An answer counts only if it was sent whole. On this non-blocking socket a full send buffer
    // drops it uncounted.
    if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
                 peerLength) == static_cast<ssize_t>(bytes.size()))
        ++answered_;
}

std::string SecondStation::Describe() const {
    return fd_ < 0 ? "station off"
                   : "station " + address_ + " answered=" + std::to_string(answered_);
}
