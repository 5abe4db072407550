#include "monitor/Timeline.h"

#include "link/Teventrecorder.h"
#include "link/Tsessionfile.h"
#include "platform/Gettext.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// The shortest span shown: a few polls of 20 ms.
constexpr double kMinSpan = 0.05;
const QColor kLime(0, 200, 0);
const QColor kRed(220, 0, 0);

// A tick step of 1, 2 or 5 times a power of ten giving ticks about every minPixels.
double TickStep(double span, int pixels, int minPixels) {
    const double raw = span * minPixels / std::max(pixels, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (power * factor >= raw)
            return power * factor;
    return power * 10;
}

QString SecondsText(double seconds, double step) {
    const int decimals =
        step >= 1 ? 0 : std::min(3, static_cast<int>(std::ceil(-std::log10(step))));
    return QString::number(seconds, 'f', decimals) + " s";
}

} // namespace

TTimeline::TTimeline(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    BuildLanes();
}

QStringList TTimeline::Captions() const {
    QStringList captions;
    for (const auto& lane : lanes_)
        captions << lane.caption;
    return captions;
}

void TTimeline::BuildLanes() {
    lanes_.clear();
    lanes_.push_back({_("Link"), kLime, {}});
    for (int n = 1; n <= 4; ++n)
        lanes_.push_back({_(QString("Input %1").arg(n)), kLime, {}});
    lanes_.push_back({_("Low bat"), kRed, {}});
    for (int n = 1; n <= 4; ++n) {
        const QString group = _(QString("Ingresso bilanciato %1").arg(n));
        for (const char* what : {"Allarme", "Tamper", "Taglio cavo"})
            lanes_.push_back({group + ": " + _(what), kRed, {}});
    }
    lanes_.push_back({_("Out 1"), kRed, {}});
    lanes_.push_back({_("Out 2"), kRed, {}});
    MeasureCaptions();
    taken_ = 0;
    if (session_)
        TakeEvents(0);
}

void TTimeline::SetSession(const TSessionFile* session) {
    session_ = session;
    BuildLanes();
    ShowAll();
}

void TTimeline::SessionGrew() {
    const bool following = end_ >= Duration() - 1e-9;
    const double span = end_ - start_;
    TakeEvents(taken_);
    if (following && Duration() > end_)
        SetView(std::max(0.0, Duration() - span), Duration());
    update();
}

void TTimeline::TakeEvents(std::size_t from) {
    const auto& events = session_->Events();
    for (std::size_t i = from; i < events.size(); ++i) {
        const TSessionEvent& event = events[i];
        if (event.Kind == TEventKind::Signal && event.Code < kRecordedSignals) {
            lanes_[1 + event.Code].edges.push_back({event.Seconds, event.High, i});
        } else if (event.Kind == TEventKind::Link) {
            const auto what = static_cast<TLinkEvent>(event.Code);
            if (what == TLinkEvent::Up || what == TLinkEvent::Recovered)
                lanes_[0].edges.push_back({event.Seconds, true, i});
            else if (what == TLinkEvent::Start || what == TLinkEvent::Lost ||
                     what == TLinkEvent::Failed || what == TLinkEvent::End)
                lanes_[0].edges.push_back({event.Seconds, false, i});
        }
    }
    taken_ = events.size();
}

double TTimeline::Duration() const {
    return session_ ? session_->Duration() : 0.0;
}

void TTimeline::ShowAll() {
    SetView(0, std::max(Duration(), kMinSpan));
}

void TTimeline::CentreOn(double seconds) {
    const double half = (end_ - start_) / 2;
    SetView(seconds - half, seconds + half);
}

void TTimeline::ZoomBy(double factor, double aroundSeconds) {
    const double span =
        std::clamp((end_ - start_) / factor, kMinSpan, std::max(Duration(), kMinSpan));
    const double share = (aroundSeconds - start_) / (end_ - start_);
    const double start = aroundSeconds - share * span;
    SetView(start, start + span);
}

