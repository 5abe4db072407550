// The real pylox-board over real loopback sockets and a real pseudo-terminal,
// speaking frames through the link library's framing.
#include "BoardProcess.h"
#include "BoardCore.h"
#include "BoardFaults.h"
#include "BoardPeer.h"
#include "OrvexFraming.h"
#include "TestEnvironment.h"
#include "link/Tpyloxmsg.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using namespace pylox::test;

// The start sequence the tool drives, checked answer by answer.
void ExpectStartSequence(FrameLink& link, uint32_t firmware) {
    // The start sequence logs in with the password the board takes from the start; the restart
    // test shows the same password refused once another one is committed. A nonzero first data
    // byte means the login was accepted.
    const auto login = link.Ask(Login("480917"));
    ASSERT_TRUE(login);
    EXPECT_EQ(login->Length, 1);
    EXPECT_NE(login->Data[0], 0);
    uint32_t version = 0;
    // Request builds each request through a member-function pointer of TPyloxMsg. Ask returns
    // nothing when no answer comes within kAnswerWait, so each ASSERT_TRUE stops the sequence at
    // the first step that goes silent.
    const auto versionAnswer = link.Ask(Request(&TPyloxMsg::BuildVersionRequest));
    ASSERT_TRUE(versionAnswer);
    EXPECT_TRUE(ParseVersion(*versionAnswer, version));
    EXPECT_EQ(version, firmware);
    const auto n = link.Ask(Request(&TPyloxMsg::BuildNQuery));
    ASSERT_TRUE(n);
    // The N answer is copied into a TPyloxMsg because ParseNAnswer is a member of that type. The
    // expected 14 holds for a board started without --n-answer, which is how both callers of this
    // helper start it.
    TPyloxMsg nAnswer;
    nAnswer.CopyAnswer(*n);
    uint32_t value = 0;
    EXPECT_TRUE(nAnswer.ParseNAnswer(value));
    EXPECT_EQ(value, 14u);
    TPyloxConfig config;
    const auto read = link.Ask(Request(&TPyloxMsg::BuildReadConfig));
    ASSERT_TRUE(read);
    EXPECT_TRUE(ParseConfig(*read, config));
    TPyloxStatus status;
    const auto poll = link.Ask(Request(&TPyloxMsg::BuildStatusRequest));
    ASSERT_TRUE(poll);
    EXPECT_TRUE(ParseStatus(*poll, status));
}

TEST(BoardProcess, TcpAnswersTheStartSequenceInTheVariantAsked) {
    // Port 0 lets the board pick a free port, which TcpPort then reports; the connection closes
    // when the FrameLink goes out of scope.
    BoardProcess board({"--tcp", "0"});
    FrameLink link(ConnectTcp(board.TcpPort()));
    ASSERT_TRUE(link.Valid());
    ExpectStartSequence(link, kBoardDefaultFirmware);
    // The wrong password goes out in alternating variants after the start sequence used the
    // current one. Each answer must match the variant of its own request, not the first variant
    // seen on the connection.
    for (int variant : {kProtocolLegacy, kProtocolCurrent, kProtocolLegacy}) {
        link.Send(Login("wrong"), variant);
        const auto answer = link.Receive(kAnswerWait);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->second, variant);
        EXPECT_EQ(answer->first.Length, 1); // refused: Length 1, data 0
        EXPECT_EQ(answer->first.Data[0], 0);
    }
    // Two frames in one write get two answers, in order.
    auto both = orvexlink::EncodeFrame(Request(&TPyloxMsg::BuildNQuery), kProtocolCurrent);
    // Both frames go out in one write, the second one legacy, so the board must split one read
    // into two requests and answer each in its own variant.
    const auto second =
        orvexlink::EncodeFrame(Request(&TPyloxMsg::BuildStatusRequest), kProtocolLegacy);
    both.insert(both.end(), second.begin(), second.end());
    link.SendText(std::string(both.begin(), both.end()));
    // Receive is called twice because one read may already hand the decoder both answers; the
    // second call then returns without reading.
    const auto first = link.Receive(kAnswerWait), next = link.Receive(kAnswerWait);
    ASSERT_TRUE(first && next);
    EXPECT_EQ(first->first.Command, 'N');
    EXPECT_EQ(next->first.Command, '@');
    EXPECT_EQ(next->second, kProtocolLegacy);
    // Each count matches how often a kind of request was sent on this link: four logins (one
    // right, three wrong), two N queries, two status polls, one version request and one config
    // read.
    EXPECT_EQ(board.Control("stats"), "stats 22=1 23=4 40=2 4e=2 53=1");
}

