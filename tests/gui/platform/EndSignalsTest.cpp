// A signal that ends the program, taken by the windows' thread: every modal window
// is closed in turn (also one that opens meanwhile), the main form closes as when
// the user closes it, and the run returns 128 + the signal's number.
#include "platform/EndSignals.h"
#include "GuiDriver.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

using namespace pylox::test;

namespace {

// A form that logs its showings and closings into a shared text.
class TLoggingFrm : public TForm {
public:
    TLoggingFrm(const char* name, std::string& log, TBorderStyle border, bool closeBox)
        : name_(name), log_(log) {
        setObjectName(name);
        SetDesign(name, 200, 80, border, closeBox, TPosition::ScreenCenter);
    }
    std::function<void()> onShow, onClose;

protected:
    void FormShow() override {
        log_ += name_ + " shown, ";
        if (onShow)
            onShow();
    }
    void FormClose() override {
        log_ += name_ + " closed, ";
        if (onClose)
            onClose();
    }

private:
    std::string name_;
    std::string& log_;
};

std::string gLog;

class TMainLikeFrm : public TLoggingFrm {
public:
    TMainLikeFrm() : TLoggingFrm("Main", gLog, TBorderStyle::Single, true) {}
};
// As the wait dialog: no close box, so only the program can close it.
class TWaitLikeFrm : public TLoggingFrm {
public:
    TWaitLikeFrm() : TLoggingFrm("Wait", gLog, TBorderStyle::None, false) {}
};

class EndSignals : public testing::Test {
protected:
    void SetUp() override { gLog.clear(); }
    TApplication app;
    TEndSignals endSignals{[this](int signal) { app.EndBySignal(signal); }};
};

TEST_F(EndSignals, EveryModalWindowClosesInTurnThenTheMainFormAndTheRunReturnsTheStatus) {
    auto* main = app.CreateForm<TMainLikeFrm>();
    auto* wait = app.CreateForm<TWaitLikeFrm>();
    int ends = 0;
    app.OnEnd = [&] {
        ++ends;
        gLog += "end begun, ";
    };
    int waitResult = mrNone;
    main->onShow = [&] {
        // As a connection: a modal window whose caller opens a message when it
        // comes back, and the monitoring window after it.
        QTimer::singleShot(0, main, [&] {
            waitResult = wait->ShowModal();
            MessageDlg("Impossibile effettuare il collegamento", TMsgDlgType::Error);
            gLog += "message back, ";
        });
    };
    wait->onShow = [&] {
        std::raise(SIGTERM);
        std::raise(SIGHUP); // taken while the program ends
    };
    // As a save of the settings that fails: a message while the main form closes.
    main->onClose = [] { MessageDlg("Impossibile salvare le impostazioni", TMsgDlgType::Error); };
    testing::internal::CaptureStderr();
    const int status = app.Run();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(waitResult, mrCancel);
    EXPECT_EQ(gLog, "Main shown, Wait shown, end begun, Wait closed, message back, Main closed, ");
    EXPECT_FALSE(main->isVisible());
    EXPECT_NE(errors.find("pylox-service: SIGTERM, ending\n"), std::string::npos) << errors;
    // The message nobody could read is on standard error.
    EXPECT_NE(errors.find("pylox-service: Impossibile effettuare il collegamento\n"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("pylox-service: SIGHUP while ending, the end goes on\n"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("pylox-service: Impossibile salvare le impostazioni\n"),
              std::string::npos)
        << errors;
}

TEST_F(EndSignals, ASignalBeforeTheMainLoopClosesTheMainFormUnshown) {
    // As at the logon: a modal window before the main form is shown.
    auto* main = app.CreateForm<TMainLikeFrm>();
    auto* logon = app.CreateForm<TWaitLikeFrm>();
    logon->onShow = [] { std::raise(SIGINT); };
    testing::internal::CaptureStderr();
    EXPECT_EQ(logon->ShowModal(), mrCancel);
    EXPECT_EQ(app.Run(), 128 + SIGINT);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(gLog, "Wait shown, Wait closed, Main closed, ");
    EXPECT_FALSE(main->isVisible());
}

TEST(EndSignalsIgnored, ASignalIgnoredFromTheStartStaysIgnored) {
    struct sigaction before {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &before);
    int taken = 0;
    {
        TEndSignals endSignals([&](int) { ++taken; });
        std::raise(SIGHUP); // as nohup lets it pass by
        std::raise(SIGTERM);
        EXPECT_TRUE(WaitFor([&] { return taken == 1; }));
        QApplication::processEvents();
    }
    EXPECT_EQ(taken, 1);
    struct sigaction after {};
    sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    sigaction(SIGHUP, &before, nullptr);
}

} // namespace
