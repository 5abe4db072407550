// The library against far sides that behave like real lines and real equipment:
// floods, answers given twice, lost datagrams, slow modems, lines held by others.
#include "LinkFixture.h"
#include "ScriptedPeer.h"
#include "link/Tpylox.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = ScriptedPeer::Bytes;
using pylox::test::LoopbackParams;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

class RealLine : public LinkFixture {
protected:
    pylox::test::ScopedConfigHome home_;
    pylox::test::TempDir dir_;
    std::filesystem::path DosDevices() const { return home_.path() / "Orvex" / "dosdevices"; }
    std::filesystem::path LogFile() const { return dir_.path() / "log.txt"; }
};

void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

constexpr Carrier kCarriers[] = {Carrier::Tcp, Carrier::Udp, Carrier::Serial};

// With a 1000 ms request timeout, a request that only ever receives flood bytes must fail in no
// less than 950 ms and no more than 1300 ms; each carrier is tried with both patterns.
TEST_F(RealLine, AStreamThatNeverEndsCannotHoldARequestPastItsTimeout) {
    orvex::ociSetTxTimeout(1000);
    const Bytes startMarks = {0xA5, 0x5A};
    // A seven-byte pattern set against the two-byte start marks; the trace tells the two apart by
    // their sizes, 2 and 7.
    const Bytes garbage = {0x13, 0x37, 0x7E, 0x00, 0xA5, 0x5A, 0x40};
    for (Carrier carrier : kCarriers)
        for (const Bytes& pattern : {startMarks, garbage}) {
            SCOPED_TRACE(std::string(CarrierName(carrier)) + " " + std::to_string(pattern.size()));
            // The peer answers normally until this flag is cleared, so the connection and the
            // first status request succeed before the flood begins.
            std::atomic<bool> answering{true};
            BoardAnswers board;
            ScriptedPeer peer(
                carrier,
                [&](const Bytes& received) { return answering ? board(received) : Bytes{}; },
                DosDevices());
            ASSERT_TRUE(Connect(peer.Params()));
            TPyloxStatus status;
            ASSERT_TRUE(Status(status));
            answering = false;
            peer.Flood(pattern);
            // Lets the flood get under way before the timed request is sent.
            std::this_thread::sleep_for(milliseconds(50));
            auto before = steady_clock::now();
            EXPECT_FALSE(Status(status));
            EXPECT_LT(steady_clock::now() - before, milliseconds(1300));
            // The lower bound shows the request failed because its timeout ran out, and not
            // earlier on a bad frame.
            EXPECT_GE(steady_clock::now() - before, milliseconds(950));

            // Closing the window during the flood: the request in the connection
            // thread and the delete both end within the request's timeout.
            std::atomic<bool> polled{true};
            before = steady_clock::now();
            std::thread poll([&] { polled = Status(status); });
            // The 200 ms pause makes sure the request on the other thread is under way when the
            // connection is deleted; the 1300 ms bound counts from before the pause.
            std::this_thread::sleep_for(milliseconds(200));
            orvex::ociDeleteConnection();
            poll.join();
            EXPECT_FALSE(polled);
            EXPECT_LT(steady_clock::now() - before, milliseconds(1300));
            // Stops the flood before this peer goes out of scope and the next peer is built.
            peer.StopFlood();
        }
}

TEST_F(RealLine, AnAnswerGivenTwiceIsNeverTakenForTheNextRequest) {
    // The start of a connection, a configuration write and polls, 20 ms apart.
    const uint8_t commands[] = {'#', 0x22, 'N', 'S', '@', 'R', 'U', '@', '@', 'S', 'R', 'U'};
    for (Carrier carrier : kCarriers) {
        SCOPED_TRACE(CarrierName(carrier));
        BoardAnswers board;
        // The callback needs the peer to schedule the late copy, but the peer cannot be captured
        // before it is built; it is stored before Connect, ahead of any request it answers.
        std::atomic<ScriptedPeer*> self{nullptr}; // set once the peer exists
        ScriptedPeer peer(
            carrier,
            [&](const Bytes& received) {
                Bytes answer = board(received);
                if (!answer.empty())
                    self.load()->Later(milliseconds(25), answer);
                return answer;
            },
            DosDevices());
        self = &peer;
        ASSERT_TRUE(Connect(peer.Params()));
        for (uint8_t command : commands) {
            TZelkBasicMsg request{}, answer{};
            request.Command = command;
            ASSERT_TRUE(orvex::ociConnectedRequest(&request, &answer)) << command;
            // A matching command shows the answer is this request's own and not the late copy of
            // the one before.
            EXPECT_EQ(answer.Command, command);
            std::this_thread::sleep_for(milliseconds(20));
        }
        orvex::ociDeleteConnection();
    }
}

