// "Registro eventi": recorded sessions listed, drawn on the timeline (checked on the
// picture), outages drawn as outages, a running session followed to now, the cursor
// and the readings, the table and the exports (CSV, and VCD read back by sigrok-cli)
// of the visible range; no clipped caption in it/en/de.
#include "CaptionsFit.h"
#include "GuiDriver.h"
#include "MonitorFixture.h"
#include "TestEnvironment.h"
#include "WindowFixture.h"
#include "link/SessionLanes.h"
#include "link/Teventrecorder.h"
#include "monitor/Mainwin.h"
#include "monitor/Registroeventiwin.h"
#include "monitor/Servicereport.h"
#include "monitor/Sessiontexts.h"
#include "monitor/Timeline.h"
#include "platform/Gettext.h"
#include "settings/ProcessSettings.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace pylox::test;

namespace {

const char* const kSignals[] = {"input1",  "input2",  "input3",  "input4", "low-battery",
                                "alarm1",  "tamper1", "cable1",  "alarm2", "tamper2",
                                "cable2",  "alarm3",  "tamper3", "cable3", "alarm4",
                                "tamper4", "cable4",  "output1", "output2"};
constexpr int kAlarm3 = 1 + 11; // its lane

std::string Header(const std::string& started) {
    return "# Pylox event session\n"
           "# board,01.000.000.000.044\n"
           "# firmware,1.0.1.8\n"
           "# connection,tcpip,127.0.0.1,3000\n"
           "# program,1.0.4.1\n"
           "# started," +
           started + "\ntime,seconds,event,name,value\n";
}
const std::string kHeader = Header("2026-12-12 15:30:05.118 +0000");

// The link up at 0.284 s with every signal low.
std::string Opening() {
    std::string text = "2026-12-12 15:30:05.118,0.000000,link,start,\n"
                       "2026-12-12 15:30:05.402,0.284000,link,up,\n"
                       "2026-12-12 15:30:05.402,0.284000,board,,01.000.000.000.044\n";
    for (const char* name : kSignals)
        text += std::string("2026-12-12 15:30:05.402,0.284000,signal,") + name + ",0\n";
    return text;
}

// A 60 ms pulse on input 1 at 1.882 s, an alarm on balanced input 3 from 2.5 s, the
// link lost at 3.882 s and recovered at 4.882 s (the alarm still on), the end at
// 5.882 s.
std::string SessionText() {
    return kHeader + Opening() +
           "2026-12-12 15:30:07.000,1.882000,signal,input1,1\n"
           "2026-12-12 15:30:07.060,1.942000,signal,input1,0\n"
           "2026-12-12 15:30:07.618,2.500000,signal,alarm3,1\n"
           "2026-12-12 15:30:09.000,3.882000,link,lost,\n"
           "2026-12-12 15:30:10.000,4.882000,link,recovered,\n"
           "2026-12-12 15:30:11.000,5.882000,link,end,\n";
}

// An outage's hatch, told from the lamps' fills, the traces and the background.
bool Hatch(const QColor& c) {
    return c.red() > 120 && c.red() < 200 && c.green() < 50 && c.blue() < 50;
}

void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(QApplication::focusWidget(), &press);
}

