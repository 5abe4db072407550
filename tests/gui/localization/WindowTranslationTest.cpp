// Translation of a window's texts, with recording and re-translation, on windows
// made of plain Qt widgets; the charset box; Qt's own texts through the translator.
#include "Catalogues.h"
#include "TestEnvironment.h"
#include "platform/Controls.h"
#include "platform/Gettext.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCommandLinkButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

using pylox::test::MakeCatalogue;
using pylox::test::Messages;
using pylox::test::TempDir;

namespace {

// Italian source texts with their English translations. "Tutti (*)" is left out on purpose, so the
// unselected and selected filters can be told apart.
const Messages kEnglish = {
    {"Opzioni", "Options"},
    {"Etichetta", "Label"},
    {"Suggerimento", "Hint"},
    {"Stato", "Status"},
    {"&Chiudi", "&Close"},
    {"Gruppo", "Group"},
    {"Seriale", "Serial"},
    {"Modem", "Modem"},
    {"File", "File"},
    {"Esci", "Exit"},
    {"Attivo", "Active"},
    {"Aiuto", "Help"},
    {"Testo ricco", "Rich text"},
    {"Collegamento", "Link"},
    {"Altro", "Other"},
    {"Nome campo", "Field name"},
    {"Preallarme", "Pre-alarm"},
    {"Taglio cavi", "Cable cut"},
    {"File di prova (*.cfg)", "Test file (*.cfg)"},
};
// The same Italian keys with German translations; the fr and it languages used later have no
// default catalogue.
const Messages kGerman = {
    {"Opzioni", "Optionen"},
    {"Etichetta", "Beschriftung"},
    {"Suggerimento", "Hinweis"},
    {"Stato", "Zustand"},
    {"&Chiudi", "&Schliessen"},
    {"Gruppo", "Gruppe"},
    {"Seriale", "Seriell"},
    {"Modem", "Modem"},
    {"File", "Datei"},
    {"Esci", "Beenden"},
    {"Attivo", "Aktiv"},
    {"Aiuto", "Hilfe"},
    {"Testo ricco", "Formatierter Text"},
    {"Collegamento", "Verbindung"},
    {"Altro", "Andere"},
    {"Nome campo", "Feldname"},
    {"Preallarme", "Voralarm"},
    {"Taglio cavi", "Kabel durchtrennt"},
    {"File di prova (*.cfg)", "Testdatei (*.cfg)"},
};

// A window with one control of each kind the window translation meets.
struct Window {
    // Builds one control of each kind the translation handles. Each list-like control has a
    // selection other than the first item (radio index 1, list row 1, filter "Tutti (*)"), so the
    // tests can check that the selection survives. codeLabel is left empty and the spin box holds
    // a number, so neither has a text to record.
    Window() {
        form->setWindowTitle("Opzioni");
        label = new QLabel("Etichetta", form.get());
        label->setObjectName("Label1");
        label->setToolTip("Suggerimento");
        label->setStatusTip("Stato");
        button = new QPushButton("&Chiudi", form.get());
        group = new TRadioGroup(form.get());
        group->setTitle("Gruppo");
        group->SetItems({"Seriale", "Modem"});
        group->SetItemIndex(1);
        auto* menuBar = new QMenuBar(form.get());
        menu = menuBar->addMenu("File");
        action = menu->addAction("Esci");
        edit = new QLineEdit(form.get());
        edit->setPlaceholderText("Nome campo");
        codeLabel = new QLabel(form.get());
        spin = new QSpinBox(form.get());
        spin->setValue(5);
        check = new QCheckBox("Attivo", form.get());
        check->setToolTip("Aiuto");
        rich = new QTextEdit(form.get());
        rich->setPlainText("Testo ricco");
        link = new QCommandLinkButton("Collegamento", "Altro", form.get());
        box = new QDialogButtonBox(QDialogButtonBox::Cancel, form.get());
        files = new QFileDialog(form.get());
        // The non-native dialog is a Qt widget tree, so its own labels, such as "Look in:", exist
        // as children that the translation meets.
        files->setOption(QFileDialog::DontUseNativeDialog);
        files->setNameFilters({"File di prova (*.cfg)", "Tutti (*)"});
        files->selectNameFilter("Tutti (*)");
        list = new QListWidget(form.get());
        list->addItems({"Preallarme", "Taglio cavi"});
        list->setCurrentRow(1);
    }
    // Declared first, so form exists before the constructor body parents the controls to it.
    // Deleting form also deletes every control; the raw pointers below do not own them.
    std::unique_ptr<QWidget> form = std::make_unique<QWidget>();
    QLabel* label;
    QPushButton* button;
    TRadioGroup* group;
    QMenu* menu;
    QAction* action;
    QLineEdit* edit;
    QLabel* codeLabel;
    QSpinBox* spin;
    QCheckBox* check;
    QTextEdit* rich;
    QCommandLinkButton* link;
    QDialogButtonBox* box;
    QFileDialog* files;
    QListWidget* list;
};

class WindowTranslation : public testing::Test {
protected:
    // Ignores registered once for the whole suite. The QCheckBox property is given as "TOOLTIP",
    // and the test shows that the match ignores letter case.
    static void SetUpTestSuite() {
        TP_GlobalIgnoreClass("QCommandLinkButton");
        TP_GlobalIgnoreClassProperty("QCheckBox", "TOOLTIP");
        TP_GlobalIgnoreClassProperty("QTextEdit", "plainText");
        TP_GlobalIgnoreClassProperty("QTextEdit", "html");
        AddDomainForResourceString("quil");
    }
    // Each test gets fresh catalogues in its own temporary folder. The language starts at Italian,
    // the source language, so the windows' texts are as written.
    void SetUp() override {
        MakeCatalogue(locale_.path(), "en", "default", kEnglish);
        MakeCatalogue(locale_.path(), "de", "default", kGerman);
        MakeCatalogue(locale_.path(), "de", "quil", {{"Cancel", "Abbrechen"}});
        SetCatalogueFolders({QString::fromStdString(locale_.path().string())});
        UseLanguage("it");
    }
    void TearDown() override { UseLanguage("C"); }

