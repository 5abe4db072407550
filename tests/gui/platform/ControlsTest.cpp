// The platform's controls, dialogs, hints and skin, driven as a user would.
#include "platform/Controls.h"
#include "GuiDriver.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"

#include <QAccessible>
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace pylox::test;

namespace {

// Collects the group's radio buttons on each call, so it sees buttons made again after the items
// change. The tests index the result by item position, so they rely on the buttons being found in
// item order.
std::vector<QRadioButton*> Buttons(TRadioGroup& group) {
    std::vector<QRadioButton*> buttons;
    for (QRadioButton* b : group.findChildren<QRadioButton*>())
        buttons.push_back(b);
    return buttons;
}

class RadioGroupTest : public testing::Test {
protected:
    // Every test starts with a shown 200 by 100 group of three items and nothing selected.
    void SetUp() override {
        group.resize(200, 100);
        // The items go in through the "items" property rather than SetItems, so that path must
        // build the three buttons too.
        group.setProperty("items", QStringList{"Normale", "Pioggia", "Vento"});
        // The handler records ItemIndex as it reads inside the notification, so each entry is the
        // selection after the change that fired it.
        group.OnClick = [this] { clicks.push_back(group.ItemIndex()); };
        group.show();
    }
    TRadioGroup group;
    std::vector<int> clicks;
};

// Traced: the group starts at -1. The user's click on item 1 adds 1. SetItemIndex(2) adds 2. The
// repeated 2 and the click on the already selected item add nothing. SetItemIndex(-1) adds -1.
// That gives {1, 2, -1}.
TEST_F(RadioGroupTest, ClicksOnEveryChangeOfTheSelectionByUserOrCode) {
    EXPECT_EQ(group.ItemIndex(), -1);
    ASSERT_EQ(Buttons(group).size(), 3u);
    Buttons(group)[1]->click(); // user
    group.SetItemIndex(2);      // code
    group.SetItemIndex(2);      // no change: no click
    // A checked radio button stays checked when clicked again, so the selection does not change
    // and no click is expected.
    Buttons(group)[2]->click(); // clicking the selected item: no change
    group.SetItemIndex(-1);
    EXPECT_EQ(clicks, (std::vector<int>{1, 2, -1}));
    // Index -1 must leave no button checked, not only report -1.
    EXPECT_FALSE(Buttons(group)[2]->isChecked());

    // After a selection, exactly one button may be checked and it must be the selected one.
    group.SetItemIndex(0);
    int checked = 0;
    for (QRadioButton* b : Buttons(group))
        checked += b->isChecked();
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(Buttons(group)[0]->isChecked());
    EXPECT_EQ(group.ItemIndex(), 0);
}

// RenameItems changes only the texts: the selected index, its checked button and the silence of
// OnClick must all survive.
TEST_F(RadioGroupTest, RenamingItemsKeepsTheSelectionWithoutAClick) {
    group.SetItemIndex(1);
    // Drops the click from the setup selection, so only a click from the rename could show up.
    clicks.clear();
    group.RenameItems({"Normal", "Rain", "Wind"});
    EXPECT_EQ(group.ItemIndex(), 1);
    EXPECT_TRUE(Buttons(group)[1]->isChecked());
    EXPECT_EQ(Buttons(group)[1]->text(), "Rain");
    // The property must report the new names, so reading it back agrees with what was set.
    EXPECT_EQ(group.property("items").toStringList(), (QStringList{"Normal", "Rain", "Wind"}));
    EXPECT_TRUE(clicks.empty());
}

// With 4 items in 2 columns, items 0 and 1 share the first column, one above the other. Item 2
// starts the second column level with item 0. Every button must lie inside the group's 200 by 100
// rectangle.
TEST_F(RadioGroupTest, FillsColumnsTopToBottom) {
    group.SetItems({"1", "2", "3", "4"});
    group.SetColumns(2);
    const auto b = Buttons(group);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[0]->x(), b[1]->x());
    EXPECT_LT(b[0]->y(), b[1]->y());
    EXPECT_EQ(b[0]->y(), b[2]->y());
    EXPECT_LT(b[0]->x(), b[2]->x());
    for (QRadioButton* button : b)
        EXPECT_TRUE(group.rect().contains(button->geometry())) << button->text().toStdString();
}

