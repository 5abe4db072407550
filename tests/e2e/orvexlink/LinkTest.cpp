/*
 * Drives the built link library end to end against a separate board emulator process, over TCP,
 * UDP broadcast, IPv6 loopback and multicast, and serial and modem pseudo-terminals. Each test
 * opens a link through LinkFixture::Connect, talks through Send and Status, and calls
 * ociDeleteConnection before its next case, because the entry points take no connection handle.
 * StartSequence replays the requests a connection sends first. Other tests use board.Control,
 * Restart or a killed board to provoke faults, then check how the library recovers, how long it
 * waits, what it logs at each level, and when notifications arrive.
 */
#include "BoardProcess.h"
#include "LinkFixture.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using pylox::test::BoardProcess;
using pylox::test::LoopbackParams;

namespace {

// The start of a connection, frame by frame, then a status poll.
void StartSequence(uint32_t firmware) {
    // Logs in with the emulator's password. An accepted login returns one data byte that is not
    // zero; ARefusedLoginIsAnAnswerWithDataZero shows that a refusal returns zero in that byte.
    TPyloxMsg request, answer;
    request.BuildLogin("480917");
    ASSERT_TRUE(LinkFixture::Send(request, answer));
    EXPECT_EQ(answer.Length, 1);
    EXPECT_NE(answer.Data[0], 0);

    TPyloxMsg version;
    version.BuildVersionRequest();
    ASSERT_TRUE(LinkFixture::Send(version, answer));
    uint32_t word = 0;
    ASSERT_TRUE(ParseVersion(*answer.Frame(), word));
    EXPECT_EQ(word, firmware);

    // Older firmware is not asked the 'N' question.
    if (word >= 0x01000108) {
        TPyloxMsg n;
        n.BuildNQuery();
        ASSERT_TRUE(LinkFixture::Send(n, answer));
        uint32_t nAnswer = 0;
        ASSERT_TRUE(answer.ParseNAnswer(nAnswer));
        EXPECT_EQ(nAnswer, 14u);
    }

    // The stored configuration must hold the same password the login used, so the login and the
    // configuration come from the same board state.
    TPyloxMsg read;
    read.BuildReadConfig();
    ASSERT_TRUE(LinkFixture::Send(read, answer));
    TPyloxConfig config;
    ASSERT_TRUE(ParseConfig(*answer.Frame(), config));
    EXPECT_EQ(config.GetPassword(), "480917");

    TPyloxStatus status;
    // A closing status poll; the board ID it returns is the emulator's fixed value.
    ASSERT_TRUE(LinkFixture::Status(status));
    EXPECT_EQ(status.BoardId().Id32, 0x789ABCDEu);
}

class Link : public LinkFixture {};

// Binds port 0 on ::1 so the kernel picks a free port, reads that port back and closes the socket.
// The port is then known, and nothing listens on it, which is what the "nothing listens" case
// needs.
int UnusedIpv6Port() {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin6_port);
}

