// The library's modem against the emulator's Hayes modem on a pseudo-terminal, with
// the habits of real modems: a guard time above the default, numeric results and
// echo, a first command lost after power-up, a call left up by an earlier caller.
#include "LinkFixture.h"

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using pylox::test::BoardProcess;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

class Modem : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_NE(orvex::ociHangUpResult, nullptr);
        std::filesystem::create_directories(Com8().parent_path());
        orvex::ociSetLog(LogFile().c_str(), 3);
    }
    void TearDown() override {
        orvex::ociSetLog("", 0);
        LinkFixture::TearDown();
    }

    std::filesystem::path Com8() const { return home_.path() / "Orvex" / "dosdevices" / "com8"; }
    std::filesystem::path LogFile() const { return dir_.path() / "log.txt"; }
    std::string Log() const { return pylox::test::ReadFile(LogFile()); }

    // The emulator's modem as COM8, with a quick dial.
    std::unique_ptr<BoardProcess> Board(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--modem", "--dial-time", "200", "--pty-link", Com8().string()});
        return std::make_unique<BoardProcess>(args);
    }

    // The parameters the tool fills for a modem on COM8.
    static TConnParams Params(const char* init = "AT&D0&K0X3") {
        TConnParams params = Network(OCI_LINK_MODEM, "", 0);
        params.ComPort = 8;
        params.UseModem = 1;
        params.DialOption = 119;
        std::strcpy(params.ModemInit, init);
        std::strcpy(params.PhoneNumber, "0432123456");
        return params;
    }

    // Ends the connection and waits for its hang-up as the tool does.
    static int32_t HangUp() {
        orvex::ociDeleteConnection();
        return orvex::ociHangUpResult(40000);
    }

    static bool CallUp(BoardProcess& board) {
        return board.Control("get modem").find(" call=up ") != std::string::npos;
    }

    pylox::test::ScopedConfigHome home_;
    pylox::test::TempDir dir_;
};

// A guard time above the default took the library's "+++" as data: no OK, no ATH,
// the line left off-hook. Now a longer silence follows and the call ends.
TEST_F(Modem, ACallIsHungUpWhateverTheGuardTime) {
    const struct {
        const char* name;
        const char* init;
        std::vector<std::string> args;
        bool retried; // the first escape was data to the modem
    } cases[] = {
        {"S12 = 50, the default", "AT&D0&K0X3", {}, false},
        {"S12 = 100 from the init string", "AT&D0&K0X3S12=100", {}, true},
        {"a guard time of 3 s", "AT&D0&K0X3", {"--guard-time", "3000"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto board = Board(c.args);
        ASSERT_TRUE(Connect(Params(c.init)));
        TPyloxStatus status;
        ASSERT_TRUE(Status(status));
        ASSERT_TRUE(CallUp(*board));
        orvex::ociDeleteConnection();
        // The hang-up takes its guard times in the background.
        EXPECT_EQ(orvex::ociHangUpResult(0), OCI_HANGUP_PENDING);
        EXPECT_EQ(orvex::ociHangUpResult(40000), OCI_HANGUP_CONFIRMED);
        EXPECT_EQ(board->Control("get modem").substr(0, 24), "modem command call=down ");
        const std::string log = Log();
        EXPECT_EQ(log.find("no OK to the escape, trying again") != std::string::npos, c.retried);
        EXPECT_NE(log.find("modem hung up"), std::string::npos);
        EXPECT_EQ(log.find("DTR"), std::string::npos);
    }
    // Nothing to hang up after a connection that never dialled.
    const TConnParams params = Params();
    ASSERT_TRUE(orvex::ociCreateNewConnection(&params));
    EXPECT_EQ(HangUp(), OCI_HANGUP_NONE);
}

TEST_F(Modem, ACallWhoseEndIsNotConfirmedIsReportedPlainly) {
    auto board = Board({});
    ASSERT_TRUE(Connect(Params()));
    TPyloxStatus status;
    ASSERT_TRUE(Status(status));
    // The modem takes the escape but hears no more commands: ATH gets no OK.
    ASSERT_EQ(board->Control("modem lose 5"), "ok");
    EXPECT_EQ(HangUp(), OCI_HANGUP_UNCONFIRMED);
    EXPECT_TRUE(CallUp(*board));
    EXPECT_NE(Log().find("the call could not be confirmed ended"), std::string::npos);
}

TEST_F(Modem, NumericResultsWithEchoConnectAndShowTheCarrierLoss) {
    auto board = Board({"--modem-results", "numeric", "--modem-echo", "on"});
    ASSERT_TRUE(Connect(Params()));
    TPyloxStatus status;
    ASSERT_TRUE(Status(status));
    // "3" and CR after a quiet spell: the next request sees the loss and dials again.
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_EQ(board->Control("close"), "ok");
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_TRUE(Status(status));
    EXPECT_NE(Log().find("modem: carrier lost"), std::string::npos);
    EXPECT_EQ(HangUp(), OCI_HANGUP_CONFIRMED);
    EXPECT_FALSE(CallUp(*board));
}

// Just switched on, the modem loses the init string: it is sent again after 3 s, well
// within the wait, instead of the wait running out on the first.
TEST_F(Modem, AFirstCommandLostAfterPowerUpIsSentAgain) {
    auto board = Board({"--modem-lose", "1"});
    const TConnParams params = Params();
    ASSERT_TRUE(orvex::ociCreateNewConnection(&params));
    EXPECT_TRUE(orvex::ociWaitToConnect(20000));
    TPyloxStatus status;
    EXPECT_TRUE(Status(status));
    EXPECT_NE(Log().find("sent again"), std::string::npos);
}

// The line opened and a call made the way any program makes it, then closed without
// a hang-up: under &D0 the call stays up.
void LeaveACallUp(const std::filesystem::path& com) {
    const int fd = ::open(com.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    cfmakeraw(&tio);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
    const auto await = [fd](const std::string& text) {
        std::string seen;
        const auto deadline = steady_clock::now() + std::chrono::seconds(5);
        while (seen.find(text) == std::string::npos && steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            char buffer[256];
            if (::poll(&p, 1, 100) == 1) {
                const ssize_t n = ::read(fd, buffer, sizeof(buffer));
                if (n > 0)
                    seen.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return seen.find(text) != std::string::npos;
    };
    for (const auto& [command, result] :
         {std::pair{"AT&D0\r", "OK"}, std::pair{"ATD0432123456\r", "CONNECT"}}) {
        ASSERT_EQ(::write(fd, command, std::strlen(command)),
                  static_cast<ssize_t>(std::strlen(command)));
        ASSERT_TRUE(await(result)) << command;
    }
    ::close(fd);
}

// The library's init string goes to the board as data and gets no OK: the call is
// escaped, hung up and dialled again, instead of the wait running out.
TEST_F(Modem, ACallLeftUpIsHungUpAndDialledAgain) {
    auto board = Board({});
    ASSERT_NO_FATAL_FAILURE(LeaveACallUp(Com8()));
    ASSERT_EQ(board->Control("get modem").substr(0, 21), "modem online call=up ");
    ASSERT_TRUE(Connect(Params()));
    TPyloxStatus status;
    EXPECT_TRUE(Status(status));
    EXPECT_NE(Log().find("the call left up has been hung up"), std::string::npos);
    EXPECT_EQ(HangUp(), OCI_HANGUP_CONFIRMED);
    EXPECT_FALSE(CallUp(*board));
}

} // namespace
