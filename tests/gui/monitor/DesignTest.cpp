// The designs of the monitoring window, the wait dialog and the password prompt in
// the neutral skin: places, captions, lamps and fonts, and no clipped text.
#include "CaptionsFit.h"
#include "WindowFixture.h"
#include "localization/Zelklocalize.h"
#include "monitor/Mainwin.h"
#include "monitor/Reqinfowin.h"
#include "passwords/Inputpasswordwin.h"
#include "platform/Controls.h"
#include "platform/Gettext.h"

#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace pylox::test;

namespace {

// The lamp colours as RGB: lime and red for lit lamps, silver for most unlit ones.
const QColor kLime(0, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kSilver(192, 192, 192);

class MonitorDesign : public testing::Test {
protected:
    // The neutral skin is applied once for the whole suite, before any fixture window is built.
    static void SetUpTestSuite() { ApplyNeutralSkin(); }
    // findChild searches the whole tree by object name. A missing control fails the test here and
    // returns null, and callers skip it.
    template <class W> W* Find(const char* name) {
        W* w = main.findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    TMainFrm main;
};

TEST_F(MonitorDesign, WindowAndControlsHaveTheirPlacesAndCaptions) {
    EXPECT_EQ(main.objectName(), "MainFrm");
    EXPECT_EQ(main.windowTitle(), "PYLOX");
    // The design's client area lies below the menu bar.
    const int menu = main.MainMenu1->height();
    EXPECT_GT(menu, 0);
    // The design's client area is 497 by 256; the menu bar sits above it, so its height is added
    // to the window's height.
    EXPECT_EQ(main.size(), QSize(497, 256 + menu));
    EXPECT_TRUE(main.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(main.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(main.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(main.Timer1->Enabled());
    // The timer is designed disabled, with a 300 ms interval.
    EXPECT_EQ(main.Timer1->Interval(), 300);
    EXPECT_EQ(main.Image2->parentWidget(), main.Panel1);
    EXPECT_TRUE(main.Panel1->rect().contains(main.Image2->geometry()));

    struct Control {
        const char* name;
        QRect place;
        const char* caption;
    };
    // Places are in design coordinates, measured from the top of the client area. An empty caption
    // is not checked, because only group boxes and push buttons are compared.
    const Control controls[] = {
        {"InfoPan", {144, 8, 345, 20}, ""},
        {"Panel1", {8, 8, 129, 177}, ""},
        {"Panel2", {8, 192, 129, 25}, ""},
        {"GroupBox2", {144, 32, 113, 89}, "Ingresso bilanciato 1"},
        {"GroupBox3", {272, 32, 113, 89}, "Ingresso bilanciato 2"},
        {"GroupBox4", {144, 128, 113, 89}, "Ingresso bilanciato 3"},
        {"GroupBox5", {272, 128, 113, 89}, "Ingresso bilanciato 4"},
        {"GroupBox1", {392, 32, 97, 113}, "I/O Digitali "},
        {"GroupBox6", {392, 152, 97, 65}, "Uscite "},
        {"BitBtn1", {8, 224, 105, 25}, "&Exit"},
        {"PasswordBtn", {196, 224, 105, 25}, "Password"},
        {"BitBtn2", {384, 224, 105, 25}, "&Configurazione"},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        QWidget* w = Find<QWidget>(c.name);
        if (!w)
            continue;
        EXPECT_EQ(w->parentWidget(), &main);
        // Design places are shifted down by the menu bar's height: InfoPan at y 8 is expected at y
        // 8 + menu.
        EXPECT_EQ(w->geometry(), c.place.translated(0, menu));
        if (auto* box = qobject_cast<QGroupBox*>(w)) {
            EXPECT_EQ(box->title(), c.caption);
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(button->text(), c.caption);
        }
    }
}

TEST_F(MonitorDesign, EveryLampSitsInItsGroupWithItsLabelAndColours) {
    struct Lamp {
        const char* name;
        const char* group;
        const char* label;
        QColor on, off;
    };
    // Listed top to bottom within each group; the order check below depends on this.
    const Lamp lamps[] = {
        {"Input1Led", "GroupBox1", "Input 1", kLime, kSilver},
        {"Input2Led", "GroupBox1", "Input 2", kLime, kSilver},
        {"Input3Led", "GroupBox1", "Input 3", kLime, kSilver},
        {"Input4Led", "GroupBox1", "Input 4", kLime, kSilver},
        {"LowBatLed", "GroupBox1", "Low bat", kRed, kSilver},
        {"Allarme1Led", "GroupBox2", "Allarme", kRed, kSilver},
        {"Tamper1Led", "GroupBox2", "Tamper", kRed, kSilver},
        {"Cavo1Led", "GroupBox2", "Taglio cavo", kRed, kSilver},
        {"Allarme2Led", "GroupBox3", "Allarme", kRed, kSilver},
        {"Tamper2Led", "GroupBox3", "Tamper", kRed, kSilver},
        {"Cavo2Led", "GroupBox3", "Taglio cavo", kRed, kSilver},
        {"Allarme3Led", "GroupBox4", "Allarme", kRed, kSilver},
        {"Tamper3Led", "GroupBox4", "Tamper", kRed, kSilver},
        {"Cavo3Led", "GroupBox4", "Taglio cavo", kRed, kSilver},
        {"Allarme4Led", "GroupBox5", "Allarme", kRed, kSilver},
        {"Tamper4Led", "GroupBox5", "Tamper", kRed, kSilver},
        {"Cavo4Led", "GroupBox5", "Taglio cavo", kRed, kSilver},
        {"Output1Led", "GroupBox6", "Out 1", kRed, kSilver},
        {"Output2Led", "GroupBox6", "Out 2", kRed, kSilver},
        {"LinkLed", "Panel2", "Link", kLime, kRed},
    };
    // -1 lets any first lamp pass; the value is only compared when the group repeats.
    int previousTop = -1;
    QString previousGroup;
    for (const Lamp& l : lamps) {
        SCOPED_TRACE(l.name);
        auto* led = Find<TLed>(l.name);
        if (!led)
            continue;
        EXPECT_EQ(led->parentWidget()->objectName(), l.group);
        EXPECT_EQ(led->size(), QSize(22, 14));
        EXPECT_EQ(led->TrueColor, l.on);
        EXPECT_EQ(led->FalseColor, l.off);
        EXPECT_FALSE(led->Value());
        EXPECT_TRUE(led->parentWidget()->rect().contains(led->geometry()));
        // The label beside the lamp.
        QLabel* label = nullptr;
        // The label is a QLabel in the lamp's parent, right of the lamp, whose vertical span
        // covers the lamp's centre row. If several match, the last one found wins.
        const int middle = led->geometry().center().y();
        for (QLabel* candidate : led->parentWidget()->findChildren<QLabel*>())
            if (candidate->x() > led->geometry().right() && candidate->y() <= middle &&
                candidate->geometry().bottom() >= middle)
                label = candidate;
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), l.label);
        EXPECT_TRUE(led->parentWidget()->rect().contains(label->geometry()));
        // Top to bottom in the order of the table.
        if (previousGroup == l.group) {
            EXPECT_GT(led->y(), previousTop);
        }
        previousGroup = l.group;
        previousTop = led->y();
    }
}

TEST_F(MonitorDesign, TheInformationLineIsATooltipColouredPanelInComicSans) {
    EXPECT_EQ(main.InfoPan->backgroundRole(), QPalette::ToolTipBase);
    EXPECT_TRUE(main.InfoPan->autoFillBackground());
    EXPECT_TRUE(main.InfoPan->alignment() & Qt::AlignLeft);
    const QString family = QFontInfo(main.InfoPan->font()).family();
    // Either family is accepted, whichever of the two fonts the system offers.
    EXPECT_TRUE(family == "Comic Sans MS" || family == "Comic Neue") << family.toStdString();
}

// In every shipped language, as the gallery shows them.
using ShippedLanguage = ShippedLanguageTest;

TEST_P(ShippedLanguage, NoTextIsClipped) {
    TMainFrm main;
    TReqSuInfoFrm wait;
    TInputPasswordFrm prompt;
    // Every field set to all one bits, used to fill the information line before the captions are
    // measured.
    const TBoardId widest{0xFFFFFFFF, 0xFFFF, 0xFF};
    // Each window is translated into the test's language, and the main window's information line
    // is then refilled before the window is polished and checked for clipped captions.
    for (TForm* window : std::initializer_list<TForm*>{&main, &wait, &prompt}) {
        SCOPED_TRACE(window->objectName().toStdString());
        TranslateComponent(window);
        main.InfoPan->setText(TMainFrm::InfoLine(widest, 0xFFFFFFFF));
        window->ensurePolished();
        EXPECT_EQ(ClippedCaptions(window).join('\n').toStdString(), "");
    }
}

// Names each instance by its language code.
INSTANTIATE_TEST_SUITE_P(Languages, ShippedLanguage, testing::Values("it", "en", "de"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             return std::string(param.param);
                         });

} // namespace
