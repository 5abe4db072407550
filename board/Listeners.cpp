#include "Listeners.h"

#include "HostPort.h"
#include "NetStations.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool IsLoopback(const in_addr& address) {
    return (ntohl(address.s_addr) >> 24) == 127;
}

// A numeric address of either family to bind, at the port; brackets around an IPv6
// literal are taken off. False, with a message on stderr, for anything else.
bool ParseAddress(const std::string& written, int port, SocketAddress& out) {
    if (NumericAddress(written, port, out.address, out.length))
        return true;
    std::fprintf(stderr, "pylox-board: not an IPv4 or IPv6 address: %s\n",
                 orvexlink::Unbracketed(written).c_str());
    return false;
}

} // namespace

int PortOf(const SocketAddress& address) {
    const auto& a = address.address;
    return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(a).sin6_port
                                         : reinterpret_cast<const sockaddr_in&>(a).sin_port);
}

bool ClaimPath(const std::string& path, mode_t kind) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if ((st.st_mode & S_IFMT) != kind) {
        errno = EEXIST;
        return false;
    }
    return ::unlink(path.c_str()) == 0;
}

bool IsOfKind(const std::string& path, mode_t kind) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

Listeners::~Listeners() {
    for (int fd : {tcp_, udp_, udpHearing_, control_})
        if (fd >= 0)
            ::close(fd);
    if (control_ >= 0 && IsOfKind(controlPath_, S_IFSOCK))
        ::unlink(controlPath_.c_str());
}

int Listeners::BoundPort(int fd) {
    SocketAddress own;
    own.length = sizeof(own.address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&own.address), &own.length);
    return PortOf(own);
}

bool Listeners::OpenTcp(const std::string& host, int port) {
    SocketAddress address;
    if (!ParseAddress(host, port, address))
        return false;
    const int family = address.address.ss_family;
    tcp_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1, zero = 0;
    // A restarted board takes its port back at once, as the tool expects it there.
    setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // "::" is every address of both families, whatever the system's default.
    if (family == AF_INET6)
        setsockopt(tcp_, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
    // Room for a burst of short connections made before the board runs again: a full
    // queue drops the next attempt, and its connect takes a second more.
    if (::bind(tcp_, reinterpret_cast<sockaddr*>(&address.address), address.length) != 0 ||
        ::listen(tcp_, 64) != 0) {
        std::fprintf(stderr, "pylox-board: tcp %s: %s\n",
                     orvexlink::JoinHostPort(host, port).c_str(), std::strerror(errno));
        return false;
    }
    std::printf("tcp %d\n", BoundPort(tcp_));
    return true;
}

bool Listeners::OpenUdp(const std::string& bind, int port, const std::string& groupName) {
    SocketAddress address, group;
    if (!ParseAddress(bind, port, address) ||
        (!groupName.empty() && !ParseAddress(groupName, 0, group)))
        return false;
    const int family = address.address.ss_family;
    const auto fail = [&](const char* what, const std::string& where) {
        std::fprintf(stderr, "pylox-board: udp %s %s: %s\n", what,
                     orvexlink::JoinHostPort(where, PortOf(address)).c_str(), std::strerror(errno));
        return false;
    };
    const auto& group6 = reinterpret_cast<const sockaddr_in6&>(group.address);
    if (!groupName.empty() && (group.address.ss_family != AF_INET6 ||
                               !IN6_IS_ADDR_MULTICAST(&group6.sin6_addr) || family != AF_INET6)) {
        std::fprintf(stderr, "pylox-board: --udp-group needs an IPv6 multicast group and an IPv6 "
                             "--udp-bind address\n");
        return false;
    }
    if (!groupName.empty() && group6.sin6_scope_id == 0 &&
        (IN6_IS_ADDR_MC_LINKLOCAL(&group6.sin6_addr) ||
         IN6_IS_ADDR_MC_NODELOCAL(&group6.sin6_addr))) {
        std::fprintf(stderr,
                     "pylox-board: a link-local multicast group needs its interface, as "
                     "in ff02::1%%eth0: %s\n",
                     groupName.c_str());
        return false;
    }
    udp_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1, zero = 0;
    if (family == AF_INET6) {
        setsockopt(udp_, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
        // The board hears a group only through the socket that joined it, not also
        // here when bound to "::" (which would answer every request twice).
        setsockopt(udp_, IPPROTO_IPV6, IPV6_MULTICAST_ALL, &zero, sizeof(zero));
        // The group's socket shares the port.
        if (!groupName.empty())
            setsockopt(udp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    }
    if (::bind(udp_, reinterpret_cast<sockaddr*>(&address.address), address.length) != 0)
        return fail("bind", bind);
    address.length = sizeof(address.address);
    getsockname(udp_, reinterpret_cast<sockaddr*>(&address.address), &address.length);
    if (family == AF_INET &&
        IsLoopback(reinterpret_cast<const sockaddr_in&>(address.address).sin_addr)) {
        // A socket bound to one address hears no broadcasts. On loopback a second one
        // on the loopback broadcast address hears them, and the answers still leave
        // from the board's own address, so nothing the board sends ever leaves this
        // machine.
        sockaddr_in broadcast = reinterpret_cast<const sockaddr_in&>(address.address);
        broadcast.sin_addr.s_addr = htonl(0x7FFFFFFF); // 127.255.255.255
        udpHearing_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::bind(udpHearing_, reinterpret_cast<sockaddr*>(&broadcast), sizeof(broadcast)) != 0)
            return fail("broadcast bind", "127.255.255.255");
    } else if (!groupName.empty()) {
        // Bound to the group with its zone, the socket hears the group on that
        // interface alone; answers leave from the board's own address.
        reinterpret_cast<sockaddr_in6&>(group.address).sin6_port =
            reinterpret_cast<const sockaddr_in6&>(address.address).sin6_port;
        ipv6_mreq join{};
        join.ipv6mr_multiaddr = group6.sin6_addr;
        join.ipv6mr_interface = group6.sin6_scope_id;
        udpHearing_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        setsockopt(udpHearing_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (::bind(udpHearing_, reinterpret_cast<sockaddr*>(&group.address), group.length) != 0)
            return fail("group bind", groupName);
        if (setsockopt(udpHearing_, IPPROTO_IPV6, IPV6_JOIN_GROUP, &join, sizeof(join)) != 0)
            return fail("join", groupName);
    }
    std::printf("udp %d\n", PortOf(address));
    return true;
}

bool Listeners::OpenControl(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        std::fprintf(stderr, "pylox-board: control socket path too long\n");
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size());
    control_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (!ClaimPath(path, S_IFSOCK) ||
        ::bind(control_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(control_, 4) != 0) {
        std::fprintf(stderr, "pylox-board: control socket %s: %s\n", path.c_str(),
                     std::strerror(errno));
        ::close(control_);
        control_ = -1;
        return false;
    }
    controlPath_ = path;
    return true;
}
