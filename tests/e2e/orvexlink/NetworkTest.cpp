// The library against networks as a technician meets them, through the emulator: a
// stream a board left behind, a name whose IPv6 address swallows connection attempts,
// a second station that answers first, answers that come twice and late.
#include "BoardProcess.h"
#include "LinkFixture.h"
#include "PrivateHosts.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <netdb.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using pylox::test::BoardProcess;
using pylox::test::LoopbackParams;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

class Networks : public LinkFixture {
protected:
    pylox::test::TempDir dir_;
    std::filesystem::path LogFile() const { return dir_.path() / "log.txt"; }
};

long MsSince(steady_clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<milliseconds>(steady_clock::now() - since).count());
}

// Runs the body in a child process of its own (which may change what the whole
// process sees) and gives back what it returned: empty for success, else why not.
// "skip: ..." tells that the machine cannot run it.
std::string InChild(const std::function<std::string()>& body) {
    int out[2];
    if (pipe(out) != 0)
        return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        std::string result;
        try {
            result = body();
        } catch (const std::exception& e) {
            result = e.what();
        }
        (void)!write(out[1], result.data(), result.size());
        _exit(0);
    }
    close(out[1]);
    std::string result;
    char buffer[512];
    ssize_t n;
    // The body's own waits end within a minute; this bound only guards the test.
    const auto deadline = steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            if ((n = read(out[0], buffer, sizeof(buffer))) <= 0)
                break;
            result.append(buffer, static_cast<std::size_t>(n));
        } else if (steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            result = "the child did not end";
            break;
        }
    }
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return result;
}

// The family of the first address the lookup gives for the name, as the library
// sees them.
int FirstFamily(const char* name) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, "3000", &hints, &found) != 0)
        return AF_UNSPEC;
    const int family = found->ai_family;
    freeaddrinfo(found);
    return family;
}

// The timer of this machine's IPv4 TCP socket from the local port to the remote one,
// as /proc/net/tcp shows it ("02:000003E8": the keep-alive timer, 10 s left); empty
// when there is none.
std::string TcpTimer(int remotePort) {
    std::ifstream in("/proc/net/tcp");
    char port[8];
    std::snprintf(port, sizeof(port), ":%04X", remotePort);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer;
        fields >> slot >> local >> remote >> state >> queues >> timer;
        // 01: established, from our side (the board's own sockets have the port local).
        if (remote.ends_with(port) && state == "01")
            return timer;
    }
    return {};
}

TEST_F(Networks, AStreamTheBoardLeftSilentIsReachedAgainWithinAFewRequests) {
    BoardProcess board({"--tcp", "0"});
    orvex::ociSetLog(LogFile().c_str(), 1);
    ASSERT_TRUE(Connect(LoopbackParams(3, board.TcpPort())));
    TPyloxStatus status;
    ASSERT_TRUE(Status(status));
    // Idle, the stream keeps a keep-alive timer (first probe within 10 s), so that a
    // peer that vanished is noticed without a request.
    std::this_thread::sleep_for(milliseconds(300));
    const std::string timer = TcpTimer(board.TcpPort());
    ASSERT_EQ(timer.substr(0, 3), "02:") << timer;
    EXPECT_LE(std::stol(timer.substr(3), nullptr, 16), 10 * sysconf(_SC_CLK_TCK));

    // The board forgets the stream: it stays open and hears nothing, while a new
    // stream is answered at once.
    ASSERT_EQ(board.Control("orphan"), "ok");
    // Two requests go unanswered (one lost answer is no dead stream); the third opens
    // a new stream and is answered.
    int failed = 0;
    while (!Status(status) && failed < 10)
        ++failed;
    EXPECT_EQ(failed, 2);
    EXPECT_TRUE(orvex::ociIsConnected());
    ASSERT_TRUE(pylox::test::WaitUntil(
        [&] { return board.Control("get streams").starts_with("streams open=1 orphaned=0"); }));
    orvex::ociSetLog("", 0);
    EXPECT_NE(pylox::test::ReadFile(LogFile()).find("the stream is closed and opened again"),
              std::string::npos);
}

