// The timeline of a recorded session, drawn as a logic analyser draws its traces:
// one lane per lamp of the monitoring window, in its order and with its captions,
// and the link state on a lane of its own at the top. A high trace (raised and
// filled with the lamp's colour) is a lit lamp, a low one an unlit lamp, so the
// state never rests on colour alone.
//
// The wheel (or + and -) zooms around the pointer, from the whole session down to
// single polls; dragging (or the arrow keys) moves along the session; Home shows
// it all. Hovering over a trace tells the time of the nearest event.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class TSessionFile;

class TTimeline : public QWidget {
    Q_OBJECT
public:
    explicit TTimeline(QWidget* parent = nullptr);

    // The session to draw (nullptr: none); shows it whole.
    void SetSession(const TSessionFile* session);
    // The session grew: takes the new events in; a view that showed the end follows it.
    void SessionGrew();
    void ShowAll();
    // Centres the view on a time, keeping its span.
    void CentreOn(double seconds);
    // Zooms by the factor (above 1: in) around a time.
    void ZoomBy(double factor, double aroundSeconds);
    double ViewStart() const { return start_; }
    double ViewEnd() const { return end_; }
    // The lanes' captions in their order, the link lane first.
    QStringList Captions() const;

    // Runs after every change of the visible range.
    std::function<void()> OnViewChanged;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Edge {
        double seconds;
        bool high;
        std::size_t event; // index into the session's events
    };
    struct Lane {
        QString caption;
        QColor on;
        std::vector<Edge> edges;
    };

    void BuildLanes();
    void TakeEvents(std::size_t from);
    void SetView(double start, double end);
    double Duration() const;
    void MeasureCaptions();
    int LaneHeight() const;
    int AxisHeight() const;
    QRect TraceArea() const;
    double SecondsAt(int x) const;
    int XOf(double seconds) const;
    void DrawLane(QPainter& painter, const Lane& lane, const QRect& row) const;
    void DrawAxis(QPainter& painter, const QRect& area) const;
    QString TipAt(const QPoint& point) const;

    const TSessionFile* session_ = nullptr;
    std::vector<Lane> lanes_;
    std::size_t taken_ = 0; // events already in the lanes
    int captionWidth_ = 0;
    double start_ = 0;
    double end_ = 1;
    bool dragging_ = false;
    int dragX_ = 0;
    double dragStart_ = 0;
};
