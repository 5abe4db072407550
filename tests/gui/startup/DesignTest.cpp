// The designs of the start, logon and About windows in the neutral skin: client
// sizes, places, pictures, and no clipped text in any shipped language.
#include "CaptionsFit.h"
#include "StartFixture.h"

#include "localization/Zelklocalize.h"
#include "platform/Controls.h"
#include "platform/Gettext.h"

#include <QMenuBar>
#include <QStatusBar>
#include <QStyleOptionToolButton>
#include <QToolButton>

#include <map>

using namespace pylox::test;

namespace {

// Glyph buttons: the caption under the glyph must fit inside the button's frame.
QStringList ClippedGlyphCaptions(QWidget* window) {
    // Buttons without text are skipped, and so are Qt's own children, whose names start with
    // "qt_".
    QStringList clipped;
    for (QToolButton* button : window->findChildren<QToolButton*>()) {
        if (button->text().isEmpty() || button->objectName().startsWith("qt_"))
            continue;
        QStyleOptionToolButton option;
        option.initFrom(button);
        // room is the area the style gives to the button's content.
        const QRect room = button->style()->subControlRect(QStyle::CC_ToolButton, &option,
                                                           QStyle::SC_ToolButton, button);
        const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
        // margin is the frame on both sides. Example: with a frame width of 2, text of 60x14, an
        // icon 32 high and a room of 101x65, 64 ≤ 101 and 14+32+4 = 50 ≤ 65, so the caption fits.
        const int margin =
            2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button);
        // The height counts icon and text stacked, because the caption sits under the glyph.
        if (text.width() + margin > room.width() ||
            text.height() + button->iconSize().height() + margin > room.height())
            clipped << Describe(button, text, room);
    }
    return clipped;
}

// The neutral skin is applied before the base SetUp creates the windows, so the windows are built
// in it.
class StartDesign : public AllWindows {
protected:
    void SetUp() override {
        ApplyNeutralSkin();
        AllWindows::SetUp();
    }
};

TEST_F(StartDesign, TheStartWindowKeepsItsClientAreaBelowTheMenu) {
    const int menu = StartFrm->MainMenu1->height();
    EXPECT_GT(menu, 0);
    // A client area 293 pixels high below the menu bar, whatever height the menu takes.
    EXPECT_EQ(StartFrm->size(), QSize(250, 293 + menu));
    EXPECT_EQ(StartFrm->windowTitle(), "PYLOX Service");
    EXPECT_EQ(StartFrm->Image1->geometry(), QRect(0, menu, 123, 163));
    EXPECT_EQ(StartFrm->Image1->pixmap().size(), QSize(123, 163));
    EXPECT_EQ(StartFrm->CollegaBtn->size(), QSize(105, 69));
    EXPECT_EQ(StartFrm->OpzioniBtn->size(), QSize(105, 65));
    EXPECT_EQ(StartFrm->ChiudiBtn->size(), QSize(233, 65));
    // The status bar must end on the window's last row.
    EXPECT_EQ(StartFrm->StatusBar->geometry().bottom(), StartFrm->height() - 1);
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             StartFrm->CollegaBtn, StartFrm->OpzioniBtn, StartFrm->ChiudiBtn})
        EXPECT_FALSE(button->icon().isNull()) << button->objectName().toStdString();
    // No two controls of the client area overlap.
    const QList<QWidget*> controls = {StartFrm->Image1, StartFrm->CollegaBtn, StartFrm->OpzioniBtn,
                                      StartFrm->ChiudiBtn, StartFrm->StatusBar};
    // Each ordered pair is tested, so an overlap is reported for both controls.
    for (QWidget* a : controls) {
        for (QWidget* b : controls) {
            if (a == b)
                continue;
            EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                << a->objectName().toStdString() << " " << b->objectName().toStdString();
        }
    }

    const QList<QAction*> menus = StartFrm->MainMenu1->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), "&File");
    EXPECT_EQ(menus[1]->text(), "&Visualizza");
    // The third top-level entry is the About action itself, not a menu.
    EXPECT_EQ(menus[2], StartFrm->Abaut1);
    EXPECT_EQ(StartFrm->Opzioni1->statusTip(), "Opzioni del progamma");
    EXPECT_EQ(LogonFrm->size(), QSize(239, 122));
    EXPECT_EQ(AboutFrm->size(), QSize(277, 194));
}

