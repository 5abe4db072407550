// The emulator's line models through the real pylox-board: the Hayes modem, serial
// pacing, network impairments, flood and trickle, repeated answers and status pulses,
// seen from the far side of real sockets and a real pseudo-terminal. Time bounds
// are generous: a lower bound shows that the line held bytes back, an upper bound
// only that they came at all.
#include "BoardPeer.h"
#include "BoardProcess.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using namespace pylox::test;
using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

const TPyloxMsg kPoll = Request(&TPyloxMsg::BuildStatusRequest);

bool Polled(FrameLink& line, std::chrono::milliseconds wait = kAnswerWait) {
    const auto answer = line.Ask(kPoll, wait);
    return answer && answer->Command == '@';
}

// A request the board answers with its own command byte and no data, so answers
// can be told apart.
TZelkBasicMsg Numbered(int n) {
    TZelkBasicMsg msg{};
    msg.Command = static_cast<uint8_t>(0x60 + n);
    return msg;
}

int ConnectUdp(int port) {
    return ConnectLoopback(SOCK_DGRAM, port);
}

// A modem on a pseudo-terminal reached through a link in a folder of the test's own.
struct Modem {
    explicit Modem(std::vector<std::string> args)
        : com(dir.path() / "com2"), board([&] {
              args.insert(args.begin(), {"--modem", "--pty-link", com.string()});
              return args;
          }()) {}
    std::unique_ptr<FrameLink> Open() { return std::make_unique<FrameLink>(OpenLine(com)); }
    TempDir dir;
    std::filesystem::path com;
    BoardProcess board;
};