TEST_F(Networks, ANameWhoseIpv6AddressSwallowsConnectionAttemptsConnectsAtOnce) {
    if (!HasIpv6Loopback())
        GTEST_SKIP() << kNoIpv6;
    // The board on 127.0.0.1; on ::1 at the same port every SYN is dropped, as on a
    // broken IPv6 route. The name gives ::1 first, as a dual-stack lookup does.
    BoardProcess board({"--tcp", "0", "--tcp-blackhole", "::1"});
    const std::string result = InChild([&]() -> std::string {
        if (const std::string why =
                pylox::test::UsePrivateHosts("::1 pylox-dual\n127.0.0.1 pylox-dual");
            !why.empty())
            return "skip: " + why;
        if (FirstFamily("pylox-dual") != AF_INET6)
            return "skip: this machine's lookup puts IPv4 before IPv6";
        orvex::ociSetLog(LogFile().c_str(), 2);
        const TConnParams params = Network(3, "pylox-dual", board.TcpPort());
        const auto before = steady_clock::now();
        if (!Connect(params))
            return "no connection";
        const long took = MsSince(before);
        TPyloxStatus status;
        if (!Status(status))
            return "no status";
        orvex::ociSetLog("", 0);
        // An attempt to ::1 first, the one to 127.0.0.1 a quarter of a second after it.
        if (took < 200 || took > 900)
            return "connected after " + std::to_string(took) + " ms";
        const std::string log = pylox::test::ReadFile(LogFile());
        if (log.find("(127.0.0.1:" + std::to_string(board.TcpPort()) + ")") == std::string::npos)
            return "not through 127.0.0.1: " + log;
        return {};
    });
    if (result.starts_with("skip: "))
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

// How many answers the second station has sent.
int StationAnswers(BoardProcess& board) {
    const std::string reply = board.Control("get station");
    const auto at = reply.find("answered=");
    return at == std::string::npos ? -1 : std::stoi(reply.substr(at + 9));
}

TEST_F(Networks, ASecondStationsAnswersAreNeverTaken) {
    BoardProcess board({"--udp", "0", "--station", "127.0.0.2"});
    orvex::ociSetLog(LogFile().c_str(), 3);
    // Sent to the board's own address: its answers alone, the station's forged ones
    // (a login let in, every status byte inverted) dropped, though they come first.
    ASSERT_TRUE(Connect(Network(5, "127.0.0.1", board.UdpPort())));
    TPyloxMsg login, answer;
    login.BuildLogin("wrong");
    ASSERT_TRUE(Send(login, answer));
    EXPECT_EQ(answer.Data[0], 0);
    TPyloxStatus status;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(Status(status));
        EXPECT_EQ(status.BoardId().Id32, 0x789ABCDEu);
    }
    EXPECT_GE(StationAnswers(board), 21);
    orvex::ociDeleteConnection();

    // Sent to the broadcast address: from the board that answered the login, even
    // when another station then answers faster.
    ASSERT_EQ(board.Control("station off"), "ok");
    ASSERT_TRUE(Connect(Network(5, "127.255.255.255", board.UdpPort())));
    login.BuildLogin("480917");
    ASSERT_TRUE(Send(login, answer));
    ASSERT_EQ(board.Control("station 127.0.0.2"), "ok");
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(Status(status));
        EXPECT_EQ(status.BoardId().Id32, 0x789ABCDEu);
    }
    EXPECT_GE(StationAnswers(board), 20);
    orvex::ociDeleteConnection();
    orvex::ociSetLog("", 0);
    const std::string log = pylox::test::ReadFile(LogFile());
    EXPECT_NE(log.find("datagram from 127.0.0.2:" + std::to_string(board.UdpPort()) +
                       " dropped: the board answers from 127.0.0.1:"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("the board at 127.0.0.1:" + std::to_string(board.UdpPort()) +
                       " answered the login"),
              std::string::npos);
}

// The status answers carry the number of the request they answer (status byte 0,
// set at the board before each request): how old each answer taken is.
std::vector<int> AgesOfStatusAnswers(BoardProcess& board, int requests, milliseconds pause) {
    std::vector<int> ages;
    for (int k = 1; k <= requests; ++k) {
        if (board.Control("status 0 " + std::to_string(k % 256)) != "ok")
            return {};
        TZelkBasicMsg request{}, answer{};
        request.Command = '@';
        if (orvex::ociConnectedRequest(&request, &answer) && answer.Command == '@')
            ages.push_back((k - answer.Data[0] + 256) % 256);
        std::this_thread::sleep_for(pause);
    }
    return ages;
}

TEST_F(Networks, ACopyOfAnAnswerThatArrivesSoonerThanTheRoundTripIsNotTaken) {
    // Every answer twice, the copy 300 ms after it, over a 100 ms round trip. The next
    // request leaves a while before the copy arrives: the copy comes sooner after it
    // than any answer could, the path alone taking 100 ms.
    BoardProcess board({"--udp", "0", "--net-delay", "50", "--answer-twice", "300"});
    ASSERT_TRUE(Connect(Network(5, "127.0.0.1", board.UdpPort())));
    const struct {
        const char* name;
        milliseconds pause; // after an answer, before the next request
    } cases[] = {
        // Within half the round trip: dropped (or, the request late, drained before it).
        {"copy 5 ms after the request", milliseconds(295)},
        // Within the round trip: held, and the board's answer behind it taken.
        {"copy 75 ms after the request", milliseconds(225)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> ages = AgesOfStatusAnswers(board, 10, c.pause);
        ASSERT_EQ(ages.size(), 10u);
        for (int age : ages)
            EXPECT_EQ(age, 0);
    }
}

} // namespace
