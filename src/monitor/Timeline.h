// The timeline of a recorded session, drawn as a logic analyser draws its traces:
// one lane per lamp of the monitoring window, in its order and with its captions,
// and the link state on a lane of its own at the top. A high trace (raised and
// filled with the lamp's colour) is a lit lamp, a low one an unlit lamp, so the
// state never rests on colour alone.
//
// While the link is lost nothing is known of the board: as the monitoring window
// fades its lamps, an outage is a hatched band across every lane, captioned on the
// link lane, and no signal has a value in it. A session still being recorded
// reaches to now, and the view follows its live end unless the user has moved away.
//
// The wheel zooms around the pointer and dragging moves along the session; a click
// places the cursor. From the keyboard: Up and Down choose a lane, Left and Right
// move the cursor to the lane's previous or next change, Shift with them scrolls,
// + and - zoom, Home and End go to the session's start and end (End follows it).
// The readings tell the time and the value at the cursor and under the pointer.
#pragma once

#include "link/SessionLanes.h"

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class TSessionFile;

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
    // Shows the whole session and follows it as it grows.
    void ShowAll();
    // Centres the view on a time, keeping its span.
    void CentreOn(double seconds);
    // Zooms by the factor (above 1: in) around a time.
    void ZoomBy(double factor, double aroundSeconds);
    double ViewStart() const { return start_; }
    double ViewEnd() const { return end_; }
    // Where the session ends: its last event, or now while it is being recorded.
    double Extent() const;
    // The view shows the session's end and moves on with it.
    bool Following() const { return following_; }

    // The lanes' captions in their order, the link lane first.
    QStringList Captions() const;
    int LaneCount() const { return static_cast<int>(lanes_.size()); }
    // The height of each lane, from the top.
    int LaneHeight() const;
    // A lane's level just after a time, the events at that time taken in.
    TLevel LevelAt(int lane, double seconds) const;
    // The link is lost at that time.
    bool InOutage(double seconds) const;
    struct Span {
        double from, to;
    };
    // The outages, from the loss to the recovery, the end, or the session's extent.
    std::vector<Span> Outages() const;
    // The time as the clock of the recording PC read it, to the millisecond.
    QDateTime WallTime(double seconds) const;
    struct LaneChange {
        double seconds;
        int lane;
        TLevel level;
    };
    // What every lane shows from after one time up to another, in time order (the
    // lanes in their order within one moment).
    std::vector<LaneChange> ChangesBetween(double from, double to) const;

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
    // From this time on the lane shows this level; event: the session event that
    // brought it.
    struct Change {
        double seconds;
        TLevel level;
        std::size_t event;
    };
    struct Lane {
        QString caption;
        QColor on;
        std::vector<Change> changes;
    };

    void NameLanes();
    void Reset();
    void TakeEvents(std::size_t from);
    void Push(std::size_t lane, double seconds, TLevel level, std::size_t event);
    void SetView(double start, double end);
    void Grow();
    void ShowCursor();
    void MoveToChange(bool forward);
    void MeasureCaptions();
    int AxisHeight() const;
    QRect TraceArea() const;
    double SecondsAt(int x) const;
    int XOf(double seconds) const;
    int LaneAt(int y) const;
    const Change* ChangeAt(int lane, double seconds) const;
    void DrawLane(QPainter& painter, const Lane& lane, const QRect& row) const;
    void DrawOutages(QPainter& painter, const QRect& area) const;
    double TickStep() const;
    // The times of the grid's lines in view, at most one a pixel.
    std::vector<double> Ticks() const;
    void DrawGrid(QPainter& painter, const QRect& area) const;
    void DrawAxis(QPainter& painter, const QRect& area) const;
    QString ValueText(int lane, double seconds) const;
    QString Reading(int lane, double seconds, const QString& time) const;
    void UpdatePointer(const QPoint& point);

    const TSessionFile* session_ = nullptr;
    std::vector<Lane> lanes_;
    std::vector<Span> outages_;    // the last one open (to infinity) while lost
    std::size_t taken_ = 0;        // events already in the lanes
    std::vector<TLevel> recorded_; // each signal's last recorded value
    bool lost_ = false;
    bool ended_ = false; // the end or the failure is recorded
    bool recording_ = false;
    double now_ = 0;
    qint64 startedMs_ = 0; // the recording's start on the wall clock
    int zoneSeconds_ = 0;  // and its offset from UTC
    bool haveStarted_ = false;

    int captionWidth_ = 0;
    double start_ = 0;
    double end_ = 1;
    bool following_ = true;
    double cursor_ = 0;
    int cursorLane_ = 0;
    QString pointerReading_;
    bool pressed_ = false;
    bool dragged_ = false;
    int dragX_ = 0;
    double dragStart_ = 0;
};
