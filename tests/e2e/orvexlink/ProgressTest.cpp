// ociProgress against the real emulator: read from another thread while a wait for
// the link runs, as the tool's window reads it while its connection thread waits. A
// busy number dialled again, a connect that an address swallows, a port that refuses.
#include "LinkFixture.h"

#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using pylox::test::BoardProcess;
using namespace std::chrono_literals;

// A record as read, without the countdown.
struct Seen {
    int32_t stage, attempt, previous;
    std::string detail;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << "{stage " << seen.stage << ", attempt " << seen.attempt << ", previous "
               << seen.previous << ", \"" << seen.detail << "\"}";
}

Seen Read() {
    TOciProgress progress{};
    const int32_t stage = orvex::ociProgress(&progress, sizeof(progress));
    EXPECT_EQ(stage, progress.Stage);
    return {progress.Stage, progress.Attempt, progress.Previous, progress.Detail};
}

class Progress : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_NE(orvex::ociProgress, nullptr);
        std::filesystem::create_directories(Com8().parent_path());
    }

    std::filesystem::path Com8() const { return home_.path() / "Orvex" / "dosdevices" / "com8"; }

    static TConnParams Modem() {
        TConnParams params = Network(OCI_LINK_MODEM, "", 0);
        params.ComPort = 8;
        params.UseModem = 1;
        params.DialOption = 119;
        std::strcpy(params.ModemInit, "AT&D0&K0X3");
        std::strcpy(params.PhoneNumber, "0432123456");
        return params;
    }

    // Waits for the link on another thread and reads the progress meanwhile, every few
    // milliseconds: each record that differs from the one before it, and the longest
    // wait a retry told.
    struct Watched {
        bool connected = false;
        std::vector<Seen> seen;
        uint32_t longestRetryWait = 0;
    };
    static Watched WaitWatching(const TConnParams& params, uint32_t timeoutMs) {
        Watched watched;
        if (!orvex::ociCreateNewConnection(&params))
            return watched;
        auto waiting = std::async(std::launch::async,
                                  [timeoutMs] { return orvex::ociWaitToConnect(timeoutMs); });
        const auto limit =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs) + 10s;
        // Read once more after the wait has returned: its end is told too.
        for (bool ended = false; !ended;) {
            ended = waiting.wait_for(2ms) == std::future_status::ready ||
                    std::chrono::steady_clock::now() >= limit;
            TOciProgress progress{};
            orvex::ociProgress(&progress, sizeof(progress));
            const Seen seen{progress.Stage, progress.Attempt, progress.Previous, progress.Detail};
            if (watched.seen.empty() || !(watched.seen.back() == seen))
                watched.seen.push_back(seen);
            if (progress.Stage == OCI_PROGRESS_RETRY_WAIT)
                watched.longestRetryWait = std::max(watched.longestRetryWait, progress.WaitMs);
        }
        EXPECT_EQ(waiting.wait_for(0s), std::future_status::ready);
        watched.connected = waiting.get();
        return watched;
    }

    // The records of the stages, without the others; consecutive repeats once.
    static std::vector<Seen> Only(const std::vector<Seen>& seen, std::vector<int32_t> stages) {
        std::vector<Seen> kept;
        for (const Seen& s : seen)
            if (std::find(stages.begin(), stages.end(), s.stage) != stages.end() &&
                (kept.empty() || !(kept.back() == s)))
                kept.push_back(s);
        return kept;
    }

    pylox::test::ScopedConfigHome home_;
};

