// Every window, dialog and menu in Italian, English and German: within what one
// Alt+letter (or a letter in an open menu) can reach, no two items share a letter.
// Qt cycles between items that share one, so Alt+D, V, Enter would act on
// whichever comes first, not on what the user meant.
#include "DialogTour.h"
#include "WindowFixture.h"
#include "localization/Zelklocalize.h"
#include "platform/Application.h"
#include "platform/Gettext.h"
#include "startup/AllForms.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QTabBar>
#include <gtest/gtest.h>

namespace {

using pylox::test::ResetWindowGlobals;
using pylox::test::ShippedLocale;

// The letter after a single '&' ("&&" is a literal ampersand), lower-cased.
QChar Mnemonic(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&')
            continue;
        if (text[i + 1] != '&')
            return text[i + 1].toLower();
        ++i;
    }
    return {};
}

// Items of one scope that share a letter, as "letter: text | text".
QStringList Clashes(const QString& scope, const QList<QString>& texts) {
    QMap<QChar, QStringList> byLetter;
    for (const QString& text : texts)
        if (const QChar letter = Mnemonic(text); !letter.isNull())
            byLetter[letter] += text;
    QStringList clashes;
    for (auto it = byLetter.cbegin(); it != byLetter.cend(); ++it)
        if (it.value().size() > 1)
            clashes += scope + " " + QString(it.key()) + ": " + it.value().join(" | ");
    return clashes;
}

// The entries a menu shows.
QList<QString> Entries(const QMenu* menu) {
    QList<QString> entries;
    for (const QAction* action : menu->actions())
        if (action->isVisible())
            entries += action->text();
    return entries;
}

// What Alt+letter reaches in the window: its menu bar's titles, buttons, group
// titles, labels that lead to a control and tabs. Each menu is a scope of its own.
QStringList ClashesIn(QWidget* window) {
    if (auto* menu = qobject_cast<QMenu*>(window))
        return Clashes(window->objectName() + " (menu)", Entries(menu));
    QStringList clashes;
    QList<QString> items;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (auto* menu = qobject_cast<QMenu*>(widget))
            clashes += Clashes(window->objectName() + " > " + menu->title(), Entries(menu));
        if (!widget->isVisibleTo(window))
            continue;
        if (auto* bar = qobject_cast<QMenuBar*>(widget))
            for (const QAction* action : bar->actions())
                if (action->isVisible())
                    items += action->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            items += button->text();
        if (auto* group = qobject_cast<QGroupBox*>(widget))
            items += group->title();
        if (auto* label = qobject_cast<QLabel*>(widget); label && label->buddy())
            items += label->text();
        if (auto* tabs = qobject_cast<QTabBar*>(widget))
            for (int i = 0; i < tabs->count(); ++i)
                items += tabs->tabText(i);
    }
    return clashes + Clashes(window->objectName(), items);
}

class Mnemonics : public testing::TestWithParam<const char*> {
protected:
    void TearDown() override {
        ResetWindowGlobals();
        UseLanguage("C");
    }
};

} // namespace

TEST_P(Mnemonics, NoTwoItemsShareALetterInAnyWindowOrMenu) {
    SetCatalogueFolders({ShippedLocale()});
    UseLanguage(GetParam());
    AddDomainForResourceString("quil");
    TApplication application;
    CreateAllForms(application);
    TranslateAllForms();
    QSet<QString> clashes;
    int windows = 0;
    TourAllWindows(application, [&](QWidget* window) {
        ++windows;
        for (const QString& clash : ClashesIn(window))
            clashes.insert(clash);
    });
    EXPECT_GT(windows, int(application.Forms().size()));
    EXPECT_TRUE(clashes.isEmpty())
        << GetParam() << ": "
        << QStringList(clashes.begin(), clashes.end()).join("; ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Languages, Mnemonics, testing::Values("it", "en", "de"));