TEST(BoardProcess, UdpAnswersBroadcastsAndUnicastsFromItsOwnAddress) {
    BoardProcess board({"--udp", "0", "--firmware", "1.0.1.7"});
    ASSERT_GT(board.UdpPort(), 0);
    // The datagram socket is left unconnected, so it can send to both the broadcast and the
    // unicast address and see where each answer came from.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)), 0);
    for (const char* to : {"127.255.255.255", "127.0.0.1"}) {
        SCOPED_TRACE(to);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(board.UdpPort()));
        inet_pton(AF_INET, to, &address.sin_addr);
        const auto bytes =
            orvexlink::EncodeFrame(Request(&TPyloxMsg::BuildVersionRequest), kProtocolLegacy);
        ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address),
                           sizeof(address)),
                  static_cast<ssize_t>(bytes.size()));
        pollfd p{fd, POLLIN, 0};
        // One answer must arrive within five seconds, the same span as kAnswerWait.
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        uint8_t buffer[512];
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t n = ::recvfrom(fd, buffer, sizeof(buffer), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        ASSERT_GT(n, 0);
        // Even for the broadcast, the answer's source must be the loopback address and the board's
        // own UDP port.
        EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);
        EXPECT_EQ(ntohs(from.sin_port), board.UdpPort());
        // Each datagram gets a fresh decoder, so the whole answer frame must be inside that one
        // datagram.
        orvexlink::FrameDecoder decoder(orvexlink::kProtocolAny);
        decoder.Feed(buffer, static_cast<std::size_t>(n));
        TZelkBasicMsg answer;
        int variant = -1;
        ASSERT_TRUE(decoder.Next(answer, &variant));
        EXPECT_EQ(variant, kProtocolLegacy);
        uint32_t version = 0;
        EXPECT_TRUE(ParseVersion(answer, version));
        EXPECT_EQ(version, 0x01000107u);
    }
    ::close(fd);
}

TEST(BoardProcess, ThePseudoTerminalOutlivesTheCallerClosingIt) {
    TempDir dir;
    const auto com = dir.path() / "dosdevices" / "com7";
    // The board makes the pseudo-terminal and puts a symbolic link to it at com. The link's target
    // must be exactly the path PtyPath reports.
    BoardProcess board({"--pty", "--pty-link", com.string()});
    ASSERT_FALSE(board.PtyPath().empty());
    EXPECT_EQ(std::filesystem::read_symlink(com), board.PtyPath());
    // Each round opens the line, runs the start sequence, and closes the line when the FrameLink
    // is destroyed. The second round passes only if the board keeps serving the terminal after the
    // first caller closed it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        FrameLink line(OpenLine(com.string()));
        ASSERT_TRUE(line.Valid());
        ExpectStartSequence(line, kBoardDefaultFirmware);
    }
}