// The number is busy twice, then answers: each dial is told with its attempt, each
// busy signal as the reason of the wait before the next dial, and the reason stays
// with the dial after it; the count begins again once the link was up.
TEST_F(Progress, ABusyNumberIsToldBetweenTheDials) {
    BoardProcess board({"--modem", "--dial-time", "300", "--pty-link", Com8().string()});
    ASSERT_EQ(board.Control("modem busy 2"), "ok");
    const Watched watched = WaitWatching(Modem(), 20000);
    ASSERT_TRUE(watched.connected);
    const std::vector<Seen> expected = {
        {OCI_PROGRESS_DIALLING, 1, OCI_FAIL_NONE, "0432123456"},
        {OCI_PROGRESS_RETRY_WAIT, 2, OCI_FAIL_MODEM_BUSY, ""},
        {OCI_PROGRESS_DIALLING, 2, OCI_FAIL_MODEM_BUSY, "0432123456"},
        {OCI_PROGRESS_RETRY_WAIT, 3, OCI_FAIL_MODEM_BUSY, ""},
        {OCI_PROGRESS_DIALLING, 3, OCI_FAIL_MODEM_BUSY, "0432123456"},
        {OCI_PROGRESS_LINK_UP, 3, OCI_FAIL_MODEM_BUSY, "0432123456"},
    };
    EXPECT_EQ(
        Only(watched.seen, {OCI_PROGRESS_DIALLING, OCI_PROGRESS_RETRY_WAIT, OCI_PROGRESS_LINK_UP}),
        expected);
    // Before each dial the line is opened and the modem set up; nothing else is told.
    for (const Seen& seen : watched.seen) {
        SCOPED_TRACE(testing::PrintToString(seen));
        if (seen.stage == OCI_PROGRESS_OPENING_PORT)
            EXPECT_EQ(seen.detail, Com8().string());
        else if (seen.stage == OCI_PROGRESS_MODEM_INIT)
            EXPECT_EQ(seen.detail, "AT&D0&K0X3");
        else
            EXPECT_TRUE(seen.stage == OCI_PROGRESS_NONE || seen.stage == OCI_PROGRESS_DIALLING ||
                        seen.stage == OCI_PROGRESS_RETRY_WAIT ||
                        seen.stage == OCI_PROGRESS_LINK_UP);
    }
    EXPECT_GT(watched.longestRetryWait, 0u);
    EXPECT_LE(watched.longestRetryWait, 200u);
    // Up, it stays so through the requests; the connection deleted, nothing is under way.
    TPyloxStatus status;
    EXPECT_TRUE(Status(status));
    EXPECT_EQ(Read(), expected.back());
    orvex::ociDeleteConnection();
    EXPECT_EQ(Read(), (Seen{OCI_PROGRESS_NONE, 0, OCI_FAIL_NONE, ""}));
    EXPECT_EQ(orvex::ociHangUpResult(40000), OCI_HANGUP_CONFIRMED);
    EXPECT_EQ(Read(), (Seen{OCI_PROGRESS_NONE, 0, OCI_FAIL_NONE, ""}));
}

// A wait that ends without a link leaves no stage, with the reason and the attempts.
TEST_F(Progress, AWaitThatGaveUpTellsWhyAndHowOftenItTried) {
    BoardProcess board({"--modem", "--dial-time", "100", "--pty-link", Com8().string()});
    ASSERT_EQ(board.Control("modem busy 1000"), "ok");
    const Watched watched = WaitWatching(Modem(), 2000);
    EXPECT_FALSE(watched.connected);
    const Seen last = Read();
    EXPECT_EQ(last.stage, OCI_PROGRESS_NONE);
    EXPECT_EQ(last.previous, OCI_FAIL_MODEM_BUSY);
    EXPECT_GE(last.attempt, 3);
    EXPECT_EQ(watched.seen.back(), last);
    // A new wait counts from the first attempt again.
    auto again = std::async(std::launch::async, [] { return orvex::ociWaitToConnect(60000); });
    const auto limit = std::chrono::steady_clock::now() + 10s;
    Seen first = Read();
    for (; first.stage == OCI_PROGRESS_NONE && std::chrono::steady_clock::now() < limit;
         first = Read())
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(first, (Seen{OCI_PROGRESS_DIALLING, 1, OCI_FAIL_NONE, "0432123456"}));
    orvex::ociDeleteConnection();
    EXPECT_FALSE(again.get());
}

// A loopback TCP port that refuses: bound, so that nobody else takes it, and not
// listening.
int RefusingSocket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    return fd;
}