TEST(BoardModem, DialsInItsTimeEscapesWithGuardTimesAndHangsUp) {
    Modem modem({"--dial-time", "400", "--guard-time", "200"});
    auto line = modem.Open();
    line->SendText("AT&D2\r");
    EXPECT_EQ(line->ReadUntil("OK\r\n"), "\r\nOK\r\n");
    const auto dialled = Clock::now();
    line->SendText("ATDT0432123456\r");
    EXPECT_EQ(line->ReadUntil("CONNECT 38400\r\n"), "\r\nCONNECT 38400\r\n");
    EXPECT_GE(ElapsedMs(dialled), 390);
    ASSERT_TRUE(Polled(*line));

    // Online, an init string is data like any other: no OK, the call stays up.
    line->SendText("AT&D0&K0X3\r");
    EXPECT_EQ(line->ReadSome(300ms), "");
    EXPECT_TRUE(Polled(*line));
    // "+++" right behind data is no escape: no guard time before it.
    line->Send(kPoll);
    line->SendText("+++");
    ASSERT_TRUE(line->Receive(kAnswerWait));
    EXPECT_EQ(line->ReadSome(400ms), "");
    EXPECT_TRUE(Polled(*line));

    // A guard time of quiet, "+++", another guard time: command mode, the call up.
    std::this_thread::sleep_for(250ms);
    const auto escaped = Clock::now();
    line->SendText("+++");
    EXPECT_EQ(line->ReadUntil("OK\r\n"), "\r\nOK\r\n");
    EXPECT_GE(ElapsedMs(escaped), 190);
    EXPECT_TRUE(modem.board.Control("get modem").starts_with("modem command call=up"));
    EXPECT_FALSE(line->Ask(kPoll, kNoAnswerWait)); // frames reach no board now
    line->SendText("\rATO\r");
    EXPECT_EQ(line->ReadUntil("CONNECT 38400\r\n"), "\r\nCONNECT 38400\r\n");
    EXPECT_TRUE(Polled(*line));

    // ATH ends the call with OK, never NO CARRIER; ATO then finds no call.
    std::this_thread::sleep_for(250ms);
    line->SendText("+++");
    EXPECT_EQ(line->ReadUntil("OK\r\n"), "\r\nOK\r\n");
    line->SendText("ATH\r");
    EXPECT_EQ(line->ReadUntil("OK\r\n"), "\r\nOK\r\n");
    line->SendText("ATO\r");
    EXPECT_EQ(line->ReadUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_TRUE(modem.board.Control("get modem").starts_with("modem command call=down"));
}

// Closing the line drops DTR: &D2 hangs up, &D0 keeps the call, so the next caller
// finds the line still in data mode.
TEST(BoardModem, ClosingTheLineHangsUpUnderAmpersandD2Only) {
    const struct {
        const char* init;
        bool callStays;
    } cases[] = {{"AT&D0&K0X3", true}, {"AT&D2", false}, {"ATZ", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.init);
        Modem modem({"--dial-time", "100"});
        {
            auto line = modem.Open();
            line->SendText(std::string(c.init) + "\r");
            EXPECT_EQ(line->ReadUntil("OK\r\n"), "\r\nOK\r\n");
            line->SendText("ATD1\r");
            EXPECT_EQ(line->ReadUntil("CONNECT 38400\r\n"), "\r\nCONNECT 38400\r\n");
            ASSERT_TRUE(Polled(*line));
        }
        auto line = modem.Open();
        EXPECT_EQ(Polled(*line, c.callStays ? kAnswerWait : kNoAnswerWait), c.callStays);
        const std::string state = modem.board.Control("get modem");
        EXPECT_TRUE(state.starts_with(c.callStays ? "modem online call=up" : "modem command "))
            << state;
        if (!c.callStays) {
            line->SendText("AT\r");
            EXPECT_EQ(line->ReadUntil("OK\r\n"), "\r\nOK\r\n");
        }
    }
}

TEST(BoardModem, WritesResultsInPiecesFindsABusyLineAndLosesTheCarrier) {
    Modem modem({"--dial-time", "100", "--result-split", "2:300"});
    auto line = modem.Open();
    line->SendText("AT\r");
    EXPECT_EQ(line->ReadSome(kAnswerWait), "\r\nO");
    const auto first = Clock::now();
    EXPECT_EQ(line->ReadSome(kAnswerWait), "K\r\n");
    EXPECT_GE(ElapsedMs(first), 250);

    ASSERT_EQ(modem.board.Control("modem split 1 0"), "ok");
    ASSERT_EQ(modem.board.Control("modem busy"), "ok");
    line->SendText("ATD1\r");
    EXPECT_EQ(line->ReadUntil("BUSY\r\n"), "\r\nBUSY\r\n");
    // A key pressed while the modem dials aborts the call.
    line->SendText("ATD1\r");
    line->SendText("x");
    EXPECT_EQ(line->ReadUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    line->SendText("ATD1\r");
    EXPECT_EQ(line->ReadUntil("CONNECT 38400\r\n"), "\r\nCONNECT 38400\r\n");
    ASSERT_TRUE(Polled(*line));
    ASSERT_EQ(modem.board.Control("close"), "ok"); // the carrier is lost
    EXPECT_EQ(line->ReadUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(line->Ask(kPoll, kNoAnswerWait));
}

TEST(BoardSerial, ThePseudoTerminalCarriesNoMoreThanTheWireBothWays) {
    TempDir dir;
    const auto com = dir.path() / "com1";
    BoardProcess board({"--pty", "--pty-link", com.string(), "--baud", "9600"});
    FrameLink line(OpenLine(com));
    TZelkBasicMsg status{};
    status.Command = '@';
    status.Length = kStatusSize;
    const std::size_t answerSize = orvexlink::EncodeFrame(status, kProtocolCurrent).size();
    const auto burst = [&] {
        std::string requests;
        for (int i = 0; i < 12; ++i) {
            const auto bytes = orvexlink::EncodeFrame(kPoll, kProtocolCurrent);
            requests.append(bytes.begin(), bytes.end());
        }
        const auto sent = Clock::now();
        line.SendText(requests);
        for (int i = 0; i < 12; ++i)
            if (!line.Receive(kAnswerWait))
                return -1L;
        return ElapsedMs(sent);
    };
    // 9600 baud carries 960 bytes a second.
    const long wireMs = static_cast<long>(12 * answerSize * 1000 / 960);
    const long paced = burst();
    EXPECT_GE(paced, wireMs * 9 / 10) << "answers faster than the wire";
    EXPECT_LE(paced, wireMs * 3 + 1000);
    ASSERT_EQ(board.Control("baud 0"), "ok");
    const long free = burst();
    EXPECT_GE(free, 0);
    EXPECT_LT(free, wireMs * 9 / 10) << "unpaced, the same answers still take the wire time";

    // Towards the board as well: a request behind 960 bytes of line noise is heard
    // a second later.
    ASSERT_EQ(board.Control("baud 9600"), "ok");
    const auto sent = Clock::now();
    line.SendText(std::string(960, '\0'));
    EXPECT_TRUE(Polled(line));
    EXPECT_GE(ElapsedMs(sent), 900);
}

// A board on every kind of link, each reached as a stream.
struct EveryKind {
    EveryKind(std::vector<std::string> args)
        : board([&] {
              args.insert(args.end(), {"--tcp", "0", "--udp", "0", "--pty", "--pty-link",
                                       (dir.path() / "com1").string()});
              return args;
          }()) {}
    std::unique_ptr<FrameLink> Open(const std::string& kind) {
        const int fd = kind == "tcp"   ? ConnectTcp(board.TcpPort())
                       : kind == "udp" ? ConnectUdp(board.UdpPort())
                                       : OpenLine((dir.path() / "com1").string());
        return std::make_unique<FrameLink>(fd);
    }
    TempDir dir;
    BoardProcess board;
};

TEST(BoardNetwork, DelayAndJitterLengthenEveryRoundTrip) {
    EveryKind net({"--net-delay", "100", "--net-jitter", "50"});
    for (const char* kind : {"tcp", "udp"}) {
        SCOPED_TRACE(kind);
        auto link = net.Open(kind);
        for (int i = 0; i < 3; ++i) {
            const auto sent = Clock::now();
            ASSERT_TRUE(Polled(*link));
            EXPECT_GE(ElapsedMs(sent), 195); // 100 ms each way, plus up to 50 each
        }
    }
    auto line = net.Open("pty"); // a serial line is no network
    const auto sent = Clock::now();
    ASSERT_TRUE(Polled(*line));
    EXPECT_LT(ElapsedMs(sent), 195);
}

TEST(BoardNetwork, LosesDuplicatesAndReordersDatagramsInTheirShare) {
    const struct {
        const char* setting;
        double perRequest; // answers expected for each request
    } cases[] = {
        {"net loss 0", 1.0},
        {"net loss 30", 0.7 * 0.7},      // either way
        {"net duplicate 50", 1.5 * 1.5}, // a duplicated request is answered twice
    };
    EveryKind net({"--net-seed", "2026"});
    auto link = net.Open("udp");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        ASSERT_EQ(net.board.Control("clear"), "ok");
        ASSERT_EQ(net.board.Control(c.setting), "ok");
        constexpr int kRequests = 200;
        int answers = 0;
        for (int i = 0; i < kRequests; ++i) {
            link->Send(Numbered(0));
            while (link->Receive(2ms))
                ++answers;
        }
        while (link->Receive(300ms))
            ++answers;
        const double expected = c.perRequest * kRequests;
        EXPECT_GE(answers, expected * 0.75);
        EXPECT_LE(answers, expected * 1.25);
    }

    // Held back, a datagram arrives behind later ones; none is lost.
    ASSERT_EQ(net.board.Control("clear"), "ok");
    ASSERT_EQ(net.board.Control("net reorder 40"), "ok");
    for (int i = 0; i < 30; ++i)
        link->Send(Numbered(i));
    std::vector<int> order;
    while (auto answer = link->Receive(500ms))
        order.push_back(answer->first.Command - 0x60);
    EXPECT_EQ(order.size(), 30u);
    EXPECT_FALSE(std::is_sorted(order.begin(), order.end()));
    std::sort(order.begin(), order.end());
    EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end());
}

TEST(BoardNetwork, ADuplicatedDatagramsCopyComesAsLateAsSet) {
    // Both ways: the request's copy is answered 200 ms late, and every answer has a
    // copy 200 ms behind it: answers at 0, 200, 200 and 400 ms.
    EveryKind net({"--net-duplicate", "100", "--net-copy-delay", "200"});
    auto link = net.Open("udp");
    const auto sent = Clock::now();
    link->Send(Numbered(1));
    ASSERT_TRUE(link->Receive(kAnswerWait));
    EXPECT_LT(ElapsedMs(sent), 190);
    EXPECT_FALSE(link->Receive(150ms));
    int late = 0;
    while (link->Receive(400ms))
        ++late;
    EXPECT_EQ(late, 3);
    EXPECT_GE(ElapsedMs(sent), 400);
}

TEST(BoardNetwork, AForgottenStreamStaysOpenAndSilentWhileNewOnesAreServed) {
    EveryKind net({});
    auto first = net.Open("tcp");
    ASSERT_TRUE(Polled(*first));
    ASSERT_EQ(net.board.Control("orphan"), "ok");
    EXPECT_FALSE(Polled(*first, kNoAnswerWait));
    EXPECT_FALSE(first->ClosedByPeer(100ms));
    auto second = net.Open("tcp");
    EXPECT_TRUE(Polled(*second));
    EXPECT_EQ(net.board.Control("get streams"),
              "streams open=2 orphaned=1 orphan-after=off blackhole=off");

    // From the command line: every stream is forgotten a while after it opened.
    EveryKind aging({"--orphan-after", "300"});
    auto stream = aging.Open("tcp");
    ASSERT_TRUE(Polled(*stream));
    std::this_thread::sleep_for(350ms);
    EXPECT_FALSE(Polled(*stream, kNoAnswerWait));
    EXPECT_TRUE(Polled(*aging.Open("tcp")));
}

TEST(BoardNetwork, ABlackholeSwallowsConnectionAttemptsWithoutAWord) {
    EveryKind net({"--tcp-blackhole", "127.0.0.3"});
    const auto attempt = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(net.board.TcpPort()));
        address.sin_addr.s_addr = htonl(0x7F000003);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        return fd;
    };
    // No answer at all: the attempt neither connects nor is refused.
    int fd = attempt();
    pollfd p{fd, POLLOUT, 0};
    EXPECT_EQ(::poll(&p, 1, 400), 0);
    ::close(fd);
    auto stream = net.Open("tcp");
    EXPECT_TRUE(Polled(*stream)); // the board's own address answers
    EXPECT_EQ(net.board.Control("get streams"),
              "streams open=1 orphaned=0 orphan-after=off blackhole=127.0.0.3");
    // Gone, the address refuses at once.
    ASSERT_EQ(net.board.Control("blackhole off"), "ok");
    fd = attempt();
    p = {fd, POLLOUT, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    int error = 0;
    socklen_t length = sizeof(error);
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    EXPECT_EQ(error, ECONNREFUSED);
    ::close(fd);
    EXPECT_TRUE(net.board.Control("blackhole 192.0.2.1").starts_with("error blackhole"));
}