    TempDir locale_;
};

} // namespace

TEST_F(WindowTranslation, TranslatesEveryTextPropertyAndRecordsTheOriginals) {
    Window w;
    UseLanguage("en");
    // TranslateComponent both replaces the texts and records the original of each translated
    // property.
    TranslateComponent(w.form.get());

    EXPECT_EQ(w.form->windowTitle(), "Options");
    EXPECT_EQ(w.label->text(), "Label");
    EXPECT_EQ(w.label->toolTip(), "Hint");
    EXPECT_EQ(w.label->statusTip(), "Status");
    EXPECT_EQ(w.label->objectName(), "Label1") << "names are never translated";
    EXPECT_EQ(w.button->text(), "&Close");
    EXPECT_EQ(w.group->title(), "Group");
    EXPECT_EQ(w.group->Items(), QStringList({"Serial", "Modem"}));
    EXPECT_EQ(w.group->ItemIndex(), 1) << "the selection stays";
    EXPECT_EQ(w.menu->title(), "File");
    EXPECT_EQ(w.action->text(), "Exit");
    EXPECT_EQ(w.edit->placeholderText(), "Field name");
    EXPECT_EQ(w.check->text(), "Active");
    EXPECT_EQ(w.check->toolTip(), "Aiuto") << "ignored property, any letter case";
    EXPECT_EQ(w.rich->toPlainText(), "Testo ricco") << "ignored property";
    EXPECT_EQ(w.link->text(), "Collegamento") << "ignored class";
    EXPECT_EQ(w.link->description(), "Altro") << "ignored class";
    EXPECT_EQ(w.list->item(0)->text(), "Pre-alarm");
    EXPECT_EQ(w.list->item(1)->text(), "Cable cut");
    EXPECT_EQ(w.list->currentRow(), 1) << "the selection stays";
    // Only the translated filter changes; "Tutti (*)" has no entry, and the selected filter stays
    // the same.
    EXPECT_EQ(w.files->nameFilters(), QStringList({"Test file (*.cfg)", "Tutti (*)"}));
    EXPECT_EQ(w.files->selectedNameFilter(), "Tutti (*)") << "the selection stays";

    const QStringList recorded = RecordedTexts(w.form.get());
    for (const char* text : {"Opzioni", "Etichetta", "Suggerimento", "Seriale", "Modem", "Esci",
                             "Preallarme", "Taglio cavi", "File di prova (*.cfg)"})
        EXPECT_TRUE(recorded.contains(text)) << text;
    // Never recorded: object names, ignored classes and properties, the spin box's "5", empty
    // texts, the standard Cancel button, and the file dialog's own Qt labels.
    for (const char* text : {"Label1", "Testo ricco", "Collegamento", "Aiuto", "5", "", "Cancel",
                             "Look in:", "File &name:"})
        EXPECT_FALSE(recorded.contains(text)) << text;
}

