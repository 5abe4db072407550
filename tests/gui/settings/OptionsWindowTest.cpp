// The options window with its real dialogs, the real settings store and catalogues
// compiled by msgfmt: saving on every close, the language list and its click, the
// serial port button, and the password change of the logged-on PC user.
#include "Catalogues.h"
#include "SettingsStore.h"
#include "TestEnvironment.h"
#include "WindowFixture.h"
#include "localization/Zelklocalize.h"
#include "passwords/Getpasswordwin.h"
#include "platform/Application.h"
#include "platform/Gettext.h"
#include "platform/Registry.h"
#include "settings/Opzioni.h"
#include "settings/Opzioniserialewin.h"
#include "settings/Pcconfig.h"
#include "settings/ProcessSettings.h"
#include "settings/StoredLanguage.h"

#include <QFile>
#include <QPushButton>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace pylox::test;

namespace {

// The key holding the stored "Language" value, which LanguageValueExists reads to show that
// opening the window writes no language.
const char* const kLanguageKey = "\\SOFTWARE\\Orvex\\Config\\Pylox V2";

// Builds the options window, the serial port dialog and the password dialog in one TApplication,
// with German and English catalogues in a temporary folder and an in-memory local-machine registry
// tree that starts empty and is filled per test.
class OptionsWindow : public testing::Test {
protected:
    void SetUp() override {
        // The German catalogue translates the title and both language names, so a list rebuilt
        // under de reads "Deutsch", "Englisch"; the English one translates only the title and the
        // password button, so under en the list keeps its untranslated names.
        MakeCatalogue(locale_.path(), "de", "default",
                      {{"Opzioni", "Optionen"}, {"German", "Deutsch"}, {"English", "Englisch"}});
        MakeCatalogue(locale_.path(), "en", "default",
                      {{"Opzioni", "Options"}, {"Cambia Password", "Change password"}});
        // Registered ahead of InitTranslation and TranslateAllForms, so both run with these
        // folders in place.
        SetCatalogueFolders({QString::fromStdString(locale_.path().string())});
        // The lambda reads machine_ at each call, so registry lookups see whatever the tests add
        // to it; TearDown clears the provider because the lambda captures this.
        SetLocalMachineProvider([this] { return machine_; });
        InitTranslation();
        options = application.CreateForm<TOpzioniFrm>();
        serial = application.CreateForm<TOpzioniSerialeFrm>();
        passwords = application.CreateForm<TGetPasswordFrm>();
        // The forms are also published through these globals; TearDown resets them with
        // ResetWindowGlobals.
        OpzioniFrm = options;
        OpzioniSerialeFrm = serial;
        GetPasswordFrm = passwords;
        TranslateAllForms();
        config.CommPort = 1;
        LoadPcConfig(config);
        // User 2 pairs with Passwords[1], so user numbers start at one; the password tests rely on
        // this when only index 1 may change.
        Globals.LoggedUser = 2;
        Globals.LogonPassword = config.Passwords[1];
    }
    // Clears the provider before the fixture's tree goes away and returns to the C locale, so the
    // next test starts untranslated.
    void TearDown() override {
        ResetWindowGlobals();
        SetLocalMachineProvider({});
        UseLanguage("C");
    }

    // Opens the window on the settings; act runs while it shows, then the window is
    // closed with its close button.
    void Run(const std::function<void()>& act) {
        WhileShown user(options, [&] {
            act();
            options->BitBtn1->click();
        });
        // Execute returns only after the callback above has closed the window, so every
        // expectation inside act runs while the window is open.
        options->Execute(&config);
        EXPECT_EQ(user.shows, 1);
    }

    // The settings as the store holds them now.
    static TPcConfig Stored() { return LoadedPcConfig(-100); }

    static bool LanguageValueExists() {
        TRegistry reg;
        return reg.OpenKey(kLanguageKey, false) && reg.ValueExists("Language");
    }