TEST(BoardNetwork, ASecondStationAnswersFirstFromItsOwnAddress) {
    EveryKind net({"--station", "127.0.0.2"});
    // An unconnected socket, to see where each answer comes from.
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in board{};
    board.sin_family = AF_INET;
    board.sin_port = htons(static_cast<uint16_t>(net.board.UdpPort()));
    board.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto request = orvexlink::EncodeFrame(*kPoll.Frame(), kProtocolCurrent);
    ASSERT_EQ(::sendto(udp, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&board),
                       sizeof(board)),
              static_cast<ssize_t>(request.size()));
    std::vector<std::pair<uint32_t, TZelkBasicMsg>> answers; // source, frame
    for (int i = 0; i < 2; ++i) {
        pollfd p{udp, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        uint8_t buffer[512];
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t n =
            ::recvfrom(udp, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
        ASSERT_GT(n, 0);
        orvexlink::FrameDecoder decoder(kProtocolCurrent);
        decoder.Feed(buffer, static_cast<std::size_t>(n));
        TZelkBasicMsg frame;
        ASSERT_TRUE(decoder.Next(frame));
        EXPECT_EQ(ntohs(from.sin_port), net.board.UdpPort());
        answers.emplace_back(ntohl(from.sin_addr.s_addr), frame);
    }
    ::close(udp);
    // The station first, with every status byte inverted; then the board.
    EXPECT_EQ(answers[0].first, 0x7F000002u);
    EXPECT_EQ(answers[1].first, 0x7F000001u);
    EXPECT_EQ(answers[0].second.Command, '@');
    EXPECT_EQ(answers[0].second.Length, answers[1].second.Length);
    EXPECT_EQ(answers[0].second.Data[0], static_cast<uint8_t>(~answers[1].second.Data[0]));
    EXPECT_EQ(net.board.Control("get station"), "station 127.0.0.2 answered=1");
}

TEST(BoardNetwork, AnswersEveryRequestTwiceOnEveryKind) {
    EveryKind net({"--answer-twice", "150"});
    for (const char* kind : {"tcp", "udp", "pty"}) {
        SCOPED_TRACE(kind);
        auto link = net.Open(kind);
        const auto first = link->Ask(Numbered(1));
        ASSERT_TRUE(first);
        const auto answered = Clock::now();
        const auto again = link->Receive(kAnswerWait);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->first.Command, first->Command);
        EXPECT_GE(ElapsedMs(answered), 130);
    }
}