// Counts the frames given to the receive notification and the errors given to the error
// notification, and records whether a request made from inside a notification got its answer.
struct Reentry {
    int frames = 0;
    int errors = 0;
    bool nestedAnswered = false;
};

// Only the first frame makes a nested request; that request's own frame raises the count to 2 and
// returns, which ends the nesting, so the test expects exactly two frames.
void RequestAgain(void* data, const TZelkBasicMsg*) {
    auto* seen = static_cast<Reentry*>(data);
    if (++seen->frames > 1)
        return;
    TZelkBasicMsg request{}, answer{};
    request.Command = 0x22;
    seen->nestedAnswered = orvex::ociConnectedRequest(&request, &answer) && answer.Command == 0x22;
}

// Deletes the connection from inside the error notification, to show that the library survives
// losing its connection during its own callback.
void DeleteTheConnection(void* data, int32_t) {
    ++static_cast<Reentry*>(data)->errors;
    orvex::ociDeleteConnection();
}

TEST_F(RealLine, ANotificationMayCallAnyEntryPoint) {
    std::atomic<bool> answering{true};
    BoardAnswers board;
    ScriptedPeer peer(Carrier::Tcp,
                      [&](const Bytes& received) { return answering ? board(received) : Bytes{}; });
    orvex::ociSetTxTimeout(300);
    ASSERT_TRUE(Connect(peer.Params()));
    Reentry seen;
    // Each notification is given as a function and a data pointer; the same Reentry is shared by
    // both callbacks.
    orvex::ociSetUnsyncNotifyRx({reinterpret_cast<void*>(&RequestAgain), &seen});
    orvex::ociSetUnsyncNotifyError({reinterpret_cast<void*>(&DeleteTheConnection), &seen});
    TPyloxStatus status;
    EXPECT_TRUE(Status(status));
    EXPECT_TRUE(seen.nestedAnswered);
    EXPECT_EQ(seen.frames, 2);
    // With the peer silent, the next request fails, the error callback runs once and deletes the
    // connection, so the link is no longer valid and later requests fail.
    answering = false;
    EXPECT_FALSE(Status(status));
    EXPECT_EQ(seen.errors, 1);
    EXPECT_FALSE(orvex::ociIsValid());
    EXPECT_FALSE(Status(status));
    orvex::ociSetUnsyncNotifyRx({});
    orvex::ociSetUnsyncNotifyError({});

    // The same from the queue that ociCheckSynchronize delivers.
    ASSERT_TRUE(Connect(peer.Params()));
    // Unlike the unsynchronised error callback above, this one is queued: the link stays valid
    // after the failed request until ociCheckSynchronize delivers it.
    orvex::ociSetNotifyError({reinterpret_cast<void*>(&DeleteTheConnection), &seen});
    EXPECT_FALSE(Status(status));
    EXPECT_TRUE(orvex::ociIsValid());
    orvex::ociCheckSynchronize();
    EXPECT_EQ(seen.errors, 2);
    EXPECT_FALSE(orvex::ociIsValid());
    orvex::ociSetNotifyError({});
}

// rfind with position 0 tests whether a line begins with "ATD", so this counts the dial commands
// the modem received.
int CountDials(const std::vector<std::string>& lines) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("ATD", 0) == 0;
    }));
}