void TTimeline::SetView(double start, double end) {
    const double span = std::max(end - start, kMinSpan);
    const double last = std::max(Duration(), kMinSpan);
    start = std::clamp(start, 0.0, std::max(0.0, last - span));
    start_ = start;
    end_ = start + std::min(span, last);
    update();
    if (OnViewChanged)
        OnViewChanged();
}

// Measured once per caption or font change: every edge drawn asks for it.
void TTimeline::MeasureCaptions() {
    int width = 0;
    for (const auto& lane : lanes_)
        width = std::max(width, fontMetrics().horizontalAdvance(lane.caption));
    captionWidth_ = width + 16;
}

int TTimeline::LaneHeight() const {
    return fontMetrics().height() + 6;
}

int TTimeline::AxisHeight() const {
    return fontMetrics().height() + 10;
}

QSize TTimeline::minimumSizeHint() const {
    return {captionWidth_ + 240, static_cast<int>(lanes_.size()) * LaneHeight() + AxisHeight()};
}

QSize TTimeline::sizeHint() const {
    return minimumSizeHint() + QSize(360, 0);
}

QRect TTimeline::TraceArea() const {
    return QRect(captionWidth_, 0, width() - captionWidth_ - 8, height() - AxisHeight());
}

double TTimeline::SecondsAt(int x) const {
    const QRect area = TraceArea();
    return start_ + (end_ - start_) * (x - area.left()) / std::max(area.width(), 1);
}

int TTimeline::XOf(double seconds) const {
    const QRect area = TraceArea();
    const double x = area.left() + (seconds - start_) / (end_ - start_) * area.width();
    return static_cast<int>(std::lround(std::clamp(x, -1e6, 1e6)));
}

void TTimeline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = TraceArea();
    const int laneHeight = LaneHeight();
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        const QRect row(area.left(), static_cast<int>(i) * laneHeight, area.width(), laneHeight);
        if (i % 2 == 1)
            painter.fillRect(QRect(0, row.top(), width(), laneHeight),
                             palette().color(QPalette::AlternateBase));
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QRect(6, row.top(), captionWidth_ - 8, laneHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, lanes_[i].caption);
        if (session_)
            DrawLane(painter, lanes_[i], row);
    }
    DrawAxis(painter, area);
}

void TTimeline::DrawLane(QPainter& painter, const Lane& lane, const QRect& row) const {
    const auto& edges = lane.edges;
    if (edges.empty())
        return;
    const int high = row.top() + 4;
    const int low = row.bottom() - 3;
    QColor fill = lane.on;
    fill.setAlpha(110);
    const QPen trace(palette().color(QPalette::Text), 2);
    // The first edge at or after the view's start, and the value before it.
    auto it = std::lower_bound(edges.begin(), edges.end(), start_,
                               [](const Edge& e, double t) { return e.seconds < t; });
    bool value = it == edges.begin() ? false : std::prev(it)->high;
    int x = it == edges.begin() ? XOf(edges.front().seconds) : row.left();
    if (it == edges.begin() && x > row.right())
        return;
    const int right = std::min(row.right(), XOf(Duration()));
    painter.setPen(trace);
    // Edges that fall on one pixel column are drawn as one full-height stroke.
    while (x <= right) {
        int next = right + 1;
        bool nextValue = value;
        bool busy = false;
        while (it != edges.end()) {
            const int ex = XOf(it->seconds);
            if (ex > right) {
                it = edges.end();
                break;
            }
            if (ex > x) {
                next = ex;
                nextValue = it->high;
                ++it;
                break;
            }
            busy = busy || it->high != value;
            value = it->high;
            nextValue = value;
            ++it;
        }
        if (busy)
            painter.drawLine(x, high, x, low);
        const int y = value ? high : low;
        if (value)
            painter.fillRect(QRect(QPoint(x, high), QPoint(std::min(next, right), low)), fill);
        painter.drawLine(x, y, std::min(next, right), y);
        if (next <= right && nextValue != value)
            painter.drawLine(next, high, next, low);
        x = next;
        value = nextValue;
    }
}