TEST(BoardNetwork, TricklesAndFloodsOnCommand) {
    EveryKind net({});
    auto link = net.Open("tcp");
    ASSERT_EQ(net.board.Control("trickle 20"), "ok");
    const auto sent = Clock::now();
    int reads = 0;
    link->Send(Numbered(2));
    std::string answer;
    while (answer.size() < 12) { // the size of an answer without data
        const std::string piece = link->ReadSome(kAnswerWait);
        ASSERT_FALSE(piece.empty());
        answer += piece;
        ++reads;
    }
    EXPECT_GE(ElapsedMs(sent), 11 * 20);
    EXPECT_GE(reads, 4); // byte by byte, give or take a late read
    ASSERT_EQ(net.board.Control("trickle 0"), "ok");

    const auto floodOf = [&](FrameLink& peer, const char* kind) {
        EXPECT_EQ(net.board.Control(std::string("flood ") + kind), "ok");
        std::string bytes;
        const auto start = Clock::now();
        while (ElapsedMs(start) < 300)
            bytes += peer.ReadSome(100ms);
        return bytes;
    };
    const auto isMark = [](char c) { return c == '\xA5' || c == '\x5A' || c == '\x7E'; };
    const std::string marks = floodOf(*link, "marks");
    EXPECT_GE(marks.size(), 500u);
    EXPECT_TRUE(std::all_of(marks.begin(), marks.end(), isMark));
    const std::string garbage = floodOf(*link, "garbage");
    EXPECT_GE(garbage.size(), 500u);
    EXPECT_FALSE(std::all_of(garbage.begin(), garbage.end(), isMark));
    // A datagram peer the board has heard gets the flood too.
    auto udp = net.Open("udp");
    ASSERT_TRUE(udp->Ask(Numbered(3)));
    EXPECT_GE(floodOf(*udp, "marks").size(), 500u);

    // Off, the flood ends once what was under way has arrived.
    ASSERT_EQ(net.board.Control("flood off"), "ok");
    const auto stopped = Clock::now();
    while (!link->ReadSome(200ms).empty() && ElapsedMs(stopped) < 5000) {
    }
    EXPECT_LT(ElapsedMs(stopped), 5000);
    EXPECT_TRUE(Polled(*link));
}