// A network namespace of the test's own with two interfaces joined by a virtual
// cable, so that multicast has a link to travel on and never leaves the test. The
// calling thread (and every process it starts meanwhile) lives in it until the
// end of the scope.
class PrivateLink {
public:
    // Opens a handle to the current network namespace before unshare, so the destructor has a way
    // to return the thread to it.
    PrivateLink() : home_(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {
        if (home_ < 0 || unshare(CLONE_NEWNET) != 0) {
            why_ = std::string("no network namespace of its own: ") + std::strerror(errno);
            return;
        }
        // This is set only once unshare has succeeded, so the destructor switches namespaces back
        // only when it actually left the original one.
        entered_ = true;
        // Without duplicate address detection the link-local addresses are usable at once.
        if (std::system("{ ip link set lo up && echo 0 >/proc/sys/net/ipv6/conf/default/accept_dad"
                        " && ip link add pylox0 type veth peer name pylox1"
                        " && ip link set pylox0 up && ip link set pylox1 up; } >/dev/null 2>&1") !=
            0) {
            why_ = "cannot make a virtual link in its namespace (needs iproute2 and veth)";
            return;
        }
        // Polls every 20 ms for up to 5 s until both ends of the veth pair show a link-local
        // address; WhyNot reports it if they never do.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!HasAddresses() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!HasAddresses())
            why_ = "the virtual link got no IPv6 link-local addresses";
    }
    ~PrivateLink() {
        if (entered_)
            setns(home_, CLONE_NEWNET);
        if (home_ >= 0)
            close(home_);
    }
    PrivateLink(const PrivateLink&) = delete;
    PrivateLink& operator=(const PrivateLink&) = delete;

    // Empty when the link is up.
    const std::string& WhyNot() const { return why_; }

private:
    // Counts the fe80 lines in /proc/net/if_inet6 that end with either interface name. It needs
    // exactly two, one address for each end of the cable.
    static bool HasAddresses() {
        std::ifstream in("/proc/net/if_inet6");
        int found = 0;
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("fe80") &&
                (line.ends_with(" pylox0") || line.ends_with(" pylox1")))
                ++found;
        return found == 2;
    }

    // The descriptor of the original namespace, or negative when it could not be opened; the
    // destructor closes it only if it is valid.
    int home_;
    bool entered_ = false;
    std::string why_;
};

TEST_F(Link, TcpCarriesTheWholeStartInBothProtocols) {
    BoardProcess board({"--tcp", "0", "--firmware", "1.0.1.8"});
    for (int protocol : {1, 0}) {
        orvex::ociSetProtocol(protocol);
        ASSERT_TRUE(Connect(LoopbackParams(3, board.TcpPort())));
        EXPECT_TRUE(orvex::ociIsConnected());
        StartSequence(0x01000108);
        orvex::ociDeleteConnection();
    }
}

TEST_F(Link, UdpBroadcastAndTcpBroadcastReachTheBoard) {
    BoardProcess board({"--tcp", "0", "--udp", "0", "--firmware", "1.0.1.7"});
    // Kind 5 sent to the loopback broadcast address reaches the board's UDP port; the connection
    // is then reopened as kind 4 on its TCP port.
    ASSERT_TRUE(Connect(Network(5, "127.255.255.255", board.UdpPort())));
    StartSequence(0x01000107);
    orvex::ociDeleteConnection();
    ASSERT_TRUE(Connect(LoopbackParams(4, board.TcpPort())));
    StartSequence(0x01000107);
}

