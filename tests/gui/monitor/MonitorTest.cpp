// The monitoring window running whole connections with the real connection thread,
// the real link library and the board emulator, driven as a user would.
#include "MonitorFixture.h"

#include <QAccessible>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <sys/resource.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <system_error>
#include <vector>

using namespace pylox::test;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

const QColor kLime(0, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kSilver(192, 192, 192);

// What a refused login tells: the failure and, on a line of its own, why.
const char* const kPasswordRefused = "Impossibile effettuare il collegamento\n"
                                     "Password della scheda errata";
const char* const kWriteFailed = "Errore nella memorizzazione della configurazione";

// Counts the showings of a window and runs a check at each, before its show hook.
class ShowWatch : public QObject {
public:
    explicit ShowWatch(QWidget* window) { window->installEventFilter(this); }
    int shows = 0;
    std::function<void()> atShow;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            ++shows;
            if (atShow)
                atShow();
        }
        return false;
    }
};

// Names the widgets of a window as they are painted.
class WindowPaints : public QObject {
public:
    explicit WindowPaints(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    QStringList painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == window_)
            painted << watched->objectName();
        return false;
    }

private:
    QWidget* window_;
};

QColor Painted(TLed* led) {
    return led->grab().toImage().pixelColor(led->width() / 2, led->height() / 2);
}

// Moves the focus with Tab, as a user does, until it is on the target; false when a
// whole round of the window does not reach it.
bool TabTo(QWidget* target) {
    // Back from a dialog the window manager gives the window the keyboard again.
    if (!target->isActiveWindow())
        target->window()->activateWindow();
    if (!WaitFor([&] { return target->isActiveWindow() && QApplication::focusWidget(); }))
        return false;
    for (int tabs = 0; tabs < 40; ++tabs) {
        if (QApplication::focusWidget() == target)
            return true;
        PressKey(Qt::Key_Tab);
    }
    return false;
}

// Runs act once the window is shown and has the keyboard.
void WhenActive(QWidget* window, std::function<void()> act) {
    When([window] { return window->isVisible() && window->isActiveWindow(); }, std::move(act));
}

class Monitor : public RealBoard {
protected:
    std::vector<TLed*> Lamps() const {
        return {main.Input1Led,   main.Input2Led,   main.Input3Led,   main.Input4Led,
                main.LowBatLed,   main.Allarme1Led, main.Tamper1Led,  main.Cavo1Led,
                main.Allarme2Led, main.Tamper2Led,  main.Cavo2Led,    main.Allarme3Led,
                main.Tamper3Led,  main.Cavo3Led,    main.Allarme4Led, main.Tamper4Led,
                main.Cavo4Led,    main.Output1Led,  main.Output2Led};
    }
    // The names of the lit lamps, but the link lamp.
    QStringList Lit() const {
        QStringList lit;
        for (TLed* led : Lamps())
            if (led->Value())
                lit << led->objectName();
        return lit;
    }
    // Runs one connection; while the window is shown, runs user and then presses "&Exit".
    void Connect(const std::function<void()>& user) {
        OnShown exit(&main, [&] {
            user();
            main.BitBtn1->click();
        });
        main.Connect(Params());
    }
    bool WaitForLink(bool ok, std::chrono::milliseconds limit = 15000ms) {
        return WaitFor([&] { return main.LinkLed->Value() == ok; }, limit);
    }
};

TEST_F(Monitor, ABoardThatRefusesTheLoginGivesOneMessageAndNoWindow) {
    ASSERT_EQ(board->Control("refuse-login on"), "ok");
    ShowWatch watch(&main);
    MessageBoxes boxes;
    main.Connect(Params());
    EXPECT_EQ(boxes.texts, QStringList{kPasswordRefused});
    EXPECT_EQ(watch.shows, 0);
    EXPECT_EQ(main.Connection(), nullptr);
    EXPECT_EQ(Answered('@'), 0);
}