TEST_F(RealLine, AModemDialLongerThanARequestGoesOnAcrossRequests) {
    // The 1000 ms request timeout is shorter than the 2500 ms dial, so a single dial has to carry
    // on across several requests.
    orvex::ociSetTxTimeout(1000);
    // Results written in two pieces, 50 ms apart, as a real modem at speed does.
    ScriptedModem modem({"OK", "CONNECT 38400", milliseconds(2500), true}, DosDevices());
    const TConnParams params = modem.Params();
    ASSERT_TRUE(orvex::ociCreateNewConnection(&params));
    ASSERT_TRUE(orvex::ociWaitToConnect(60000));
    TPyloxStatus status;
    ASSERT_TRUE(Status(status));

    // "\r\nNO CAR" and "RIER\r\n": the carrier loss is seen, and the recovery polls
    // (one request after another, 20 ms apart) dial once and wait for that dial.
    modem.DropCarrier();
    const auto lost = steady_clock::now();
    bool back = false;
    while (!back && steady_clock::now() - lost < std::chrono::seconds(8)) {
        std::this_thread::sleep_for(milliseconds(20));
        back = Status(status);
    }
    EXPECT_TRUE(back);
    // The bound is the dial time plus 1500 ms of slack.
    EXPECT_LT(steady_clock::now() - lost, milliseconds(2500 + 1500));
    // Two dials, the first connect and one recovery: repeated polls during the recovery must not
    // start a new dial each time.
    EXPECT_EQ(CountDials(modem.Lines()), 2);
}

// The tool's own connection thread, polling 20 ms apart through the library.
TEST_F(RealLine, TheConnectionThreadComesBackAfterACarrierLossWithASlowDial) {
    ScriptedModem modem({"OK", "CONNECT 9600", milliseconds(3000), true}, DosDevices());
    auto pylox = std::make_unique<TPylox>(modem.Params(), "480917");
    pylox->Resume();
    ASSERT_TRUE(pylox::test::WaitUntil([&] { return pylox->IsLinkUp(); }));
    modem.DropCarrier();
    // The carrier loss must be noticed within 3 s before the recovery time is measured.
    ASSERT_TRUE(
        pylox::test::WaitUntil([&] { return !pylox->IsLinkOk(); }, std::chrono::seconds(3)));
    const auto lost = steady_clock::now();
    ASSERT_TRUE(pylox::test::WaitUntil([&] { return pylox->IsLinkOk(); }));
    // The link is back within the 3000 ms dial plus 1500 ms, and 482 shows that one redial brought
    // it back.
    EXPECT_LT(steady_clock::now() - lost, milliseconds(3000 + 1500));
    EXPECT_EQ(CountDials(modem.Lines()), 2);
}

TEST_F(RealLine, ClosingTheWindowDuringAFloodTakesNoLongerThanARequest) {
    std::atomic<bool> answering{true};
    BoardAnswers board;
    ScriptedPeer peer(Carrier::Tcp,
                      [&](const Bytes& received) { return answering ? board(received) : Bytes{}; });
    auto pylox = std::make_unique<TPylox>(peer.Params(), "480917");
    pylox->Resume();
    ASSERT_TRUE(pylox::test::WaitUntil([&] { return pylox->IsLinkUp(); }));
    answering = false;
    peer.Flood({0xA5, 0x5A});
    // The window is closed only after the flood has broken the link, so the destructor meets a
    // request that is stuck in the flood.
    ASSERT_TRUE(
        pylox::test::WaitUntil([&] { return !pylox->IsLinkOk(); }, std::chrono::seconds(3)));
    // What the monitoring window does when it is closed.
    const auto before = steady_clock::now();
    pylox.reset();
    EXPECT_LT(steady_clock::now() - before, milliseconds(1000 + 300));
}

