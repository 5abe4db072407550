// The wait dialog on a real connection thread, and the board password prompt.
#include "MonitorFixture.h"

#include "CaptionsFit.h"
#include "platform/Gettext.h"

#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <cstring>
#include <filesystem>

using namespace pylox::test;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

using WaitDialog = RealBoard;

TEST_F(WaitDialog, ClosesWithOkAtTheFirstTickAfterTheLinkCameUp) {
    auto pylox = Started();
    // Up before the dialog opens: it still shows and closes only at its first tick.
    ASSERT_TRUE(WaitFor([&] { return pylox->IsLinkUp(); }));
    bool shown = false;
    OnShown seen(&wait, [&] { shown = true; });
    const auto start = Clock::now();
    EXPECT_TRUE(wait.Execute(pylox.get()));
    EXPECT_GE(Clock::now() - start, 90ms);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(wait.isVisible());
    EXPECT_FALSE(wait.Timer->Enabled());
}

TEST_F(WaitDialog, WaitsForTheLinkWhileTheThreadWorks) {
    // Every answer late: the login and the readings take a while, the dialog waits.
    ASSERT_EQ(board->Control("delay 150 5"), "ok");
    auto pylox = Started();
    bool upWhenShown = true, closed = true;
    OnShown seen(&wait, [&] {
        upWhenShown = pylox->IsLinkUp();
        // It has no close box: Alt+F4 or a window manager's close changes nothing.
        closed = wait.close() || !wait.isVisible();
    });
    EXPECT_TRUE(wait.Execute(pylox.get()));
    EXPECT_FALSE(upWhenShown);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(pylox->IsLinkUp());
}

TEST_F(WaitDialog, ClosesWithCancelOnceTheThreadHasFailed) {
    ASSERT_EQ(board->Control("refuse-login on"), "ok");
    auto pylox = Started();
    EXPECT_FALSE(wait.Execute(pylox.get()));
    EXPECT_TRUE(pylox->HasFailed());
    EXPECT_FALSE(wait.isVisible());
    EXPECT_FALSE(wait.Timer->Enabled());
}

TEST_F(WaitDialog, ClosesWithCancelWithoutAConnection) {
    EXPECT_FALSE(wait.Execute(nullptr));
}

