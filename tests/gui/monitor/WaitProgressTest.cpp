// The wait dialog tells what the connection is doing, in Italian, English and German,
// over the monitoring window, the real connection thread, the real link library and
// the emulator: the number dialled and a busy number, the address connected to and a
// refusal, the login and the reading of the board; a library that cannot tell leaves
// the dialog as it was.
#include "MonitorFixture.h"

#include "CaptionsFit.h"
#include "monitor/Failuretext.h"
#include "platform/Gettext.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

using namespace pylox::test;

namespace {

// Every text of the progress line while the dialog shows it, as it changed, and the
// captions clipped meanwhile. A line with nothing to tell (before the connection is
// made, after it failed) is no text.
class ProgressTexts {
public:
    explicit ProgressTexts(TReqSuInfoFrm& wait) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this, &wait] {
            if (!wait.isVisible() || !wait.ProgressLb->isVisible())
                return;
            const QString text = wait.ProgressLb->text();
            if (text.isEmpty() || (!texts.isEmpty() && texts.back() == text))
                return;
            texts << text;
            clipped << ClippedCaptions(&wait);
        });
        timer_.start();
    }
    // Whether the texts show these ones in this order (others may come between).
    bool InOrder(const QStringList& expected) const {
        auto at = texts.begin();
        for (const QString& text : expected) {
            at = std::find(at, texts.end(), text);
            if (at == texts.end())
                return false;
        }
        return true;
    }
    QStringList texts;
    QStringList clipped;

private:
    QTimer timer_;
};

class WaitProgress : public RealBoard {
protected:
    void SetUp() override {
        RealBoard::SetUp();
        if (HasFatalFailure())
            return;
        // As the program starts: its font and metrics.
        ApplyNeutralSkin();
        SetCatalogueFolders({ShippedLocale()});
        std::filesystem::create_directories(Com8().parent_path());
    }
    void TearDown() override {
        UseLanguage("C");
        RealBoard::TearDown();
    }

    // The dialog and the code's texts in the language.
    void Speak(const char* language) {
        UseLanguage(language);
        TranslateComponent(&wait);
    }

    std::filesystem::path Com8() const { return home_.path() / "Orvex" / "dosdevices" / "com8"; }

    static TConnParams Modem() {
        TConnParams params = LoopbackParams(OCI_LINK_MODEM, 0);
        params.ComPort = 8;
        params.UseModem = 1;
        params.DialOption = 119;
        std::strcpy(params.ModemInit, "AT&D0&K0X3");
        std::strcpy(params.PhoneNumber, "0432123456");
        return params;
    }

    ScopedConfigHome home_;
};

const char* const kLanguages[] = {"it", "en", "de"};