TEST(BoardProcess, ACommittedConfigurationSurvivesARestart) {
    TempDir dir;
    const auto state = dir.path() / "board.state";
    // The state file must not appear before the commit and must carry the configuration across the
    // restart.
    BoardProcess board({"--tcp", "0", "--state", state.string()});
    TPyloxConfig config;
    {
        // The first link lives only in this block, so it is closed before the board restarts.
        FrameLink link(ConnectTcp(board.TcpPort()));
        const auto read = link.Ask(Request(&TPyloxMsg::BuildReadConfig));
        ASSERT_TRUE(read && ParseConfig(*read, config));
        // Changing an input and the password gives the read-back something that differs from the
        // start-up configuration.
        config.Inputs[1] = {stGuasto, 7, 0xF1};
        config.SetPassword("1234");
        TPyloxMsg write;
        write.BuildWriteConfig(config);
        // After the write, get staged must report exactly the bytes sent, in hex.
        ASSERT_TRUE(link.Ask(write));
        EXPECT_EQ(board.Control("get staged"), "staged " + ToHex(config.Bytes(), kConfigSize));
        EXPECT_FALSE(std::filesystem::exists(state)); // staged, not committed
        ASSERT_TRUE(link.Ask(Request(&TPyloxMsg::BuildCommit)));
    }
    // Once committed, those same bytes are what get config reports.
    EXPECT_EQ(board.Control("get config"), "config " + ToHex(config.Bytes(), kConfigSize));

    board.Restart(); // killed, as a board losing power, and started again
    FrameLink link(ConnectTcp(board.TcpPort()));
    ASSERT_TRUE(link.Valid());
    TPyloxConfig readBack;
    // After the restart, the configuration read over a new link must equal the committed one under
    // TPyloxConfig's equality.
    const auto read = link.Ask(Request(&TPyloxMsg::BuildReadConfig));
    ASSERT_TRUE(read && ParseConfig(*read, readBack));
    EXPECT_EQ(readBack, config);
    // The committed password replaces the start-up one: the old login is refused (0) and the new
    // one is accepted (1).
    const auto oldLogin = link.Ask(Login("480917"));
    ASSERT_TRUE(oldLogin);
    EXPECT_EQ(oldLogin->Data[0], 0);
    const auto newLogin = link.Ask(Login("1234"));
    ASSERT_TRUE(newLogin);
    EXPECT_EQ(newLogin->Data[0], 1);
}

TEST(BoardProcess, InjectedFaultsReachThePeer) {
    BoardProcess board({"--tcp", "0"});
    FrameLink link(ConnectTcp(board.TcpPort()));
    const auto status = Request(&TPyloxMsg::BuildStatusRequest);

    // Each fault is switched on through the control channel and must answer ok before the request
    // it is meant to hit goes out.
    ASSERT_EQ(board.Control("refuse-login on"), "ok");
    auto answer = link.Ask(Login("480917"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Length, 1);
    EXPECT_EQ(answer->Data[0], 0);
    ASSERT_EQ(board.Control("refuse-login off"), "ok");
    answer = link.Ask(Login("480917"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Data[0], 1);

    // wrong-length 1 spoils one answer, which comes one byte short at 70. The next answer, under
    // wrong-command, is back at its normal length of 71.
    ASSERT_EQ(board.Control("wrong-length 1"), "ok");
    answer = link.Ask(status);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Length, 70);
    // wrong-command changes the command byte of one answer while leaving its length right.
    ASSERT_EQ(board.Control("wrong-command 1"), "ok");
    answer = link.Ask(status);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->Command, '@');
    EXPECT_EQ(answer->Length, 71);

    // Garbage comes first on the wire, and the answer is still found behind it.
    ASSERT_EQ(board.Control("garbage 1"), "ok");
    // Raw keeps every received byte, so its size before the request marks where this answer
    // starts. The garbage must sit exactly there, ahead of the frame the decoder still finds.
    const std::size_t before = link.Raw().size();
    answer = link.Ask(status);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Command, '@');
    ASSERT_GE(link.Raw().size(), before + std::size(kBoardGarbage));
    EXPECT_TRUE(std::equal(std::begin(kBoardGarbage), std::end(kBoardGarbage),
                           link.Raw().begin() + static_cast<long>(before)));

    // Two dropped answers; the board still acts on the requests.
    ASSERT_EQ(board.Control("drop 2"), "ok");
    // kNoAnswerWait keeps each expected silence short. The two dropped answers belong to requests
    // of different kinds, and the third request is answered.
    EXPECT_FALSE(link.Ask(status, kNoAnswerWait));
    EXPECT_FALSE(link.Ask(Request(&TPyloxMsg::BuildNQuery), kNoAnswerWait));
    answer = link.Ask(status);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Command, '@');

    // A delayed answer comes late, not never.
    ASSERT_EQ(board.Control("delay 600 1"), "ok");
    // The time is taken before Ask sends, so the measured span covers the whole 600 ms delay.
    const auto sent = std::chrono::steady_clock::now();
    answer = link.Ask(status);
    ASSERT_TRUE(answer);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 600ms);

    // A silent board hears nothing, then answers again.
    ASSERT_EQ(board.Control("silent 1"), "ok");
    EXPECT_FALSE(link.Ask(status, kNoAnswerWait));
    // Together with the 400 ms just spent waiting, this sleep puts the next request more than a
    // second after the silence began, and by then the board answers again.
    std::this_thread::sleep_for(700ms);
    answer = link.Ask(status);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Command, '@');

    // Every one-shot fault has been used up and reads 0, while the delay keeps its 600 ms length
    // next to its spent count.
    EXPECT_EQ(board.Control("get faults"),
              "faults drop=0 delay=0/600ms wrong-length=0 wrong-command=0 garbage=0 twice=off");
    // Closing the link: the peer sees the end of the stream; a new link is answered.
    ASSERT_EQ(board.Control("close"), "ok");
    // ClosedByPeer drains whatever is left and is true only if the stream ends before the
    // deadline.
    EXPECT_TRUE(link.ClosedByPeer(kAnswerWait));
    FrameLink again(ConnectTcp(board.TcpPort()));
    EXPECT_TRUE(again.Ask(status));
}