TEST_F(Progress, ATcpConnectIsToldWithTheAddressItTries) {
    // An address that swallows the attempt: one connect under way for the whole wait.
    {
        BoardProcess board({"--tcp", "0", "--tcp-blackhole", "127.0.0.2"});
        const std::string address = "127.0.0.2:" + std::to_string(board.TcpPort());
        const Watched watched =
            WaitWatching(Network(OCI_LINK_TCP, "127.0.0.2", board.TcpPort()), 1500);
        EXPECT_FALSE(watched.connected);
        // Read before the wait began or not, then the one connect and its end.
        std::vector<Seen> seen = watched.seen;
        if (!seen.empty() && seen.front() == Seen{OCI_PROGRESS_NONE, 0, OCI_FAIL_NONE, ""})
            seen.erase(seen.begin());
        EXPECT_EQ(seen, (std::vector<Seen>{
                            {OCI_PROGRESS_CONNECTING, 1, OCI_FAIL_NONE, address},
                            {OCI_PROGRESS_NONE, 1, OCI_FAIL_NO_ANSWER, ""},
                        }));
        orvex::ociDeleteConnection();
    }
    // Nothing listens: refused, tried again, the reason told at each retry.
    {
        int port = 0;
        const int refusing = RefusingSocket(port);
        ASSERT_NE(port, 0);
        const std::string address = "127.0.0.1:" + std::to_string(port);
        const Watched watched = WaitWatching(Network(OCI_LINK_TCP, "127.0.0.1", port), 10000);
        ::close(refusing);
        EXPECT_FALSE(watched.connected);
        const std::vector<Seen> retries = Only(watched.seen, {OCI_PROGRESS_RETRY_WAIT});
        ASSERT_GE(retries.size(), 3u);
        for (std::size_t i = 0; i < retries.size(); ++i)
            EXPECT_EQ(retries[i], (Seen{OCI_PROGRESS_RETRY_WAIT, static_cast<int32_t>(i + 2),
                                        OCI_FAIL_REFUSED, ""}));
        EXPECT_EQ(watched.seen.back().stage, OCI_PROGRESS_NONE);
        EXPECT_EQ(watched.seen.back().previous, OCI_FAIL_REFUSED);
        orvex::ociDeleteConnection();
    }
}

// Once up, each kind tells what it opened; a line that cannot be opened, why.
TEST_F(Progress, EachKindTellsWhatItOpened) {
    const std::filesystem::path com7 = Com8().parent_path() / "com7";
    BoardProcess board({"--tcp", "0", "--udp", "0", "--pty", "--pty-link", com7.string()});
    const std::string tcp = "127.0.0.1:" + std::to_string(board.TcpPort());
    const std::string udp = "127.0.0.1:" + std::to_string(board.UdpPort());
    TConnParams serial = Network(OCI_LINK_SERIAL, "", 0);
    serial.ComPort = 7;
    TConnParams missing = serial;
    missing.ComPort = 9;
    const struct {
        const char* what;
        TConnParams params;
        bool connected;
        Seen told;
    } cases[] = {
        {"TCP",
         Network(OCI_LINK_TCP, "127.0.0.1", board.TcpPort()),
         true,
         {OCI_PROGRESS_LINK_UP, 1, OCI_FAIL_NONE, tcp}},
        {"UDP",
         Network(OCI_LINK_UDP_BROADCAST, "127.0.0.1", board.UdpPort()),
         true,
         {OCI_PROGRESS_LINK_UP, 1, OCI_FAIL_NONE, udp}},
        {"a serial line", serial, true, {OCI_PROGRESS_LINK_UP, 1, OCI_FAIL_NONE, com7.string()}},
        {"a COM port without a device",
         missing,
         false,
         {OCI_PROGRESS_NONE, 1, OCI_FAIL_PORT_MISSING, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Connect(c.params), c.connected);
        EXPECT_EQ(Read(), c.told);
        orvex::ociDeleteConnection();
    }
}

// A caller that knows a shorter record gets that much and not a byte more; one that
// asks for the stage alone passes no record.
TEST_F(Progress, FillsNoMoreThanTheCallersRecord) {
    BoardProcess board({"--tcp", "0"});
    ASSERT_TRUE(Connect(Network(OCI_LINK_TCP, "127.0.0.1", board.TcpPort())));
    TOciProgress progress;
    std::memset(&progress, 0x55, sizeof(progress));
    EXPECT_EQ(orvex::ociProgress(&progress, 8), OCI_PROGRESS_LINK_UP);
    EXPECT_EQ(progress.Stage, OCI_PROGRESS_LINK_UP);
    EXPECT_EQ(progress.Attempt, 1);
    EXPECT_EQ(progress.Previous, 0x55555555);
    EXPECT_EQ(orvex::ociProgress(nullptr, sizeof(progress)), OCI_PROGRESS_LINK_UP);
}

} // namespace
