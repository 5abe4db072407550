// The emulated board's links (TCP, UDP, a pseudo-terminal, optionally behind a
// Hayes modem), its control channel, injected faults and the demo scenario, in one
// poll-driven thread. The line models (modem, serial pacing, network impairments,
// flood and trickle, status pulses) sit between the board core and the listeners.
#pragma once

#include "BoardCore.h"
#include "BoardFaults.h"
#include "LineNoise.h"
#include "ModemLine.h"
#include "NetImpairment.h"
#include "NetStations.h"
#include "SerialPacing.h"
#include "StatusPulses.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct BoardOptions {
    // Addresses are IPv4 or IPv6 literals (an IPv6 one also in brackets or with a
    // zone, "fe80::1%eth0").
    std::string host = "127.0.0.1"; // TCP listening address
    int tcpPort = -1;               // -1: no TCP; 0: any free port
    // UDP: -1 none. A loopback address also hears broadcasts to 127.255.255.255.
    int udpPort = -1;
    std::string udpBind = "127.0.0.1";
    std::string udpGroup; // an IPv6 multicast group also heard on the UDP port
    bool pty = false;
    std::string ptyLink; // a symbolic link made to the pty's device
    bool modem = false;
    std::string controlSocket; // Unix socket of the control channel
    std::string stateFile;
    uint32_t firmware = kBoardDefaultFirmware;
    uint8_t nAnswer = 14;
    bool demo = false;
    bool stdinControl = true;
    // Other hosts on the network, opened once the board's own ports are known.
    std::string blackhole; // an address that swallows connection attempts at the TCP port
    std::string station;   // a second station answering UDP requests before the board
};

// A socket address of either family: a listening address, or where a datagram came from.
struct SocketAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
};

class BoardServer {
public:
    explicit BoardServer(const BoardOptions& options);
    ~BoardServer();
    BoardServer(const BoardServer&) = delete;
    BoardServer& operator=(const BoardServer&) = delete;

    // Opens every listener and prints one line for each ("tcp PORT", "udp PORT",
    // "pty DEVICE"), then "ready". False, with a message on stderr, on failure.
    bool Start();
    // Runs until "quit", SIGINT or SIGTERM.
    void Run();

    // One control command and its one-line reply.
    std::string Control(const std::string& line);

private:
    using Clock = std::chrono::steady_clock;
    enum class LinkKind { Tcp, Pty, Control };
    struct Link;
    struct Pending;
    struct Flight;

    bool OpenTcp();
    bool OpenUdp();
    bool OpenPty();
    bool OpenControlSocket();
    void Accept(int listener, LinkKind kind);
    void Read(Link& link);
    void ReadControl(Link& link, const char* bytes, std::size_t size);
    void ReadDatagram(int socket);
    void ReadDtr();
    // Frames that reached the board on a stream link, or in one datagram.
    void Receive(Link& link, std::string_view bytes);
    void ReceiveDatagram(std::string_view bytes, const SocketAddress& peer);
    void Answer(const TZelkBasicMsg& request, int variant, uint64_t linkId,
                const SocketAddress* peer);
    // An answer leaving the board, into the line or the network.
    void Transmit(uint64_t linkId, const SocketAddress& peer, const std::string& bytes,
                  Clock::time_point now);
    void Write(Link& link, const std::string& bytes);
    void Flush(Link& link);
    void FlushDue(Clock::time_point now);
    void Fly(Clock::time_point at, Flight flight);
    void DeliverFlights(Clock::time_point now);
    void ServicePty(Clock::time_point now);
    void SendFlood(Clock::time_point now);
    void ApplyLineSpeeds();
    void CloseLink(Link& link);
    void HangUp();
    Link* Find(uint64_t id);
    // The control commands of the line models; nullopt for a command of another kind.
    std::optional<std::string> LineControl(const std::vector<std::string>& words);
    // The control commands of streams the board forgot and of the other hosts.
    std::optional<std::string> PeerControl(const std::vector<std::string>& words);
    // Whether the board has forgotten the TCP link: it hears and answers nothing there.
    bool Orphaned(Link& link);
    // When the loop must wake up next; nullopt: only for input.
    std::optional<Clock::time_point> NextWake() const;

    BoardOptions options_;
    BoardCore core_;
    BoardFaults faults_;
    std::vector<std::unique_ptr<Link>> links_;
    // Answers held back by the board, and pieces on their way through the network,
    // by the time they are due.
    std::multimap<Clock::time_point, Pending> pending_;
    Clock::time_point lastAnswerDue_{};
    std::multimap<Clock::time_point, Flight> flights_;
    std::size_t flightBytes_ = 0;
    ModemLine modem_;
    unsigned baud_ = 0; // 0: the pseudo-terminal is not paced
    NetImpairment net_;
    // TCP links are forgotten this long after they opened; nullopt: never.
    std::optional<std::chrono::milliseconds> orphanAfter_;
    Blackhole blackhole_;
    SecondStation station_;
    LineNoise noise_;
    StatusPulses pulses_;
    int dtrWatch_ = -1; // inotify on the pseudo-terminal: callers opening and closing it
    int callers_ = 0;
    SocketAddress lastUdpPeer_; // length 0: none yet
    uint64_t nextLinkId_ = 1;
    int tcpListener_ = -1, udpSocket_ = -1, controlListener_ = -1;
    // Hears what udpSocket_ cannot: broadcasts on loopback, or the multicast group.
    int udpHearing_ = -1;
    int ptySlave_ = -1;
    std::string ptyName_;
    uint64_t ptyLinkId_ = 0;
    bool quit_ = false;
    sigset_t waitMask_{}; // signal mask while waiting: SIGINT and SIGTERM let through
    Clock::time_point silentUntil_{};
    Clock::time_point nextDemo_{};
    unsigned demoStep_ = 0;
};
