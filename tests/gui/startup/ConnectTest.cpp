// The connect command: the connection-parameter block it fills for each kind of
// link, the protocol it selects, and the connection it runs through the monitoring
// window against the board emulator (TCP, UDP, a pseudo-terminal as COM7 and an
// emulated modem as COM8).
#include "BoardProcess.h"
#include "StartFixture.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace pylox::test;

namespace {

// Every test runs against a board emulator whose TCP and UDP ports are chosen at start and read
// back through TcpPort and UdpPort. The emulator's pseudo-terminal is linked as COM7, and its
// state file sits in the test's own temporary folder. The start window is then shown logged on, so
// each test begins where a user would press connect.
class Connecting : public AllWindows {
protected:
    void SetUp() override {
        AllWindows::SetUp();
        board = std::make_unique<BoardProcess>(std::vector<std::string>{
            "--tcp", "0", "--udp", "0", "--pty", "--pty-link", ComLink(7).string(), "--state",
            (dir.path() / "state").string()});
        // Set after the base SetUp, because that resets Globals to its defaults and would wipe the
        // password.
        Globals.BoardPassword = "480917";
        ShowLoggedOn();
        // COM7 is where the emulator's pseudo-terminal is linked, so a serial connect reaches the
        // board.
        StartFrm->PcConfig.CommPort = 7;
    }
    void TearDown() override {
        // The emulator stops before the base class releases the windows and the link library.
        board.reset();
        AllWindows::TearDown();
    }

    // Presses the connect button; true when the monitoring window showed, that is
    // when the board's first status arrived. It is closed then with its Exit button.
    bool Connect() {
        bool shown = false;
        // Clicking Exit from inside the handler ends the connection and hands control back to the
        // start window.
        WhenVisible("MainFrm", [&shown](QWidget*) {
            shown = true;
            MainFrm->BitBtn1->click();
        });
        // The click returns only once the whole connect has ended, so shown is already final when
        // it is returned.
        StartFrm->CollegaBtn->click();
        return shown;
    }

    // How many logins the board has answered.
    int Logins(BoardProcess& on) {
        const std::string stats = on.Control("stats");
        // The count follows " 23=" in the emulator's stats reply, and stoi stops at the first
        // non-digit. So "stats 23=2 ..." gives 2, and a reply without the entry, such as the bare
        // "stats" of an emulator that heard nothing, gives 0.
        const auto at = stats.find(" 23=");
        return at == std::string::npos ? 0 : std::stoi(stats.substr(at + 4));
    }