TEST_F(WindowTranslation, RetranslationSetsRecordedPropertiesFromTheirOriginals) {
    Window w;
    // Under Italian nothing visibly changes, but this call is what records the originals that
    // later retranslations start from.
    TranslateComponent(w.form.get()); // Italian: nothing changes, the texts are recorded
    EXPECT_EQ(w.label->text(), "Etichetta");

    // What code does after the first translation.
    w.label->setText("Changed by code");
    // codeLabel was empty at the first translation, so the Italian text set now is not recorded
    // and is never translated.
    w.codeLabel->setText("Etichetta");
    w.edit->setText("typed");
    w.spin->setValue(7);
    w.group->SetItemIndex(0);

    UseLanguage("de");
    RetranslateComponent(w.form.get());
    EXPECT_EQ(w.form->windowTitle(), "Optionen");
    // A recorded property is overwritten from its Italian original, so the text set by code is
    // lost.
    EXPECT_EQ(w.label->text(), "Beschriftung") << "recorded: set whatever it holds";
    EXPECT_EQ(w.codeLabel->text(), "Etichetta") << "empty at the first translation";
    EXPECT_EQ(w.edit->text(), "typed") << "empty at the first translation";
    EXPECT_EQ(w.spin->value(), 7) << "Qt's inner line edit is not touched";
    EXPECT_EQ(w.spin->text(), "7");
    EXPECT_EQ(w.group->Items(), QStringList({"Seriell", "Modem"}));
    EXPECT_EQ(w.group->ItemIndex(), 0);
    EXPECT_EQ(w.action->text(), "Beenden");
    EXPECT_EQ(w.list->item(0)->text(), "Voralarm");
    EXPECT_EQ(w.files->nameFilters().front(), "Testdatei (*.cfg)");

    UseLanguage("en");
    RetranslateComponent(w.form.get());
    EXPECT_EQ(w.label->text(), "Label");
    EXPECT_EQ(w.group->Items(), QStringList({"Serial", "Modem"}));

    // In the language it already has, a window is left as it is.
    w.label->setText("Changed by code");
    // The language is unchanged, so the retranslation leaves every text, including the one set by
    // code, as it is.
    UseLanguage("en");
    RetranslateComponent(w.form.get());
    EXPECT_EQ(w.label->text(), "Changed by code");

    // A language without catalogue brings the Italian texts back.
    UseLanguage("fr");
    // With no catalogue for fr, each recorded property goes back to its recorded Italian original.
    RetranslateComponent(w.form.get());
    EXPECT_EQ(w.label->text(), "Etichetta");
    EXPECT_EQ(w.menu->title(), "File");
}

