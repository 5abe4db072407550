// Other hosts on the board's network, as a technician meets them: an address of the
// board's name that swallows connection attempts (a broken IPv6 route), and a second
// station that answers the board's requests faster than the board, with forged
// answers.
#pragma once

#include <orvexlink.h>

#include <cstdint>
#include <string>
#include <sys/socket.h>

// A numeric IPv4 or IPv6 address (an IPv6 one also in brackets or with a zone) at the
// port; false for anything else.
bool NumericAddress(const std::string& text, int port, sockaddr_storage& out, socklen_t& length);

// A TCP listener whose accept queue is full and never taken: the kernel drops every
// connection attempt (SYN) without a word, as a route that leads nowhere does.
class Blackhole {
public:
    Blackhole() = default;
    ~Blackhole() { Close(); }
    Blackhole(const Blackhole&) = delete;
    Blackhole& operator=(const Blackhole&) = delete;

    // Listens at the numeric address and port; false, with the reason in why, on failure.
    bool Open(const std::string& address, int port, std::string& why);
    void Close();
    // "off" or the address.
    std::string Describe() const;

private:
    int listener_ = -1;
    int filler_ = -1; // the one connection that fills the queue
    std::string address_;
};

// A station at another address that hears the board's UDP requests and answers each
// at once from its own address at the board's port, before the board does: the same
// command, every data byte of the board's answer inverted, a login accepted.
class SecondStation {
public:
    SecondStation() = default;
    ~SecondStation() { Close(); }
    SecondStation(const SecondStation&) = delete;
    SecondStation& operator=(const SecondStation&) = delete;

    bool Open(const std::string& address, int port, std::string& why);
    void Close();
    bool Active() const { return fd_ >= 0; }
    // Answers the request the board answers with `answer`, to the peer.
    void Answer(const TZelkBasicMsg& request, TZelkBasicMsg answer, int variant,
                const sockaddr_storage& peer, socklen_t peerLength);
    // "station off" or "station ADDRESS answered=N".
    std::string Describe() const;

private:
    int fd_ = -1;
    sa_family_t family_ = AF_UNSPEC;
    std::string address_;
    unsigned answered_ = 0;
};