// The number is busy at the first dial and answers the second; the board answers
// late, so that the login and the reading of the board show too.
TEST_F(WaitProgress, TellsTheDialTheBusyNumberTheLoginAndTheReading) {
    const struct {
        const char* language;
        QStringList shown;
    } cases[] = {
        {"it",
         {"Chiamata al numero 0432123456…",
          "Chiamata al numero 0432123456…\nTentativo 1: Numero occupato (BUSY)",
          "Accesso alla scheda…", "Lettura della configurazione…"}},
        {"en",
         {"Dialling 0432123456…", "Dialling 0432123456…\nAttempt 1: Number busy (BUSY)",
          "Logging on to the board…", "Reading the configuration…"}},
        {"de",
         {"Wähle 0432123456…", "Wähle 0432123456…\nVersuch 1: Nummer besetzt (BUSY)",
          "Anmeldung an der Karte…", "Lese die Konfiguration…"}},
    };
    BoardProcess modem({"--modem", "--dial-time", "500", "--pty-link", Com8().string()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        Speak(c.language);
        ASSERT_EQ(modem.Control("modem busy 1"), "ok");
        ASSERT_EQ(modem.Control("delay 400 3"), "ok");
        // The texts a short stage may show, as the dialog looks only every 100 ms.
        const QString busy =
            "\n" + _("Tentativo %1: %2").arg(1).arg(FailureText(TLinkFailure::ModemBusy));
        const QStringList passing = {_("Apertura della porta seriale COM%1…").arg(8),
                                     _("Preparazione del modem…"),
                                     _("Apertura della porta seriale COM%1…").arg(8) + busy,
                                     _("Preparazione del modem…") + busy,
                                     _("Nuovo tentativo tra %1 s…").arg(1) + busy,
                                     _("Collegamento stabilito")};
        ProgressTexts progress(wait);
        MessageBoxes boxes;
        QSize size;
        OnShown exit(&main, [&] {
            size = wait.size();
            main.BitBtn1->click();
        });
        EXPECT_TRUE(main.Connect(Modem()));
        EXPECT_EQ(size, QSize(360, 116));
        EXPECT_TRUE(progress.InOrder(c.shown)) << progress.texts.join(" | ").toStdString();
        for (const QString& text : progress.texts)
            EXPECT_TRUE(c.shown.contains(text) || passing.contains(text)) << text.toStdString();
        EXPECT_EQ(progress.clipped, QStringList()) << progress.clipped.join('\n').toStdString();
        EXPECT_EQ(boxes.texts, QStringList());
        // The hang-up's wait that followed has the design's size and no progress line.
        EXPECT_EQ(wait.size(), QSize(286, 70));
        EXPECT_FALSE(wait.ProgressLb->isVisibleTo(&wait));
    }
}

// A number too long for the line is shortened in its middle, never cut at the edge.
TEST_F(WaitProgress, ALongNumberIsShortenedInItsMiddle) {
    BoardProcess modem({"--modem", "--dial-time", "10000", "--pty-link", Com8().string()});
    TConnParams params = Modem();
    std::string number;
    for (std::size_t i = 0; i + 1 < sizeof(params.PhoneNumber); ++i)
        number += static_cast<char>('0' + i % 10);
    std::strcpy(params.PhoneNumber, number.c_str());
    ProgressTexts progress(wait);
    OnShown seen(&wait, [&] {
        WaitFor([&] {
            return !progress.texts.isEmpty() && progress.texts.back().startsWith("Chiamata");
        });
        wait.AnnullaBtn->click();
    });
    EXPECT_FALSE(main.Connect(params));
    ASSERT_FALSE(progress.texts.isEmpty());
    const QString dialling = progress.texts.back();
    EXPECT_TRUE(dialling.startsWith("Chiamata al numero 0123")) << dialling.toStdString();
    EXPECT_TRUE(dialling.endsWith("67…")) << dialling.toStdString();
    EXPECT_EQ(dialling.count("…"), 2) << dialling.toStdString();
    EXPECT_EQ(progress.clipped, QStringList());
}

// An address that swallows the attempt: the one connect, with the address, until the
// user gives up. A port that refuses: each attempt's refusal told while the next is
// awaited.
TEST_F(WaitProgress, TellsTheAddressAndWhyTheLastAttemptFailed) {
    const auto blackhole = std::make_unique<BoardProcess>(
        std::vector<std::string>{"--tcp", "0", "--tcp-blackhole", "127.0.0.2"});
    TConnParams swallowed = LoopbackParams(OCI_LINK_TCP, blackhole->TcpPort());
    std::strcpy(swallowed.HostAddress, "127.0.0.2");
    const std::string swallowedAt = "127.0.0.2:" + std::to_string(blackhole->TcpPort());
    // A port that refuses: bound, so that nobody else takes it, and not listening.
    const int refusing = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const TConnParams refused = LoopbackParams(OCI_LINK_TCP, ntohs(address.sin_port));
    const std::string refusedAt = "127.0.0.1:" + std::to_string(refused.Port);
    const QStringList connecting = {"Collegamento a %1…", "Connecting to %1…", "Verbinde mit %1…"};
    for (int l = 0; l < 3; ++l) {
        SCOPED_TRACE(kLanguages[l]);
        Speak(kLanguages[l]);
        {
            ProgressTexts progress(wait);
            bool visible = false;
            QSize size;
            OnShown seen(&wait, [&] {
                visible = WaitFor([&] { return !progress.texts.isEmpty(); });
                size = wait.size();
                wait.AnnullaBtn->click();
            });
            EXPECT_FALSE(main.Connect(swallowed));
            EXPECT_TRUE(visible);
            EXPECT_EQ(progress.texts,
                      QStringList{connecting[l].arg(QString::fromStdString(swallowedAt))});
            EXPECT_EQ(progress.clipped, QStringList());
            // Wider than the design, the title above two lines and "Annulla" below.
            EXPECT_EQ(size, QSize(360, 116));
        }
        ProgressTexts progress(wait);
        MessageBoxes boxes;
        EXPECT_FALSE(main.Connect(refused));
        const QString reason = FailureText(TLinkFailure::Refused);
        EXPECT_EQ(boxes.texts,
                  QStringList{ConnectFailedText(TLinkFailure::Refused).replace('\r', '\n')});
        // Refused for 3 s, tried again every 200 ms: every text names the address or
        // the next attempt, and after the first, the refusal before.
        const auto refusedBefore = [&](const QString& line) {
            for (int attempt = 1; attempt < 100; ++attempt)
                if (line == _("Tentativo %1: %2").arg(attempt).arg(reason))
                    return true;
            return false;
        };
        int retries = 0;
        for (const QString& text : progress.texts) {
            const QString stage = text.section('\n', 0, 0);
            EXPECT_TRUE(stage == _("Collegamento a %1…").arg(QString::fromStdString(refusedAt)) ||
                        stage == _("Nuovo tentativo tra %1 s…").arg(1))
                << text.toStdString();
            EXPECT_TRUE(!text.contains('\n') || refusedBefore(text.section('\n', 1)))
                << text.toStdString();
            retries += stage == _("Nuovo tentativo tra %1 s…").arg(1) ? 1 : 0;
        }
        EXPECT_GE(retries, 3) << progress.texts.join(" | ").toStdString();
        EXPECT_EQ(progress.clipped, QStringList()) << progress.clipped.join('\n').toStdString();
    }
    ::close(refusing);
}

// A library without ociProgress: the dialog of the design, "Annulla" below its text.
TEST_F(WaitProgress, WithoutTheEntryPointTheDialogIsAsDesigned) {
    const TociProgress progress = orvex::ociProgress;
    orvex::ociProgress = nullptr;
    ASSERT_EQ(board->Control("delay 300 3"), "ok");
    auto pylox = Started();
    QSize size;
    bool lineShown = true;
    OnShown seen(&wait, [&] {
        size = wait.size();
        lineShown = wait.ProgressLb->isVisible();
    });
    const bool up = wait.Execute(pylox.get());
    orvex::ociProgress = progress;
    EXPECT_TRUE(up);
    EXPECT_EQ(size, QSize(286, 104));
    EXPECT_FALSE(lineShown);
    EXPECT_EQ(wait.Label1->geometry(), QRect(0, 0, 286, 70));
}

} // namespace