TEST_F(Monitor, TheBoardPasswordComesFromTheCommandLineOrThePrompt) {
    struct Case {
        const char* commandLine;
        bool prompted;
        const char* typed;
        bool monitored;
    };
    const Case cases[] = {
        {"480917", false, "", true},
        {"", true, "480917", true},
        {"", true, "000000", false},
        {"", true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("-brdpsw'") + c.commandLine + "', typed '" + c.typed + "'");
        Globals.BoardPassword = c.commandLine;
        ShowWatch promptWatch(&prompt), mainWatch(&main);
        MessageBoxes boxes;
        OnShown typing(&prompt, [&] {
            Type(c.typed);
            PressKey(Qt::Key_Return);
        });
        Connect([] {});
        EXPECT_EQ(promptWatch.shows, c.prompted ? 1 : 0);
        EXPECT_EQ(mainWatch.shows, c.monitored ? 1 : 0);
        EXPECT_EQ(boxes.texts, c.monitored ? QStringList{} : QStringList{kPasswordRefused});
        EXPECT_EQ(main.Connection(), nullptr);
    }
}

TEST_F(Monitor, ACancelledPasswordPromptStartsNothing) {
    Globals.BoardPassword.clear();
    ShowWatch mainWatch(&main);
    MessageBoxes boxes;
    OnShown cancel(&prompt, [] { PressKey(Qt::Key_Escape); });
    EXPECT_FALSE(main.Connect(Params()));
    EXPECT_EQ(mainWatch.shows, 0);
    EXPECT_TRUE(boxes.texts.isEmpty()) << "the user asked for nothing to happen";
    EXPECT_EQ(Answered('#'), 0) << "no logon was sent";
    EXPECT_EQ(main.Connection(), nullptr);
}

TEST_F(Monitor, TheLampsFollowTheStatusBytes) {
    // Set before the connection: shown by the refresh before the window opens,
    // while the link lamp waits for the timer (red at the first connection).
    ASSERT_EQ(board->Control("status 2 0x01"), "ok");
    ShowWatch watch(&main);
    bool out1AtShow = false, linkAtShow = true;
    watch.atShow = [&] {
        out1AtShow = main.Output1Led->Value();
        linkAtShow = main.LinkLed->Value();
    };
    QString infoLine;
    std::map<std::string, int> repaints;
    Connect([&] {
        infoLine = main.InfoPan->text();
        ASSERT_TRUE(WaitForLink(true));
        EXPECT_EQ(Painted(main.LinkLed), kLime);

        for (const char* command :
             {"status 2 0", "status 12 0x07", "status 0 0x0F", "status 1 0x01", "status 13 0x02",
              "status 14 0x01", "status 15 0x04", "status 2 0x02", "status 70 0x99"})
            ASSERT_EQ(board->Control(command), "ok") << command;
        const QStringList expected{"Input1Led",   "Input2Led",   "Input3Led",  "Input4Led",
                                   "LowBatLed",   "Allarme1Led", "Tamper1Led", "Cavo1Led",
                                   "Allarme2Led", "Tamper3Led",  "Cavo4Led",   "Output2Led"};
        ASSERT_TRUE(WaitFor([&] { return Lit() == expected; })) << Lit().join(' ').toStdString();
        EXPECT_EQ(Painted(main.Input1Led), kLime);
        EXPECT_EQ(Painted(main.LowBatLed), kRed);
        EXPECT_EQ(Painted(main.Allarme1Led), kRed);
        EXPECT_EQ(Painted(main.Output1Led), kSilver);

        // Nothing changes: no lamp asks to be repainted, nothing in the window is
        // painted (so nothing goes to the display), and the information line stays.
        for (TLed* led : Lamps())
            repaints[led->objectName().toStdString()] = led->RepaintRequests();
        const WindowPaints paints(&main);
        WaitFor([] { return false; }, 1000ms);
        EXPECT_EQ(paints.painted, QStringList()) << paints.painted.join(' ').toStdString();
        for (TLed* led : Lamps())
            EXPECT_EQ(led->RepaintRequests(), repaints[led->objectName().toStdString()])
                << led->objectName().toStdString();
        EXPECT_EQ(main.InfoPan->text(), infoLine);
        // Nor is a refresh even due: the next comes with the next change.
        EXPECT_FALSE(main.Timer1->Enabled());
    });
    EXPECT_EQ(watch.shows, 1);
    EXPECT_TRUE(out1AtShow);
    EXPECT_FALSE(linkAtShow);
    EXPECT_EQ(infoLine, "   Pylox: 12.345.678.9AB.CDE        Firmware: 1.0.1.8");
    // Every lamp was repainted once per change of its value, and only then.
    EXPECT_EQ(repaints["Output1Led"], 2);
    EXPECT_EQ(repaints["Allarme1Led"], 1);
    EXPECT_EQ(repaints["Allarme3Led"], 0);
    EXPECT_EQ(main.Connection(), nullptr);

    // The next showing builds the line anew; the link lamp starts from where it was.
    QString secondLine;
    watch.atShow = [&] { linkAtShow = main.LinkLed->Value(); };
    Connect([&] { secondLine = main.InfoPan->text(); });
    EXPECT_EQ(secondLine, "   Pylox: 99.345.678.9AB.CDE        Firmware: 1.0.1.8");
    EXPECT_TRUE(linkAtShow);
}