// Traced from nothing selected: Tab lands on item 0 without selecting it. Down selects 1 and Right
// selects 2. Down wraps round to 0 and Up wraps back to 2. Left selects 1. That gives clicks {1,
// 2, 0, 2, 1}.
TEST(RadioGroupKeys, TheGroupIsOneTabStopAndTheArrowKeysMoveTheSelection) {
    QWidget window;
    auto* before = new QPushButton("before", &window);
    auto* group = new TRadioGroup(&window);
    group->setGeometry(0, 30, 200, 100);
    group->SetItems({"Normale", "Pioggia", "Vento"});
    auto* after = new QPushButton("after", &window);
    after->move(0, 140);
    std::vector<int> clicks;
    group->OnClick = [&] { clicks.push_back(group->ItemIndex()); };
    window.show();
    window.activateWindow();
    // Focus checks and key presses need an active window, so the test waits for it before going
    // on.
    ASSERT_TRUE(WaitFor([&] { return window.isActiveWindow(); }));
    const auto focused = [&] { return QApplication::focusWidget(); };

    before->setFocus();
    // With nothing selected, the single tab stop of the group is its first item.
    PressKey(Qt::Key_Tab); // nothing selected: the first item takes the focus
    EXPECT_EQ(focused(), Buttons(*group)[0]);
    PressKey(Qt::Key_Down);
    PressKey(Qt::Key_Right);
    EXPECT_EQ(group->ItemIndex(), 2);
    EXPECT_EQ(focused(), Buttons(*group)[2]);
    PressKey(Qt::Key_Down); // round to the first
    PressKey(Qt::Key_Up);   // and back to the last
    PressKey(Qt::Key_Left);
    EXPECT_EQ(clicks, (std::vector<int>{1, 2, 0, 2, 1}));
    EXPECT_TRUE(Buttons(*group)[1]->isChecked());
    // One Tab leaves the whole group, because the group is one stop and not one stop per button.
    PressKey(Qt::Key_Tab);
    EXPECT_EQ(focused(), after);
    // Coming back into the group lands on the selected item, not on the last button in tab order.
    PressKey(Qt::Key_Backtab); // back into the group: on its selected item
    EXPECT_EQ(focused(), Buttons(*group)[1]);
    PressKey(Qt::Key_Backtab);
    EXPECT_EQ(focused(), before);

    // A disabled item is passed over.
    Buttons(*group)[2]->setEnabled(false);
    // From item 1, Down would reach item 2, but item 2 is disabled, so the selection wraps on to
    // item 0.
    Buttons(*group)[1]->setFocus();
    PressKey(Qt::Key_Down);
    EXPECT_EQ(group->ItemIndex(), 0);
    // A disabled selected item leaves the stop to the first item that can take it.
    Buttons(*group)[0]->setEnabled(false);
    before->setFocus();
    PressKey(Qt::Key_Tab);
    EXPECT_EQ(focused(), Buttons(*group)[1]);
}

TEST(SpinEdit, KeepsItsValueWithinTheBounds) {
    TSpinEdit spin;
    spin.SetBounds(1, 8);
    // Each pair is a typed value and the value kept. Values outside 1..8 are clamped to the
    // nearest bound: 0 gives 1 and 9 gives 8.
    for (auto [typed, kept] : {std::pair{0, 1}, {1, 1}, {5, 5}, {8, 8}, {9, 8}}) {
        spin.SetValue(typed);
        EXPECT_EQ(spin.Value(), kept) << typed;
    }
}

// A new lamp is 22 by 14 and unlit, and shows silver at its centre. Only real changes of value
// count as repaint requests: false to false adds none, two sets to true add one, and false again
// brings the count to 2.
TEST(Led, StartsUnlitAndRepaintsOnlyWhenItsValueChanges) {
    QWidget parent;
    auto* led = new TLed(&parent);
    led->TrueColor = QColor(255, 0, 0);
    parent.show();
    EXPECT_EQ(led->size(), QSize(22, 14));
    EXPECT_FALSE(led->Value());
    // Pixel (11, 7) is the middle of the 22 by 14 lamp, the face that shows the current colour.
    const auto centre = [&] { return led->grab().toImage().pixelColor(11, 7); };
    EXPECT_EQ(centre(), QColor(192, 192, 192));

    led->SetValue(false);
    EXPECT_EQ(led->RepaintRequests(), 0);
    led->SetValue(true);
    led->SetValue(true);
    EXPECT_EQ(led->RepaintRequests(), 1);
    EXPECT_EQ(centre(), QColor(255, 0, 0));
    led->SetValue(false);
    EXPECT_EQ(led->RepaintRequests(), 2);
    EXPECT_EQ(centre(), QColor(192, 192, 192));
}

