// "Registro eventi": recorded sessions listed, drawn on the timeline (checked on the
// picture), followed while they grow, exported; no clipped caption in it/en/de.
#include "CaptionsFit.h"
#include "GuiDriver.h"
#include "TestEnvironment.h"
#include "WindowFixture.h"
#include "monitor/Registroeventiwin.h"
#include "monitor/Timeline.h"
#include "platform/Gettext.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <gtest/gtest.h>

#include <fstream>

using namespace pylox::test;

namespace {

const char* const kHeader = "# Pylox event session\n"
                            "# board,01.000.000.000.044\n"
                            "# firmware,1.0.1.8\n"
                            "# connection,tcpip,127.0.0.1,3000\n"
                            "# program,1.0.4.1\n"
                            "# started,2026-12-12 15:30:05.118 +0000\n"
                            "time,seconds,event,name,value\n";

// A session with a 60 ms pulse on input 1 at 1.882 s and a lost link at 3.882 s.
std::string SessionText() {
    std::string text = kHeader;
    text += "2026-12-12 15:30:05.118,0.000000,link,start,\n"
            "2026-12-12 15:30:05.402,0.284000,link,up,\n"
            "2026-12-12 15:30:05.402,0.284000,board,,01.000.000.000.044\n";
    for (const char* name :
         {"input1", "input2", "input3", "input4", "low-battery", "alarm1", "tamper1", "cable1",
          "alarm2", "tamper2", "cable2", "alarm3", "tamper3", "cable3", "alarm4", "tamper4",
          "cable4", "output1", "output2"})
        text += std::string("2026-12-12 15:30:05.402,0.284000,signal,") + name + ",0\n";
    text += "2026-12-12 15:30:07.000,1.882000,signal,input1,1\n"
            "2026-12-12 15:30:07.060,1.942000,signal,input1,0\n"
            "2026-12-12 15:30:09.000,3.882000,link,lost,\n"
            "2026-12-12 15:30:10.000,4.882000,link,recovered,\n";
    return text;
}

class EventLog : public testing::Test {
protected:
    static void SetUpTestSuite() { ApplyNeutralSkin(); }
    void SetUp() override {
        std::ofstream(folder.path() / "20261211-080000-01.000.000.000.044.csv") << kHeader;
        std::ofstream(newest) << SessionText();
    }
    int EventRows() { return window.EventiLv->model()->rowCount(); }