TEST(BoardProcess, TheStatusFollowsTheControlChannelAndTheDemo) {
    BoardProcess board({"--tcp", "0"});
    FrameLink link(ConnectTcp(board.TcpPort()));
    const auto status = Request(&TPyloxMsg::BuildStatusRequest);
    // The two status commands shape the record the next poll returns. The checks below pin what
    // they raise: tamper and cable cut on balanced input 1 without an alarm, and low battery.
    ASSERT_EQ(board.Control("status 12 5"), "ok");
    ASSERT_EQ(board.Control("status 1 1"), "ok");
    auto answer = link.Ask(status);
    TPyloxStatus record;
    ASSERT_TRUE(answer && ParseStatus(*answer, record));
    EXPECT_TRUE(record.BalancedTamper(1) && record.BalancedCableCut(1));
    EXPECT_FALSE(record.BalancedAlarm(1));
    EXPECT_TRUE(record.LowBattery());

    // With the demo on, the inputs change while the board is polled.
    ASSERT_EQ(board.Control("demo on"), "ok");
    // Distinct DigitalInputs values are collected, with a poll every 100 ms for up to 10 s, until
    // three different ones have been seen.
    std::set<uint8_t> inputs;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (inputs.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        answer = link.Ask(status);
        ASSERT_TRUE(answer && ParseStatus(*answer, record));
        inputs.insert(record.DigitalInputs);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GE(inputs.size(), 3u);
    // After demo off, two polls 900 ms apart must return equal records, so nothing is still
    // changing the status.
    ASSERT_EQ(board.Control("demo off"), "ok");
    answer = link.Ask(status);
    TPyloxStatus stopped;
    ASSERT_TRUE(answer && ParseStatus(*answer, stopped));
    std::this_thread::sleep_for(900ms);
    answer = link.Ask(status);
    ASSERT_TRUE(answer && ParseStatus(*answer, record));
    EXPECT_EQ(record, stopped);
}

// The program as started by hand: control on standard input, help, a clean stop.
class Spawned {
public:
    // Two pipes are made: the child reads in[0] as standard input and writes out[1] as standard
    // output. The parent keeps in[1] for Say and reads out[0] through a FrameLink.
    explicit Spawned(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            throw std::runtime_error("pipe");
        const std::string program = (pylox::test::BinDir() / "pylox-board").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            // Every pipe end is closed after dup2, so when the parent closes in_ the child sees
            // the end of its input, which EndInput relies on.
            for (int fd : {in[0], in[1], out[0], out[1]})
                ::close(fd);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        // The FrameLink owns out[0] and closes it. Its ReadUntil keeps any text after each word
        // for the next Hear.
        out_ = std::make_unique<FrameLink>(out[0]);
    }
    // A child that is still known is killed and reaped. Once Exit has reaped it, pid_ is -1 and no
    // signal is sent.
    ~Spawned() {
        if (in_ >= 0)
            ::close(in_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void Say(const std::string& line) {
        ASSERT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    std::string Hear(const std::string& until) { return out_->ReadUntil(until); }
    void Signal(int signal) { ::kill(pid_, signal); }
    void EndInput() {
        ::close(in_);
        in_ = -1;
    }
    // The exit status, or -1 when it did not end within the wait.
    int Exit(std::chrono::milliseconds wait = kAnswerWait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        // waitpid with WNOHANG is polled every 20 ms until the deadline passes.
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // A death by signal maps to 128 plus the signal number, so, for example, a SIGKILL
                // reads 137 rather than a clean 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        // On -1 pid_ is kept, so the destructor still kills and reaps the child.
        return -1;
    }

private:
    int pid_ = -1;
    int in_ = -1;
    std::unique_ptr<FrameLink> out_;
};

TEST(BoardProgram, IsSteeredOnStandardInputAndStopsCleanly) {
    TempDir dir;
    const auto com = dir.path() / "com3";
    const auto control = dir.path() / "control";
    {
        // The terminal link and the control socket go into the temporary directory, so the test
        // can see them made and then removed.
        Spawned board({"--pty", "--pty-link", com.string(), "--control", control.string(),
                       "--firmware", "2.1.0.9"});
        // The start-up text up to ready must name the pseudo-terminal it opened under /dev/.
        const std::string started = board.Hear("ready\n");
        EXPECT_NE(started.find("pty /dev/"), std::string::npos) << started;
        EXPECT_TRUE(started.ends_with("ready\n")) << started;
        // One write carries three lines. The first two each get one answer line, in order: the
        // firmware given on the command line, then a usage error for the out-of-range n-answer.
        board.Say("get firmware\nn-answer 999\n\n");
        EXPECT_EQ(board.Hear("\n"), "firmware 2.1.0.9\n");
        EXPECT_TRUE(board.Hear("\n").starts_with("error usage: n-answer"));
        EXPECT_TRUE(std::filesystem::is_symlink(com));
        EXPECT_TRUE(std::filesystem::is_socket(control));
        // A stop request removes what the board made.
        board.Signal(SIGTERM);
        EXPECT_EQ(board.Exit(), 0);
        // symlink_status looks at the link itself, so a link left dangling would still count as
        // existing.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(com)));
        EXPECT_FALSE(std::filesystem::exists(control));
    }
    {
        Spawned board({"--tcp", "0"});
        board.Hear("ready\n");
        // quit answers ok before the program ends with status 0.
        board.Say("quit\n");
        EXPECT_EQ(board.Hear("\n"), "ok\n");
        EXPECT_EQ(board.Exit(), 0);
    }
    {
        // Whoever steered it is gone: the emulator ends with its input, mid-call too.
        Spawned board({"--modem", "--pty-link", com.string(), "--dial-time", "0"});
        board.Hear("ready\n");
        FrameLink line(OpenLine(com.string()));
        // With a dial time of 0, the dial ends at once and CONNECT follows the command line
        // directly.
        line.SendText("ATD1\r");
        EXPECT_EQ(line.ReadUntil("CONNECT 38400\r\n"), "\r\nCONNECT 38400\r\n");
        // Closing standard input while the call is up must still end the program with status 0.
        board.EndInput();
        EXPECT_EQ(board.Exit(), 0);
    }
    {
        Spawned help({"--help"});
        // ReadUntil stops at the first --help in the text, or returns whatever came once the wait
        // ran out.
        const std::string text = help.Hear("--help");
        for (const char* option : {"--tcp", "--udp", "--pty-link", "--modem", "--state",
                                   "--firmware", "--n-answer", "--demo", "--control"})
            EXPECT_NE(text.find(option), std::string::npos) << option;
        EXPECT_EQ(help.Exit(), 0);
    }
    // Each bad command line must end the program with status 2: a port above 65535, a version with
    // three parts, an unknown option, and --state without its file.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--tcp", "70000"},
                                                {"--firmware", "1.0"},
                                                {"--bogus"},
                                                {"--state"}}) {
        Spawned board(bad);
        EXPECT_EQ(board.Exit(), 2) << bad[0];
    }
}

TEST(BoardProgram, NeverRemovesAFileInThePlaceOfItsLinks) {
    TempDir dir;
    const auto file = dir.path() / "precious";
    std::ofstream(file) << "keep me";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--pty", "--pty-link", file.string()},
          {"--tcp", "0", "--control", file.string()}}) {
        Spawned board(args);
        // Finding a file at the link's place, the program ends with status 1, and the file must
        // still hold its text.
        EXPECT_EQ(board.Exit(), 1) << args[1];
        std::ifstream in(file);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "keep me");
    }
}

} // namespace