TEST_F(Link, EveryNetworkKindReachesTheBoardOverIpv6Loopback) {
    if (!HasIpv6Loopback())
        GTEST_SKIP() << kNoIpv6;
    pylox::test::TempDir dir;
    // Through the emulated network's delay, which carries IPv6 peers as well.
    BoardProcess board({"--tcp", "0", "--host", "::1", "--udp", "0", "--udp-bind", "::1",
                        "--net-delay", "5", "--firmware", "1.0.1.7"});
    struct Case {
        uint8_t kind;
        const char* host;
        const char* logged;
    };
    // Hosts are given both with and without brackets, and the expected log text is bracketed in
    // every case, so the library must accept both spellings as the same peer. Kinds 3 and 4 log a
    // TCP connection, and kind 5 logs a UDP link.
    const Case cases[] = {
        {3, "::1", "TCP connected to [::1]:"}, {3, "[::1]", "TCP connected to [::1]:"},
        {4, "::1", "TCP connected to [::1]:"}, {5, "::1", "UDP link to [::1]:"},
        {5, "[::1]", "UDP link to [::1]:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.host);
        // Each case gets a fresh log file, which is removed afterwards, so the text searched holds
        // only that case's lines. Level 2 is the lowest level that writes the connection line.
        const auto log = dir.path() / "log.txt";
        orvex::ociSetLog(log.c_str(), 2);
        ASSERT_TRUE(
            Connect(Network(c.kind, c.host, c.kind == 5 ? board.UdpPort() : board.TcpPort())));
        StartSequence(0x01000107);
        orvex::ociDeleteConnection();
        orvex::ociSetLog("", 0);
        const std::string text = pylox::test::ReadFile(log);
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        std::filesystem::remove(log);
    }
}

TEST_F(Link, Ipv6AddressesThatCannotWorkFailEarly) {
    if (!HasIpv6Loopback())
        GTEST_SKIP() << kNoIpv6;
    pylox::test::TempDir dir;
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        TConnParams params;
        const char* why; // in the log
        milliseconds within;
    };
    // A refused port is retried for 3 s before the library gives up, hence the 4.5 s bound. The
    // other three addresses are rejected before any attempt is made, so they must fail within 0.5
    // s, long before the 60 s wait would end.
    const Case cases[] = {
        {"nothing listens", Network(3, "::1", UnusedIpv6Port()), "refused for 3 s",
         milliseconds(4500)},
        {"a group cannot carry a stream", Network(4, "ff02::1%lo", 3000),
         "a multicast group carries no TCP stream", milliseconds(500)},
        {"which link is meant is unknown", Network(3, "fe80::1", 3000),
         "a link-local address needs its interface", milliseconds(500)},
        {"which link the group is on is unknown", Network(5, "ff02::1", 3000),
         "a link-local address needs its interface", milliseconds(500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto log = dir.path() / "log.txt";
        orvex::ociSetLog(log.c_str(), 1);
        // Creating the connection still succeeds for these addresses; the failure only shows in
        // the wait, and in the log it writes at level 1.
        ASSERT_TRUE(orvex::ociCreateNewConnection(&c.params));
        const auto before = std::chrono::steady_clock::now();
        EXPECT_FALSE(orvex::ociWaitToConnect(60000));
        EXPECT_LT(std::chrono::steady_clock::now() - before, c.within);
        orvex::ociDeleteConnection();
        orvex::ociSetLog("", 0);
        const std::string text = pylox::test::ReadFile(log);
        EXPECT_NE(text.find("giving up"), std::string::npos) << text;
        EXPECT_NE(text.find(c.why), std::string::npos) << text;
        std::filesystem::remove(log);
    }
}

TEST_F(Link, UdpToAnIpv6MulticastGroupReachesTheBoardOnThatLink) {
    if (!HasIpv6Loopback())
        GTEST_SKIP() << kNoIpv6;
    PrivateLink link;
    // Without its own namespace and veth pair the test has no link for multicast, so it is skipped
    // with the reason instead of failing.
    if (!link.WhyNot().empty())
        GTEST_SKIP() << link.WhyNot();
    // The board hears the all-nodes group on its end of the cable and answers from
    // its link-local address; the library sends into its own end.
    BoardProcess board({"--udp", "0", "--udp-bind", "::", "--udp-group", "ff02::1%pylox1"});
    // The library sends to the all-nodes group on its end of the cable, pylox0; the board has
    // joined the group on pylox1 and answers from there.
    ASSERT_TRUE(Connect(Network(5, "ff02::1%pylox0", board.UdpPort())));
    StartSequence(0x01000108);
    orvex::ociDeleteConnection();
}

TEST_F(Link, SerialAndModemLinksRunOverAPseudoTerminal) {
    pylox::test::ScopedConfigHome home;
    // The library finds COM port n as the link comN in this directory under the config home, so
    // ComPort 7 reaches the board through com7.
    const auto links = home.path() / "Orvex" / "dosdevices";
    std::filesystem::create_directories(links);
    {
        BoardProcess board({"--pty", "--pty-link", (links / "com7").string()});
        TConnParams params = Network(1, "", 0);
        params.ComPort = 7;
        ASSERT_TRUE(Connect(params));
        StartSequence(0x01000108);
        // The line waits for as many bytes as the last answer to the command had; one
        // shorter is still taken, once those bytes are overdue.
        ASSERT_EQ(board.Control("wrong-length 1"), "ok");
        TPyloxMsg request, answer;
        request.BuildStatusRequest();
        // The board's answer is one byte short, and the request still succeeds, with Length one
        // less than the status size.
        ASSERT_TRUE(Send(request, answer));
        EXPECT_EQ(answer.Length, kStatusSize - 1);
        TPyloxStatus status;
        // The fault applied to one answer only, so the next poll gets a whole status again.
        EXPECT_TRUE(Status(status));
        orvex::ociDeleteConnection();
    }
    {
        // A quick modem: a realistic dial across requests is the business of RealLineTest.
        BoardProcess board(
            {"--modem", "--dial-time", "200", "--pty-link", (links / "com8").string()});
        TConnParams params = Network(2, "", 0);
        params.ComPort = 8;
        params.UseModem = 1;
        params.DialOption = 119;
        std::strcpy(params.ModemInit, "AT&D0&K0X3");
        std::strcpy(params.PhoneNumber, "0432123456");
        ASSERT_TRUE(Connect(params));
        StartSequence(0x01000108);
        // The board hangs up; the next request dials again.
        ASSERT_EQ(board.Control("close"), "ok");
        // The 100 ms pause lets the hang-up reach the library first, so this poll has to dial
        // again inside the request.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        TPyloxStatus status;
        EXPECT_TRUE(Status(status));
    }
}

TEST_F(Link, ACommittedConfigurationSurvivesABoardRestart) {
    pylox::test::TempDir dir;
    BoardProcess board({"--tcp", "0", "--state", (dir.path() / "board.state").string()});
    ASSERT_TRUE(Connect(LoopbackParams(3, board.TcpPort())));

    TPyloxConfig config;
    DefaultConfig(config);
    // The changed input and the new password make the configuration differ from the defaults, so
    // the equality check after the restart cannot pass by accident.
    config.Inputs[2] = {stTamper, 13, 0x81};
    config.SetPassword("abc");
    TPyloxMsg write, commit, answer;
    write.BuildWriteConfig(config);
    ASSERT_TRUE(Send(write, answer));
    commit.BuildCommit();
    ASSERT_TRUE(Send(commit, answer));

    // The board loses power; the link is re-opened inside the next request.
    board.Restart();
    TPyloxMsg read;
    read.BuildReadConfig();
    ASSERT_TRUE(Send(read, answer));
    TPyloxConfig readBack;
    ASSERT_TRUE(ParseConfig(*answer.Frame(), readBack));
    EXPECT_EQ(readBack, config);
}

TEST_F(Link, TheFirstRequestAfterTheBoardWasKilledReachesItAgain) {
    pylox::test::ScopedConfigHome home;
    const auto links = home.path() / "Orvex" / "dosdevices";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        TConnParams params;
    };
    TConnParams serial = Network(1, "", 0);
    serial.ComPort = 7;
    TConnParams modem = Network(2, "", 0);
    modem.ComPort = 8;
    modem.UseModem = 1;
    modem.DialOption = 119;
    std::strcpy(modem.ModemInit, "AT&D0&K0X3");
    std::strcpy(modem.PhoneNumber, "0432123456");
    // The network ports are 0 here because each board picks its own; they are filled in once the
    // board runs. The serial and modem cases find their boards through the com7 and com8 links.
    std::vector<Case> cases = {
        {"tcp", {"--tcp", "0"}, LoopbackParams(3, 0)},
        {"udp", {"--udp", "0"}, Network(5, "127.255.255.255", 0)},
        {"serial", {"--pty", "--pty-link", (links / "com7").string()}, serial},
        {"modem",
         {"--modem", "--dial-time", "200", "--pty-link", (links / "com8").string()},
         modem},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardProcess board(c.args);
        // Only kinds 3 and 5 take a port; kinds 1 and 2 reach the board through the
        // pseudo-terminal link, which keeps its path across the restart.
        if (c.params.Kind == 3)
            c.params.Port = board.TcpPort();
        if (c.params.Kind == 5)
            c.params.Port = board.UdpPort();
        ASSERT_TRUE(Connect(c.params));
        TPyloxStatus status;
        ASSERT_TRUE(Status(status));
        board.Restart();
        // The first poll after the restart must already succeed, and the connection must still
        // count as connected; it stops counting only once deleted.
        EXPECT_TRUE(Status(status));
        EXPECT_TRUE(orvex::ociIsConnected());
        orvex::ociDeleteConnection();
        EXPECT_FALSE(orvex::ociIsConnected());
    }
}

TEST_F(Link, FaultsOfTheBoardFailTheRequestAndTheLinkRecovers) {
    BoardProcess board({"--tcp", "0"});
    ASSERT_TRUE(Connect(LoopbackParams(3, board.TcpPort())));
    TPyloxStatus status;
    ASSERT_TRUE(Status(status));

    // Garbage before an answer is skipped.
    ASSERT_EQ(board.Control("garbage 1"), "ok");
    EXPECT_TRUE(Status(status));
    // A wrong length or command arrives as such; the checker refuses it.
    ASSERT_EQ(board.Control("wrong-length 1"), "ok");
    EXPECT_FALSE(Status(status));
    ASSERT_EQ(board.Control("wrong-command 1"), "ok");
    EXPECT_FALSE(Status(status));
    // A dropped or late answer fails within the timeout; the late one is not
    // taken for the answer of the next request.
    ASSERT_EQ(board.Control("drop 1"), "ok");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(Status(status));
    // The fixture's 1000 ms transmit timeout bounds the failed poll, well inside the 5 s limit.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    ASSERT_EQ(board.Control("delay 1500 1"), "ok");
    // The answer is held back 1500 ms, longer than the 1000 ms timeout, so this poll fails.
    EXPECT_FALSE(Status(status));
    // After about 1000 ms of timeout plus this 700 ms pause, the late status answer has arrived.
    // The version request must still get its own answer, command 0x22, not the stale '@'.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    TPyloxMsg version, answer;
    version.BuildVersionRequest();
    ASSERT_TRUE(Send(version, answer));
    EXPECT_EQ(answer.Command, 0x22);
    // A closed link is re-opened by the next request.
    ASSERT_EQ(board.Control("close"), "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(Status(status));
    // A board that went silent fails requests, then answers again.
    ASSERT_EQ(board.Control("silent 2"), "ok");
    EXPECT_FALSE(Status(status));
    // The 2.1 s pause outlasts the board's silence, so the poll after it succeeds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_TRUE(Status(status));
}

TEST_F(Link, ARefusedLoginIsAnAnswerWithDataZero) {
    BoardProcess board({"--tcp", "0"});
    ASSERT_TRUE(Connect(LoopbackParams(3, board.TcpPort())));
    TPyloxMsg login, answer;
    login.BuildLogin("wrong");
    // A refused login still counts as a successful request; the refusal is carried only in the
    // data byte.
    ASSERT_TRUE(Send(login, answer));
    EXPECT_EQ(answer.Length, 1);
    EXPECT_EQ(answer.Data[0], 0);
}

TEST_F(Link, WaitingForAnAbsentBoardEndsAtItsTimeout) {
    // A port nobody listens on: refused again and again until the wait ends.
    pylox::test::TempDir dir;
    const auto before = std::chrono::steady_clock::now();
    // Nobody is expected to listen on port 1 of loopback. The 800 ms wait must run at least 500 ms
    // and must end well before 5 s.
    const TConnParams params = LoopbackParams(3, 1);
    ASSERT_TRUE(orvex::ociCreateNewConnection(&params));
    EXPECT_FALSE(orvex::ociWaitToConnect(800));
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(500));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST_F(Link, IsValidRefusesParametersThatCannotWork) {
    // An empty host, port 0 and the unknown kind 9 each leave the connection invalid.
    const TConnParams cases[] = {Network(3, "", 3000), LoopbackParams(3, 0),
                                 LoopbackParams(9, 3000)};
    for (const auto& params : cases) {
        orvex::ociCreateNewConnection(&params);
        EXPECT_FALSE(orvex::ociIsValid());
    }
    // Text fields without a terminator are read within their size.
    TConnParams unterminated = Network(3, "", 3000);
    // The host field is filled with 'a' and has no terminator. The parameters still pass
    // ociIsValid, but no connection comes up within 300 ms.
    std::memset(unterminated.HostAddress, 'a', sizeof(unterminated.HostAddress));
    std::memset(unterminated.ExtraText1, 'b', sizeof(unterminated.ExtraText1));
    ASSERT_TRUE(orvex::ociCreateNewConnection(&unterminated));
    EXPECT_TRUE(orvex::ociIsValid());
    EXPECT_FALSE(orvex::ociWaitToConnect(300));
}

TEST_F(Link, EachLogLevelAddsItsLines) {
    pylox::test::TempDir dir;
    BoardProcess board({"--tcp", "0"});
    // The line each level brings in, by the lowest level that writes it.
    const std::pair<int, const char*> lines[] = {{1, "request failed: no answer to '@'"},
                                                 {2, "TCP connected to 127.0.0.1"},
                                                 {3, "answer '@' 71 bytes"},
                                                 {4, "tx: A5 5A 40"},
                                                 {4, "rx: A5 5A 40"}};
    // Each level writes to its own file. The dropped answer makes sure the level-1 failure line
    // appears, and each line must be present exactly at the levels at or above its lowest level.
    for (int level = 0; level <= 4; ++level) {
        SCOPED_TRACE(level);
        const auto log = dir.path() / ("log" + std::to_string(level) + ".txt");
        orvex::ociSetLog(log.c_str(), level);
        ASSERT_TRUE(Connect(LoopbackParams(3, board.TcpPort())));
        TPyloxStatus status;
        ASSERT_TRUE(Status(status));
        ASSERT_EQ(board.Control("drop 1"), "ok");
        EXPECT_FALSE(Status(status));
        orvex::ociDeleteConnection();
        orvex::ociSetLog("", 0);
        const std::string text = pylox::test::ReadFile(log);
        // Level 0 must not create a file at all.
        EXPECT_EQ(std::filesystem::exists(log), level > 0);
        for (const auto& [lowest, line] : lines)
            EXPECT_EQ(text.find(line) != std::string::npos, level >= lowest) << line << "\n"
                                                                             << text;
    }
}

TEST_F(Link, AWaitInOneThreadHoldsUpNoOther) {
    // Nobody listens there: the wait would go on for its whole minute.
    const TConnParams params = LoopbackParams(3, 1);
    ASSERT_TRUE(orvex::ociCreateNewConnection(&params));
    std::atomic<bool> waited{false}, connected{true};
    // The connector thread blocks in the 60 s wait. Meanwhile the main thread's calls must return
    // at once instead of queueing behind it.
    std::thread connector([&] {
        connected = orvex::ociWaitToConnect(60000);
        waited = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(orvex::ociIsValid());
    EXPECT_FALSE(orvex::ociIsConnected());
    EXPECT_FALSE(waited);
    // Deleting the connection ends the wait at its next attempt.
    orvex::ociDeleteConnection();
    // The deletion is visible immediately, and the waiting thread must end within 5 s of it,
    // reporting no connection.
    EXPECT_FALSE(orvex::ociIsValid());
    connector.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_FALSE(connected);
}

TEST_F(Link, TheUnusedEntryPointsAreHarmless) {
    // Every call is made without a connection and with null pointers; each must return false or do
    // nothing, never crash.
    EXPECT_FALSE(orvex::ociIsBusy());
    EXPECT_FALSE(orvex::ociDatagramRequest(nullptr, nullptr));
    EXPECT_FALSE(orvex::ociRequest(nullptr, nullptr));
    EXPECT_FALSE(orvex::ociConnectedRequest(nullptr, nullptr));
    EXPECT_FALSE(orvex::ociCreateNewConnection(nullptr));
    EXPECT_FALSE(orvex::ociSuspendConnection());
    EXPECT_FALSE(orvex::ociResumeConnection());
    orvex::ociSetNotifyRx({});
    orvex::ociSetNotifyError({});
    orvex::ociSetUnsyncNotifyRx({});
    orvex::ociSetUnsyncNotifyError({});
    EXPECT_EQ(orvex::ociGetNotifyRx().Code, nullptr);
    orvex::ociLog(1, nullptr);
    orvex::ociSetLog(nullptr, 3);
    orvex::ociSetLog("/", 4); // a folder: no log, no harm
    orvex::ociLog(-7, "text");
    orvex::ociCheckSynchronize();
    orvex::ociSetTxTimeout(1234);
    EXPECT_EQ(orvex::ociGetTxTimeout(), 1234u);
    // Without a connection nothing waits and nothing is sent.
    EXPECT_FALSE(orvex::ociIsValid());
    EXPECT_FALSE(orvex::ociWaitToConnect(60000));
    TZelkBasicMsg request{}, answer{};
    // A request with length 255 and no connection must be refused without anything being sent.
    request.Length = 255;
    EXPECT_FALSE(orvex::ociConnectedRequest(&request, &answer));
    orvex::ociDeleteConnection();
    orvex::ociSetLog("", 0);
}

TEST_F(Link, ASuspendedConnectionRefusesRequestsUntilResumed) {
    BoardProcess board({"--tcp", "0"});
    ASSERT_TRUE(Connect(LoopbackParams(3, board.TcpPort())));
    TPyloxStatus status;
    ASSERT_TRUE(Status(status));
    // While suspended, the connection reports not connected and refuses requests and waits;
    // resuming makes the next poll succeed.
    EXPECT_TRUE(orvex::ociSuspendConnection());
    EXPECT_FALSE(orvex::ociIsConnected());
    EXPECT_FALSE(Status(status));
    EXPECT_FALSE(orvex::ociWaitToConnect(300));
    EXPECT_TRUE(orvex::ociResumeConnection());
    EXPECT_TRUE(Status(status));
    EXPECT_TRUE(orvex::ociIsConnected());
}

} // namespace

namespace {

// Counts the frames handed to OnRx and keeps the command of the last one.
struct Seen {
    int frames = 0;
    uint8_t command = 0;
};

// The callback receives the data pointer given at registration, which is cast back to the Seen it
// points to.
void OnRx(void* data, const TZelkBasicMsg* frame) {
    auto* seen = static_cast<Seen*>(data);
    ++seen->frames;
    seen->command = frame->Command;
}

TEST_F(Link, NotificationsReportAnswersImmediatelyOrWhenSynchronised) {
    BoardProcess board({"--tcp", "0"});
    Seen unsync, sync;
    ASSERT_TRUE(Connect(LoopbackParams(3, board.TcpPort())));
    orvex::ociSetUnsyncNotifyRx({reinterpret_cast<void*>(&OnRx), &unsync});
    orvex::ociSetNotifyRx({reinterpret_cast<void*>(&OnRx), &sync});
    TPyloxStatus status;
    ASSERT_TRUE(Status(status));
    // The unsynchronised callback has already fired when the request returns, while the
    // synchronised one is held back until ociCheckSynchronize.
    EXPECT_EQ(unsync.frames, 1);
    EXPECT_EQ(unsync.command, '@');
    EXPECT_EQ(sync.frames, 0);
    orvex::ociCheckSynchronize();
    EXPECT_EQ(sync.frames, 1);
    orvex::ociSetUnsyncNotifyRx({});

    // Answers nobody collects are kept up to a bound, the newest last.
    sync = {};
    // 300 status answers plus one version answer leave 301 uncollected. Only 256 are delivered,
    // and the last is the version (0x22), so the oldest are the ones dropped.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(Status(status));
    TPyloxMsg version, answer;
    version.BuildVersionRequest();
    ASSERT_TRUE(Send(version, answer));
    orvex::ociCheckSynchronize();
    EXPECT_EQ(sync.frames, 256);
    EXPECT_EQ(sync.command, 0x22);
    orvex::ociSetNotifyRx({});
}

} // namespace