class ShippedLanguage : public StartDesign, public testing::WithParamInterface<const char*> {};

TEST_P(ShippedLanguage, NoTextIsClipped) {
    // Captions are measured in the shipped catalogue of each language.
    SetCatalogueFolders({ShippedLocale()});
    UseLanguage(GetParam());
    TranslateAllForms();
    AboutFrm->FirmwareLb->setText("255.255.255.255");
    for (TForm* window : std::initializer_list<TForm*>{StartFrm, LogonFrm, AboutFrm}) {
        SCOPED_TRACE(window->objectName().toStdString());
        window->ensurePolished();
        EXPECT_EQ(ClippedCaptions(window).join('\n').toStdString(), "");
        EXPECT_EQ(ClippedGlyphCaptions(window).join('\n').toStdString(), "");
    }
    // Back to untranslated text, so later tests see the design captions.
    UseLanguage("C");
}

INSTANTIATE_TEST_SUITE_P(Languages, ShippedLanguage, testing::Values("it", "en", "de"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             // The test name ends in the language code, as in NoTextIsClipped/it.
                             return std::string(param.param);
                         });

} // namespace

namespace {

using WindowFrames = AllWindows;

// Each window's frame must match the map, and its title must follow the language even after a
// second switch.
TEST_F(WindowFrames, EveryWindowHasTheFrameOfItsDesignAndATranslatedTitle) {
    enum Frame { None, TitleOnly, CloseBox };
    const std::map<QString, Frame> designs = {
        {"StartFrm", CloseBox},          {"AboutFrm", CloseBox},       {"ConfigFrm", CloseBox},
        {"GetPasswordFrm", CloseBox},    {"HintLevelsFrm", TitleOnly}, {"LogonFrm", TitleOnly},
        {"InputPasswordFrm", TitleOnly}, {"MainFrm", CloseBox},        {"OpzioniFrm", CloseBox},
        {"OpzioniSerialeFrm", CloseBox}, {"ReqSuInfoFrm", None},
    };
    std::map<QString, QString> designTitles;
    // Titles read before any translation are the catalogue keys that the translated titles are
    // checked against.
    for (const auto& form : application->Forms())
        designTitles[form->objectName()] = form->windowTitle();
    SetCatalogueFolders({ShippedLocale()});
    UseLanguage("it");
    TranslateAllForms();
    // Translating to Italian and then retranslating to English shows that a switch replaces the
    // earlier translation rather than translating it again.
    UseLanguage("en");
    RetranslateForms(application.get());
    // Every created window must have an entry, and the counts must match.
    ASSERT_EQ(application->Forms().size(), designs.size());
    for (const auto& form : application->Forms()) {
        const QString name = form->objectName();
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(designs.count(name));
        const Frame frame = designs.at(name);
        const Qt::WindowFlags flags = form->windowFlags();
        EXPECT_EQ(bool(flags & Qt::FramelessWindowHint), frame == None);
        EXPECT_EQ(bool(flags & Qt::WindowCloseButtonHint), frame == CloseBox);
        EXPECT_EQ(form->HasCloseBox(), frame == CloseBox);
        // No window offers minimise or maximise.
        EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        // A window manager shows the title, task lists too: never a class name, and
        // in the language chosen.
        EXPECT_FALSE(form->windowTitle().endsWith("Frm"));
        EXPECT_EQ(form->windowTitle(), _(designTitles[name]));
        if (frame != CloseBox) {
            // A close request where the design has no close box changes nothing.
            form->show();
            EXPECT_FALSE(form->close());
            EXPECT_TRUE(form->isVisible());
            form->hide();
        }
    }
    // The one frameless window still gets an English title.
    EXPECT_EQ(ReqSuInfoFrm->windowTitle(), "Please wait..");
    UseLanguage("C");
}

} // namespace