// A board whose address swallows the connection attempt: the wait would last 60 s.
// "Annulla", however pressed, ends it at once; the attempt is recorded as cancelled
// and the monitoring window tells nothing more.
TEST_F(WaitDialog, AnnullaEndsTheAttemptAtOnceFromTheKeyboardOrTheMouse) {
    const auto blackhole = std::make_unique<BoardProcess>(
        std::vector<std::string>{"--tcp", "0", "--tcp-blackhole", "127.0.0.2"});
    TConnParams params = LoopbackParams(3, blackhole->TcpPort());
    std::strcpy(params.HostAddress, "127.0.0.2");
    const struct {
        const char* way;
        std::function<void()> press;
    } ways[] = {
        {"Enter", [] { PressKey(Qt::Key_Return); }},
        {"Space", [] { Stroke(Qt::Key_Space); }},
        {"Esc", [] { PressKey(Qt::Key_Escape); }},
        {"a click", [this] { wait.AnnullaBtn->click(); }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        MessageBoxes boxes;
        bool focused = false, visible = false;
        Clock::time_point pressed{};
        OnShown seen(&wait, [&] {
            // The attempt is under way when the user gives up on it.
            EXPECT_TRUE(WaitFor([&] {
                return main.Connection() && main.Connection()->GetState() == TPylox::sWaitConnect;
            }));
            visible = wait.AnnullaBtn->isVisible();
            focused = wait.AnnullaBtn->hasFocus();
            pressed = Clock::now();
            w.press();
        });
        EXPECT_FALSE(main.Connect(params));
        EXPECT_LT(Clock::now() - pressed, 1s) << "the attempt went on";
        EXPECT_TRUE(visible);
        EXPECT_TRUE(focused);
        EXPECT_EQ(boxes.texts, QStringList());
        EXPECT_EQ(main.Connection(), nullptr);
    }
    // Each attempt is in the sessions, failed as cancelled.
    int cancelled = 0;
    for (const auto& file : std::filesystem::directory_iterator(TEventRecorder::DefaultFolder()))
        if (ReadFile(file.path()).find(",link,failed,cancelled\n") != std::string::npos)
            ++cancelled;
    EXPECT_GE(cancelled, 4);
}

// The hang-up wait after a modem connection offers nothing to press.
TEST_F(WaitDialog, TheHangUpWaitHasNoButton) {
    bool visible = true;
    OnShown seen(&wait, [&] { visible = wait.AnnullaBtn->isVisible(); });
    EXPECT_EQ(wait.ExecuteUntil([] { return mrOk; }), mrOk);
    EXPECT_FALSE(visible);
    EXPECT_EQ(wait.size(), QSize(286, 70));
}

TEST(WaitDialogDesign, IsABorderlessHourglassWindowWithOneCentredBoldItalicLabel) {
    TReqSuInfoFrm form;
    EXPECT_EQ(form.objectName(), "ReqSuInfoFrm");
    EXPECT_EQ(form.windowTitle(), "Attendere prego..");
    EXPECT_FALSE(form.HasCloseBox());
    EXPECT_EQ(form.size(), QSize(286, 70));
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(form.windowFlags() & Qt::WindowSystemMenuHint);
    // Beyond the design, shown only while a connection comes up: "Annulla".
    EXPECT_FALSE(form.AnnullaBtn->isVisibleTo(&form));
    EXPECT_EQ(form.cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(form.Label1->text(), "Attendere prego..");
    EXPECT_EQ(form.Label1->geometry(), QRect(0, 0, 286, 70));
    EXPECT_EQ(form.Label1->alignment(), Qt::AlignCenter);
    const QFont font = form.Label1->font();
    EXPECT_EQ(font.pixelSize(), 21);
    EXPECT_TRUE(font.bold());
    EXPECT_TRUE(font.italic());
    EXPECT_TRUE(QStringList({"Arial", "Liberation Sans"}).contains(QFontInfo(font).family()))
        << QFontInfo(font).family().toStdString();
    EXPECT_FALSE(form.Timer->Enabled());
}

class PasswordPrompt : public testing::Test {
protected:
    // Opens the prompt, lets the user act on it, and returns what Execute gave back.
    std::string Run(const std::function<void()>& user) {
        OnShown typing(&prompt, [&] {
            emptyWhenShown = prompt.Psw->text().isEmpty();
            user();
        });
        std::string password = "not set";
        const bool ok = prompt.Execute(password);
        EXPECT_EQ(ok, password != "not set") << "a password only when confirmed";
        return password;
    }
    TInputPasswordFrm prompt;
    bool emptyWhenShown = false;
};

TEST_F(PasswordPrompt, GivesWhatWasTypedOnOkAndNothingWhenCancelled) {
    struct Case {
        const char* way;
        const char* typed; // Latin-1, the same bytes as Windows-1252 here
        std::function<void(TInputPasswordFrm&)> close;
        std::string expected;
    };
    const Case cases[] = {
        {"Enter at once", "", [](TInputPasswordFrm&) { PressKey(Qt::Key_Return); }, ""},
        {"Enter", "480917", [](TInputPasswordFrm&) { PressKey(Qt::Key_Return); }, "480917"},
        {"OK button", "abc", [](TInputPasswordFrm& f) { f.BitBtn1->click(); }, "abc"},
        {"Space on OK", "ab\xe8",
         [](TInputPasswordFrm&) {
             Stroke(Qt::Key_Tab);
             Stroke(Qt::Key_Space);
         },
         "ab\xe8"},
        // A way back that starts nothing: the password stays as it was.
        {"Esc", "480917", [](TInputPasswordFrm&) { PressKey(Qt::Key_Escape); }, "not set"},
        {"Annulla", "480917", [](TInputPasswordFrm& f) { f.CancelBtn->click(); }, "not set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        EXPECT_EQ(Run([&] {
                      Type(QString::fromLatin1(c.typed));
                      c.close(prompt);
                  }),
                  c.expected);
        // Every showing starts with an empty field.
        EXPECT_TRUE(emptyWhenShown);
    }
}

TEST(PasswordPromptDesign, IsASmallDialogWithoutBorderIcons) {
    TInputPasswordFrm form;
    EXPECT_EQ(form.objectName(), "InputPasswordFrm");
    EXPECT_EQ(form.windowTitle(), "Password");
    EXPECT_EQ(form.size(), QSize(202, 97));
    EXPECT_FALSE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(form.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_EQ(form.Psw->objectName(), "Psw");
    EXPECT_EQ(form.Psw->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.BitBtn1->objectName(), "BitBtn1");
    EXPECT_TRUE(form.BitBtn1->isDefault());
    EXPECT_EQ(form.Psw->nextInFocusChain(), form.BitBtn1);
    EXPECT_EQ(form.BitBtn1->nextInFocusChain(), form.CancelBtn);
    for (QWidget* control : {static_cast<QWidget*>(form.Psw), static_cast<QWidget*>(form.BitBtn1),
                             static_cast<QWidget*>(form.CancelBtn)})
        EXPECT_TRUE(QRect(0, 0, 202, 97).contains(control->geometry()));
    EXPECT_FALSE(form.BitBtn1->geometry().intersects(form.CancelBtn->geometry()));
    EXPECT_FALSE(form.HasCloseBox());
}

TEST(PasswordPromptDesign, SaysItAsksForTheBoardPasswordInEveryLanguage) {
    TInputPasswordFrm form;
    EXPECT_EQ(form.Label1->buddy(), form.Psw);
    EXPECT_LT(form.Label1->geometry().bottom(), form.Psw->geometry().top());
    SetCatalogueFolders({ShippedLocale()});
    const std::pair<const char*, const char*> languages[] = {
        {"it", "Password della scheda:"}, {"en", "Board password:"}, {"de", "Passwort der Karte:"}};
    for (const auto& [code, text] : languages) {
        SCOPED_TRACE(code);
        UseLanguage(code);
        TranslateComponent(&form);
        EXPECT_EQ(form.Label1->text(), text);
        EXPECT_EQ(ClippedCaptions(&form), QStringList{});
    }
    UseLanguage("C");
}

} // namespace