void TTimeline::DrawAxis(QPainter& painter, const QRect& area) const {
    const int top = area.bottom() + 2;
    painter.setPen(palette().color(QPalette::Text));
    painter.drawLine(area.left(), top, area.right(), top);
    const double span = end_ - start_;
    const double step =
        TickStep(span, area.width(), fontMetrics().horizontalAdvance("00000.000 s") + 12);
    const QColor grid = palette().color(QPalette::Mid);
    for (double t = std::ceil(start_ / step) * step; t <= end_ + step * 1e-6; t += step) {
        const int x = XOf(t);
        painter.setPen(grid);
        painter.drawLine(x, 0, x, area.bottom());
        painter.setPen(palette().color(QPalette::Text));
        painter.drawLine(x, top, x, top + 4);
        const QString text = SecondsText(t, step);
        const int w = fontMetrics().horizontalAdvance(text);
        const int left = std::clamp(x - w / 2, area.left() - captionWidth_ + 4, width() - w - 2);
        painter.drawText(QRect(left, top + 4, w, fontMetrics().height()), Qt::AlignCenter, text);
    }
}

void TTimeline::wheelEvent(QWheelEvent* event) {
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0)
        ZoomBy(std::pow(1.25, steps), SecondsAt(static_cast<int>(event->position().x())));
    event->accept();
}

void TTimeline::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        dragX_ = static_cast<int>(event->position().x());
        dragStart_ = start_;
    }
}

void TTimeline::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_)
        return;
    const double perPixel = (end_ - start_) / std::max(TraceArea().width(), 1);
    const double start = dragStart_ - (event->position().x() - dragX_) * perPixel;
    SetView(start, start + (end_ - start_));
}

void TTimeline::mouseReleaseEvent(QMouseEvent*) {
    dragging_ = false;
}

void TTimeline::keyPressEvent(QKeyEvent* event) {
    const double span = end_ - start_;
    const double centre = start_ + span / 2;
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        ZoomBy(2, centre);
        break;
    case Qt::Key_Minus:
        ZoomBy(0.5, centre);
        break;
    case Qt::Key_Left:
        SetView(start_ - span / 4, end_ - span / 4);
        break;
    case Qt::Key_Right:
        SetView(start_ + span / 4, end_ + span / 4);
        break;
    case Qt::Key_Home:
        ShowAll();
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

bool TTimeline::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = TipAt(help->pos());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, this);
        return true;
    }
    if (event->type() == QEvent::LanguageChange)
        BuildLanes();
    else if (event->type() == QEvent::FontChange) {
        MeasureCaptions();
        updateGeometry();
    }
    return QWidget::event(event);
}

QString TTimeline::TipAt(const QPoint& point) const {
    const QRect area = TraceArea();
    const int index = point.y() / LaneHeight();
    if (!session_ || !area.contains(point) || index < 0 || index >= static_cast<int>(lanes_.size()))
        return {};
    const Lane& lane = lanes_[static_cast<std::size_t>(index)];
    const double at = SecondsAt(point.x());
    // The edges are in time order: the nearest is the first at or after the pointer's
    // time or the one before it (a hover over a million events stays instant).
    auto near = std::lower_bound(lane.edges.begin(), lane.edges.end(), at,
                                 [](const Edge& e, double t) { return e.seconds < t; });
    if (near != lane.edges.begin() &&
        (near == lane.edges.end() || at - std::prev(near)->seconds < near->seconds - at))
        --near;
    if (near == lane.edges.end() || std::abs(XOf(near->seconds) - point.x()) > 6)
        return {};
    const TSessionEvent& event = session_->Events()[near->event];
    const auto time = session_->Field(event, 0);
    return lane.caption + ": " + (near->high ? _("acceso") : _("spento")) + "\n" +
           QString::fromUtf8(time.data(), static_cast<int>(time.size())) + " (" +
           QString::number(near->seconds, 'f', 3) + " s)";
}
