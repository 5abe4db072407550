// Where the board listens: the TCP listener, the UDP socket (with the socket that hears
// broadcasts or the multicast group for it) and the control channel's Unix socket.
#pragma once

#include <string>
#include <sys/socket.h>
#include <sys/types.h>

// A socket address of either family: a listening address, or where a datagram came from.
struct SocketAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
};

int PortOf(const SocketAddress& address);
// Takes over PATH for a socket or link of ours, removing only what an earlier run
// of ours could have left there (a socket or a symbolic link), never a file.
bool ClaimPath(const std::string& path, mode_t kind);
bool IsOfKind(const std::string& path, mode_t kind);

class Listeners {
public:
    Listeners() = default;
    ~Listeners();
    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;

    // Each prints its line ("tcp PORT", "udp PORT"); false, with a message on stderr,
    // on failure.
    bool OpenTcp(const std::string& host, int port);
    // group: an IPv6 multicast group also heard on the port, or empty.
    bool OpenUdp(const std::string& bind, int port, const std::string& group);
    bool OpenControl(const std::string& path);

    int Tcp() const { return tcp_; }
    int Udp() const { return udp_; }
    // Hears what Udp() cannot: broadcasts on loopback, or the multicast group.
    int UdpHearing() const { return udpHearing_; }
    int Control() const { return control_; }
    // The port a listener is bound to.
    static int BoundPort(int fd);

private:
    int tcp_ = -1, udp_ = -1, udpHearing_ = -1, control_ = -1;
    std::string controlPath_;
};
