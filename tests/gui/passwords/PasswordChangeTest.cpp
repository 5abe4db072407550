// The password change dialog: its design, its four checks in their order with their
// composed messages, and the ways to cancel it.
#include "WindowFixture.h"
#include "passwords/Getpasswordwin.h"
#include "platform/Controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace pylox::test;

namespace {

const QString kTooLong6 =
    "Si e' inserita una password troppo lunga\nsono ammessi max. 6 caratteri.";
const QString kTooShort3 =
    "Si e' inserita una password troppo corta\nsono ammessi min 3 caratteri.";
const QString kTooLong10 =
    "Si e' inserita una password troppo lunga\nsono ammessi max. 10 caratteri.";
const QString kWrongCurrent = "Si e' sbagliato a inserire la password";
const QString kWrongVerify = "Si e' sbagliato a inserire la password nella verifica.";

// Fixture with one dialog that each test reuses, so successive Execute calls run the same window
// and must each start it afresh.
class PasswordChange : public testing::Test {
protected:
    // Runs the dialog: the user types the three fields from the first one on, moving
    // with Tab, and presses Enter.
    bool Change(std::string& password, const QString& current, const QString& fresh,
                const QString& verify, int maxLength = 6, int minLength = 3) {
        // The action runs while the dialog is up, so the keys reach its fields; Enter then presses
        // OK, the default button, which starts the checks.
        WhileShown typing(&dialog, [&] {
            TypeFields({current, fresh, verify});
            PressKey(Qt::Key_Return);
        });
        // Execute changes the password only when the change is accepted; on any failure or cancel
        // the caller's string stays as it was.
        return dialog.Execute(password, maxLength, minLength);
    }