// A parent that paints itself magenta (not a palette colour) and counts its paintings.
class MagentaPanel : public QWidget {
public:
    using QWidget::QWidget;
    // Read by the test to tell whether a change of the lamp also repainted the panel under it.
    int paints = 0;

protected:
    // The panel fills itself with magenta, a colour no palette gives, so magenta in the lamp's
    // corners can only come from the panel.
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), QColor(255, 0, 255));
    }
};

// Counts the paintings of a widget.
class PaintCount : public QObject {
public:
    // The filter counts paint events as they reach the widget, without changing how the widget
    // paints.
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    // Returning false passes every event on, so the counted widget still paints as usual.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// For both values, a change must repaint the lamp but not the panel. The four corner pixels,
// outside the rounded outline, must still show the panel's magenta in the window. The centre must
// show the lamp's Color().
TEST(Led, AChangeRepaintsTheLampAloneWithWhatItsParentPaintsInItsCorners) {
    QWidget window;
    window.resize(120, 80);
    auto* panel = new MagentaPanel(&window);
    panel->setGeometry(10, 10, 100, 60);
    auto* led = new TLed(panel);
    led->move(20, 20);
    window.show();
    PaintCount lamp(led);
    // Waits for the first showing to paint both widgets, so those paints are not taken for paints
    // caused by the change.
    ASSERT_TRUE(WaitFor([&] { return panel->paints > 0 && lamp.paints > 0; }));

    for (const bool value : {true, false}) {
        // Snapshots both counts before the change, so the waits and checks below compare against
        // this change only.
        const int panelPaints = panel->paints, lampPaints = lamp.paints;
        led->SetValue(value);
        ASSERT_TRUE(WaitFor([&] { return lamp.paints > lampPaints; }));
        // Checked before the grab below, because grabbing the window paints the panel again.
        EXPECT_EQ(panel->paints, panelPaints) << "the panel under the lamp was repainted";
        // Outside its rounded outline the lamp shows the panel, as seen in the window
        // (grabbing it paints the panel again).
        const QImage shown =
            window.grab(QRect(led->mapTo(&window, QPoint()), led->size())).toImage();
        // These are the four corner pixels of the 22 by 14 lamp.
        for (const QPoint corner : {QPoint(0, 0), QPoint(21, 0), QPoint(0, 13), QPoint(21, 13)}) {
            const QColor c = shown.pixelColor(corner);
            // The check accepts near-magenta rather than an exact colour, which leaves room for
            // edge blending.
            EXPECT_TRUE(c.red() > 160 && c.blue() > 160 && c.green() < 100)
                << value << " at " << corner.x() << "," << corner.y() << ": "
                << c.name().toStdString();
        }
        EXPECT_EQ(shown.pixelColor(11, 7), led->Color());
    }
}

// The relative luminance of a colour (sRGB, as the contrast rules of WCAG define it).
double Luminance(const QColor& c) {
    // Turns a 0 to 1 sRGB channel into linear light. For example, 0.5 gives ((0.5 + 0.055) /
    // 1.055)^2.4, about 0.214.
    const auto linear = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    // The weights sum to 1, so white gives 1 and black gives 0.
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// The mean luminance of a lamp's rim: inside its outline, around its face.
double RimLuminance(TLed* led) {
    // Averages the band of pixels 1 to 2 pixels in from each edge. The outermost ring, the
    // outline, is left out, and so is the face inside. For 22 by 14 that is 20 × 12 minus 16 × 8,
    // which is 112 pixels.
    const QImage image = led->grab().toImage();
    double sum = 0;
    int count = 0;
    for (int y = 1; y < image.height() - 1; ++y)
        for (int x = 1; x < image.width() - 1; ++x)
            if (x < 3 || x >= image.width() - 3 || y < 3 || y >= image.height() - 3) {
                sum += Luminance(image.pixelColor(x, y));
                ++count;
            }
    return sum / count;
}

TEST(Led, LitAndUnlitDifferInLightnessNotOnlyInColour) {
    const QColor lime(0, 255, 0), red(255, 0, 0), silver(192, 192, 192);
    const struct {
        const char* lamp;
        QColor on, off;
    } cases[] = {{"digital input", lime, silver}, {"alarm", red, silver}, {"link", lime, red}};
    // The design colours alone are close in lightness: a grey copy tells them apart
    // only by what the lamp adds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lamp);
        QWidget parent;
        auto* led = new TLed(&parent);
        led->TrueColor = c.on;
        led->FalseColor = c.off;
        parent.show();
        const double off = RimLuminance(led);
        // The face keeps the design colour exactly, so the difference in lightness must come from
        // the rim.
        EXPECT_EQ(led->grab().toImage().pixelColor(11, 7), c.off);
        led->SetValue(true);
        const double on = RimLuminance(led);
        EXPECT_EQ(led->grab().toImage().pixelColor(11, 7), c.on);
        const double contrast = (std::max(on, off) + 0.05) / (std::min(on, off) + 0.05);
        EXPECT_GE(contrast, 3.0) << "lit " << on << ", unlit " << off;
        // Lit is the lighter one: a glow, whatever the colours.
        EXPECT_GT(on, off);
    }
}

// A stale lamp keeps its value, looks different, greys its caption and adds "(non aggiornato)" to
// its accessible name. Repeated SetStale(true) asks for one repaint only. Going fresh again
// restores the exact earlier image and the caption.
TEST(Led, AStaleLampKeepsItsValueFadedAndSaysSo) {
    QWidget parent;
    auto* led = new TLed(&parent);
    auto* caption = new QLabel("Input 1", &parent);
    led->SetCaption(caption);
    parent.show();
    // The accessible text is the caption's text, then the state in words: spento when unlit,
    // acceso when lit.
    EXPECT_EQ(led->AccessibleText(), "Input 1: spento");
    led->SetValue(true);
    // Reads the lamp through Qt's accessibility interface, as a screen reader would, rather than
    // through the lamp's own accessor.
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(led);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->text(QAccessible::Name), "Input 1: acceso");
    EXPECT_EQ(reader->role(), QAccessible::Indicator);
    // Kept to prove that leaving the stale state gives back the very same pixels.
    const QImage fresh = led->grab().toImage();