// A dialog made when first opened, after its window was translated, speaks the window's
// language and follows it; a window not yet translated finds it when it is.
TEST_F(WindowTranslation, AChildMadeAfterTheTranslationJoinsItsWindow) {
    Window w;
    UseLanguage("en");
    TranslateComponent(w.form.get());
    auto* later = new QFileDialog(w.form.get());
    later->setOption(QFileDialog::DontUseNativeDialog);
    later->setNameFilters({"File di prova (*.cfg)", "Tutti (*)"});
    // The dialog is created after the window was translated; TranslateAddedChild translates it
    // into the window's current language (en) and records it.
    TranslateAddedChild(w.form.get(), later);
    EXPECT_EQ(later->nameFilters().front(), "Test file (*.cfg)");
    UseLanguage("de");
    RetranslateComponent(w.form.get());
    EXPECT_EQ(later->nameFilters().front(), "Testdatei (*.cfg)");
    // The filter is recorded twice, once for the window's own file dialog and once for the one
    // added later.
    EXPECT_EQ(RecordedTexts(w.form.get()).count("File di prova (*.cfg)"), 2);

    Window fresh;
    auto* early = new QLabel("Etichetta", fresh.form.get());
    // fresh was never translated, so the added child stays Italian. The TranslateComponent call
    // below then gives German, because the language was set to de above.
    TranslateAddedChild(fresh.form.get(), early);
    EXPECT_EQ(early->text(), "Etichetta");
    TranslateComponent(fresh.form.get());
    EXPECT_EQ(early->text(), "Beschriftung");
}

TEST_F(WindowTranslation, RetranslatingAWindowNeverTranslatedIsRefused) {
    Window w;
    UseLanguage("en");
    // The call throws, and leaves the texts and the record untouched.
    EXPECT_THROW(RetranslateComponent(w.form.get()), ETranslationError);
    EXPECT_EQ(w.label->text(), "Etichetta");
    EXPECT_TRUE(RecordedTexts(w.form.get()).isEmpty());
}

TEST_F(WindowTranslation, ARecordEndsWithItsWindow) {
    auto w = std::make_unique<Window>();
    TranslateComponent(w->form.get());
    // Records are looked up by the window's address, so the address is kept to query after the
    // window is destroyed.
    const QWidget* address = w->form.get();
    ASSERT_FALSE(RecordedTexts(address).isEmpty());
    w.reset();
    // A window made later at the same address must not count as translated.
    EXPECT_TRUE(RecordedTexts(address).isEmpty());
}

TEST_F(WindowTranslation, QtsOwnTextsComeFromDefaultThenQuil) {
    // Both the quil and default domains have an entry for Cancel; default is looked up first and
    // wins.
    MakeCatalogue(locale_.path(), "en", "quil", {{"Cancel", "Quit it"}, {"&Yes", "Sure"}});
    MakeCatalogue(locale_.path(), "en", "default", {{"Cancel", "Never mind"}});
    UseLanguage("en");
    QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Yes);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), "Never mind") << "default wins";
    EXPECT_EQ(box.button(QDialogButtonBox::Yes)->text(), "Sure");

    UseLanguage("de");
    QDialogButtonBox german(QDialogButtonBox::Cancel | QDialogButtonBox::Yes);
    EXPECT_EQ(german.button(QDialogButtonBox::Cancel)->text(), "Abbrechen");
    // German quil has only Cancel, so Yes keeps Qt's own text.
    EXPECT_EQ(german.button(QDialogButtonBox::Yes)->text(), "&Yes") << "no translation: Qt's own";
    // A box made before the change follows it once Qt delivers the change.
    QApplication::processEvents();
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), "Abbrechen");
}