    TGetPasswordFrm dialog;
};

// Pairs of cases where two checks would fail fix the order: too long, then too short, then the
// current password, then the verification.
TEST_F(PasswordChange, TheFourChecksRunInTheirOrderAndOnlyTheFirstFailureIsShown) {
    const struct {
        const char* what;
        const char* current;
        const char* fresh;
        const char* verify;
        int maxLength, minLength;
        // An empty message means the case expects acceptance.
        QString message; // empty: accepted
    } cases[] = {
        {"exactly the minimum", "480917", "abc", "abc", 6, 3, {}},
        {"exactly the maximum", "480917", "abcdef", "abcdef", 6, 3, {}},
        {"too long beats a wrong current password and verification", "wrong", "abcdefg", "x", 6, 3,
         kTooLong6},
        {"empty new password", "480917", "", "", 6, 3, kTooShort3},
        {"too short beats a wrong current password", "wrong", "ab", "zz", 6, 3, kTooShort3},
        {"wrong current password beats the verification", "480918", "abcd", "abce", 6, 3,
         kWrongCurrent},
        {"verification differs", "480917", "abcd", "abce", 6, 3, kWrongVerify},
        {"verification differs in letter case only", "480917", "abcd", "ABCD", 6, 3, kWrongVerify},
        {"the options window's bounds: too long", "480917", "abcdefghijk", "abcdefghijk", 10, 3,
         kTooLong10},
        {"the options window's bounds: exactly the maximum",
         "480917",
         "abcdefghij",
         "abcdefghij",
         10,
         3,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MessageBoxes boxes;
        // Each case starts from "480917". A case that types it as the current password gets past
        // that check; "480918" differs in its last digit and gets kWrongCurrent.
        std::string password = "480917";
        const bool accepted =
            Change(password, c.current, c.fresh, c.verify, c.maxLength, c.minLength);
        // Accepted: the password becomes the new text and no box shows. Rejected: exactly one
        // critical box, with the first failing check's message.
        if (c.message.isEmpty()) {
            EXPECT_TRUE(accepted);
            EXPECT_EQ(password, c.fresh);
            EXPECT_TRUE(boxes.texts.isEmpty());
        } else {
            EXPECT_FALSE(accepted);
            EXPECT_EQ(password, "480917");
            EXPECT_EQ(boxes.texts, QStringList{c.message});
            EXPECT_EQ(boxes.icons, QList<QMessageBox::Icon>{QMessageBox::Critical});
        }
    }
}

TEST_F(PasswordChange, TheCurrentPasswordIsComparedExactlyWithItsLetterCase) {
    // A different letter case, a leading or trailing space, or a prefix all count as wrong. The
    // length checks apply only to the new password, and "newpw" has 5 characters, within 3..6.
    for (const char* typed : {"Abc", "ABC", "abc ", " abc", "ab"}) {
        SCOPED_TRACE(typed);
        MessageBoxes boxes;
        std::string password = "abc";
        EXPECT_FALSE(Change(password, typed, "newpw", "newpw"));
        EXPECT_EQ(boxes.texts, QStringList{kWrongCurrent});
        EXPECT_EQ(password, "abc");
    }
    std::string password = "abc";
    EXPECT_TRUE(Change(password, "abc", "Abc", "Abc"));
    EXPECT_EQ(password, "Abc");
}

TEST_F(PasswordChange, LengthsCountCharactersTypedAndThePasswordKeepsItsEightBitBytes) {
    // Windows-1252: "\x80" is the euro sign, "\xe4" a-umlaut.
    std::string password = "p\xe4ss";
    // The fields take Unicode text, but the stored password holds one Windows-1252 byte per
    // character. "päss" thus matches the stored "p\xe4ss", and six euro signs are six characters,
    // within the maximum of 6, stored as six 0x80 bytes.
    EXPECT_TRUE(Change(password, "päss", "€€€€€€", "€€€€€€"));
    EXPECT_EQ(password, "\x80\x80\x80\x80\x80\x80");

    MessageBoxes boxes;
    // Seven characters are over the maximum of 6, so the stored bytes stay.
    EXPECT_FALSE(Change(password, "€€€€€€", "äääääää", "äääääää"));
    EXPECT_EQ(boxes.texts, QStringList{kTooLong6});
    EXPECT_EQ(password, "\x80\x80\x80\x80\x80\x80");
}

TEST_F(PasswordChange, CancellingReturnsFalseWithoutAMessageHoweverItIsDone) {
    const struct {
        const char* how;
        std::function<void()> cancel;
    } ways[] = {
        {"Cancel button", [this] { dialog.CancelBtn->click(); }},
        {"Esc", [] { PressKey(Qt::Key_Escape); }},
        {"closing the window", [this] { dialog.close(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        MessageBoxes boxes;
        std::string password = "480917";
        WhileShown typing(&dialog, [&] {
            TypeFields({"480917", "abcd", "abcd"});
            way.cancel();
        });
        EXPECT_FALSE(dialog.Execute(password, 6, 3));
        // Each cancel ends the run after a single showing: the dialog is never shown again.
        EXPECT_EQ(typing.shows, 1);
        EXPECT_EQ(password, "480917");
        // Lets any message box queued by the cancel appear before the check, so a late box is
        // still caught.
        QApplication::processEvents();
        EXPECT_TRUE(boxes.texts.isEmpty());
    }
}

// The first run fails on its current password and leaves text in all three fields. The second run
// must still find them empty, with the focus in the first.
TEST_F(PasswordChange, EveryRunStartsWithEmptyFieldsAndTheFocusInTheFirst) {
    MessageBoxes boxes;
    std::string password = "480917";
    // "typed" is not "480917", so this run ends with kWrongCurrent, which boxes absorbs.
    EXPECT_FALSE(Change(password, "typed", "before", "cancel"));
    QStringList fields;
    QWidget* focus = nullptr;
    WhileShown look(&dialog, [&] {
        focus = dialog.focusWidget();
        for (QLineEdit* edit : {dialog.PasswordEB, dialog.NewPasswordEB, dialog.VerificaEB})
            fields << edit->text();
        dialog.CancelBtn->click();
    });
    EXPECT_FALSE(dialog.Execute(password, 6, 3));
    EXPECT_EQ(fields, QStringList({"", "", ""}));
    EXPECT_EQ(focus, dialog.PasswordEB);
}

TEST(PasswordChangeDesign, ThreeMaskedFieldsWithTheirLabelsAndTwoButtons) {
    // Applies the program's font and metrics, so the sizes checked below are the ones it has at
    // run time.
    ApplyNeutralSkin();
    TGetPasswordFrm dialog;
    EXPECT_EQ(dialog.objectName(), "GetPasswordFrm");
    EXPECT_EQ(dialog.windowTitle(), "Cambio password");
    EXPECT_EQ(dialog.size(), QSize(244, 119));
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);

    const struct {
        QLabel* label;
        const char* text;
        QLineEdit* edit;
    } rows[] = {
        {dialog.Label2, "Password attuale:", dialog.PasswordEB},
        {dialog.Label3, "Nuova Password:", dialog.NewPasswordEB},
        {dialog.Label4, "Verifica:", dialog.VerificaEB},
    };
    // Holds the bottom of the field above, so each field and then both buttons must start below
    // it; -1 lets the first field sit at any y from 0.
    int previousTop = -1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.label->text(), row.text);
        EXPECT_TRUE(row.label->alignment() & Qt::AlignRight);
        EXPECT_EQ(row.label->buddy(), row.edit);
        EXPECT_EQ(row.edit->echoMode(), QLineEdit::Password);
        EXPECT_LT(row.label->geometry().right(), row.edit->x()) << "label left of its field";
        EXPECT_GT(row.edit->y(), previousTop);
        previousTop = row.edit->geometry().bottom();
        EXPECT_TRUE(dialog.rect().contains(row.edit->geometry()));
    }
    EXPECT_EQ(dialog.OKbtn->text(), "&OK");
    EXPECT_TRUE(dialog.OKbtn->isDefault());
    EXPECT_EQ(dialog.CancelBtn->text(), "&Cancel");
    for (QPushButton* button : {dialog.OKbtn, dialog.CancelBtn}) {
        EXPECT_GT(button->y(), previousTop);
        EXPECT_TRUE(dialog.rect().contains(button->geometry()));
    }

    // Tab order: the three fields, then OK, then Cancel.
    const QWidget* order[] = {dialog.PasswordEB, dialog.NewPasswordEB, dialog.VerificaEB,
                              dialog.OKbtn, dialog.CancelBtn};
    // Each widget's successor in the focus chain must be the next one listed; the loop stops
    // before Cancel, whose successor is not checked.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        EXPECT_EQ(order[i]->nextInFocusChain(), order[i + 1]) << i;
}

} // namespace