TEST_F(RealLine, DeletingAModemConnectionHangsUpForReal) {
    ScriptedModem modem({}, DosDevices());
    ASSERT_TRUE(Connect(modem.Params()));
    TPyloxStatus status;
    ASSERT_TRUE(Status(status));
    // The hang-up takes its guard times in the background: the caller goes on.
    const auto before = steady_clock::now();
    // The delete must return within 500 ms, although the escape and hang-up need at least two
    // seconds of guard time; the test then waits up to 6 s for ATH to arrive.
    orvex::ociDeleteConnection();
    EXPECT_LT(steady_clock::now() - before, milliseconds(500));
    ASSERT_TRUE(pylox::test::WaitUntil(
        [&] {
            const auto lines = modem.Lines();
            return std::find(lines.begin(), lines.end(), "ATH") != lines.end();
        },
        std::chrono::seconds(6)));
    EXPECT_FALSE(modem.Online());
    // A second of silence before "+++", and ATH only after the modem's OK, which
    // comes a second after the escape.
    const auto traffic = modem.Traffic();
    const auto escape = std::find_if(traffic.begin(), traffic.end(),
                                     [](const auto& r) { return r.bytes == "+++"; });
    ASSERT_NE(escape, traffic.end());
    // The escape must have a record before it, so the second of silence before "+++" can be
    // measured.
    ASSERT_NE(escape, traffic.begin());
    EXPECT_GE(escape->at - std::prev(escape)->at, milliseconds(1000));
    ASSERT_NE(std::next(escape), traffic.end());
    EXPECT_EQ(std::next(escape)->bytes, "ATH\r");
    // At least a second passes between "+++" and "ATH\r", and nothing is sent between them.
    EXPECT_GE(std::next(escape)->at - escape->at, milliseconds(1000));
}

TEST_F(RealLine, AModemThatNeverEndsALineCannotHoldTheWait) {
    // The modem gives empty result strings, and the flood sends "OK " again and again with no line
    // end, so no result line is ever completed.
    ScriptedModem modem({"", ""}, DosDevices());
    modem.Peer().Flood({'O', 'K', ' '});
    const TConnParams params = modem.Params();
    ASSERT_TRUE(orvex::ociCreateNewConnection(&params));
    const auto before = steady_clock::now();
    EXPECT_FALSE(orvex::ociWaitToConnect(2000));
    // The wait must end within its 2000 ms plus 300 ms, even though bytes keep arriving.
    EXPECT_LT(steady_clock::now() - before, milliseconds(2300));
}

// Binding to port 0 lets the kernel pick a free loopback port; the socket is closed before the
// number is returned, so nothing listens there and connects are refused.
int UnusedTcpPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