    TempDir folder;
    std::filesystem::path newest = folder.path() / "20261212-153005-01.000.000.000.044.csv";
    TRegistroEventiFrm window;
};

TEST_F(EventLog, ShowsTheNewestSessionOnTheTimelineAndInTheTable) {
    OnShown shown(&window, [&] {
        ASSERT_EQ(window.SessioniLv->count(), 2);
        EXPECT_EQ(window.SessioniLv->item(0)->text(), "2026-12-12 15:30:05  01.000.000.000.044");
        EXPECT_EQ(window.SessioniLv->currentRow(), 0);
        EXPECT_EQ(EventRows(), 3 + 19 + 4);
        const QStringList captions = window.Timeline1->Captions();
        ASSERT_EQ(captions.size(), 20);
        EXPECT_EQ(captions[0], "Link");
        EXPECT_EQ(captions[1], "Input 1");
        EXPECT_EQ(captions[8], "Ingresso bilanciato 1: Taglio cavo");
        EXPECT_TRUE(window.InfoLb->text().contains("01.000.000.000.044"));

        // Zoomed in on the pulse, its 60 ms are a raised, filled trace on the lane of
        // input 1, and the trace is low before and after.
        window.Timeline1->ZoomBy(20, 1.9);
        window.Timeline1->CentreOn(1.912);
        const QImage picture = window.Timeline1->grab().toImage();
        const double start = window.Timeline1->ViewStart(), end = window.Timeline1->ViewEnd();
        const QRect lanes = window.Timeline1->rect();
        const int laneHeight = window.Timeline1->fontMetrics().height() + 6;
        const auto xOf = [&](double seconds) {
            int caption = 0;
            for (const QString& c : captions)
                caption = std::max(caption, window.Timeline1->fontMetrics().horizontalAdvance(c));
            caption += 16;
            const int width = lanes.width() - caption - 8;
            return caption + static_cast<int>((seconds - start) / (end - start) * width);
        };
        const int filledRow = laneHeight + laneHeight / 2; // the middle of input 1's lane
        const QColor during = picture.pixelColor(xOf(1.912), filledRow);
        const QColor before = picture.pixelColor(xOf(1.860), filledRow);
        EXPECT_GT(during.green(), during.red() + 40) << "the pulse is filled with the lamp colour";
        EXPECT_LT(std::abs(before.green() - before.red()), 20) << "no fill before the pulse";

        window.ChiudiBtn->click();
    });
    window.Execute(folder.path());
    EXPECT_FALSE(window.isVisible());
}

TEST_F(EventLog, FollowsASessionAsItIsRecordedAndExportsItWholeOrTheVisibleRange) {
    const auto whole = folder.path() / "whole.csv";
    const auto part = folder.path() / "part.csv";
    OnShown shown(&window, [&] {
        const int before = EventRows();
        std::ofstream(newest, std::ios::app) << "2026-12-12 15:30:11.000,5.882000,signal,cable1,1\n"
                                             << "2026-12-12 15:30:11.5";
        When([this, before] { return EventRows() == before + 1; },
             [this, before, &whole, &part] {
                 // The half-written line waits for its end.
                 std::ofstream(newest, std::ios::app) << "00,6.382000,signal,cable1,0\n";
                 When([this, before] { return EventRows() == before + 2; },
                      [this, &whole, &part] {
                          WhenVisible("EsportaDlg", [&whole](QWidget* dialog) {
                              dialog->findChild<QLineEdit*>("fileNameEdit")
                                  ->setText(QString::fromStdString(whole.string()));
                              static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
                          });
                          window.EsportaBtn->click();
                          window.Timeline1->ZoomBy(10, 1.9);
                          window.IntervalloCb->setChecked(true);
                          WhenVisible("EsportaDlg", [&part](QWidget* dialog) {
                              dialog->findChild<QLineEdit*>("fileNameEdit")
                                  ->setText(QString::fromStdString(part.string()));
                              static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
                          });
                          window.EsportaBtn->click();
                          window.ChiudiBtn->click();
                      });
             });
    });
    window.Execute(folder.path(), newest);
    const std::string recorded = ReadFile(newest);
    EXPECT_EQ(ReadFile(whole), recorded);
    const std::string exported = ReadFile(part);
    EXPECT_TRUE(exported.starts_with(kHeader));
    EXPECT_NE(exported.find(",1.882000,signal,input1,1\n"), std::string::npos);
    EXPECT_EQ(exported.find("link,lost"), std::string::npos) << "outside the visible range";
}

TEST_F(EventLog, TabReachesEveryControlInReadingOrderAndTheTableIsOneStop) {
    std::vector<QWidget*> visited;
    OnShown shown(&window, [&] {
        visited.push_back(QApplication::focusWidget());
        for (int i = 0; i < 7; ++i) {
            Stroke(Qt::Key_Tab);
            visited.push_back(QApplication::focusWidget());
        }
        window.ChiudiBtn->click();
    });
    window.Execute(folder.path());
    const std::vector<QWidget*> expected = {
        window.SessioniLv,   window.Timeline1,  window.EventiLv,  window.TuttoBtn,
        window.IntervalloCb, window.EsportaBtn, window.ChiudiBtn, window.SessioniLv};
    EXPECT_EQ(visited, expected);
}

class EventLogLanguages : public ShippedLanguageTest {};

TEST_P(EventLogLanguages, NoCaptionIsClippedAtTheSmallestSize) {
    TRegistroEventiFrm window;
    TranslateComponent(&window);
    window.resize(window.minimumSize());
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(ClippedCaptions(&window), QStringList());
    EXPECT_GE(window.Timeline1->width(), window.Timeline1->minimumSizeHint().width());
    if (std::string(GetParam()) != "it") {
        EXPECT_NE(window.windowTitle(), "Registro eventi");
        EXPECT_NE(window.Timeline1->Captions()[1 + 5], "Ingresso bilanciato 1: Allarme");
    }
    window.hide();
}

INSTANTIATE_TEST_SUITE_P(Shipped, EventLogLanguages, testing::Values("it", "en", "de"),
                         [](const auto& param) { return std::string(param.param); });

} // namespace