    const int repaints = led->RepaintRequests();
    led->SetStale(true);
    led->SetStale(true);
    EXPECT_EQ(led->RepaintRequests(), repaints + 1);
    EXPECT_TRUE(led->Value());
    EXPECT_NE(led->grab().toImage(), fresh);
    EXPECT_FALSE(caption->isEnabled());
    EXPECT_EQ(reader->text(QAccessible::Name), "Input 1: acceso (non aggiornato)");

    led->SetStale(false);
    EXPECT_EQ(led->grab().toImage(), fresh);
    EXPECT_TRUE(caption->isEnabled());
}

// The handler turns the timer off on its third tick. The test then waits a further 150 ms to prove
// that no fourth tick follows.
TEST(Timer, RunsItsHandlerOnlyWhileEnabled) {
    TTimer timer;
    timer.SetInterval(20);
    EXPECT_FALSE(timer.Enabled());
    int ticks = 0;
    timer.OnTimer = [&] {
        if (++ticks == 3)
            timer.SetEnabled(false);
    };
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Enabled());
    ASSERT_TRUE(WaitFor([&] { return ticks == 3; }));
    EXPECT_FALSE(timer.Enabled());
    // A predicate that never holds makes WaitFor last its full 150 ms, giving a stray tick time to
    // arrive.
    WaitFor([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(ticks, 3);
}

// A hint of the form "short|long" puts the short part in the tooltip and the long part in the
// status tip. Entering the widget puts the long part in the application's Hint and on the bar.
// Entering a widget with no hint clears the bar. A hint without a bar puts its whole text in both
// tips.
TEST(Hints, TheLongPartOfTheHintUnderTheMouseGoesToTheStatusBar) {
    TApplication app;
    class TBarFrm : public TForm {
    public:
        TBarFrm() {
            SetDesign("Bar", 200, 100, TBorderStyle::Single, true, TPosition::ScreenCenter);
        }
    };
    auto* form = app.CreateForm<TBarFrm>();
    auto* button = Place(new QPushButton("&Collega", form), "CollegaBtn", 8, 8, 100, 25);
    auto* plain = Place(new QLabel("x", form), "Label1", 8, 40, 100, 20);
    auto* bar = Place(new QStatusBar(form), "StatusBar", 0, 80, 200, 20);
    SetHint(button, "Collega|Effettua il collegamento con la scheda");
    ShowHintsIn(bar);
    form->show();
    EXPECT_EQ(button->toolTip(), "Collega");
    EXPECT_EQ(button->statusTip(), "Effettua il collegamento con la scheda");

    // Sending Enter and Leave events directly stands for the mouse moving over the widget, without
    // moving the real pointer.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(button, &enter);
    EXPECT_EQ(app.Hint(), "Effettua il collegamento con la scheda");
    EXPECT_EQ(bar->currentMessage(), "Effettua il collegamento con la scheda");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    // The label has no hint yet, so entering it must blank the bar rather than leave the button's
    // text there.
    QApplication::sendEvent(plain, &enter);
    EXPECT_EQ(bar->currentMessage(), "");

    SetHint(plain, "Solo testo");
    EXPECT_EQ(plain->toolTip(), "Solo testo");
    EXPECT_EQ(plain->statusTip(), "Solo testo");
}

// Each message type must give its icon and a caption of the type's name, a single button, and each
// carriage return turned into a line break.
TEST(Dialogs, MessageDlgShowsTheTypeWithOneOkButtonAndBreaksLinesAtCarriageReturns) {
    struct Case {
        TMsgDlgType type;
        QMessageBox::Icon icon;
        const char* caption;
    };
    for (const Case& c :
         {Case{TMsgDlgType::Error, QMessageBox::Critical, "Error"},
          Case{TMsgDlgType::Warning, QMessageBox::Warning, "Warning"},
          Case{TMsgDlgType::Information, QMessageBox::Information, "Information"}}) {
        SCOPED_TRACE(c.caption);
        QString text, caption;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        qsizetype buttons = 0;
        // Armed before MessageDlg, because that call returns only once the box is closed. The
        // handler reads the box, then clicks its only button to end it.
        When([] { return VisibleMessageBox() != nullptr; },
             [&] {
                 QMessageBox* box = VisibleMessageBox();
                 text = box->text();
                 caption = box->windowTitle();
                 icon = box->icon();
                 buttons = box->buttons().size();
                 box->buttons().front()->click();
             });
        MessageDlg("Riga uno\rRiga due", c.type);
        EXPECT_EQ(text, "Riga uno\nRiga due");
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(buttons, 1);
    }
}

// An empty text must still show a Critical box with one button. The text starts as "x", so an
// empty read proves the box's text was really taken.
TEST(Dialogs, ShowErrorBoxWithAnEmptyTextStillShowsTheBox) {
    bool shown = false;
    QString text = "x";
    When([] { return VisibleMessageBox() != nullptr; },
         [&] {
             QMessageBox* box = VisibleMessageBox();
             shown = box->icon() == QMessageBox::Critical && box->buttons().size() == 1;
             text = box->text();
             box->buttons().front()->click();
         });
    ShowErrorBox("");
    EXPECT_TRUE(shown);
    EXPECT_EQ(text, "");
}

// A message names what the user typed (a file, an address): shown as text, never
// read as markup.
TEST(Dialogs, AMessageIsShownAsTextEvenWhenItLooksLikeMarkup) {
    // The same markup goes through both a question and an error box. Each must be set to plain
    // text and show the string unchanged.
    const QString markup = "<b>x</b><img src=/dev/zero>";
    for (const bool question : {false, true}) {
        // The format starts at AutoText, so a box that never appeared fails the plain-text check.
        Qt::TextFormat format = Qt::AutoText;
        QString text;
        When([] { return VisibleMessageBox() != nullptr; },
             [&] {
                 QMessageBox* box = VisibleMessageBox();
                 format = box->textFormat();
                 text = box->text();
                 box->buttons().front()->click();
             });
        if (question)
            AskYesNo("?", markup);
        else
            ShowErrorBox(markup);
        EXPECT_EQ(format, Qt::PlainText) << question;
        EXPECT_EQ(text, markup);
    }
}

// Accepting returns the typed line. Cancelling returns the default "0", whatever was typed.
TEST(Dialogs, InputBoxGivesTheTypedLineOrTheDefaultWhenCancelled) {
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok);
        WhenVisible("InputBox", [&](QWidget* w) {
            auto* dialog = static_cast<QInputDialog*>(w);
            auto* edit = dialog->findChild<QLineEdit*>();
            // Selecting all before inserting replaces the default "0" rather than appending to it.
            edit->selectAll();
            edit->insert("0612345678");
            ok ? dialog->accept() : dialog->reject();
        });
        EXPECT_EQ(InputBox("Numero telefonico", "Numero:", "0"), ok ? "0612345678" : "0");
    }
}

// QFontInfo reports the family actually matched, so the check fails if the design font is not
// installed, even when it was requested.
TEST(Skin, IsFusionWithTheDesignFont) {
    ApplyNeutralSkin();
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    EXPECT_EQ(QApplication::font().pixelSize(), 11);
    EXPECT_EQ(QFontInfo(QApplication::font()).family(), "Liberation Sans");
}

} // namespace