TEST_F(RealLine, WaitingForTheLinkGivesUpWhereWaitingCannotHelp) {
    const auto file = dir_.path() / "notes.txt";
    const auto fifo = dir_.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The FIFO's far end, to see that nothing is written into it.
    const int fifoReader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    TConnParams com9{};
    com9.Kind = 1;
    com9.ComPort = 9;
    com9.Baud = 38400;
    com9.DataBits = 8;
    struct Case {
        const char* name;
        TConnParams params;
        // The target of the com9 symlink; an empty path leaves com9 absent.
        std::filesystem::path device; // what COM9 leads to
        const char* why;              // in the log
        milliseconds within;
    };
    // Each case must end with "giving up" and its reason in the log, and within its bound: the
    // bound is tight for local devices and looser where the network retries.
    const Case cases[] = {
        {"refused", LoopbackParams(3, UnusedTcpPort()), {}, "refused for 3 s", milliseconds(4500)},
        // Without a name server the lookup fails as "temporary" and is tried for a
        // few seconds, each attempt as long as the resolver takes.
        {"unknown host",
         Network(3, "no-such-host.invalid", 3000),
         {},
         "no-such-host.invalid",
         milliseconds(12000)},
        {"missing device", com9, dir_.path() / "ttyNONE", "no such serial line", milliseconds(500)},
        {"regular file", com9, file, "a regular file", milliseconds(500)},
        {"FIFO", com9, fifo, "a FIFO", milliseconds(500)},
        {"not a terminal", com9, "/dev/zero", "not a serial line", milliseconds(500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is reset in every case, so the check at the end shows that the library wrote
        // nothing to a regular file posing as a line.
        WriteText(file, "unchanged");
        std::filesystem::create_directories(DosDevices());
        // The old symlink is removed first, because create_symlink fails when the name already
        // exists.
        std::filesystem::remove(DosDevices() / "com9");
        if (!c.device.empty())
            std::filesystem::create_symlink(c.device, DosDevices() / "com9");
        orvex::ociSetLog(LogFile().c_str(), 1);
        ASSERT_TRUE(orvex::ociCreateNewConnection(&c.params));
        const auto before = steady_clock::now();
        EXPECT_FALSE(orvex::ociWaitToConnect(60000));
        EXPECT_LT(steady_clock::now() - before, c.within);
        orvex::ociDeleteConnection();
        orvex::ociSetLog("", 0);
        const std::string log = pylox::test::ReadFile(LogFile());
        EXPECT_NE(log.find(std::string("giving up")), std::string::npos) << log;
        EXPECT_NE(log.find(c.why), std::string::npos) << log;
        std::filesystem::remove(LogFile());
        EXPECT_EQ(pylox::test::ReadFile(file), "unchanged");
        char byte;
        // A FIFO with no writer reads 0 and an empty non-blocking one reads -1; either result
        // shows nothing was written.
        EXPECT_LT(read(fifoReader, &byte, 1), 1);
    }
    close(fifoReader);
}

TEST_F(RealLine, ASerialLineHasOneUserAtATime) {
    ScriptedPeer peer(Carrier::Serial, BoardAnswers(), DosDevices());
    {
        // Another program holds the line: a clear failure within seconds.
        const int other = open(peer.Device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        // An exclusive flock held here stands for another program using the line, and the library
        // must give up with a clear log message.
        ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        orvex::ociSetLog(LogFile().c_str(), 1);
        const TConnParams params = peer.Params();
        ASSERT_TRUE(orvex::ociCreateNewConnection(&params));
        EXPECT_FALSE(orvex::ociWaitToConnect(60000));
        orvex::ociSetLog("", 0);
        close(other);
        EXPECT_NE(pylox::test::ReadFile(LogFile()).find("in use by another program"),
                  std::string::npos);
    }
    // Once the other holder has closed the line, the library can connect to it normally.
    ASSERT_TRUE(Connect(peer.Params()));
    const int second = open(peer.Device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // TIOCEXCL keeps out any opener but root; the lock keeps out root's as well.
    EXPECT_TRUE(second < 0 || flock(second, LOCK_EX | LOCK_NB) != 0);
    if (second >= 0)
        close(second);
    TPyloxStatus status;
    EXPECT_TRUE(Status(status));
}

TEST_F(RealLine, ALostDatagramIsSentAgainWithinTheRequest) {
    orvex::ociSetTxTimeout(1000);
    std::atomic<int> datagrams{0};
    BoardAnswers board;
    // Every other datagram is lost on the way.
    ScriptedPeer peer(Carrier::Udp, [&](const Bytes& received) {
        // The odd-numbered datagrams go unanswered, so each request is lost once and answered on
        // its resend: five requests make exactly ten datagrams.
        return ++datagrams % 2 == 1 ? Bytes{} : board(received);
    });
    ASSERT_TRUE(Connect(peer.Params()));
    TPyloxStatus status;
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(Status(status));
    EXPECT_EQ(datagrams, 10);
}

TEST_F(RealLine, DatagramsAreSentAgainOnlyAfterTheMeasuredRoundTrip) {
    // Every answer arrives after 400 ms, well within the 1500 ms timeout, so a resend sent in that
    // gap would only be extra traffic.
    orvex::ociSetTxTimeout(1500);
    // A slow, reliable network: every answer comes 400 ms after its request.
    std::atomic<int> datagrams{0};
    BoardAnswers board;
    std::atomic<ScriptedPeer*> self{nullptr}; // set once the peer exists
    ScriptedPeer peer(Carrier::Udp, [&](const Bytes& received) {
        ++datagrams;
        self.load()->Later(milliseconds(400), board(received));
        return Bytes{};
    });
    self = &peer;
    ASSERT_TRUE(Connect(peer.Params()));
    TPyloxStatus status;
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(Status(status));
    // The first request, before any round trip is known, may go twice.
    EXPECT_LE(datagrams, 6 + 2);
}

TEST_F(RealLine, TheLogIsPrivateHoldsNoPasswordAndStaysSmall) {
    // An older log, readable by others.
    WriteText(LogFile(), "older\n");
    // An older log that others can read; after logging starts, the file must be owner-only (0600).
    chmod(LogFile().c_str(), 0644);
    BoardAnswers board;
    ScriptedPeer peer(Carrier::Tcp, board);
    orvex::ociSetLog(LogFile().c_str(), INT_MAX);
    ASSERT_TRUE(Connect(peer.Params()));
    TPyloxMsg login, read, write, answer;
    login.BuildLogin("480917");
    ASSERT_TRUE(Send(login, answer));
    read.BuildReadConfig();
    ASSERT_TRUE(Send(read, answer));
    TPyloxConfig config;
    DefaultConfig(config);
    config.SetPassword("480917");
    write.BuildWriteConfig(config);
    ASSERT_TRUE(Send(write, answer));
    orvex::ociDeleteConnection();

    struct stat info {};
    ASSERT_EQ(stat(LogFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string text = pylox::test::ReadFile(LogFile());
    EXPECT_NE(text.find("tx: A5 5A 23"), std::string::npos) << text;
    // The password appears masked as "**", and neither its digits nor its ASCII bytes written in
    // hex may appear in the log.
    EXPECT_NE(text.find("**"), std::string::npos);
    EXPECT_EQ(text.find("480917"), std::string::npos) << text;
    EXPECT_EQ(text.find("34 38 30 39 31 37"), std::string::npos) << text;

    // Past its bound the log starts afresh, keeping one older file.
    const std::string line(100, 'x');
    // 50000 lines of 100 characters make over 5,000,000 bytes, more than the 4 MiB
    // (4,194,304-byte) bound, so the log must roll over at least once.
    for (int i = 0; i < 50000; ++i)
        orvex::ociLog(1, line.c_str());
    orvex::ociSetLog("", 0);
    const auto older = LogFile().string() + ".1";
    EXPECT_LT(std::filesystem::file_size(LogFile()), 4u << 20);
    ASSERT_TRUE(std::filesystem::exists(older));
    // The older file may go past the bound by about one line, the write that crossed it.
    EXPECT_LT(std::filesystem::file_size(older), (4u << 20) + 200);
    ASSERT_EQ(stat(older.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

} // namespace

TEST_F(RealLine, ThePacedLineKeepsTheScheduleOfItsWire) {
    constexpr int kBaud = 9600;
    // Ten bit times per byte: 10,000,000,000 ns / 9600 = 1,041,666 ns per byte.
    constexpr long kByteNs = 10'000'000'000L / kBaud;
    pylox::test::BoardProcess board(
        {"--pty", "--pty-link", (DosDevices() / "com1").string(), "--baud", std::to_string(kBaud)});
    TConnParams params = LoopbackParams(1, 0);
    params.Baud = kBaud;
    ASSERT_TRUE(Connect(params));
    // This first "timing" request clears the records left from connecting, so the next one reports
    // only the three status requests.
    ASSERT_EQ(board.Control("timing").rfind("timing ", 0), 0u); // what came before
    TPyloxStatus status;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Status(status));
    std::istringstream reply(board.Control("timing"));
    std::string word;
    long count = 0;
    ASSERT_TRUE(reply >> word >> count);
    ASSERT_EQ(word, "timing");
    ASSERT_EQ(count, 3);
    for (long i = 0; i < count; ++i) {
        long read = 0, arrived = 0, heard = 0, due = 0, sent = 0;
        char c1, c2, c3, c4;
        // Each record holds five times, read, arrived, heard, due and sent, each followed by a
        // single separator character that is read and discarded.
        ASSERT_TRUE(reply >> read >> c1 >> arrived >> c2 >> heard >> c3 >> due >> c4 >> sent);
        // The request's 12 bytes reach the board their wire time after they were read,
        // never sooner; the answer's 83 bytes leave no sooner than theirs, and its last
        // byte is never written before it is due.
        EXPECT_EQ(arrived, 12 * kByteNs);
        EXPECT_GE(heard, arrived);
        EXPECT_GE(due - heard, 83 * kByteNs);
        EXPECT_GE(sent, due);
    }
}
