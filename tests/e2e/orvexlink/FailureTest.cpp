// ociLastFailure against the real emulator and the machine: each reason a connection
// can fail for, brought about for real, and told as the code of that reason.
#include "LinkFixture.h"

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using pylox::test::BoardProcess;
using namespace std::chrono_literals;

// A loopback TCP port that refuses: bound, so that nobody else takes it, and not
// listening.
class RefusingPort {
public:
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    int Port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

class Failure : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_NE(orvex::ociLastFailure, nullptr);
        std::filesystem::create_directories(Com(8).parent_path());
    }

    std::filesystem::path Com(int n) const {
        return home_.path() / "Orvex" / "dosdevices" / ("com" + std::to_string(n));
    }

    static TConnParams Serial(int comPort) {
        TConnParams params = Network(OCI_LINK_SERIAL, "", 0);
        params.ComPort = comPort;
        return params;
    }

    static TConnParams Modem(const char* init = "AT&D0&K0X3") {
        TConnParams params = Network(OCI_LINK_MODEM, "", 0);
        params.ComPort = 8;
        params.UseModem = 1;
        params.DialOption = 119;
        std::strcpy(params.ModemInit, init);
        std::strcpy(params.PhoneNumber, "0432123456");
        return params;
    }

    // Dials the emulator's modem, which ends every dial with the refusal (none: the
    // init string fails first), for a few seconds; true when the call came up.
    bool Dial(std::unique_ptr<BoardProcess>& board, const char* refusal,
              const char* init = "AT&D0&K0X3") const {
        board = std::make_unique<BoardProcess>(std::vector<std::string>{
            "--modem", "--dial-time", "100", "--pty-link", Com(8).string()});
        if (refusal) {
            EXPECT_EQ(board->Control(std::string("modem busy 1000 ") + refusal), "ok");
        }
        // A refused dial is tried again while the wait lasts; the reason is the last
        // refusal, not the dial the deadline broke off.
        const TConnParams params = Modem(init);
        return orvex::ociCreateNewConnection(&params) && orvex::ociWaitToConnect(2000);
    }

    // The login request, as the connection thread sends it first.
    static bool Login() {
        TPyloxMsg request, answer;
        request.BuildLogin("480917");
        return Send(request, answer);
    }

    pylox::test::ScopedConfigHome home_;
};

TEST_F(Failure, EachReasonIsToldForWhatReallyHappened) {
    const RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    const struct Case {
        const char* what;
        // Brings the failure about; true when the connection opened and the login
        // request is the call that fails.
        std::function<bool(std::unique_ptr<BoardProcess>&)> attempt;
        int32_t expected;
    } cases[] = {
        {"a host name that does not resolve",
         [](auto&) { return Connect(Network(OCI_LINK_TCP, "nonexistent.invalid", 3000)); },
         OCI_FAIL_HOST_NOT_FOUND},
        {"a port where nothing listens",
         [&](auto&) { return Connect(Network(OCI_LINK_TCP, "127.0.0.1", refusing.Port())); },
         OCI_FAIL_REFUSED},
        {"an address that swallows the connection attempt",
         [](auto& board) {
             board = std::make_unique<BoardProcess>(
                 std::vector<std::string>{"--tcp", "0", "--tcp-blackhole", "127.0.0.2"});
             const TConnParams params = Network(OCI_LINK_TCP, "127.0.0.2", board->TcpPort());
             return orvex::ociCreateNewConnection(&params) && orvex::ociWaitToConnect(1500);
         },
         OCI_FAIL_NO_ANSWER},
        {"a board that does not answer",
         [](auto& board) {
             board = std::make_unique<BoardProcess>(std::vector<std::string>{"--tcp", "0"});
             EXPECT_EQ(board->Control("silent 60"), "ok");
             return Connect(Network(OCI_LINK_TCP, "127.0.0.1", board->TcpPort()));
         },
         OCI_FAIL_NO_ANSWER},
        {"a COM port without a device", [](auto&) { return Connect(Serial(9)); },
         OCI_FAIL_PORT_MISSING},
        {"a COM port whose device has gone",
         [this](auto&) {
             // The emulator ended: its link to the pseudo-terminal dangles.
             BoardProcess({"--pty", "--pty-link", Com(7).string()});
             return Connect(Serial(7));
         },
         OCI_FAIL_PORT_MISSING},
        {"a modem whose number is busy", [this](auto& board) { return Dial(board, "busy"); },
         OCI_FAIL_MODEM_BUSY},
        {"a modem that gets no carrier", [this](auto& board) { return Dial(board, "no-carrier"); },
         OCI_FAIL_MODEM_NO_CARRIER},
        {"a modem without a dial tone", [this](auto& board) { return Dial(board, "no-dialtone"); },
         OCI_FAIL_MODEM_NO_DIALTONE},
        {"a modem whose call is not answered",
         [this](auto& board) { return Dial(board, "no-answer"); }, OCI_FAIL_MODEM_NO_ANSWER},
        {"a modem that refuses the init string",
         [this](auto& board) { return Dial(board, nullptr, "AT&D0&K0X3&"); }, OCI_FAIL_MODEM_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<BoardProcess> board;
        if (c.attempt(board)) {
            EXPECT_FALSE(Login());
        }
        EXPECT_EQ(orvex::ociLastFailure(), c.expected);
        orvex::ociDeleteConnection();
    }
}

TEST_F(Failure, ASerialPortInUseOrForbiddenIsToldApart) {
    BoardProcess board({"--pty", "--pty-link", Com(7).string()});
    {
        // Another program holds the line, as the library itself locks it.
        const int other = ::open(Com(7).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        EXPECT_FALSE(Connect(Serial(7)));
        EXPECT_EQ(orvex::ociLastFailure(), OCI_FAIL_PORT_BUSY);
        ::close(other);
    }
    EXPECT_TRUE(Connect(Serial(7)));
    EXPECT_EQ(orvex::ociLastFailure(), OCI_FAIL_NONE);
    orvex::ociDeleteConnection();
    if (::geteuid() == 0) {
        // The superuser opens any device: there is no refusal to show here.
        std::cout << "[ SKIPPED  ] a forbidden port: the test runs as root\n";
        return;
    }
    ASSERT_EQ(::chmod(board.PtyPath().c_str(), 0), 0);
    EXPECT_FALSE(Connect(Serial(7)));
    EXPECT_EQ(orvex::ociLastFailure(), OCI_FAIL_PORT_DENIED);
}

// The user ends the wait: ociDeleteConnection from another thread ends ociWaitToConnect
// within a second, as cancelled.
TEST_F(Failure, AWaitEndedByDeleteIsCancelled) {
    BoardProcess board({"--tcp", "0", "--tcp-blackhole", "127.0.0.2"});
    const TConnParams params = Network(OCI_LINK_TCP, "127.0.0.2", board.TcpPort());
    ASSERT_TRUE(orvex::ociCreateNewConnection(&params));
    auto waiting = std::async(std::launch::async, [] {
        const bool connected = orvex::ociWaitToConnect(60000);
        return std::make_pair(connected, orvex::ociLastFailure());
    });
    std::this_thread::sleep_for(300ms);
    const auto deleted = std::chrono::steady_clock::now();
    orvex::ociDeleteConnection();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - deleted, 1s);
    const auto [connected, failure] = waiting.get();
    EXPECT_FALSE(connected);
    EXPECT_EQ(failure, OCI_FAIL_CANCELLED);
}

} // namespace