// The share of time byte 12 read VALUE while polled, as rising edges and the
// time from the first to the last poll that saw it.
struct Seen {
    int edges = 0;
    long firstMs = -1, lastMs = -1;
};

Seen Watch(FrameLink& link, uint8_t value, std::chrono::milliseconds span) {
    Seen seen;
    bool high = false;
    const auto start = Clock::now();
    while (ElapsedMs(start) < span.count()) {
        const auto answer = link.Ask(kPoll);
        if (!answer)
            break;
        const bool now = answer->Data[12] == value;
        if (now && !high)
            ++seen.edges;
        if (now) {
            seen.lastMs = ElapsedMs(start);
            if (seen.firstMs < 0)
                seen.firstMs = seen.lastMs;
        }
        high = now;
        std::this_thread::sleep_for(5ms);
    }
    return seen;
}

TEST(BoardPulse, SetsAStatusByteForItsTimeThenPutsItBack) {
    BoardProcess board({"--tcp", "0"});
    FrameLink link(ConnectTcp(board.TcpPort()));
    ASSERT_EQ(board.Control("status 12 1"), "ok");
    ASSERT_EQ(board.Control("pulse 12 5 300"), "ok");
    const Seen one = Watch(link, 5, 800ms);
    EXPECT_EQ(one.edges, 1);
    EXPECT_GE(one.lastMs - one.firstMs, 150);
    EXPECT_LE(one.lastMs - one.firstMs, 700);
    EXPECT_EQ(board.Control("get status").substr(7 + 24, 2), "01");

    // A train: three pulses of 150 ms, 150 ms apart.
    ASSERT_EQ(board.Control("pulse 12 5 150 3 150"), "ok");
    EXPECT_EQ(Watch(link, 5, 1300ms).edges, 3);
    EXPECT_EQ(board.Control("get status").substr(7 + 24, 2), "01");
}

} // namespace
