// The timeline of a recorded session, drawn as a logic analyser draws its traces:
// one lane per lamp of the monitoring window, in its order and with its captions,
// and the link state on a lane of its own at the top. A high trace (raised and
// filled with the lamp's colour) is a lit lamp, a low one an unlit lamp, so the
// state never rests on colour alone. What it draws is the session's model of lanes
// (link/SessionLanes), which the exports and the report read too.
//
// While the link is lost nothing is known of the board: as the monitoring window
// fades its lamps, an outage is a hatched band across every lane, captioned on the
// link lane, and no signal has a value in it. A value the board reports changed at
// the recovery is an edge at the recovery marked with a ring. A session still being
// recorded reaches to now, and the view follows its live end unless the user has
// moved away.
//
// The wheel zooms around the pointer and dragging moves along the session; a click
// places the cursor. From the keyboard: Up and Down choose a lane, Left and Right
// move the cursor to the lane's previous or next change, Shift with them scrolls,
// + and - zoom, Home and End go to the session's start and end (End follows it).
// The readings tell the time and the value at the cursor and under the pointer,
// told again whenever the view moves under a pointer that stays.
#pragma once

#include "link/SessionLanes.h"

#include <QFontMetrics>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class TSessionFile;

// The traces of a session's lanes over a range of it, drawn into a rectangle: the
// captions, the grid, the outages, a trace per lane and the time axis. The timeline
// draws them on the screen, the service report into its picture.
class TTracePlot {
public:
    TTracePlot(const TSessionLanes& lanes, const QStringList& captions, int captionWidth,
               const QFontMetrics& metrics, QSize size, double start, double end);

    QRect TraceArea() const;
    int LaneHeight() const;
    double SecondsAt(int x) const;
    int XOf(double seconds) const;
    // The lane at a height; -1 off the lanes.
    int LaneAt(int y) const;
    // chosen: the lane marked as chosen (-1: none), as the focused widget's when focused.
    void Paint(QPainter& painter, const QPalette& palette, int chosen = -1,
               bool focused = false) const;

    // The room the captions take, measured once per caption or font change.
    static int CaptionWidth(const QStringList& captions, const QFontMetrics& metrics);
    static int AxisHeight(const QFontMetrics& metrics);

private:
    void DrawOutages(QPainter& painter, const QPalette& palette, const QRect& area) const;
    void DrawLane(QPainter& painter, const QPalette& palette, int lane, const QRect& row) const;
    double TickStep() const;
    // The times of the grid's lines in view, at most one a pixel.
    std::vector<double> Ticks() const;
    void DrawGrid(QPainter& painter, const QPalette& palette, const QRect& area) const;
    void DrawAxis(QPainter& painter, const QPalette& palette, const QRect& area) const;

    const TSessionLanes& lanes_;
    const QStringList& captions_;
    int captionWidth_;
    QFontMetrics metrics_;
    QSize size_;
    double start_;
    double end_;
};

// The lanes from one moment to another as the service report prints them: black on
// white whatever the screen's colours, without cursor or focus; for a page of the
// resolution (dots per inch), so that its texts print at the font's size.
QImage TracePicture(const TSessionLanes& lanes, double from, double to, int width,
                    const QFont& font, int resolution);

class TTimeline : public QWidget {
    Q_OBJECT
public:
    explicit TTimeline(QWidget* parent = nullptr);

    // The session to draw (nullptr: none); shows it whole, following its end. A
    // session being recorded reaches to now until its end is recorded.
    void SetSession(const TSessionFile* session, bool recording = false);
    // The session grew: takes the new events in.
    void SessionGrew();
    // Moves now on, for a session being recorded.
    void Tick();
    // The session's lanes, as drawn.
    const TSessionLanes& Lanes() const { return lanes_; }
    // Shows the whole session and follows it as it grows.
    void ShowAll();
    // Centres the view on a time, keeping its span.
    void CentreOn(double seconds);
    // Zooms by the factor (above 1: in) around a time.
    void ZoomBy(double factor, double aroundSeconds);
    double ViewStart() const { return start_; }
    double ViewEnd() const { return end_; }
    // Where the session ends (TSessionLanes::End).
    double Extent() const { return lanes_.End(); }
    // The view shows the session's end and moves on with it.
    bool Following() const { return following_; }

    // The lanes' captions in their order, the link lane first.
    const QStringList& Captions() const { return captions_; }
    int LaneCount() const { return kSessionLanes; }
    // The height of each lane, from the top.
    int LaneHeight() const;

    // The keyboard cursor: a time and a chosen lane (0: the link).
    void SetCursor(double seconds, int lane);
    double CursorTime() const { return cursor_; }
    int CursorLane() const { return cursorLane_; }
    // "time (seconds) lane: value" at the cursor, and under the pointer (empty while
    // the pointer is off the traces).
    QString CursorReading() const;
    QString PointerReading() const { return pointerReading_; }

    // Runs after every change of the visible range.
    std::function<void()> OnViewChanged;
    // Runs when a reading changes.
    std::function<void()> OnReadingChanged;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    TTracePlot Plot() const;
    void NameLanes();
    void SetView(double start, double end);
    void Grow();
    void ShowCursor();
    void MoveToChange(bool forward);
    QString Reading(int lane, double seconds, const QString& time) const;
    // The pointer's reading where it is now, after it or the view moved.
    void ReadPointer();
    void Changed();

    const TSessionFile* session_ = nullptr;
    TSessionLanes lanes_;
    bool recording_ = false;
    QStringList captions_;
    int captionWidth_ = 0;
    double start_ = 0;
    double end_ = 1;
    bool following_ = true;
    double cursor_ = 0;
    int cursorLane_ = 0;
    QPoint pointer_{-1, -1}; // off the widget
    QString pointerReading_;
    bool pressed_ = false;
    bool dragged_ = false;
    int dragX_ = 0;
    double dragStart_ = 0;
};