TEST_F(WindowTranslation, WithoutACatalogueQtsTextsSpeakTheSourceLanguageOfTheWindows) {
    // An Italian catalogue for the quil domain, used when the windows' source language is Italian
    // and the chosen language has no catalogue.
    MakeCatalogue(locale_.path(), "it", "quil", {{"Cancel", "Annulla"}});
    const struct {
        const char* source;
        const char* language;
        const char* cancel;
    } cases[] = {
        // No catalogue: the windows show their Italian texts, and Qt's buttons too.
        {"it", "C", "Annulla"},
        {"it", "fr", "Annulla"},
        // A catalogue of the language: its texts, else Qt's own.
        {"it", "de", "Abbrechen"},
        {"it", "en", "Cancel"},
        // No source language named: Qt's own.
        {"", "C", "Cancel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.language);
        SetSourceLanguage(c.source);
        UseLanguage(c.language);
        QDialogButtonBox box(QDialogButtonBox::Cancel);
        EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), c.cancel);
    }
    // Clears the source language so the other tests see the default again.
    SetSourceLanguage({});
}

TEST_F(WindowTranslation, StandardButtonsAreLeftToQt) {
    Window w;
    UseLanguage("de");
    // Events are processed before translating, so the button box already shows the German Cancel
    // from quil when the window is recorded.
    QApplication::processEvents();
    TranslateComponent(w.form.get());
    QPushButton* cancel = w.box->button(QDialogButtonBox::Cancel);
    EXPECT_EQ(cancel->text(), "Abbrechen");
    EXPECT_FALSE(RecordedTexts(w.form.get()).contains("Cancel"));
    EXPECT_FALSE(RecordedTexts(w.form.get()).contains("Abbrechen"));
    UseLanguage("fr");
    RetranslateComponent(w.form.get());
    QApplication::processEvents();
    // After the switch to fr, with no source language set, Cancel falls back to Qt's own text; it
    // was never recorded, so RetranslateComponent did not touch it.
    EXPECT_EQ(cancel->text(), "Cancel");
}

TEST_F(WindowTranslation, QtsTextsAreTranslatedOnTheUserInterfaceThreadOnly) {
    UseLanguage("de");
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Abbrechen");
    QString fromThread;
    std::unique_ptr<QThread> thread(QThread::create(
        [&fromThread] { fromThread = QCoreApplication::translate("QPlatformTheme", "Cancel"); }));
    thread->start();
    // Waits up to 30 seconds for the thread; on time-out the test stops instead of reading
    // fromThread.
    ASSERT_TRUE(thread->wait(30000));
    // On the worker thread the same lookup gives the source text, not the German one.
    EXPECT_EQ(fromThread, "Cancel");
}

TEST_F(WindowTranslation, CatalogueWithoutUtf8ShowsTheLocalizationProblemBox) {
    pylox::test::CatalogueOptions latin1;
    latin1.contentType = "text/plain; charset=ISO-8859-1";
    const auto path = MakeCatalogue(locale_.path(), "de", "default", kGerman, latin1);

    QString title, text;
    QStringList buttons;
    int boxes = 0;
    QTimer timer;
    // UseLanguage does not return while the modal problem box is open. This timer fires every 20
    // ms inside that box's event loop, records the box's title, text and buttons, and closes it
    // with OK.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        ++boxes;
        title = box->windowTitle();
        text = box->text();
        for (QAbstractButton* button : box->buttons())
            buttons.append(box->button(QMessageBox::Ok) == button ? "OK" : button->text());
        box->button(QMessageBox::Ok)->click();
    });
    timer.start(20);
    UseLanguage("de_AT.UTF-8");
    timer.stop();

    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(title, "Localization problem");
    EXPECT_EQ(
        text.toStdString(),
        "The translation for the language code de_AT (in " + path.string() +
            ") does not have charset=utf-8 in its Content-Type. Translations are turned off.");
    EXPECT_EQ(buttons, QStringList({"OK"}));
    // The failed catalogue turns translation off for the default domain only; the quil domain from
    // SetUp still answers.
    EXPECT_EQ(_("Opzioni"), "Opzioni") << "translation is off for the domain";
    EXPECT_EQ(DGettext("quil", "Cancel").toStdString(), "Abbrechen")
        << "the other domain still works";
}