    // Declared before board, so it outlives the emulator whose state file it holds.
    TempDir dir;
    std::unique_ptr<BoardProcess> board;
};

TEST_F(Connecting, EachAddressSwitchFillsItsKindAndReachesTheBoard) {
    const std::string tcp = "127.0.0.1:" + std::to_string(board->TcpPort());
    // UDP is addressed to the loopback broadcast address, not to 127.0.0.1.
    const std::string udp = "127.255.255.255:" + std::to_string(board->UdpPort());
    // Longer than HostAddress can hold: the last case expects it cut to 99 characters, followed by
    // a terminating zero.
    const std::string longHost(150, 'h');
    // Each case sets the command-line switches, then names the link kind, host and port that the
    // connect must leave in the parameter block.
    const struct {
        const char* what;
        std::function<void()> switches;
        uint8_t kind;
        std::string host;
        int32_t port;
    } cases[] = {
        {"no address switch: serial", [] {}, 1, "", 0},
        {"-tcpip host:port",
         [&] {
             Globals.SwitchTcpIp = true;
             Globals.LinkAddress = tcp;
         },
         3, "127.0.0.1", board->TcpPort()},
        {"-bftcp",
         [&] {
             Globals.SwitchBfTcp = true;
             Globals.LinkAddress = tcp;
         },
         4, "127.0.0.1", board->TcpPort()},
        {"-bfudp",
         [&] {
             Globals.SwitchBfUdp = true;
             Globals.LinkAddress = udp;
         },
         5, "127.255.255.255", board->UdpPort()},
        {"-bfudp and -bftcp",
         [&] {
             // With both switches set, TCP wins: the case expects kind 4 and the TCP address.
             Globals.SwitchBfUdp = Globals.SwitchBfTcp = true;
             Globals.LinkAddress = tcp;
         },
         4, "127.0.0.1", board->TcpPort()},
        {"-bfudp without a colon: serial",
         [] {
             // Without a colon the address is not read as host:port, so the connect falls back to
             // serial.
             Globals.SwitchBfUdp = true;
             Globals.LinkAddress = "127.255.255.255";
         },
         1, "", 0},
        {"-bftcp with a port that is no number: serial, the host kept",
         [] {
             Globals.SwitchBfTcp = true;
             // "30x0" is no number: the block falls back to serial, yet it keeps the host read
             // before the colon.
             Globals.LinkAddress = "127.0.0.1:30x0";
         },
         1, "127.0.0.1", 0},
        {"-bfudp with a host longer than its field: serial, the host cut",
         [&] {
             Globals.SwitchBfUdp = true;
             Globals.LinkAddress = longHost + ":";
         },
         1, longHost.substr(0, 99), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Globals persist from one case to the next, so every switch is cleared before the case
        // sets its own.
        Globals.SwitchTcpIp = Globals.SwitchBfTcp = Globals.SwitchBfUdp = false;
        Globals.LinkAddress.clear();
        c.switches();
        // What an earlier connect left in the network fields; the modem's stay 0.
        StartFrm->Params = {};
        std::strcpy(StartFrm->Params.HostAddress, "earlier");
        std::strcpy(StartFrm->Params.ExtraText1, "earlier");
        StartFrm->Params.Port = 4242;
        // Read before the connect: every case must add exactly one login, the serial ones too,
        // through COM7.
        const int logins = Logins(*board);
        EXPECT_TRUE(Connect());
        EXPECT_EQ(Logins(*board), logins + 1);
        EXPECT_TRUE(StartFrm->isVisible()) << "the start window comes back";

        const TConnParams& p = StartFrm->Params;
        EXPECT_EQ(p.Kind, c.kind);
        // The fields are packed: compared by value, as gtest takes references.
        EXPECT_EQ(int{p.ComPort}, 7);
        EXPECT_EQ(int{p.Baud}, 38400);
        EXPECT_EQ(int{p.DataBits}, 8);
        EXPECT_EQ(int{p.LineOption}, 0);
        EXPECT_EQ(p.UseModem, 0);
        EXPECT_EQ(p.DialOption, 0);
        EXPECT_EQ(p.ModemInit[0], 0);
        const std::string host = Field(p.HostAddress, sizeof(p.HostAddress));
        // Kinds 3 to 5 are the network ones: the host and port come from the address, and the
        // second text field is cleared.
        if (c.kind >= 3) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(int{p.Port}, c.port);
            EXPECT_EQ(p.ExtraText1[0], 0);
        } else {
            // Serial: only a broadcast host before a colon replaces the earlier one.
            EXPECT_EQ(host, c.host.empty() ? "earlier" : c.host);
            // Even a host that was cut keeps its terminating zero in the field's last byte.
            EXPECT_EQ(p.HostAddress[sizeof(p.HostAddress) - 1], 0);
            // A serial connect leaves the port and the second text field as the earlier connect
            // left them.
            EXPECT_EQ(int{p.Port}, 4242);
            EXPECT_EQ(Field(p.ExtraText1, sizeof(p.ExtraText1)), "earlier");
        }
    }
}

// Without an address the block still gets kind 3, port 3000 and an empty host before the link
// refuses it.
TEST_F(Connecting, TcpIpWithoutAPortTakesPort3000) {
    // No host at all fails at once in the link library: the block is what counts here.
    Globals.SwitchTcpIp = true;
    QString message;
    // Catches the text of the error box in message.
    AnswerMessageBox(&message);
    EXPECT_FALSE(Connect());
    EXPECT_EQ(message, "Impossibile effettuare il collegamento\nDati di collegamento non validi");
    EXPECT_EQ(StartFrm->Params.Kind, 3);
    EXPECT_EQ(int{StartFrm->Params.Port}, 3000);
    EXPECT_EQ(StartFrm->Params.HostAddress[0], 0);
    EXPECT_TRUE(StartFrm->isVisible());
}

TEST_F(Connecting, ATcpPortThatIsNoNumberShowsTheErrorAndConnectsNothing) {
    Globals.SwitchTcpIp = true;
    // The trailing x makes the port unreadable, and the error must quote it as typed.
    Globals.LinkAddress = "127.0.0.1:" + std::to_string(board->TcpPort()) + "x";
    QString message;
    AnswerMessageBox(&message);
    EXPECT_FALSE(Connect());
    EXPECT_TRUE(message.contains(QString::number(board->TcpPort()) + "x")) << message.toStdString();
    EXPECT_EQ(Logins(*board), 0);
    EXPECT_TRUE(StartFrm->isVisible());
    // A bare "stats" reply carries no counters at all.
    EXPECT_EQ(board->Control("stats"), "stats") << "the board heard nothing";
}

TEST_F(Connecting, TheStatusBarShowsTheTranslatedHintUnderTheMouse) {
    // Hints are driven by Enter events, the events a mouse sends when it moves over a button.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(StartFrm->CollegaBtn, &enter);
    EXPECT_EQ(StartFrm->StatusBar->currentMessage(), "Effettua il collegamento con la scheda");
    QApplication::sendEvent(StartFrm->ChiudiBtn, &enter);
    EXPECT_EQ(StartFrm->StatusBar->currentMessage(), "Premere per uscire dal programma");
    // A connection leaves the status bar linked to the hints.
    Globals.SwitchTcpIp = true;
    Globals.LinkAddress = "127.0.0.1:" + std::to_string(board->TcpPort());
    // The connection hides the start window and shows it again; afterwards a third button's hint
    // must still reach the status bar.
    ASSERT_TRUE(Connect());
    QApplication::sendEvent(StartFrm->OpzioniBtn, &enter);
    EXPECT_EQ(StartFrm->StatusBar->currentMessage(), "Opzioni del progamma");
}

// A listener that keeps the first byte a client sends: the start mark of the
// protocol variant the link library speaks.
class FirstByte {
public:
    // Binds to loopback with port 0, so the system picks a free port; getsockname then reads it
    // back for Port.
    FirstByte() {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(socket_, 4) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no listener");
        port_ = ntohs(address.sin_port);
        // The thread serves one client at most. It waits up to 20 s for it, keeps its first byte
        // in first_ and then closes it; closing is what makes the link library report the
        // connection as interrupted. If no client or no byte arrives, first_ stays -1.
        thread_ = std::thread([this] {
            pollfd wait{socket_, POLLIN, 0};
            if (::poll(&wait, 1, 20000) != 1)
                return;
            const int client = ::accept(socket_, nullptr, nullptr);
            pollfd data{client, POLLIN, 0};
            unsigned char byte = 0;
            if (::poll(&data, 1, 20000) == 1 && ::recv(client, &byte, 1, 0) == 1)
                first_ = byte;
            ::close(client);
        });
    }
    // The listening socket is shut down before the join and closed only after it, so the
    // descriptor the thread polls stays open while the thread runs.
    ~FirstByte() {
        ::shutdown(socket_, SHUT_RDWR);
        thread_.join();
        ::close(socket_);
    }
    int Port() const { return port_; }
    int Byte() const { return first_; }

private:
    int socket_ = -1;
    int port_ = 0;
    // Atomic because the listener thread writes it while the test thread reads it.
    std::atomic<int> first_{-1};
    std::thread thread_;
};

// Only connect-at-once without the new-protocol switch opens with the legacy mark 0x7E; every
// other combination opens with 0xA5.
TEST_F(Connecting, ConnectAtOnceSpeaksTheLegacyProtocolUnlessTheNewOneIsAsked) {
    const struct {
        bool connect, newProtocol;
        int mark; // 0xA5: current protocol, 0x7E: legacy
    } cases[] = {
        {false, false, 0xA5}, {false, true, 0xA5}, {true, false, 0x7E}, {true, true, 0xA5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "connect " << c.connect << ", new " << c.newProtocol);
        // A fresh listener per case gives a fresh port and a fresh first byte.
        FirstByte listener;
        Globals.SwitchTcpIp = true;
        Globals.LinkAddress = "127.0.0.1:" + std::to_string(listener.Port());
        Globals.SwitchConnect = c.connect;
        Globals.SwitchNewProtocol = c.newProtocol;
        QString message;
        AnswerMessageBox(&message);
        // Called directly rather than through Connect, because no monitoring window ever shows
        // here.
        StartFrm->CollegaBtnClick();
        // The listener closes the stream once it has the first byte.
        EXPECT_EQ(message, "Impossibile effettuare il collegamento\nCollegamento interrotto");
        EXPECT_EQ(listener.Byte(), c.mark);
        EXPECT_TRUE(StartFrm->isVisible());
    }
}

TEST_F(Connecting, TheModemNumberIsAskedAtEveryConnectAndCutToItsField) {
    // A second emulator acts as a modem on COM8; the fixture's board on COM7 is left alone.
    BoardProcess modem({"--modem", "--pty-link", ComLink(8).string()});
    StartFrm->PcConfig.CommPort = 8;
    // With this switch on, each connect asks for a phone number before it dials.
    Globals.SwitchOnline = true;
    // Registers a one-shot answer for the number box. asked records whether the box carried its
    // title and label and opened empty; then the number is typed and accepted.
    const auto answer = [](const QString& number, bool* asked) {
        WhenVisible("InputBox", [=](QWidget* w) {
            auto* box = static_cast<QInputDialog*>(w);
            *asked = box->windowTitle() == "Numero Telefonico" && box->labelText() == "#" &&
                     box->textValue().isEmpty();
            box->setTextValue(number);
            box->accept();
        });
    };
    // 120 digits, more than PhoneNumber holds: only the first 98 are kept.
    const std::string longNumber(120, '7');
    bool asked = false;
    answer(QString::fromStdString(longNumber), &asked);
    ASSERT_TRUE(Connect());
    EXPECT_TRUE(asked);
    // A reference into the block, so the second connect's values are read through the same p.
    const TConnParams& p = StartFrm->Params;
    EXPECT_EQ(p.Kind, 2);
    EXPECT_EQ(p.UseModem, 1);
    EXPECT_EQ(p.DialOption, 119);
    EXPECT_EQ(int{p.ComPort}, 8);
    EXPECT_EQ(Field(p.ModemInit, sizeof(p.ModemInit)), "AT&D0&K0X3");
    EXPECT_EQ(Field(p.PhoneNumber, sizeof(p.PhoneNumber)), longNumber.substr(0, 98));
    EXPECT_EQ(p.HostAddress[0], 0) << "no network field is written";
    EXPECT_EQ(Logins(modem), 1);

    // The box must open empty again: the number of the first call is not offered back.
    asked = false;
    answer("0212345", &asked);
    ASSERT_TRUE(Connect());
    EXPECT_TRUE(asked);
    EXPECT_EQ(Field(p.PhoneNumber, sizeof(p.PhoneNumber)), "0212345");
    EXPECT_EQ(Logins(modem), 2);
}

// Exit ends a modem call for real, also behind a guard time of 2 s, with the wait
// dialog up meanwhile; when the modem does not confirm the end, the user is told.
TEST_F(Connecting, ExitHangsUpTheModemOrSaysTheCallMayStillBeUp) {
    // The modem emulators of this test are linked as COM8.
    StartFrm->PcConfig.CommPort = 8;
    Globals.SwitchOnline = true;
    std::vector<QString> messages; // every message box, answered with OK
    // Every 10 ms the timer accepts any message box that is showing and records its text.
    auto* boxes = new QTimer(PendingPolls());
    QObject::connect(boxes, &QTimer::timeout, [&messages] {
        if (QMessageBox* box = VisibleMessageBox()) {
            messages.push_back(box->text());
            box->accept();
        }
    });
    boxes->start(10);
    bool waited[2] = {false, false};
    // The confirmed case runs first, so its check for no messages comes before the unconfirmed
    // case adds the one it expects; waited is indexed by the case.
    for (const int confirmed : {1, 0}) {
        SCOPED_TRACE(confirmed ? "confirmed" : "not confirmed");
        // A fresh modem for each case, dialing in 200 ms and keeping a guard time of 2 s around
        // its escape.
        BoardProcess modem({"--modem", "--dial-time", "200", "--guard-time", "2000", "--pty-link",
                            ComLink(8).string()});
        WhenVisible("InputBox", [](QWidget* w) {
            auto* box = static_cast<QInputDialog*>(w);
            box->setTextValue("0212345");
            box->accept();
        });
        bool shown = false;
        WhenVisible("MainFrm", [&, confirmed](QWidget*) {
            shown = true;
            // Past the escape, the modem hears no command: ATH gets no OK.
            const std::string lose = confirmed ? "ok" : modem.Control("modem lose 5");
            EXPECT_EQ(lose, "ok");
            // Marks the case as soon as the wait dialog is seen, which must happen while Exit is
            // still ending the call.
            When([] { return VisibleWindow("ReqSuInfoFrm") != nullptr; },
                 [&waited, confirmed] { waited[confirmed] = true; });
            MainFrm->BitBtn1->click();
        });
        StartFrm->CollegaBtnClick();
        ASSERT_TRUE(shown);
        EXPECT_TRUE(waited[confirmed]) << "the wait dialog showed during the hang-up";
        const std::string state = modem.Control("get modem");
        if (confirmed) {
            EXPECT_TRUE(state.starts_with("modem command call=down ")) << state;
            EXPECT_TRUE(messages.empty());
        } else {
            EXPECT_TRUE(state.starts_with("modem command call=up ")) << state;
            EXPECT_EQ(messages,
                      std::vector<QString>{"Il modem non ha confermato la fine della chiamata: la "
                                           "linea telefonica potrebbe essere ancora occupata. "
                                           "Spegnere e riaccendere il modem."});
        }
    }
}

// A number left empty and a cancelled box must both stop the connect before anything reaches a
// board.
TEST_F(Connecting, AnEmptyOrCancelledModemNumberConnectsNothing) {
    Globals.SwitchOnline = true;
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "empty");
        // Cleared on each pass, so the checks see only what this connect wrote: kind 2 is set,
        // while the modem flag and the number stay empty.
        StartFrm->Params = {};
        WhenVisible("InputBox", [cancel](QWidget* w) {
            auto* box = static_cast<QInputDialog*>(w);
            // The cancelled case types a number first, and that number must not reach the block.
            box->setTextValue(cancel ? "0212345" : "");
            cancel ? box->reject() : box->accept();
        });
        EXPECT_FALSE(Connect());
        EXPECT_EQ(StartFrm->Params.UseModem, 0);
        EXPECT_EQ(StartFrm->Params.Kind, 2);
        EXPECT_EQ(StartFrm->Params.PhoneNumber[0], 0);
        EXPECT_TRUE(StartFrm->isVisible());
    }
    // The fixture's board on COM7 heard nothing from either attempt.
    EXPECT_EQ(board->Control("stats"), "stats") << "the board heard nothing";
}

} // namespace
