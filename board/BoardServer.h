// The emulated board: its core behind its links (TCP, UDP, a pseudo-terminal,
// optionally behind a Hayes modem), the control channel, injected faults and the demo
// scenario, in one poll-driven thread. The line models (modem, serial pacing, network
// impairments, flood and trickle, status pulses) sit between the core and the links.
#pragma once

#include "BoardCore.h"
#include "BoardFaults.h"
#include "ControlTable.h"
#include "ExchangeTiming.h"
#include "LineNoise.h"
#include "Links.h"
#include "Listeners.h"
#include "ModemLine.h"
#include "NetStations.h"
#include "NetworkPath.h"
#include "StatusPulses.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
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

    // The control commands, in the order "help" lists them (BoardCommands.cpp).
    std::vector<ControlCommand> Commands();
    // Of the board and its faults; of the line models; of the streams and other hosts;
    // clear, close, the queries, quit.
    void AddBoardCommands(std::vector<ControlCommand>& table);
    void AddLineCommands(std::vector<ControlCommand>& table);
    void AddPeerCommands(std::vector<ControlCommand>& table);
    void AddGeneralCommands(std::vector<ControlCommand>& table);

    void Accept(int listener, LinkKind kind);
    void Read(Link& link);
    void ReadControl(ControlLink& link, std::string_view bytes);
    void ReadDatagram(int socket);
    // Frames that reached the board on a stream link, or in one datagram.
    void Receive(FrameLink& link, std::string_view bytes);
    void ReceiveDatagram(std::string_view bytes, const SocketAddress& peer);
    void Answer(const TZelkBasicMsg& request, int variant, uint64_t linkId,
                const SocketAddress* peer);
    // An answer leaving the board, into the line or the network, as due at that time.
    void Transmit(const NetworkPath::Parcel& answer, Clock::time_point at);
    void Arrive(bool inbound, const NetworkPath::Parcel& parcel, Clock::time_point due);
    void SendTo(const SocketAddress& peer, std::string_view bytes);
    void Write(Link& link, std::string_view bytes);
    void Flush(Link& link);
    // The link has written all it had: an answer's last byte may have left.
    void WrittenOut(const Link& link);
    void ServicePty(Clock::time_point now);
    void SendFlood(Clock::time_point now);
    void ApplyLineSpeeds();
    void CloseLink(Link& link);
    void HangUp();
    Link* Find(uint64_t id);
    bool Orphaned(StreamLink& link) { return link.Orphaned(orphanAfter_); }
    // When the loop must wake up next; nullopt: only for input.
    std::optional<Clock::time_point> NextWake() const;

    BoardOptions options_;
    BoardCore core_;
    BoardFaults faults_;
    ModemLine modem_;
    Listeners listeners_;
    std::vector<std::unique_ptr<Link>> links_;
    PtyLink* pty_ = nullptr; // one of links_, never closed
    NetworkPath network_;
    ExchangeTiming timing_;
    unsigned baud_ = 0; // 0: the pseudo-terminal is not paced
    // TCP links are forgotten this long after they opened; nullopt: never.
    std::optional<std::chrono::milliseconds> orphanAfter_;
    Blackhole blackhole_;
    SecondStation station_;
    LineNoise noise_;
    StatusPulses pulses_;
    SocketAddress lastUdpPeer_; // length 0: none yet
    uint64_t nextLinkId_ = 1;
    bool quit_ = false;
    sigset_t waitMask_{}; // signal mask while waiting: SIGINT and SIGTERM let through
    Clock::time_point silentUntil_{};
    Clock::time_point nextDemo_{};
    unsigned demoStep_ = 0;
    ControlTable control_;
};
