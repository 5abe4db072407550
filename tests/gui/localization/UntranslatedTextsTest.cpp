// Every window of the program and every dialog and menu of Qt's it opens, shown in
// English and German with the shipped catalogues: no text on screen is still one
// of the program's Italian messages, and the catalogues answer every text Qt asks
// for.
#include "DialogTour.h"
#include "WindowFixture.h"
#include "localization/Zelklocalize.h"
#include "platform/Application.h"
#include "platform/Gettext.h"
#include "platform/MoFile.h"
#include "startup/AllForms.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSet>
#include <QTranslator>
#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace {

using pylox::test::ResetWindowGlobals;
using pylox::test::ShippedLocale;

// Answers nothing; notes every text Qt asks for, with its context.
class TRecorder : public QTranslator {
public:
    // Answers with an empty string, which Qt takes as no translation, so the lookup goes on to the
    // other installed translators. Only calls with a context and a non-empty source are noted.
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (context != nullptr && source != nullptr && *source != '\0')
            asked.insert({QByteArray(context), QByteArray(source)});
        return {};
    }
    // A QTranslator that has loaded no file reports itself empty; this override makes the recorder
    // report that it has content.
    bool isEmpty() const override { return false; }
    // Mutable because translate is const. Being a set, a text Qt asks for many times is kept once.
    mutable QSet<std::pair<QByteArray, QByteArray>> asked;
};

// The message identifiers of the program's catalogue template.
QSet<QString> TemplateMessages() {
    // A failed open is only an EXPECT: the set comes back empty, and the caller's size check then
    // stops the test.
    QFile file(QStringLiteral(PYLOX_TEMPLATE));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << PYLOX_TEMPLATE;
    QSet<QString> messages;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Reads single-line msgid entries only, and skips the header entry with the empty msgid.
        if (!line.startsWith("msgid \"") || line == "msgid \"\"")
            continue;
        // Strips the seven characters of the msgid prefix with its opening quote, and the closing
        // quote: the 12-byte line msgid "Esci" gives mid(7, 4), which is Esci.
        QString text = QString::fromUtf8(line.mid(7, line.size() - 8));
        // Undoes three escapes, newline, quote and backslash, so texts compare equal to what
        // widgets show; any other escape stays as written.
        text.replace(QStringLiteral("\\n"), QStringLiteral("\n"))
            .replace(QStringLiteral("\\\""), QStringLiteral("\""))
            .replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        messages.insert(text);
    }
    return messages;
}

// The texts window shows: captions, labels, buttons, titles, items, menus, headers.
QStringList ShownTexts(QWidget* window) {
    // The title comes first, and the window is put at the head of the list so its own kind of
    // widget is read too.
    QStringList texts{window->windowTitle()};
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* widget : widgets) {
        // Children hidden within the window are skipped, because their texts are not on screen;
        // the window itself is always read.
        if (!widget->isVisibleTo(window) && widget != window)
            continue;
        if (auto* label = qobject_cast<QLabel*>(widget))
            texts += label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            texts += {button->text(), button->toolTip()};
        if (auto* group = qobject_cast<QGroupBox*>(widget))
            texts += group->title();
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            texts += edit->placeholderText();
        if (auto* list = qobject_cast<QListWidget*>(widget))
            for (int i = 0; i < list->count(); ++i)
                texts += list->item(i)->text();
        if (auto* combo = qobject_cast<QComboBox*>(widget))
            for (int i = 0; i < combo->count(); ++i)
                texts += combo->itemText(i);
        if (auto* menu = qobject_cast<QMenu*>(widget))
            for (const QAction* action : menu->actions())
                texts += action->text();
        // A header view without a model has no header data, so it is skipped.
        if (auto* header = qobject_cast<QHeaderView*>(widget); header && header->model())
            for (int i = 0; i < header->count(); ++i)
                texts += header->model()->headerData(i, header->orientation()).toString();
    }
    // Drops the empty strings that unset tooltips, titles and placeholders add.
    texts.removeAll(QString());
    return texts;
}

class UntranslatedTexts : public testing::TestWithParam<const char*> {
protected:
    // Resets the window globals and the language to C, so the next language starts from the same
    // state.
    void TearDown() override {
        ResetWindowGlobals();
        UseLanguage("C");
    }
};

} // namespace

TEST_P(UntranslatedTexts, NoneOnAnyWindowOrQtDialog) {
    const QString code = GetParam();
    // Both catalogues of the language must be present, or the run stops before any window is made.
    const auto program = TMoFile::Load(ShippedLocale() + "/" + code + "/LC_MESSAGES/default.mo");
    const auto qt = TMoFile::Load(ShippedLocale() + "/" + code + "/LC_MESSAGES/quil.mo");
    ASSERT_TRUE(program && qt);

    SetCatalogueFolders({ShippedLocale()});
    UseLanguage(code);
    AddDomainForResourceString("quil");
    TRecorder recorder;
    // Installed last, so Qt asks the recorder first; it answers nothing, so every text Qt asks for
    // is noted and still translated by the others.
    QCoreApplication::installTranslator(&recorder);

    const QSet<QString> messages = TemplateMessages();
    // More than 100 messages shows that the template was found and parsed.
    ASSERT_GT(messages.size(), 100);
    TApplication application;
    CreateAllForms(application);
    TranslateAllForms();
    QSet<QString> left;
    int windows = 0;
    TourAllWindows(application, [&](QWidget* window) {
        ++windows;
        // Each window visited must render to a non-null picture.
        EXPECT_FALSE(window->grab().toImage().isNull());
        for (const QString& text : ShownTexts(window)) {
            // A message of the template that the catalogue does not translate, or
            // translates into another text, is left over.
            if (!messages.contains(text))
                continue;
            // A shown text counts as left over if it is a template message and the catalogue
            // either has no entry for it or gives a different text. For example, "Esci" left on
            // screen while the catalogue says "Exit" is left over; "Modem" translated as "Modem"
            // is not.
            const std::optional<QByteArray> translation = program->Find(text.toUtf8());
            if (!translation || QString::fromUtf8(*translation) != text)
                left.insert(window->objectName() + ": \"" + text + "\"");
        }
    });
    // Removed before the checks, so nothing else is recorded after the tour.
    QCoreApplication::removeTranslator(&recorder);
    // More windows than forms plus four shows that the tour also reached dialogs and menus.
    EXPECT_GT(windows, int(application.Forms().size()) + 4) << "windows, dialogs and menus";
    EXPECT_TRUE(left.isEmpty()) << code.toStdString() << ": "
                                << QStringList(left.begin(), left.end()).join(", ").toStdString();

    // Each text Qt asked for has a translation, under its context or plainly.
    QStringList missing;
    // Looks up the context and source joined by the gettext context separator first, then the bare
    // source in the Qt domain, then in the program's own catalogue.
    for (const auto& [context, source] : recorder.asked)
        if (!qt->Find(context + '\x04' + source) && !qt->Find(source) && !program->Find(source))
            missing += QString::fromUtf8(context + " \"" + source + "\"");
    // Sorted so the failure message is the same from run to run.
    missing.sort();
    EXPECT_TRUE(missing.isEmpty())
        << code.toStdString() << ": " << missing.join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Languages, UntranslatedTexts, testing::Values("en", "de"));
