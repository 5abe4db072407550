// The form base and the application object, driven as a user would.
#include "platform/Form.h"
#include "GuiDriver.h"
#include "platform/Application.h"
#include "platform/Controls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

using namespace pylox::test;

namespace {

// A form that records its hooks and has one button of each kind.
class THookFrm : public TForm {
public:
    // The object name "HookFrm" is what WhenVisible looks for. Each button's kind decides the
    // result it gives.
    THookFrm() {
        setObjectName("HookFrm");
        SetDesign("Hooks", 200, 80, TBorderStyle::Dialog, true, TPosition::ScreenCenter);
        OkBtn = Place(MakeButton(this, this, TButtonKind::Ok), "OkBtn", 8, 40, 60, 25);
        CancelBtn = Place(MakeButton(this, this, TButtonKind::Cancel), "CancelBtn", 72, 40, 60, 25);
        CloseBtn = Place(MakeButton(this, this, TButtonKind::Close), "CloseBtn", 136, 40, 60, 25);
    }
    // Public and logged at once, so the test can see that it runs when CreateForm makes the form,
    // before any showing.
    void FormCreate() override { log += "create "; }
    std::function<void()> onShow;
    std::string log;
    QPushButton *OkBtn, *CancelBtn, *CloseBtn;
    using TForm::SetCancelButton;

protected:
    // Logs, then runs the test's onShow, so a test can act while the form is being shown.
    void FormShow() override {
        log += "show ";
        if (onShow)
            onShow();
    }
    void FormActivate() override { log += "activate "; }
    void FormClose() override { log += "close "; }
};

// Sends the key straight to the given widget, without going through the focused widget.
void PressEscape(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// Traced per way: OK and Enter on the form, which goes to the default OK button, give mrOk.
// Cancel, Close, the close box and Esc with a cancel button give mrCancel. A result set by a
// handler, mrClose, comes back unchanged. ModalResult must agree, and the form must be hidden.
TEST(Form, EachWayOfClosingGivesItsModalResult) {
    struct Case {
        const char* way;
        std::function<void(THookFrm&)> close;
        int result;
    };
    const Case cases[] = {
        {"OK button", [](THookFrm& f) { f.OkBtn->click(); }, mrOk},
        {"Cancel button", [](THookFrm& f) { f.CancelBtn->click(); }, mrCancel},
        {"Close button", [](THookFrm& f) { f.CloseBtn->click(); }, mrCancel},
        {"close box", [](THookFrm& f) { f.close(); }, mrCancel},
        {"Enter on the default button",
         [](THookFrm& f) {
             QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
             QApplication::sendEvent(&f, &enter);
         },
         mrOk},
        {"Esc with a cancel button",
         [](THookFrm& f) {
             f.SetCancelButton(f.CancelBtn);
             PressEscape(&f);
         },
         mrCancel},
        {"a handler's result", [](THookFrm& f) { f.SetModalResult(mrClose); }, mrClose},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        THookFrm form;
        // Armed before ShowModal, because ShowModal does not return until the form closes. A fresh
        // form for each case keeps SetCancelButton from carrying over.
        WhenVisible("HookFrm", [&](QWidget*) { c.close(form); });
        EXPECT_EQ(form.ShowModal(), c.result);
        EXPECT_EQ(form.ModalResult(), c.result);
        EXPECT_FALSE(form.isVisible());
    }
}

// Without a cancel button, Esc does nothing. After 100 ms the form must still be visible, and OK
// then ends the showing.
TEST(Form, EscWithoutACancelButtonLeavesTheFormOpen) {
    THookFrm form;
    bool stillOpen = false;
    WhenVisible("HookFrm", [&](QWidget*) {
        PressEscape(&form);
        QTimer::singleShot(100, &form, [&] {
            stillOpen = form.isVisible();
            form.OkBtn->click();
        });
    });
    EXPECT_EQ(form.ShowModal(), mrOk);
    EXPECT_TRUE(stillOpen);
}

// SetModalResult does not hide the form at once. The form is still visible inside the handler and
// closes only after the handler returns.
TEST(Form, AResultEndsTheShowingOnlyAfterTheHandlerReturns) {
    THookFrm form;
    bool visibleAfterSetting = false;
    WhenVisible("HookFrm", [&](QWidget*) {
        form.SetModalResult(mrOk);
        visibleAfterSetting = form.isVisible();
    });
    EXPECT_EQ(form.ShowModal(), mrOk);
    EXPECT_TRUE(visibleAfterSetting);

    // Taken back before the handler returns: the showing goes on.
    THookFrm second;
    bool stillOpen = false;
    WhenVisible("HookFrm", [&](QWidget*) {
        second.SetModalResult(mrOk);
        // Setting mrNone before the handler returns cancels the pending end, so the form stays
        // until Cancel is clicked.
        second.SetModalResult(mrNone);
        QTimer::singleShot(100, &second, [&] {
            stillOpen = second.isVisible();
            second.CancelBtn->click();
        });
    });
    EXPECT_EQ(second.ShowModal(), mrCancel);
    EXPECT_TRUE(stillOpen);
}

// A result set from FormShow, during the showing itself, ends the showing too.
TEST(Form, AResultSetWhileShowingEndsTheShowing) {
    THookFrm form;
    form.onShow = [&] { form.SetModalResult(mrOk); };
    EXPECT_EQ(form.ShowModal(), mrOk);
}

// Each of two showings must log show, activate and close in that order. FormCreate ran once, at
// CreateForm, and not again.
TEST(Form, HooksRunAtEveryShowingInOrder) {
    TApplication app;
    auto* form = app.CreateForm<THookFrm>();
    EXPECT_EQ(form->log, "create ");
    for (int run = 0; run < 2; ++run) {
        form->log.clear();
        // OK is clicked only once "activate" is in the log, so the log always includes it.
        WhenVisible("HookFrm", [&](QWidget*) {
            When([&] { return form->log.find("activate") != std::string::npos; },
                 [&] { form->OkBtn->click(); });
        });
        EXPECT_EQ(form->ShowModal(), mrOk);
        EXPECT_EQ(form->log, "show activate close ");
    }
}

// The owned form must have its designed 120 by 50 client size and be centred on its owner within 2
// pixels. Its None border must make it frameless, while the Dialog-bordered owner keeps its frame
// and its 200 by 80 size.
TEST(Form, HasTheDesignedClientSizeAndCentresOnItsOwner) {
    class TOwnedFrm : public TForm {
    public:
        explicit TOwnedFrm(QWidget* owner) : TForm(owner) {
            setObjectName("OwnedFrm");
            SetDesign("Owned", 120, 50, TBorderStyle::None, false, TPosition::OwnerFormCenter);
        }
    };
    THookFrm owner;
    owner.move(40, 30);
    owner.show();
    TOwnedFrm form(&owner);
    QPoint centre, ownerCentre;
    WhenVisible("OwnedFrm", [&](QWidget*) {
        centre = form.frameGeometry().center();
        ownerCentre = owner.frameGeometry().center();
        form.SetModalResult(mrOk);
    });
    form.ShowModal();
    EXPECT_EQ(form.size(), QSize(120, 50));
    EXPECT_LE((centre - ownerCentre).manhattanLength(), 2);
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(owner.size(), QSize(200, 80));
    EXPECT_FALSE(owner.windowFlags() & Qt::FramelessWindowHint);
}

// A form as a user meets it: an edit, the OK (default) button, a button of its
// own, Cancel; the design may leave out the default button or the close box.
class TKeysFrm : public TForm {
public:
    // With withDefault false, the first button is a Close kind rather than OK, so the form has no
    // default button. The tab order from the edit follows creation: first button, own, Cancel,
    // tool.
    TKeysFrm(bool withDefault, bool closeBox) {
        setObjectName("KeysFrm");
        SetDesign("Keys", 300, 80, TBorderStyle::Dialog, closeBox, TPosition::ScreenCenter);
        Edit = Place(new QLineEdit(this), "Edit", 8, 8, 100, 22);
        OkBtn = Place(MakeButton(this, this, withDefault ? TButtonKind::Ok : TButtonKind::Close),
                      "OkBtn", 8, 40, 60, 25);
        OwnBtn =
            Place(MakeButton(this, this, TButtonKind::Custom, "&Save"), "OwnBtn", 72, 40, 60, 25);
        CancelBtn =
            Place(MakeButton(this, this, TButtonKind::Cancel), "CancelBtn", 136, 40, 60, 25);
        Tool = Place(new QToolButton(this), "Tool", 200, 40, 60, 25);
        // Both the own button and the tool button count presses, so the test can see which key
        // pressed a button that does not close the form.
        OnClicked(OwnBtn, [this] { ++ownClicks; });
        OnClicked(Tool, [this] { ++ownClicks; });
    }
    QLineEdit* Edit;
    QPushButton *OkBtn, *OwnBtn, *CancelBtn;
    QToolButton* Tool;
    int ownClicks = 0;
    using TForm::CloseOnEscape;
};

// Enter or Space on a focused button presses that button. Enter in the edit presses the default
// button, or does nothing when there is none. Space on OK and Enter on Cancel or Close close the
// form with their results.
TEST(FormKeys, EnterAndSpacePressTheFocusedButtonAndEnterElsewhereTheDefault) {
    struct Case {
        const char* what;
        bool withDefault;
        int tabs; // from the edit: 1 = OK (or Close), 2 = own, 3 = Cancel, 4 = tool
        Qt::Key key;
        int result;    // mrNone: the form is still open
        int ownClicks; // presses of the form's own button
    };
    const Case cases[] = {
        {"Enter in the edit", true, 0, Qt::Key_Return, mrOk, 0},
        {"keypad Enter in the edit", true, 0, Qt::Key_Enter, mrOk, 0},
        {"Enter on the own button", true, 2, Qt::Key_Return, mrNone, 1},
        {"Space on the own button", true, 2, Qt::Key_Space, mrNone, 1},
        {"Enter on Cancel", true, 3, Qt::Key_Return, mrCancel, 0},
        {"Enter on a tool button", true, 4, Qt::Key_Return, mrNone, 1},
        {"Space on OK", true, 1, Qt::Key_Space, mrOk, 0},
        {"Enter in the edit, no default button", false, 0, Qt::Key_Return, mrNone, 0},
        {"Enter on the own button, no default button", false, 2, Qt::Key_Return, mrNone, 1},
        {"Enter on Close, no default button", false, 1, Qt::Key_Return, mrCancel, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TKeysFrm form(c.withDefault, true);
        bool open = false;
        // Starts at -1 so a timer that never ran fails the comparison.
        int clicks = -1;
        WhenVisible("KeysFrm", [&](QWidget*) {
            form.Edit->setFocus();
            for (int i = 0; i < c.tabs; ++i)
                PressKey(Qt::Key_Tab);
            Stroke(c.key);
            // After 100 ms the state is recorded, and Cancel ends the showing. If the key already
            // closed the form, this may never run, which is why the count is then read from the
            // form itself.
            QTimer::singleShot(100, &form, [&] {
                open = form.isVisible();
                clicks = form.ownClicks;
                form.CancelBtn->click();
            });
        });
        const int result = form.ShowModal();
        // The form is expected to be still open exactly in the cases that expect no result.
        EXPECT_EQ(open, c.result == mrNone);
        if (c.result != mrNone) {
            EXPECT_EQ(result, c.result);
        }
        // The count comes from the timer snapshot while the form is still open, and from the form
        // directly once the key has closed it.
        EXPECT_EQ(c.result == mrNone ? clicks : form.ownClicks, c.ownClicks);
    }
}

// With a close box, close() succeeds and gives mrCancel. Without one, close() returns false, the
// form stays visible, and OK ends it with mrOk. The window's close-button flag must follow the
// design.
TEST(FormKeys, WithoutACloseBoxAClosingRequestIsRefused) {
    for (bool closeBox : {true, false}) {
        SCOPED_TRACE(closeBox ? "close box" : "no close box");
        TKeysFrm form(true, closeBox);
        bool closed = false, open = false;
        WhenVisible("KeysFrm", [&](QWidget*) {
            closed = form.close();
            open = form.isVisible();
            if (open)
                form.OkBtn->click();
        });
        const int result = form.ShowModal();
        EXPECT_EQ(form.HasCloseBox(), closeBox);
        EXPECT_EQ(closed, closeBox);
        EXPECT_EQ(open, !closeBox);
        EXPECT_EQ(result, closeBox ? mrCancel : mrOk);
        EXPECT_EQ(bool(form.windowFlags() & Qt::WindowCloseButtonHint), closeBox);
    }
}

// After CloseOnEscape, Esc closes the form like its close box, with mrCancel, even with the focus
// in the edit.
TEST(FormKeys, EscClosesAFormThatAsksForItLikeItsCloseBox) {
    TKeysFrm form(true, true);
    form.CloseOnEscape();
    WhenVisible("KeysFrm", [&](QWidget*) {
        form.Edit->setFocus();
        PressKey(Qt::Key_Escape);
    });
    EXPECT_EQ(form.ShowModal(), mrCancel);
}

// OwnerFormCenter with no owner centres on the main form. The second showing keeps the first place
// even though the main form has moved and hidden. A new form, shown for the first time while the
// main form is hidden, centres on the main form's new place.
TEST(Form, WithoutAnOwnerItCentresOnTheMainFormAndKeepsItsPlaceWhenShownAgain) {
    class TOwnerlessFrm : public TForm {
    public:
        TOwnerlessFrm() {
            setObjectName("OwnerlessFrm");
            SetDesign("Ownerless", 120, 50, TBorderStyle::Dialog, true, TPosition::OwnerFormCenter);
        }
    };
    TApplication app;
    auto* main = app.CreateForm<THookFrm>();
    auto* form = app.CreateForm<TOwnerlessFrm>();
    main->move(30, 40);
    main->show();
    // Returns the centre read while the form was visible, then ends the showing.
    const auto showOnce = [&] {
        QPoint centre;
        WhenVisible("OwnerlessFrm", [&](QWidget*) {
            centre = form->frameGeometry().center();
            form->SetModalResult(mrOk);
        });
        form->ShowModal();
        return centre;
    };
    const QPoint first = showOnce();
    EXPECT_LE((first - main->frameGeometry().center()).manhattanLength(), 2);
    // The main form moves and hides, as the start window does while a connection runs.
    main->move(300, 200);
    main->hide();
    EXPECT_EQ(showOnce(), first);

    // Another one, opened first while the main form is hidden, still finds it.
    auto* other = app.CreateForm<TOwnerlessFrm>();
    QPoint otherCentre;
    WhenVisible("OwnerlessFrm", [&](QWidget* w) {
        otherCentre = w->frameGeometry().center();
        other->SetModalResult(mrOk);
    });
    other->ShowModal();
    EXPECT_LE((otherCentre - main->frameGeometry().center()).manhattanLength(), 2);
}

// The global Application points at the live object. The forms list keeps creation order, the first
// form created is the main form, and ExeName ends with the test program's name.
TEST(Application, OwnsTheFormsInCreationOrderAndTheFirstIsTheMainForm) {
    TApplication app;
    EXPECT_EQ(Application, &app);
    auto* first = app.CreateForm<THookFrm>();
    auto* second = app.CreateForm<THookFrm>();
    ASSERT_EQ(app.Forms().size(), 2u);
    EXPECT_EQ(app.Forms()[0].get(), first);
    EXPECT_EQ(app.Forms()[1].get(), second);
    EXPECT_EQ(app.MainForm(), first);
    app.SetTitle("PYLOX Service");
    EXPECT_EQ(app.Title(), "PYLOX Service");
    EXPECT_TRUE(TApplication::ExeName().endsWith("gui_platform"));
}

// Closing a modal form that is not the main form must not end Run. Run ends only once the main
// form is closed.
TEST(Application, OnlyClosingTheMainFormEndsTheRun) {
    // A main window with a single border, as the start window has.
    class TStartLikeFrm : public THookFrm {
    public:
        TStartLikeFrm() {
            SetDesign("Start", 200, 80, TBorderStyle::Single, true, TPosition::ScreenCenter);
        }
    };
    TApplication app;
    auto* main = app.CreateForm<TStartLikeFrm>();
    auto* other = app.CreateForm<THookFrm>();
    other->setObjectName("OtherFrm");
    bool mainBack = false;
    int secondRun = mrNone;
    std::string secondLog;
    // The main form keeps the object name "HookFrm" from its base constructor, while the other
    // form was renamed, so this handler fires when Run shows the main form.
    WhenVisible("HookFrm", [&](QWidget*) {
        // The start window's way: hide, run another window modally, come back.
        main->hide();
        WhenVisible("OtherFrm", [&](QWidget*) { other->close(); });
        other->ShowModal();
        main->show();
        // The program goes on: a window opened now is shown until the user closes it.
        other->log.clear();
        WhenVisible("OtherFrm", [&](QWidget*) {
            // OK is clicked only after 100 ms, so the second showing must stay up by itself rather
            // than end at once as after the first close.
            QTimer::singleShot(100, other, [&] { other->OkBtn->click(); });
        });
        secondRun = other->ShowModal();
        secondLog = other->log;
        // Checked 200 ms later, to show the main form is back in view before its close ends the
        // run.
        QTimer::singleShot(200, main, [&] {
            mainBack = main->isVisible();
            main->close();
        });
    });
    app.Run();
    EXPECT_EQ(secondRun, mrOk);
    EXPECT_EQ(secondLog, "show activate close ");
    EXPECT_TRUE(mainBack);
    EXPECT_FALSE(main->isVisible());
}

// An exception thrown by the timer's handler must show an error box with the exception's text and
// the application's title. After the box is accepted, re-enabling the timer must tick again,
// proving the program went on.
TEST(Application, AnErrorEscapingAHandlerGoesToTheErrorBoxAndTheProgramGoesOn) {
    TApplication app;
    app.SetTitle("PYLOX Service");
    TTimer timer;
    timer.SetInterval(10);
    int ticks = 0;
    timer.OnTimer = [&] {
        // The timer is turned off before the throw, so it cannot keep firing while the error box
        // is up.
        timer.SetEnabled(false);
        if (++ticks == 1)
            throw std::runtime_error("Disco pieno");
    };
    QString shown, caption;
    When([] { return VisibleMessageBox() != nullptr; },
         [&] {
             QMessageBox* box = VisibleMessageBox();
             shown = box->text();
             caption = box->windowTitle();
             box->accept();
         });
    timer.SetEnabled(true);
    ASSERT_TRUE(WaitFor([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown, "Disco pieno");
    EXPECT_EQ(caption, "PYLOX Service");
    timer.SetEnabled(true);
    EXPECT_TRUE(WaitFor([&] { return ticks == 2; }));
}

} // namespace