void Mouse(QWidget* widget, QEvent::Type type, QPoint at) {
    QMouseEvent event(type, at, widget->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

class EventLog : public testing::Test {
protected:
    static void SetUpTestSuite() { ApplyNeutralSkin(); }
    void SetUp() override {
        std::ofstream(folder.path() / "20261211-080000-01.000.000.000.044.csv") << kHeader;
        std::ofstream(newest) << SessionText();
    }
    int EventRows() { return window.EventiLv->model()->rowCount(); }
    // Where the timeline draws a time and the middle of a lane, as a picture of it
    // is measured.
    int XOf(double seconds) {
        const TTimeline& timeline = *window.Timeline1;
        int caption = 0;
        for (const QString& c : timeline.Captions())
            caption = std::max(caption, timeline.fontMetrics().horizontalAdvance(c));
        caption += 16;
        const int width = timeline.width() - caption - 8;
        return caption + static_cast<int>((seconds - timeline.ViewStart()) /
                                          (timeline.ViewEnd() - timeline.ViewStart()) * width);
    }
    int LaneMiddle(int lane) {
        const int height = window.Timeline1->LaneHeight();
        return lane * height + height / 2;
    }
    // The time at a column, as the timeline measures it.
    double SecondsAt(int x) {
        const TTimeline& timeline = *window.Timeline1;
        const int caption = XOf(timeline.ViewStart());
        const int width = XOf(timeline.ViewEnd()) - caption;
        return timeline.ViewStart() +
               (timeline.ViewEnd() - timeline.ViewStart()) * (x - caption) / width;
    }
    // The time the pointer reading tells, and the time a pixel spans now.
    static double ReadSeconds(const QString& reading) {
        const qsizetype open = reading.indexOf('(');
        return reading.mid(open + 1, reading.indexOf(" s)") - open - 1).toDouble();
    }
    double PixelSeconds() { return (XOf(2) - XOf(1)) > 0 ? 1.0 / (XOf(2) - XOf(1)) : 1.0; }
    // Hatched pixels of a lane's middle row between two times.
    int HatchedPixels(const QImage& picture, int lane, double from, double to) {
        int count = 0;
        for (int x = XOf(from); x <= XOf(to); ++x)
            count += Hatch(picture.pixelColor(x, LaneMiddle(lane)));
        return count;
    }

    TempDir folder;
    std::filesystem::path newest = folder.path() / "20261212-153005-01.000.000.000.044.csv";
    TRegistroEventiFrm window;
};

TEST_F(EventLog, ShowsTheNewestSessionOnTheTimelineAndInTheTable) {
    OnShown shown(&window, [&] {
        ASSERT_EQ(window.SessioniLv->count(), 2);
        // Files of the older format, without a site: the board names them.
        EXPECT_EQ(window.SessioniLv->item(0)->text(),
                  "2026-12-12 15:30:05   0:00:06\nScheda 01.000.000.000.044\n"
                  "TCP/IP 127.0.0.1:3000\n⚠ Interruzioni del collegamento: 1");
        EXPECT_EQ(
            window.SessioniLv->item(1)->text(),
            "2026-12-12 15:30:05   0:00:00\nScheda 01.000.000.000.044\nTCP/IP 127.0.0.1:3000");
        EXPECT_EQ(window.SessioniLv->currentRow(), 0);
        EXPECT_EQ(EventRows(), 3 + 19 + 6);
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
        const QColor during = picture.pixelColor(XOf(1.912), LaneMiddle(1));
        const QColor before = picture.pixelColor(XOf(1.860), LaneMiddle(1));
        EXPECT_GT(during.green(), during.red() + 40) << "the pulse is filled with the lamp colour";
        EXPECT_LT(std::abs(before.green() - before.red()), 20) << "no fill before the pulse";

        window.ChiudiBtn->click();
    });
    window.Execute(folder.path());
    EXPECT_FALSE(window.isVisible());
}

// A failed attempt shows its reason in the user's language and is marked failed in
// the list; a file written before reasons were recorded still reads, its failure
// without one; an attempt the user cancelled is listed and shown as cancelled, no
// failure to warn of.
TEST(EventLogFailure, AFailedAttemptShowsItsReasonACancelledOneIsNoFailure) {
    const struct {
        const char* value;
        const char* what;
        QString shown;
        const char* mark;
    } cases[] = {
        {"modem-no-carrier", "Collegamento fallito",
         QString::fromUtf8("Il modem remoto non si è collegato (NO CARRIER)"),
         "⚠ Collegamento fallito"},
        {"", "Collegamento fallito", "", "⚠ Collegamento fallito"},
        {"cancelled", "Tentativo annullato", "", "Tentativo annullato"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TempDir sessions;
        std::ofstream(sessions.path() / "20261212-160000-unknown.csv")
            << Header("2026-12-12 16:00:00.000 +0000")
            << "2026-12-12 16:00:00.000,0.000000,link,start,\n"
               "2026-12-12 16:00:03.000,3.000000,link,failed,"
            << c.value
            << "\n"
               "2026-12-12 16:00:03.100,3.100000,link,end,\n";
        TRegistroEventiFrm window;
        QStringList what, values;
        QString listed, link;
        OnShown shown(&window, [&] {
            const QAbstractItemModel* model = window.EventiLv->model();
            for (int row = 0; row < model->rowCount(); ++row) {
                what << model->index(row, 2).data().toString();
                values << model->index(row, 3).data().toString();
            }
            listed = window.SessioniLv->item(0)->text();
            window.Timeline1->SetCursor(3.05, kLinkLane);
            link = window.CursoreLb->text();
            window.ChiudiBtn->click();
        });
        window.Execute(sessions.path());
        EXPECT_EQ(what, QStringList({"Collegamento avviato", c.what, "Collegamento chiuso"}));
        EXPECT_EQ(values, QStringList({"", c.shown, ""}));
        EXPECT_EQ(listed.split('\n').last(), c.mark);
        EXPECT_TRUE(link.endsWith(QString("Link: ") + c.what)) << link.toStdString();
    }
}

// The site's 30 s outage: input 4 on before it and off at the recovery, whose status
// the recorder writes a few microseconds after the recovery itself. The readings
// never tell input 4 on at the recovery; the change at it is told as seen after the
// outage, and the list names the session's length to its end, not to its last event.
TEST(EventLogRecovery, AValueChangedDuringAnOutageIsReadOnceAtTheRecovery) {
    TempDir folder;
    std::ofstream(folder.path() / "20261212-153005-01.000.000.000.044.csv")
        << kHeader << Opening() << "2026-12-12 15:30:06.118,1.000000,signal,input4,1\n"
        << "2026-12-12 15:31:03.527,58.409000,link,lost,\n"
           "2026-12-12 15:31:33.527,88.408950,link,recovered,\n"
           "2026-12-12 15:31:33.527,88.409010,signal,input4,0\n"
           "2026-12-12 15:32:12.485,127.367000,link,end,\n";
    TRegistroEventiFrm window;
    WhileShown shown(&window, [&] {
        EXPECT_TRUE(window.SessioniLv->item(0)->text().startsWith("2026-12-12 15:30:05   0:02:07"));
        TTimeline& timeline = *window.Timeline1;
        timeline.setFocus();
        timeline.SetCursor(88.409, 4);
        EXPECT_TRUE(window.CursoreLb->text().endsWith("(88.409 s)   Input 4: spento"))
            << window.CursoreLb->text().toStdString();
        Key(Qt::Key_Left);
        EXPECT_EQ(window.CursoreLb->text(), "Cursore: 15:31:33.527 (88.409 s)   Input 4: spento "
                                            "(visto dopo l'interruzione)");
        Key(Qt::Key_Left);
        EXPECT_EQ(window.CursoreLb->text(), "Cursore: 15:31:03.527 (58.409 s)   Input 4: non noto");
        window.ChiudiBtn->click();
    });
    window.Execute(folder.path());
}

TEST_F(EventLog, AnOutageIsHatchedAcrossEveryLaneAndNoSignalHasAValueInIt) {
    OnShown shown(&window, [&] {
        TTimeline& timeline = *window.Timeline1;
        ASSERT_EQ(timeline.Lanes().Outages().size(), 1u);
        EXPECT_EQ(timeline.Lanes().Outages()[0].From, 3.882);
        EXPECT_EQ(timeline.Lanes().Outages()[0].To, 4.882);
        // The alarm was on before the loss and after the recovery; in between nobody
        // saw it, as the monitoring window's faded lamps say.
        for (const auto& [at, level] : {std::pair{3.0, TLevel::High},
                                        {3.882, TLevel::Unknown},
                                        {4.5, TLevel::Unknown},
                                        {4.882, TLevel::High}})
            EXPECT_EQ(timeline.Lanes().LevelAt(kAlarm3, at), level) << at;
        EXPECT_EQ(timeline.Lanes().LevelAt(0, 4.5), TLevel::Low) << "the link is down in it";
        EXPECT_EQ(timeline.Lanes().LevelAt(0, 4.882), TLevel::High);

        timeline.ZoomBy(3, 4.4);
        timeline.CentreOn(4.382);
        const QImage picture = timeline.grab().toImage();
        // Across every lane the outage is a hatch: a pattern of lines and gaps, not a
        // colour alone, so neither its fill nor its trace shows the alarm in it.
        EXPECT_GT(HatchedPixels(picture, 0, 4.0, 4.8), 0) << "the link lane, with its caption";
        for (int lane = 1; lane < timeline.LaneCount(); ++lane) {
            const int hatched = HatchedPixels(picture, lane, 4.0, 4.8);
            const int width = XOf(4.8) - XOf(4.0) + 1;
            EXPECT_GT(hatched, width / 16) << "lane " << lane;
            EXPECT_LT(hatched, width / 2) << "lane " << lane << ": a pattern, not a fill";
        }
        EXPECT_EQ(HatchedPixels(picture, kAlarm3, 3.5, 3.8), 0) << "no hatch outside it";
        const int rail = kAlarm3 * timeline.LaneHeight() + 4;
        const auto traced = [&](double from, double to) {
            int count = 0;
            for (int x = XOf(from); x <= XOf(to); ++x)
                count += picture.pixelColor(x, rail).lightness() < 60;
            return count;
        };
        EXPECT_GT(traced(3.5, 3.8), XOf(3.8) - XOf(3.5) - 2) << "the alarm's high trace before";
        EXPECT_EQ(traced(4.0, 4.8), 0) << "no trace of the alarm during the outage";
        EXPECT_GT(traced(4.95, 5.3), XOf(5.3) - XOf(4.95) - 2) << "and again after the recovery";

        // The reading says so too.
        timeline.SetCursor(4.4, kAlarm3);
        EXPECT_TRUE(window.CursoreLb->text().endsWith("Ingresso bilanciato 3: Allarme: non noto"))
            << window.CursoreLb->text().toStdString();
        window.ChiudiBtn->click();
    });
    window.Execute(folder.path());
}

TEST_F(EventLog, ARunningSessionReachesToNowAndIsFollowedUnlessTheUserMovedAway) {
    // Started six seconds ago, lost at 2 s and not recovered yet.
    const QDateTime started = QDateTime::currentDateTime().addMSecs(-6000);
    const int offset = started.offsetFromUtc();
    const QString zone = QString("%1%2%3")
                             .arg(offset < 0 ? '-' : '+')
                             .arg(std::abs(offset) / 3600, 2, 10, QChar('0'))
                             .arg(std::abs(offset) % 3600 / 60, 2, 10, QChar('0'));
    const auto running = folder.path() / "20261213-120000-01.000.000.000.044.csv";
    std::ofstream(running)
        << Header((started.toString("yyyy-MM-dd HH:mm:ss.zzz ") + zone).toStdString()) << Opening()
        << "2026-12-13 12:00:02.000,2.000000,link,lost,\n";
    // Read by a later program, the same file is a session that ended unexpectedly: it
    // ends at its last event.
    OnShown first(&window, [&] {
        EXPECT_EQ(window.Timeline1->Extent(), 2.0);
        window.ChiudiBtn->click();
    });
    window.Execute(folder.path());

    TTimeline& timeline = *window.Timeline1;
    double extent = 0, end = 0, pointed = 0;
    QPoint resting;
    OnShown shown(&window, [&] {
        extent = timeline.Extent();
        ASSERT_GT(extent, 5.5);
        ASSERT_LT(extent, 60.0);
        EXPECT_TRUE(timeline.Following());
        EXPECT_EQ(timeline.ViewStart(), 0.0);
        EXPECT_EQ(timeline.ViewEnd(), extent);
        ASSERT_EQ(timeline.Lanes().Outages().size(), 1u);
        EXPECT_EQ(timeline.Lanes().Outages()[0].To, extent) << "the outage lasts until now";
        const QImage picture = timeline.grab().toImage();
        EXPECT_GT(HatchedPixels(picture, 1, extent * 0.9, extent), 0) << "hatched to the right end";
        EXPECT_EQ(timeline.Lanes().LevelAt(1, extent), TLevel::Unknown);
        resting = QPoint(XOf(extent / 2), LaneMiddle(2));
        Mouse(&timeline, QEvent::MouseMove, resting);
        pointed = ReadSeconds(window.PuntatoreLb->text());

        // The clock moves the end on, and the view with it; the list's length, and the
        // reading of a pointer that stays, with them.
        When([&] { return timeline.Extent() > extent + 0.4; },
             [&] {
                 EXPECT_EQ(timeline.ViewEnd(), timeline.Extent());
                 EXPECT_EQ(timeline.ViewStart(), 0.0);
                 EXPECT_GT(ReadSeconds(window.PuntatoreLb->text()), pointed + 0.1);
                 EXPECT_NEAR(ReadSeconds(window.PuntatoreLb->text()), SecondsAt(resting.x()),
                             2 * PixelSeconds());
                 const QString length =
                     window.SessioniLv->item(0)->text().section('\n', 0, 0).section(' ', -1);
                 EXPECT_NEAR(QTime(0, 0).secsTo(QTime::fromString(length, "h:mm:ss")),
                             timeline.Extent(), 1.0)
                     << length.toStdString();
                 // Zoomed in away from the end, the view stays where the user put it.
                 timeline.ZoomBy(4, 1.0);
                 EXPECT_FALSE(timeline.Following());
                 end = timeline.ViewEnd();
                 extent = timeline.Extent();
                 When([&] { return timeline.Extent() > extent + 0.4; },
                      [&] {
                          EXPECT_EQ(timeline.ViewEnd(), end);
                          // "Tutto" follows again; the recovery and the end close the outage and
                          // the session, which now ends at its end.
                          window.TuttoBtn->click();
                          EXPECT_TRUE(timeline.Following());
                          EXPECT_EQ(timeline.ViewEnd(), timeline.Extent());
                          std::ofstream(running, std::ios::app)
                              << "2026-12-13 12:00:03.000,3.000000,link,recovered,\n"
                              << "2026-12-13 12:00:03.500,3.500000,link,end,\n";
                          When([&] { return timeline.Extent() == 3.5; },
                               [&] {
                                   EXPECT_EQ(timeline.Lanes().Outages()[0].To, 3.0);
                                   EXPECT_EQ(timeline.ViewEnd(), 3.5);
                                   window.ChiudiBtn->click();
                               });
                      });
             });
    });
    window.Execute(folder.path(), running);
    EXPECT_EQ(timeline.Extent(), 3.5) << "every step ran";
}

TEST_F(EventLog, TheKeysAndAClickMoveTheCursorAndTheReadingsTellTimeAndValue) {
    WhileShown shown(&window, [&] {
        TTimeline& timeline = *window.Timeline1;
        timeline.setFocus();
        ASSERT_EQ(QApplication::focusWidget(), &timeline);
        // Down to input 1, then from change to change: its first value, the pulse,
        // the outage (unknown) and the recovery.
        Key(Qt::Key_Down);
        EXPECT_EQ(timeline.CursorLane(), 1);
        struct Stop {
            Qt::Key key;
            double seconds;
            const char* reading;
        };
        const Stop stops[] = {
            {Qt::Key_Right, 0.284, "15:30:05.402 (0.284 s)   Input 1: spento"},
            {Qt::Key_Right, 1.882, "15:30:07.000 (1.882 s)   Input 1: acceso"},
            {Qt::Key_Right, 1.942, "15:30:07.060 (1.942 s)   Input 1: spento"},
            {Qt::Key_Right, 3.882, "15:30:09.000 (3.882 s)   Input 1: non noto"},
            {Qt::Key_Right, 4.882, "15:30:10.000 (4.882 s)   Input 1: spento"},
            {Qt::Key_Left, 3.882, "15:30:09.000 (3.882 s)   Input 1: non noto"},
            {Qt::Key_Up, 3.882, "15:30:09.000 (3.882 s)   Link: Collegamento perso"},
            {Qt::Key_Right, 4.882, "15:30:10.000 (4.882 s)   Link: Collegamento attivo"},
            {Qt::Key_End, 5.882, "15:30:11.000 (5.882 s)   Link: Collegamento chiuso"},
            {Qt::Key_Home, 0.0, "15:30:05.118 (0.000 s)   Link: Collegamento avviato"},
        };
        for (const Stop& stop : stops) {
            Key(stop.key);
            EXPECT_DOUBLE_EQ(timeline.CursorTime(), stop.seconds) << stop.reading;
            EXPECT_EQ(window.CursoreLb->text(), QString("Cursore: ") + stop.reading);
        }

        // + and - zoom around the cursor; Shift with an arrow scrolls by a quarter.
        timeline.SetCursor(1.882, 1);
        Key(Qt::Key_Plus);
        Key(Qt::Key_Plus);
        const double span = timeline.ViewEnd() - timeline.ViewStart();
        EXPECT_NEAR(span, 5.882 / 4, 1e-9);
        EXPECT_TRUE(timeline.ViewStart() < 1.882 && 1.882 < timeline.ViewEnd());
        const double start = timeline.ViewStart();
        Key(Qt::Key_Right, Qt::ShiftModifier);
        EXPECT_NEAR(timeline.ViewStart(), start + span / 4, 1e-9);
        EXPECT_DOUBLE_EQ(timeline.CursorTime(), 1.882) << "scrolling leaves the cursor";
        Key(Qt::Key_Minus);
        EXPECT_NEAR(timeline.ViewEnd() - timeline.ViewStart(), span * 2, 1e-9);

        // A pointer that stays while the view zooms under it reads the time under it
        // now, not the time it read before.
        timeline.ShowAll();
        const QPoint resting(XOf(1.2), LaneMiddle(2));
        Mouse(&timeline, QEvent::MouseMove, resting);
        EXPECT_NEAR(ReadSeconds(window.PuntatoreLb->text()), 1.2, 2 * PixelSeconds());
        Key(Qt::Key_Plus); // around the cursor at 1.882: 1.2 s moves away from the pointer
        EXPECT_NEAR(ReadSeconds(window.PuntatoreLb->text()), SecondsAt(resting.x()),
                    2 * PixelSeconds());
        EXPECT_GT(ReadSeconds(window.PuntatoreLb->text()), 1.4);

        // A click places the cursor on the lane under it; the pointer has a reading
        // of its own, gone when it leaves.
        timeline.ShowAll();
        const QPoint onAlarm(XOf(3.0), LaneMiddle(kAlarm3));
        Mouse(&timeline, QEvent::MouseMove, onAlarm);
        EXPECT_TRUE(window.PuntatoreLb->text().startsWith("Puntatore: "));
        EXPECT_TRUE(window.PuntatoreLb->text().endsWith("Ingresso bilanciato 3: Allarme: acceso"))
            << window.PuntatoreLb->text().toStdString();
        Mouse(&timeline, QEvent::MouseButtonPress, onAlarm);
        Mouse(&timeline, QEvent::MouseButtonRelease, onAlarm);
        EXPECT_EQ(timeline.CursorLane(), kAlarm3);
        EXPECT_NEAR(timeline.CursorTime(), 3.0, 0.05);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&timeline, &leave);
        EXPECT_EQ(window.PuntatoreLb->text(), "");
        // Near a change the pointer reads the change at its recorded time.
        Mouse(&timeline, QEvent::MouseMove, QPoint(XOf(2.5) + 2, LaneMiddle(kAlarm3)));
        EXPECT_EQ(window.PuntatoreLb->text(),
                  "Puntatore: 15:30:07.618 (2.500 s)   Ingresso bilanciato 3: Allarme: acceso");

        // A row of the table brings its event under the cursor.
        window.EventiLv->setCurrentIndex(window.EventiLv->model()->index(3 + 19, 0));
        emit window.EventiLv->clicked(window.EventiLv->currentIndex());
        EXPECT_DOUBLE_EQ(timeline.CursorTime(), 1.882);
        EXPECT_EQ(timeline.CursorLane(), 1);
        window.ChiudiBtn->click();
    });
    window.Execute(folder.path());
}

TEST_F(EventLog, TheVisibleRangeFiltersTableAndExportsWhichStartWithEachSignalsState) {
    const auto path = [&](const char* name) { return folder.path() / name; };
    const auto save = [&](const char* name, int kind) {
        WhenVisible("EsportaDlg", [&, name, kind](QWidget* dialog) {
            auto* files = static_cast<QFileDialog*>(dialog);
            files->selectNameFilter(files->nameFilters()[kind]);
            files->findChild<QLineEdit*>("fileNameEdit")
                ->setText(QString::fromStdString(path(name).string()));
            static_cast<QDialog*>(files)->done(QDialog::Accepted);
        });
        window.EsportaBtn->click();
    };
    OnShown shown(&window, [&] {
        // The first export starts among the user's documents, not in the working
        // folder.
        WhenVisible("EsportaDlg", [](QWidget* dialog) {
            const QString documents =
                QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
            EXPECT_EQ(static_cast<QFileDialog*>(dialog)->directory().absolutePath(),
                      QDir(QDir(documents).exists() ? documents : QDir::homePath()).absolutePath());
            static_cast<QFileDialog*>(dialog)->reject();
        });
        window.EsportaBtn->click();
        TTimeline& timeline = *window.Timeline1;
        const int all = EventRows();
        window.IntervalloCb->setChecked(true);
        EXPECT_EQ(EventRows(), all) << "the whole session is visible";
        // About 1.74 s to 2.14 s: the pulse alone.
        timeline.ZoomBy(timeline.Extent() / 0.4, 1.9);
        EXPECT_EQ(EventRows(), 2);
        EXPECT_EQ(window.EventiLv->model()->index(0, 1).data().toString(), "1.882");
        save("part.csv", 0);
        save("part.vcd", 1);
        // Within the outage: nothing happens, and nothing is known.
        timeline.CentreOn(4.3);
        EXPECT_EQ(EventRows(), 0);
        save("lost.csv", 0);
        window.IntervalloCb->setChecked(false);
        EXPECT_EQ(EventRows(), all);
        save("whole.csv", 0);
        save("whole.vcd", 1);
        window.ChiudiBtn->click();
    });
    window.Execute(folder.path());

    EXPECT_EQ(ReadFile(path("whole.csv")), ReadFile(newest));

    // The slice tells its range and starts with the link and every signal as they
    // were, then its own events.
    std::istringstream part(ReadFile(path("part.csv")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(part, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 8u + 1 + 19 + 2);
    EXPECT_TRUE(lines[6].starts_with("# slice,1.7")) << lines[6];
    EXPECT_EQ(lines[7], "time,seconds,event,name,value");
    EXPECT_TRUE(lines[8].starts_with("2026-12-12 15:30:06.8")) << lines[8];
    EXPECT_TRUE(lines[8].ends_with(",link,up,")) << lines[8];
    for (int s = 0; s < 19; ++s)
        EXPECT_TRUE(lines[9 + static_cast<std::size_t>(s)].ends_with(std::string(",signal,") +
                                                                     kSignals[s] + ",0"))
            << lines[9 + static_cast<std::size_t>(s)];
    EXPECT_EQ(lines[28], "2026-12-12 15:30:07.000,1.882000,signal,input1,1");
    EXPECT_EQ(lines[29], "2026-12-12 15:30:07.060,1.942000,signal,input1,0");
    // A slice within an outage knows the link lost, and no signal.
    const std::string lost = ReadFile(path("lost.csv"));
    const std::string afterColumns = lost.substr(lost.find("value\n") + 6);
    EXPECT_TRUE(afterColumns.ends_with(",link,lost,\n")) << afterColumns;
    EXPECT_EQ(std::count(afterColumns.begin(), afterColumns.end(), '\n'), 1);

    // The dump: one wire for the link and each signal, unknown before the first
    // status and across the outage.
    const std::string vcd = ReadFile(path("whole.vcd"));
    EXPECT_NE(vcd.find("$timescale 1 ms $end"), std::string::npos);
    EXPECT_NE(vcd.find("#0\n$dumpvars\n0!\nx\"\n"), std::string::npos) << vcd;
    EXPECT_NE(vcd.find("#3882\n0!\nx\"\n"), std::string::npos) << vcd;
    EXPECT_NE(vcd.find("#4882\n1!\n0\"\n"), std::string::npos) << "known again after it";
    EXPECT_NE(vcd.find("#5882\n0!\nx\"\n"), std::string::npos) << "and nothing after the end";
    const VcdSamples whole = ReadVcdBack(path("whole.vcd"));
    std::vector<std::string> names{"link"};
    for (const char* name : kSignals)
        names.push_back(QString(name).replace('-', '_').toStdString());
    EXPECT_EQ(whole.channels, names);
    ASSERT_EQ(whole.rows.size(), 5882u);
    const int link = 0, input1 = 1, alarm3 = kAlarm3;
    for (const auto& [row, channel, value] : {std::tuple{100, link, '0'},
                                              {1000, link, '1'},
                                              {1000, input1, '0'},
                                              {1900, input1, '1'},
                                              {1950, input1, '0'},
                                              {3000, alarm3, '1'},
                                              {4000, link, '0'},
                                              {5000, link, '1'},
                                              {5000, alarm3, '1'}})
        EXPECT_EQ(whole.At(static_cast<std::size_t>(row), channel), value)
            << "channel " << channel << " at " << row << " ms";
    // A slice reads on its own: its first sample already has the link up.
    const VcdSamples slice = ReadVcdBack(path("part.vcd"));
    ASSERT_GT(slice.rows.size(), 300u);
    EXPECT_EQ(slice.At(0, link), '1');
    const std::string partVcd = ReadFile(path("part.vcd"));
    const int first = std::stoi(partVcd.substr(partVcd.find("\n#") + 2));
    EXPECT_EQ(slice.At(static_cast<std::size_t>(1900 - first), input1), '1');
    EXPECT_EQ(slice.At(static_cast<std::size_t>(1860 - first), input1), '0');
}

TEST_F(EventLog, TabReachesEveryControlInReadingOrderAndTheTableIsOneStop) {
    std::vector<QWidget*> visited;
    WhileShown shown(&window, [&] {
        visited.push_back(QApplication::focusWidget());
        for (int i = 0; i < 8; ++i) {
            Stroke(Qt::Key_Tab);
            visited.push_back(QApplication::focusWidget());
        }
        window.ChiudiBtn->click();
    });
    window.Execute(folder.path());
    const std::vector<QWidget*> expected = {
        window.SessioniLv,  window.Timeline1,    window.EventiLv,
        window.TuttoBtn,    window.IntervalloCb, window.EsportaBtn,
        window.RapportoBtn, window.ChiudiBtn,    window.SessioniLv};
    EXPECT_EQ(visited, expected);
}

class EventLogLanguages : public ShippedLanguageTest {};

TEST_P(EventLogLanguages, NoCaptionIsClippedAndTheExportDialogSpeaksTheLanguage) {
    AddDomainForResourceString("quil");
    TRegistroEventiFrm window;
    TranslateComponent(&window);
    window.resize(window.minimumSize());
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(ClippedCaptions(&window), QStringList());
    EXPECT_GE(window.Timeline1->width(), window.Timeline1->minimumSizeHint().width());
    const bool italian = std::string(GetParam()) == "it";
    if (!italian) {
        EXPECT_NE(window.windowTitle(), "Registro eventi");
        EXPECT_NE(window.Timeline1->Captions()[1 + 5], "Ingresso bilanciato 1: Allarme");
        EXPECT_FALSE(window.Timeline1->toolTip().startsWith("Clic:")) << "the keys, translated";
        EXPECT_NE(window.EsportaDlg()->nameFilters()[1], "File VCD, value change dump (*.vcd)");
    }
    // Qt's own texts of the dialog too.
    if (std::string(GetParam()) != "en") {
        EXPECT_NE(window.EsportaDlg()->labelText(QFileDialog::FileType), "Files of type:");
    }
    window.hide();
}

// Sessions a technician can tell apart: the site typed in "Collega a", the target
// (IPv6 in brackets), the start, the length and the failure, in the user's language;
// a failed session's information line has no empty field.
TEST_P(EventLogLanguages, TheListNamesSiteTargetLengthAndFailureWithoutEmptyFields) {
    TempDir folder;
    const std::string columns = "time,seconds,event,name,value\n";
    std::ofstream(folder.path() / "20261212-153005-unknown.csv")
        << "# Pylox event session\n# board,\n# firmware,\n# connection,udp-broadcast,::1,34171\n"
           "# program,1.0.4.2\n# started,2026-12-12 15:30:05.118 +0100\n"
           "# site,\"Rossi, ala B\"\n"
        << columns
        << "2026-12-12 15:30:05.118,0.000000,link,start,\n"
           "2026-12-12 15:31:10.118,65.000000,link,failed,\n"
           "2026-12-12 15:31:10.120,65.002000,link,end,\n";
    std::ofstream(folder.path() / "20261211-080000-unknown.csv")
        << "# Pylox event session\n# board,\n# firmware,\n# connection,serial,COM7\n"
           "# program,1.0.4.1\n# started,2026-12-11 08:00:00.000 +0100\n"
        << columns
        << "2026-12-11 08:00:00.000,0.000000,link,start,\n"
           "2026-12-11 08:00:01.000,1.000000,link,failed,\n";
    TRegistroEventiFrm window;
    TranslateComponent(&window);
    OnShown shown(&window, [&] {
        ASSERT_EQ(window.SessioniLv->count(), 2);
        const QStringList failed = window.SessioniLv->item(0)->text().split('\n');
        EXPECT_EQ(failed, (QStringList{"2026-12-12 15:30:05   0:01:05", "Rossi, ala B",
                                       _("UDP broadcast") + " [::1]:34171",
                                       "⚠ " + _("Collegamento fallito")}));
        const QStringList unnamed = window.SessioniLv->item(1)->text().split('\n');
        ASSERT_EQ(unnamed.size(), 4);
        EXPECT_EQ(unnamed[1], _("Scheda sconosciuta"));
        EXPECT_EQ(unnamed[2], _("Porta seriale") + " COM7");
        EXPECT_EQ(window.InfoLb->text(), "Rossi, ala B   " + _("UDP broadcast") +
                                             " [::1]:34171   2026-12-12 15:30:05.118 +0100");
        if (std::string(GetParam()) != "it") {
            EXPECT_NE(unnamed[1], "Scheda sconosciuta");
            EXPECT_NE(failed[3], "⚠ Collegamento fallito");
        }
        window.SessioniLv->setCurrentRow(1);
        EXPECT_EQ(window.InfoLb->text(),
                  _("Porta seriale") + " COM7   2026-12-11 08:00:00.000 +0100");
        window.ChiudiBtn->click();
    });
    window.Execute(folder.path());
}

// A site, board and address holding markup, as "Collega a…" records what was typed:
// shown as the text it is. As rich text the image would be loaded from /dev/zero until
// memory ran out, and the window would never open.
TEST(EventLogText, ASessionsTextsAreShownAsTextNeverAsMarkup) {
    TempDir folder;
    const std::string markup = "<b>x</b><img src=/dev/zero>";
    std::ofstream(folder.path() / "20261212-153005-markup.csv")
        << "# Pylox event session\n# board,<i>01</i>\n# firmware,\n# connection,tcpip," << markup
        << ",3000\n# program,1.0.4.2\n# started,2026-12-12 15:30:05.118 +0100\n# site," << markup
        << "\ntime,seconds,event,name,value\n"
        << "2026-12-12 15:30:05.118,0.000000,link,start,\n";
    TRegistroEventiFrm window;
    OnShown shown(&window, [&] {
        ASSERT_EQ(window.SessioniLv->count(), 1);
        for (QLabel* label : {window.InfoLb, window.CursoreLb, window.PuntatoreLb})
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        EXPECT_TRUE(window.InfoLb->text().startsWith(QString::fromStdString(markup)))
            << window.InfoLb->text().toStdString();
        EXPECT_TRUE(window.InfoLb->text().contains("<i>01</i>"));
        window.InfoLb->grab(); // painted as text
        window.ChiudiBtn->click();
    });
    window.Execute(folder.path());
}

// The text of a PDF as pdftotext reads it, every run of white space one space; of
// one page when asked, and with each row of a table on a line of its own (in the
// page's layout) when asked.
QString PdfText(const std::filesystem::path& file, int page = 0, bool layout = false) {
    // The path is a test's own temporary file.
    const std::string pages =
        (page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "") +
        (layout ? " -layout" : "");
    const std::string command = "pdftotext -enc UTF-8" + pages + " '" + file.string() + "' - 2>&1";
    const auto [status, text] = RunPiped(command);
    EXPECT_TRUE(status == 0) << "pdftotext (scripts/install-deps installs it): " << text;
    // Compatibility forms undone: the PDF's fonts join "fi" into one ligature.
    return QString::fromStdString(text).normalized(QString::NormalizationForm_KC).simplified();
}

int PdfPages(const std::filesystem::path& file) {
    const auto [status, text] = RunPiped("pdfinfo '" + file.string() + "' 2>&1");
    EXPECT_EQ(status, 0) << text;
    const auto at = text.find("Pages:");
    return at == std::string::npos ? 0 : std::stoi(text.substr(at + 6));
}

// The report of a session file, over the whole session, written without a window.
bool Report(const std::filesystem::path& session, const std::filesystem::path& pdf) {
    TSessionFile file;
    EXPECT_TRUE(file.Open(session));
    const TSessionLanes lanes(file);
    return WriteServiceReport(QString::fromStdString(pdf.string()), file, lanes, {0, lanes.End()},
                              "Mario Bianchi");
}

// The service report of a visit, read back from the PDF: the board, its firmware and
// the site, the configuration before and after, the outage and the changes, the PC
// user and the day, in the user's language. The cable cut of balanced input 4 was on
// before a 30 s outage and off after it: one line for the outage, one change at the
// recovery seen after it, never the old value replayed; the session's length is to
// its end, not to its last change; every page after the first has the site and the
// board above it and the changes' column names.
TEST_P(EventLogLanguages, TheServiceReportTellsTheVisitInTheLanguage) {
    TempDir folder;
    TPyloxConfig before;
    DefaultConfig(before);
    std::strcpy(reinterpret_cast<char*>(before.Telephone), "0123456");
    TPyloxConfig after = before;
    std::strcpy(reinterpret_cast<char*>(after.Telephone), "0987654");
    after.Inputs[2].Level = 7;
    const auto session = folder.path() / "20261212-153005-01.000.000.000.044.csv";
    std::ofstream out(session);
    out << "# Pylox event session\n# board,01.000.000.000.044\n# firmware,1.0.1.8\n"
           "# connection,tcpip,::1,3000\n# program,1.0.4.2\n"
           "# started,2026-12-12 15:30:05.118 +0000\n# site,Cantiere Rossi\n"
           "time,seconds,event,name,value\n"
        << "2026-12-12 15:30:05.118,0.000000,link,start,\n"
           "2026-12-12 15:30:05.300,0.182000,config,read,"
        << RecordedConfigHex(before) << "\n"
        << Opening().substr(Opening().find('\n') + 1)
        << "2026-12-12 15:30:07.618,2.500000,signal,alarm3,1\n"
           "2026-12-12 15:30:07.700,2.582000,signal,cable4,1\n";
    // A door that slams: pages of changes.
    for (int i = 0; i < 150; ++i)
        out << "2026-12-12 15:30:10.000," << 3 + i * 0.3 << ",signal,input1," << (i + 1) % 2
            << "\n";
    out << "2026-12-12 15:30:55.118,50.000000,link,lost,\n"
           "2026-12-12 15:31:25.118,80.000000,link,recovered,\n"
           "2026-12-12 15:31:25.118,80.000050,signal,cable4,0\n"
           "2026-12-12 15:31:30.118,85.000000,link,config-written,\n"
           "2026-12-12 15:31:30.118,85.000000,config,written,"
        << RecordedConfigHex(after) << "\n"
        << "2026-12-12 15:32:12.485,127.367000,link,end,\n";
    out.close();
    const auto pdf = folder.path() / "report.pdf";
    ASSERT_TRUE(Report(session, pdf));
    // A folder that is not there: told, not taken for a report.
    EXPECT_FALSE(Report(session, folder.path() / "gone" / "report.pdf"));
    const QString text = PdfText(pdf);
    const QString cable4 = LaneCaption(1 + 16);
    for (const QString& expected :
         {_("Rapporto di intervento"), QString("Cantiere Rossi"), QString("01.000.000.000.044"),
          QString("1.0.1.8"), _("TCP/IP") + " [::1]:3000", _("Utente del PC") + " Mario Bianchi",
          _("Durata") + " 0:02:07", _("Periodo del rapporto") + " 0.000 s – 127.367 s",
          QDate::currentDate().toString("yyyy-MM-dd"), _("Prima (letta dalla scheda)"),
          _("Numero Telefonico") + " 0123456 0987654 (" + _("cambiato") + ")",
          _("livello") + " 7 (" + _("cambiato") + ")", _("Interruzioni del collegamento"),
          QString("50.000 s 80.000 s 30.000 s"),
          "50.000 s " + _("Collegamento perso") + " " + _("ripristinato dopo %1").arg("30.000 s"),
          "80.000 s " + cable4 + " " + _("spento") + " (" + _("visto dopo l'interruzione") + ")",
          "85.000 s " + _("Configurazione scritta"), LaneCaption(kAlarm3) + " " + _("acceso")})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n"
                                             << text.toStdString();
    // The cable cut's first value, the cut and its end seen at the recovery, nothing
    // more; no signal listed unknown for the outage.
    EXPECT_EQ(text.count(cable4), 3) << text.toStdString();
    EXPECT_EQ(text.count(_("Collegamento perso")), 1) << text.toStdString();
    EXPECT_FALSE(text.contains(_("non noto"))) << text.toStdString();
    EXPECT_FALSE(text.contains("480917")) << "no password";
    if (std::string(GetParam()) != "it") {
        EXPECT_FALSE(text.contains("Rapporto di intervento"));
        EXPECT_FALSE(text.contains("Utente del PC"));
    }
    const int pages = PdfPages(pdf);
    ASSERT_GE(pages, 3);
    for (int page = 2; page <= pages; ++page) {
        const QString on = PdfText(pdf, page, true);
        EXPECT_TRUE(on.startsWith(_("Rapporto di intervento") + " – Cantiere Rossi – " +
                                  _("Scheda") + " 01.000.000.000.044 " +
                                  _("Pagina %1 di %2").arg(page).arg(pages)))
            << on.left(200).toStdString();
    }
    EXPECT_TRUE(
        PdfText(pdf, pages, true)
            .contains(_("Ora") + " " + _("Secondi") + " " + _("Evento") + " " + _("Valore")))
        << "the column names again on the last page";
}

// A write the board refused: the report counts no write, lists the refusal with its
// reason, among the changes too, shows what the board keeps as "after" and the
// refused value beside it.
TEST_P(EventLogLanguages, TheServiceReportListsARefusedWrite) {
    TempDir folder;
    TPyloxConfig kept;
    DefaultConfig(kept);
    TPyloxConfig refused = kept;
    refused.Inputs[2].Type = stAllarme;
    const auto session = folder.path() / "20261212-153005-01.000.000.000.044.csv";
    std::ofstream(session)
        << "# Pylox event session\n# board,01.000.000.000.044\n# firmware,1.0.1.8\n"
           "# connection,tcpip,::1,3000\n# program,1.0.4.2\n"
           "# started,2026-12-12 15:30:05.118 +0000\n"
           "time,seconds,event,name,value\n"
        << "2026-12-12 15:30:05.118,0.000000,link,start,\n"
           "2026-12-12 15:30:05.300,0.182000,config,read,"
        << RecordedConfigHex(kept) << "\n"
        << Opening().substr(Opening().find('\n') + 1)
        << "2026-12-12 15:30:10.500,5.382000,link,config-refused,not-kept\n"
           "2026-12-12 15:30:10.500,5.382000,config,refused,"
        << RecordedConfigHex(refused) << "\n"
        << "2026-12-12 15:30:10.500,5.382000,config,kept," << RecordedConfigHex(kept) << "\n"
        << "2026-12-12 15:30:11.000,5.882000,link,end,\n";
    const auto pdf = folder.path() / "report.pdf";
    ASSERT_TRUE(Report(session, pdf));
    const QString text = PdfText(pdf);
    const QString board = _("I/O") + ", NO, " + _("livello") + " 0";
    const QString reason = _("La scheda ha risposto ma non tiene la configurazione scritta");
    for (const QString& expected :
         {_("Nessuna configurazione scritta nella scheda"),
          _("Scritture rifiutate dalla scheda: %1").arg(1), "5.382 s: " + reason,
          board + " " + board + " (" +
              _("rifiutato: %1").arg(_("Allarme") + ", NO, " + _("livello") + " 0") + ")",
          "5.382 s " + _("Configurazione rifiutata") + " " + reason})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n"
                                             << text.toStdString();
    EXPECT_FALSE(text.contains(_("cambiato"))) << "the board changed nothing";
}

class MonitorReport : public RealBoard {};

// The monitoring window prints the running connection's report from its menu item:
// the site given when connecting, the board of its information line, the
// configuration read and the PC user; the dialog starts among the documents.
TEST_F(MonitorReport, TheMonitoringWindowPrintsTheRunningSessionsReport) {
    Globals.LogonUser = "installatore";
    const auto pdf = dir.path() / "visit.pdf";
    QString info, startedIn;
    OnShown exit(&main, [&] {
        info = main.InfoPan->text();
        ASSERT_TRUE(WaitFor([&] { return !main.Connection()->SessionFile().empty(); }));
        When([&] { return main.RapportoDlg()->isVisible(); },
             [&] {
                 startedIn = main.RapportoDlg()->directory().absolutePath();
                 main.RapportoDlg()
                     ->findChild<QLineEdit*>("fileNameEdit")
                     ->setText(QString::fromStdString(pdf.string()));
                 static_cast<QDialog*>(main.RapportoDlg())->done(QDialog::Accepted);
             });
        main.Rapporto1->trigger();
        main.BitBtn1->click();
    });
    main.Connect(Params(), "Cantiere Rossi");
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    EXPECT_EQ(startedIn, QDir(documents).exists() ? documents : QDir::homePath());
    const QString identity = info.section(':', 1).section(' ', 0, 0, QString::SectionSkipEmpty);
    ASSERT_FALSE(identity.isEmpty()) << info.toStdString();
    const QString text = PdfText(pdf);
    for (const QString& expected :
         {_("Rapporto di intervento"), QString("Cantiere Rossi"), identity,
          _("Utente del PC") + " installatore", _("Prima (letta dalla scheda)"),
          _("Nessuna configurazione scritta nella scheda")})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n"
                                             << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Shipped, EventLogLanguages, testing::Values("it", "en", "de"),
                         [](const auto& param) { return std::string(param.param); });

} // namespace