TEST_F(Monitor, TheLinkLampTurnsRedDuringARecoveryAndTheOtherLampsFreeze) {
    Connect([&] {
        ASSERT_TRUE(WaitForLink(true));
        ASSERT_TRUE(Lit().isEmpty());
        ASSERT_EQ(board->Control("silent 4"), "ok");
        ASSERT_EQ(board->Control("status 0 0x0F"), "ok");
        TPylox* pylox = main.Connection();
        ASSERT_TRUE(WaitFor([&] { return !pylox->IsLinkOk(); }));
        const auto failed = Clock::now();
        // One tick of the 300 ms timer, with room for a loaded machine.
        ASSERT_TRUE(WaitForLink(false, 2000ms));
        EXPECT_LT(Clock::now() - failed, 1000ms);
        EXPECT_EQ(Painted(main.LinkLed), kRed);
        // Meanwhile the lamps keep the last status received, shown stale.
        while (!pylox->IsLinkOk() && main.LinkLed->Value() == false) {
            EXPECT_TRUE(Lit().isEmpty());
            for (TLed* led : Lamps())
                EXPECT_TRUE(led->Stale()) << led->objectName().toStdString();
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_FALSE(main.LinkLed->Stale());
        ASSERT_TRUE(WaitForLink(true));
        // Fresh again from the first good status.
        for (TLed* led : Lamps())
            EXPECT_FALSE(led->Stale()) << led->objectName().toStdString();
        ASSERT_TRUE(WaitFor([&] {
            return Lit() == QStringList{"Input1Led", "Input2Led", "Input3Led", "Input4Led"};
        }));
    });
    EXPECT_EQ(main.Connection(), nullptr);
}

TEST_F(Monitor, ClosingDuringARecoveryEndsTheConnection) {
    ShowWatch watch(&main);
    Clock::time_point closed;
    bool closedRed = false;
    Connect([&] {
        ASSERT_TRUE(WaitForLink(true));
        ASSERT_EQ(board->Control("silent 60"), "ok");
        ASSERT_TRUE(WaitForLink(false));
        closedRed = true;
        closed = Clock::now();
        main.close(); // the close box
    });
    EXPECT_TRUE(closedRed);
    EXPECT_EQ(watch.shows, 1);
    EXPECT_LT(Clock::now() - closed, 10s);
    EXPECT_EQ(main.Connection(), nullptr);
    EXPECT_FALSE(main.Timer1->Enabled());
}

class MonitorWrites : public Monitor {
protected:
    // The board's committed configuration, 74 bytes in hexadecimal.
    std::string BoardConfig() { return board->Control("get config"); }
    static std::string Hex(const TPyloxConfig& config) {
        TPyloxConfig wire = config;
        wire.Tail = 0;
        std::string text = "config ";
        char hex[3];
        for (std::size_t i = 0; i < kConfigSize; ++i) {
            std::snprintf(hex, sizeof(hex), "%02x", wire.Bytes()[i]);
            text += hex;
        }
        return text;
    }
    TPyloxConfig Copy() {
        TZelkLock lock(main.Connection()->StateLock);
        return main.Connection()->ConfigCopy;
    }
};

TEST_F(MonitorWrites, CancellingTheConfigurationSendsNothing) {
    const std::string before = BoardConfig();
    Connect([&] {
        OnShown edit(&config, [&] {
            Click(config.TipoRg[3], stAllarme);
            config.CancelBtn->click();
        });
        main.BitBtn2->click();
        EXPECT_EQ(Copy().Inputs[3].Type, stIO);
    });
    EXPECT_EQ(Answered('R'), 0);
    EXPECT_EQ(Answered('U'), 0);
    EXPECT_EQ(BoardConfig(), before);
}

TEST_F(MonitorWrites, ConfirmingTheConfigurationWritesAndCommitsIt) {
    MessageBoxes boxes;
    TPyloxConfig edited{};
    Connect([&] {
        OnShown edit(&config, [&] {
            Click(config.TipoRg[3], stAllarme);
            config.CloseBtn->click();
        });
        main.BitBtn2->click();
        edited = Copy();
    });
    EXPECT_EQ(edited.Inputs[3].Type, stAllarme);
    EXPECT_EQ(Answered('R'), 1);
    EXPECT_EQ(Answered('U'), 1);
    EXPECT_EQ(BoardConfig(), Hex(edited));
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST_F(MonitorWrites, AFailedWriteIsReportedAndTheEditIsKept) {
    const std::string before = BoardConfig();
    MessageBoxes boxes;
    Connect([&] {
        ASSERT_TRUE(WaitForLink(true));
        ASSERT_EQ(board->Control("silent 6"), "ok");
        OnShown edit(&config, [&] {
            Click(config.TipoRg[0], stTamper);
            config.CloseBtn->click();
        });
        main.BitBtn2->click();
        // The reason on a line of its own.
        EXPECT_EQ(boxes.texts,
                  QStringList{QString(kWriteFailed) + "\n" + "Nessuna risposta dalla scheda"});
        EXPECT_EQ(Copy().Inputs[0].Type, stTamper);
        // After the board is back, nothing of the failed write reaches it.
        ASSERT_TRUE(WaitForLink(true));
    });
    EXPECT_EQ(Answered('U'), 0);
    EXPECT_EQ(BoardConfig(), before);
}

TEST_F(MonitorWrites, ThePasswordButtonWritesTheNewBoardPassword) {
    MessageBoxes boxes;
    TPyloxConfig edited{};
    QString title;
    Connect([&] {
        // Typed once the dialog has the keyboard, as a user does.
        WhileShown typing(&passwordChange, [&] {
            title = passwordChange.windowTitle();
            TypeFields({"480917", "k3y", "k3y"});
            passwordChange.OKbtn->click();
        });
        main.PasswordBtn->click();
        edited = Copy();
    });
    EXPECT_EQ(title, "Cambio password della scheda") << "not the PC user's dialog";
    EXPECT_EQ(edited.GetPassword(), "k3y");
    EXPECT_EQ(Answered('R'), 1);
    EXPECT_EQ(Answered('U'), 1);
    EXPECT_EQ(BoardConfig(), Hex(edited));
    EXPECT_TRUE(boxes.texts.isEmpty());

    // The board now takes the new password only.
    Globals.BoardPassword = "480917";
    Connect([] {});
    EXPECT_EQ(boxes.texts, QStringList{kPasswordRefused});
    boxes.texts.clear();
    Globals.BoardPassword = "k3y";
    ShowWatch watch(&main);
    Connect([] {});
    EXPECT_EQ(watch.shows, 1);
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST_F(MonitorWrites, EnterOnAButtonPressesThatButtonAndWritesNothingElse) {
    ShowWatch changes(&passwordChange), edits(&config), causesShown(&causes);
    bool openAfterPassword = false, openAfterConfig = false, configOpenAfterOwnButtons = false;
    int saveDialogs = 0, loadDialogs = 0;
    Connect([&] {
        ASSERT_TRUE(WaitFor([&] { return main.isActiveWindow(); }));
        WhenActive(&passwordChange, [&] { PressKey(Qt::Key_Escape); });
        ASSERT_TRUE(TabTo(main.PasswordBtn));
        PressKey(Qt::Key_Return);
        openAfterPassword = main.isVisible();

        WhenActive(&config, [&] {
            // A cause button opens its dialog; Esc there cancels it.
            WhenActive(&causes, [&] { PressKey(Qt::Key_Escape); });
            ASSERT_TRUE(TabTo(config.HintBtn[1]));
            PressKey(Qt::Key_Return);
            // "&Save" and "&Load" open their file dialogs, cancelled here.
            When([&] { return config.SaveDialog()->isVisible(); },
                 [&] {
                     ++saveDialogs;
                     config.SaveDialog()->reject();
                 });
            ASSERT_TRUE(TabTo(config.SaveBtn));
            PressKey(Qt::Key_Return);
            When([&] { return config.OpenDialog()->isVisible(); },
                 [&] {
                     ++loadDialogs;
                     config.OpenDialog()->reject();
                 });
            ASSERT_TRUE(TabTo(config.LoadBtn));
            Stroke(Qt::Key_Space);
            configOpenAfterOwnButtons = config.isVisible();
            ASSERT_TRUE(TabTo(config.CancelBtn));
            PressKey(Qt::Key_Return);
        });
        ASSERT_TRUE(TabTo(main.BitBtn2));
        PressKey(Qt::Key_Return);
        openAfterConfig = main.isVisible();
    });
    EXPECT_EQ(changes.shows, 1);
    EXPECT_TRUE(openAfterPassword);
    EXPECT_EQ(edits.shows, 1);
    EXPECT_EQ(causesShown.shows, 1);
    EXPECT_EQ(saveDialogs, 1);
    EXPECT_EQ(loadDialogs, 1);
    EXPECT_TRUE(configOpenAfterOwnButtons);
    EXPECT_TRUE(openAfterConfig);
    EXPECT_EQ(Answered('R'), 0);
    EXPECT_EQ(Answered('U'), 0);
}

TEST_F(Monitor, TheEventLogOpensFromTheMenuByItsLetter) {
    TRegistroEventiFrm viewer;
    RegistroEventiFrm = &viewer;
    ShowWatch shown(&viewer);
    Connect([&] {
        ASSERT_TRUE(WaitFor([&] { return main.isActiveWindow(); }));
        auto* view = main.findChild<QMenu*>("Visualizza1");
        ASSERT_NE(view, nullptr);
        WhenActive(&viewer, [] { PressKey(Qt::Key_Escape); });
        view->popup(main.mapToGlobal(QPoint(0, 0)));
        ASSERT_TRUE(WaitFor([&] { return view->isVisible(); }));
        // The letter of "&Registro eventi" in the open menu.
        QKeyEvent letter(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, QStringLiteral("r"));
        QApplication::sendEvent(view, &letter);
    });
    EXPECT_EQ(shown.shows, 1);
}

TEST_F(Monitor, EveryLampTellsAScreenReaderItsCaptionAndState) {
    ASSERT_EQ(board->Control("status 1 0x01"), "ok");
    QString lowBat, input, link, lowBatGerman;
    Connect([&] {
        ASSERT_TRUE(WaitForLink(true));
        const auto name = [](TLed* led) {
            return QAccessible::queryAccessibleInterface(led)->text(QAccessible::Name);
        };
        lowBat = name(main.LowBatLed);
        input = name(main.Input1Led);
        link = name(main.LinkLed);
        SetCatalogueFolders({ShippedLocale()});
        UseLanguage("de");
        TranslateComponent(&main);
        lowBatGerman = name(main.LowBatLed);
        UseLanguage("C");
        RetranslateComponent(&main);
    });
    EXPECT_EQ(lowBat, "Low bat: acceso");
    EXPECT_EQ(input, "Input 1: spento");
    EXPECT_EQ(link, "Link: acceso");
    EXPECT_TRUE(lowBatGerman.endsWith(": an")) << lowBatGerman.toStdString();
    EXPECT_FALSE(lowBatGerman.startsWith("Low bat")) << lowBatGerman.toStdString();
}

} // namespace

// Without a descriptor for the connection's change note the window could not follow
// the board: it is refused with an error, never made with lamps that stay still.
TEST(MonitorStart, NoDescriptorLeftForTheChangeNoteIsAnError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own checks need descriptors the test takes away";
#endif
    { TMainFrm loaded; } // fonts and styles are loaded before the descriptors run out
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    EXPECT_THROW({ TMainFrm window; }, std::system_error);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}