    static QByteArray RegistryFile() {
        // An absent or unreadable file gives an empty array, so before-and-after comparisons still
        // work when nothing has been saved yet.
        QFile file(QString::fromStdString(RegistryFilePath()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Changes the password through the dialog opened by "Cambia Password".
    void ChangePassword(const QString& current, const QString& fresh) {
        WhileShown typing(passwords, [&] {
            // Current password, then the new one twice, in the dialog's field order.
            TypeFields({current, fresh, fresh});
            passwords->OKbtn->click();
        });
        // The dialog opens from this click, so WhileShown must be armed first; shows == 1 checks
        // that the click opened it exactly once.
        options->CambiaPasswordBtn->click();
        EXPECT_EQ(typing.shows, 1);
    }

    // Declared first, so the configuration home and the Italian locale outlive all members below,
    // which are destroyed in reverse order.
    ScopedConfigHome home_;
    ScopedItalianLocale italian_;
    TempDir locale_;
    std::shared_ptr<TRegKey> machine_ = std::make_shared<TRegKey>();
    TApplication application;
    TOpzioniFrm* options = nullptr;
    TOpzioniSerialeFrm* serial = nullptr;
    TGetPasswordFrm* passwords = nullptr;
    TPcConfig config;
};

TEST_F(OptionsWindow, OpeningAndClosingSavesTheSettingsAndLeavesTheLanguage) {
    // Because closing saves the whole settings object, the stored CommPort must come back as 7.
    config.CommPort = 7;
    QStringList items;
    // -2 differs from the -1 of "nothing checked", so the expectation below proves that ItemIndex
    // was really read.
    int checked = -2;
    Run([&] {
        items = options->LangRg->Items();
        checked = options->LangRg->ItemIndex();
    });
    EXPECT_EQ(items, QStringList({"German", "English"}));
    EXPECT_EQ(checked, -1) << "no language stored";
    EXPECT_FALSE(LanguageValueExists()) << "opening stores no language";
    const TPcConfig stored = Stored();
    EXPECT_EQ(stored.CommPort, 7);
    EXPECT_EQ(stored.UserNames, config.UserNames);
    EXPECT_EQ(stored.Passwords, config.Passwords);

    // A stored language is preselected and stays.
    WriteLanguage("en");
    config.CommPort = 9;
    // Closing through the window's close box instead of BitBtn1 must save as well, which is why
    // CommPort 9 is expected in the store.
    WhileShown closeBox(options, [&] {
        checked = options->LangRg->ItemIndex();
        options->close();
    });
    options->Execute(&config);
    // Index 1 is "English" in the list order German, English.
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(ReadLanguage(), "en");
    // A stored language is only preselected; the running language stays it_IT from
    // ScopedItalianLocale.
    EXPECT_EQ(GetCurrentLanguage(), "it_IT") << "the language in use did not change";
    EXPECT_EQ(options->windowTitle(), "Opzioni");
    EXPECT_EQ(Stored().CommPort, 9);
}

TEST_F(OptionsWindow, TabGoesThroughTheButtonsAndThenTheLanguageListAsOneStop) {
    QList<QWidget*> focus;
    Run([&] {
        // The three buttons, the language list (one stop), and round again.
        for (int i = 0; i < 5; ++i) {
            focus << QApplication::focusWidget();
            PressKey(Qt::Key_Tab);
        }
    });
    ASSERT_EQ(focus.size(), 5);
    EXPECT_EQ(focus[0], options->OpzioniSerialeBtn);
    EXPECT_EQ(focus[1], options->CambiaPasswordBtn);
    EXPECT_EQ(focus[2], options->BitBtn1);
    ASSERT_NE(focus[3], nullptr);
    // Focus lands on a child of LangRg, one of its entries, not on the group itself.
    EXPECT_EQ(focus[3]->parentWidget(), options->LangRg);
    EXPECT_EQ(focus[4], options->OpzioniSerialeBtn);
}

TEST_F(OptionsWindow, WithoutSettingsItReturnsAtOnce) {
    const QByteArray before = RegistryFile();
    WhileShown watch(options, [&] { options->close(); });
    options->Execute(nullptr);
    // Gives any deferred show a chance to happen, so shows == 0 means the window really stayed
    // closed.
    QApplication::processEvents();
    EXPECT_EQ(watch.shows, 0);
    EXPECT_EQ(RegistryFile(), before) << "nothing saved";
}

TEST_F(OptionsWindow, ChoosingALanguageStoresItAndTranslatesTheWindowsAtOnce) {
    Run([&] {
        // A click switches the language at once: the stored value, the running language and the
        // open window's texts all change before the window closes.
        Click(options->LangRg, 1);
        EXPECT_EQ(ReadLanguage(), "en");
        EXPECT_EQ(GetCurrentLanguage(), "en");
        EXPECT_EQ(options->windowTitle(), "Options");
        EXPECT_EQ(options->CambiaPasswordBtn->text(), "Change password");
        EXPECT_EQ(options->LangRg->Items(), QStringList({"German", "English"}))
            << "the list keeps its names until the window opens again";
    });
    QStringList items;
    Run([&] {
        items = options->LangRg->Items();
        // The list is read before this click, so it still shows the names built under en.
        Click(options->LangRg, 0);
    });
    EXPECT_EQ(items, QStringList({"German", "English"})) << "the en catalogue names neither";
    EXPECT_EQ(ReadLanguage(), "de");
    EXPECT_EQ(options->windowTitle(), "Optionen");
    // The German catalogue has no entry for this caption, so it keeps its source text.
    EXPECT_EQ(options->CambiaPasswordBtn->text(), "Cambia Password");
    // The list is rebuilt when the window opens, now under de, so the names appear translated.
    Run([&] { items = options->LangRg->Items(); });
    EXPECT_EQ(items, QStringList({"Deutsch", "Englisch"}));
}

TEST_F(OptionsWindow, APasswordChangeAsUser2ReplacesUser2sPasswordOnlyAndIsSavedAtOnce) {
    const TPcConfig before = config;
    MessageBoxes boxes;
    TPcConfig duringRun;
    Run([&] {
        // The options window's bounds: at most 10 characters.
        ChangePassword("83tr05bn", "abcdefghijk");
        EXPECT_EQ(boxes.texts.size(), 1);
        EXPECT_EQ(Globals.LogonPassword, "83tr05bn");

        ChangePassword("83tr05bn", "nuova1");
        // Read from the store while the window is still open, which shows the change is saved at
        // once.
        duringRun = Stored();
        // The next change must be given the new password.
        ChangePassword("83tr05bn", "seconda9");
        ChangePassword("nuova1", "seconda9");
    });
    EXPECT_EQ(duringRun.Passwords[1], "nuova1") << "saved before the window closed";
    // Two boxes only, in order: the too-long one, then the wrong-password one. The successful
    // changes show none.
    EXPECT_EQ(boxes.texts, QStringList({"Si e' inserita una password troppo lunga\nsono ammessi "
                                        "max. 10 caratteri.",
                                        "Si e' sbagliato a inserire la password"}));
    EXPECT_EQ(Globals.LogonPassword, "seconda9");
    const TPcConfig stored = Stored();
    EXPECT_EQ(stored.Passwords[0], before.Passwords[0]);
    EXPECT_EQ(stored.Passwords[1], "seconda9");
    EXPECT_EQ(stored.Passwords[2], before.Passwords[2]);
    EXPECT_EQ(stored.UserNames, before.UserNames);
    // The settings object given to Execute is updated too, not only the store.
    EXPECT_EQ(config.Passwords[1], "seconda9");
}

TEST_F(OptionsWindow, OnlyUsersOneToThreeCanChangeTheirPassword) {
    // Above the range, zero, and one past the upper bound of 1 to 3.
    for (const int user : {99, 0, 4}) {
        SCOPED_TRACE(user);
        Globals.LoggedUser = user;
        Globals.LogonPassword = "fenla:47";
        bool asked = false;
        WhileShown watch(passwords, [&] {
            asked = true;
            passwords->CancelBtn->click();
        });
        QByteArray beforeClick;
        Run([&] {
            // Taken inside the run, after opening has already saved, so only the effect of the
            // click is compared.
            beforeClick = RegistryFile();
            options->CambiaPasswordBtn->click();
            QApplication::processEvents();
            EXPECT_EQ(RegistryFile(), beforeClick) << "nothing saved";
        });
        EXPECT_FALSE(asked);
        EXPECT_EQ(Globals.LogonPassword, "fenla:47");
    }
}

TEST_F(OptionsWindow, TheSerialPortButtonRunsTheDialogAndSavesAtOnce) {
    TRegKey& map = machine_->Create({u"HARDWARE", u"DEVICEMAP", u"SERIALCOMM"});
    map.SetValue(u"\\Device\\Serial0", TRegValue::String(u"COM1"));
    map.SetValue(u"\\Device\\Serial2", TRegValue::String(u"COM3"));
    int duringRun = 0;
    Run([&] {
        WhileShown choose(serial, [&] {
            Click(serial->CommRG, 1);
            serial->BitBtn1->click();
        });
        options->OpzioniSerialeBtn->click();
        EXPECT_EQ(choose.shows, 1);
        // Read while the options window is still open, which shows the dialog's choice is saved at
        // once.
        duringRun = Stored().CommPort;
    });
    EXPECT_EQ(duringRun, 3);
    EXPECT_EQ(config.CommPort, 3);
}

TEST_F(OptionsWindow, APortLineWithoutNumberIsReportedByTheErrorBoxAndChangesNothing) {
    // A port name "COM" without digits, which cannot be read as a number.
    machine_->Create({u"HARDWARE", u"DEVICEMAP", u"SERIALCOMM"})
        .SetValue(u"\\Device\\Serial0", TRegValue::String(u"COM"));
    config.CommPort = 3;
    // The value is saved in advance, so an unchanged store proves the failure overwrote nothing.
    SavePcConfig(config);
    MessageBoxes boxes;
    Run([&] {
        options->OpzioniSerialeBtn->click();
        // The error box is awaited rather than checked straight away, and the window is then
        // closed as usual by Run.
        EXPECT_TRUE(WaitFor([&] { return !boxes.texts.isEmpty(); }));
    });
    // The empty quotes hold the part after "COM", which is empty.
    EXPECT_EQ(boxes.texts, QStringList{"'' is not a valid integer value"});
    EXPECT_EQ(boxes.names, QStringList{"ShowException"});
    EXPECT_EQ(config.CommPort, 3);
    EXPECT_EQ(Stored().CommPort, 3);
}

TEST(OptionsWindowDesign, OneColumnOfLanguageListAndButtons) {
    // Gives the design test fixed sizes independent of the desktop style.
    ApplyNeutralSkin();
    TOpzioniFrm window;
    EXPECT_EQ(window.objectName(), "OpzioniFrm");
    EXPECT_EQ(window.windowTitle(), "Opzioni");
    EXPECT_EQ(window.size(), QSize(129, 242));
    EXPECT_TRUE(window.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(window.LangRg->title(), "Language ");
    EXPECT_TRUE(window.LangRg->Items().isEmpty());
    EXPECT_EQ(window.OpzioniSerialeBtn->text(), "Opzioni Seriale");
    EXPECT_EQ(window.CambiaPasswordBtn->text(), "Cambia Password");
    EXPECT_EQ(window.BitBtn1->text(), "&Close");
    // Starting from -1 lets a control at y 0 pass the first comparison.
    int bottom = -1;
    for (QWidget* control : std::initializer_list<QWidget*>{
             window.LangRg, window.OpzioniSerialeBtn, window.CambiaPasswordBtn, window.BitBtn1}) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_TRUE(window.rect().contains(control->geometry()));
        EXPECT_GT(control->y(), bottom) << "top to bottom, without overlap";
        bottom = control->geometry().bottom();
    }
}

} // namespace
