#include "monitor/Timeline.h"

#include "link/Boardsignals.h"
#include "link/Sessionformat.h"
#include "link/Tsessionfile.h"
#include "platform/Gettext.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The shortest span shown: a few polls of 20 ms.
constexpr double kMinSpan = 0.05;
const QColor kLime(0, 200, 0);
const QColor kRed(220, 0, 0);
// An outage: a hatch that tells it apart without its colour.
const QColor kOutageTint(220, 0, 0, 36);
const QColor kOutageHatch(170, 0, 0);
// A pointer this close to a change reads the change.
constexpr int kSnapPixels = 6;

QString SecondsText(double seconds, double step) {
    const int decimals =
        step >= 1 ? 0 : std::min(3, static_cast<int>(std::ceil(-std::log10(step))));
    return QString::number(seconds, 'f', decimals) + " s";
}

QString LinkText(uint8_t code) {
    switch (static_cast<TLinkEvent>(code)) {
    case TLinkEvent::Start:
        return _("Collegamento avviato");
    case TLinkEvent::Up:
    case TLinkEvent::Recovered:
        return _("Collegamento attivo");
    case TLinkEvent::Lost:
        return _("Collegamento perso");
    case TLinkEvent::Failed:
        return _("Collegamento fallito");
    case TLinkEvent::End:
        return _("Collegamento chiuso");
    default:
        return {};
    }
}

template <typename Changes> auto FirstAfter(const Changes& changes, double seconds) {
    return std::upper_bound(changes.begin(), changes.end(), seconds,
                            [](double t, const auto& c) { return t < c.seconds; });
}

} // namespace

TTimeline::TTimeline(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    lanes_.resize(1 + kRecordedSignals);
    lanes_[0].on = kLime;
    for (int s = 0; s < kRecordedSignals; ++s)
        lanes_[1 + static_cast<std::size_t>(s)].on = s < 4 ? kLime : kRed;
    NameLanes();
    // Design texts, translated with the window.
    setAccessibleName("Linea del tempo");
    setToolTip("Clic: posiziona il cursore\n"
               "Su, Giù: sceglie il segnale\n"
               "Sinistra, Destra: cambiamento precedente o successivo del segnale\n"
               "Maiusc+Sinistra, Maiusc+Destra: scorre\n"
               "+, -, rotellina: ingrandisce, riduce\n"
               "Home, Fine: inizio e fine della sessione (Fine la segue)\n"
               "Trascinare: scorre");
    setAccessibleDescription(toolTip());
}

QStringList TTimeline::Captions() const {
    QStringList captions;
    for (const auto& lane : lanes_)
        captions << lane.caption;
    return captions;
}

void TTimeline::NameLanes() {
    QStringList captions{_("Link")};
    for (const TBoardSignal& signal : kBoardSignals)
        captions << (signal.Group ? _(signal.Group) + ": " + _(signal.Caption) : _(signal.Caption));
    for (std::size_t i = 0; i < lanes_.size(); ++i)
        lanes_[i].caption = captions[static_cast<qsizetype>(i)];
    MeasureCaptions();
    updateGeometry();
    update();
}

void TTimeline::SetSession(const TSessionFile* session, bool recording) {
    session_ = session;
    recording_ = recording;
    haveStarted_ = false;
    if (session_) {
        // "2026-12-12 15:30:05.118 +0100": the start on the wall clock and its zone.
        const QString started = QString::fromStdString(session_->Header(kHeaderStarted));
        // Read as UTC and shifted by the zone: the reading PC's own zone plays no part.
        const QDateTime local(QDate::fromString(started.left(10), "yyyy-MM-dd"),
                              QTime::fromString(started.mid(11, 12), "HH:mm:ss.zzz"), Qt::UTC);
        const QString zone = started.mid(24);
        if (local.isValid() && zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
            zoneSeconds_ = (zone.mid(1, 2).toInt() * 3600 + zone.mid(3, 2).toInt() * 60) *
                           (zone[0] == '-' ? -1 : 1);
            startedMs_ = local.toMSecsSinceEpoch() - qint64(zoneSeconds_) * 1000;
            haveStarted_ = true;
        }
    }
    Reset();
    now_ = 0;
    cursor_ = 0;
    cursorLane_ = 0;
    pointerReading_.clear();
    Tick();
    ShowAll();
    if (OnReadingChanged)
        OnReadingChanged();
}

void TTimeline::Reset() {
    for (auto& lane : lanes_)
        lane.changes.clear();
    outages_.clear();
    recorded_.assign(kRecordedSignals, TLevel::Unknown);
    lost_ = ended_ = false;
    taken_ = 0;
    if (session_)
        TakeEvents(0);
}

void TTimeline::SessionGrew() {
    TakeEvents(taken_);
    Grow();
    if (OnReadingChanged)
        OnReadingChanged();
}

void TTimeline::Tick() {
    if (!session_ || !recording_ || ended_ || !haveStarted_)
        return;
    now_ = static_cast<double>(QDateTime::currentMSecsSinceEpoch() - startedMs_) / 1000;
    Grow();
}

void TTimeline::Grow() {
    if (!following_) {
        update();
        return;
    }
    // A view of the whole session grows with it; a closer one moves along.
    const double extent = Extent();
    if (start_ <= 0)
        SetView(0, extent);
    else
        SetView(extent - (end_ - start_), extent);
}

// From the session's events to what each lane shows: a signal's recorded value,
// but nothing while the link is lost, before its first value and after the end.
void TTimeline::TakeEvents(std::size_t from) {
    const auto& events = session_->Events();
    const auto allSignals = [this](double t, TLevel level, std::size_t i, bool recorded) {
        for (int s = 0; s < kRecordedSignals; ++s)
            Push(1 + static_cast<std::size_t>(s), t, recorded ? recorded_[s] : level, i);
    };
    for (std::size_t i = from; i < events.size(); ++i) {
        const TSessionEvent& event = events[i];
        const double t = event.Seconds;
        if (event.Kind == TEventKind::Signal && event.Code < kRecordedSignals) {
            const TLevel level = event.High ? TLevel::High : TLevel::Low;
            recorded_[event.Code] = level;
            if (!lost_ && !ended_)
                Push(1 + event.Code, t, level, i);
            continue;
        }
        if (event.Kind != TEventKind::Link)
            continue;
        switch (static_cast<TLinkEvent>(event.Code)) {
        case TLinkEvent::Start:
            Push(0, t, TLevel::Low, i);
            break;
        case TLinkEvent::Up:
        case TLinkEvent::Recovered:
            if (lost_) {
                outages_.back().to = t;
                lost_ = false;
                allSignals(t, TLevel::Unknown, i, true);
            }
            Push(0, t, TLevel::High, i);
            break;
        case TLinkEvent::Lost:
            if (!lost_ && !ended_) {
                outages_.push_back({t, std::numeric_limits<double>::infinity()});
                lost_ = true;
                allSignals(t, TLevel::Unknown, i, false);
            }
            Push(0, t, TLevel::Low, i);
            break;
        case TLinkEvent::Failed:
        case TLinkEvent::End:
            if (lost_)
                outages_.back().to = t;
            lost_ = false;
            ended_ = true;
            allSignals(t, TLevel::Unknown, i, false);
            Push(0, t, TLevel::Low, i);
            break;
        default:
            break;
        }
    }
    taken_ = events.size();
}

// Every link event is a change of the link lane; a signal lane keeps only real
// changes, the last of one moment standing for it.
void TTimeline::Push(std::size_t lane, double seconds, TLevel level, std::size_t event) {
    auto& changes = lanes_[lane].changes;
    if (lane != 0) {
        if (!changes.empty() && changes.back().seconds == seconds)
            changes.pop_back();
        if (level == (changes.empty() ? TLevel::Unknown : changes.back().level))
            return;
    }
    changes.push_back({seconds, level, event});
}

double TTimeline::Extent() const {
    if (!session_)
        return 0.0;
    const double last = session_->Events().empty() ? 0.0 : session_->Events().back().Seconds;
    return recording_ && !ended_ ? std::max(last, now_) : last;
}

TLevel TTimeline::LevelAt(int lane, double seconds) const {
    if (lane < 0 || lane >= LaneCount())
        return TLevel::Unknown;
    const auto& changes = lanes_[static_cast<std::size_t>(lane)].changes;
    const auto it = FirstAfter(changes, seconds);
    if (it == changes.begin())
        return lane == 0 ? TLevel::Low : TLevel::Unknown;
    return std::prev(it)->level;
}

bool TTimeline::InOutage(double seconds) const {
    const auto it = std::upper_bound(outages_.begin(), outages_.end(), seconds,
                                     [](double t, const Span& o) { return t < o.from; });
    return it != outages_.begin() && seconds < std::prev(it)->to;
}

std::vector<TTimeline::Span> TTimeline::Outages() const {
    std::vector<Span> outages = outages_;
    for (auto& outage : outages)
        outage.to = std::min(outage.to, Extent());
    return outages;
}

QDateTime TTimeline::WallTime(double seconds) const {
    if (!haveStarted_)
        return {};
    // Shown as the recording PC's clock read it, in its zone.
    return QDateTime::fromMSecsSinceEpoch(startedMs_ + std::llround(seconds * 1000), Qt::UTC)
        .addSecs(zoneSeconds_);
}

std::vector<TTimeline::LaneChange> TTimeline::ChangesBetween(double from, double to) const {
    std::vector<LaneChange> changes;
    for (int lane = 0; lane < LaneCount(); ++lane) {
        const auto& own = lanes_[static_cast<std::size_t>(lane)].changes;
        for (auto it = FirstAfter(own, from); it != own.end() && it->seconds <= to; ++it)
            changes.push_back({it->seconds, lane, it->level});
    }
    std::stable_sort(changes.begin(), changes.end(), [](const LaneChange& a, const LaneChange& b) {
        return a.seconds < b.seconds;
    });
    return changes;
}

const TTimeline::Change* TTimeline::ChangeAt(int lane, double seconds) const {
    const auto& changes = lanes_[static_cast<std::size_t>(lane)].changes;
    const auto it = FirstAfter(changes, seconds);
    return it == changes.begin() ? nullptr : &*std::prev(it);
}

QString TTimeline::ValueText(int lane, double seconds) const {
    if (lane == 0) {
        const Change* change = ChangeAt(0, seconds);
        return change ? LinkText(session_->Events()[change->event].Code) : QString();
    }
    switch (LevelAt(lane, seconds)) {
    case TLevel::High:
        return _("acceso");
    case TLevel::Low:
        return _("spento");
    case TLevel::Unknown:
        break;
    }
    return _("non noto");
}

QString TTimeline::Reading(int lane, double seconds, const QString& time) const {
    return time + " (" + QString::number(seconds, 'f', 3) + " s)   " +
           lanes_[static_cast<std::size_t>(lane)].caption + ": " + ValueText(lane, seconds);
}

QString TTimeline::CursorReading() const {
    if (!session_)
        return {};
    return Reading(cursorLane_, cursor_, WallTime(cursor_).toString("HH:mm:ss.zzz"));
}

void TTimeline::SetCursor(double seconds, int lane) {
    cursor_ = std::clamp(seconds, 0.0, Extent());
    cursorLane_ = std::clamp(lane, 0, LaneCount() - 1);
    ShowCursor();
    update();
    if (OnReadingChanged)
        OnReadingChanged();
}

void TTimeline::ShowCursor() {
    if (cursor_ < start_ || cursor_ > end_)
        CentreOn(cursor_);
}

void TTimeline::MoveToChange(bool forward) {
    const auto& changes = lanes_[static_cast<std::size_t>(cursorLane_)].changes;
    if (forward) {
        const auto next = FirstAfter(changes, cursor_);
        if (next != changes.end())
            SetCursor(next->seconds, cursorLane_);
        return;
    }
    const auto at = std::lower_bound(changes.begin(), changes.end(), cursor_,
                                     [](const Change& c, double t) { return c.seconds < t; });
    if (at != changes.begin())
        SetCursor(std::prev(at)->seconds, cursorLane_);
}

void TTimeline::ShowAll() {
    SetView(0, std::max(Extent(), kMinSpan));
}

void TTimeline::CentreOn(double seconds) {
    const double half = (end_ - start_) / 2;
    SetView(seconds - half, seconds + half);
}

void TTimeline::ZoomBy(double factor, double aroundSeconds) {
    const double span =
        std::clamp((end_ - start_) / factor, kMinSpan, std::max(Extent(), kMinSpan));
    const double share = (aroundSeconds - start_) / (end_ - start_);
    const double start = aroundSeconds - share * span;
    SetView(start, start + span);
}

void TTimeline::SetView(double start, double end) {
    const double span = std::max(end - start, kMinSpan);
    const double last = std::max(Extent(), kMinSpan);
    start = std::clamp(start, 0.0, std::max(0.0, last - span));
    start_ = start;
    end_ = start + std::min(span, last);
    following_ = end_ >= Extent() - 1e-9;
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
    // Closer together when the window is small, never closer than the captions.
    return std::clamp((height() - AxisHeight()) / std::max(LaneCount(), 1), fontMetrics().height(),
                      fontMetrics().height() + 6);
}

int TTimeline::AxisHeight() const {
    return fontMetrics().height() + 10;
}

QSize TTimeline::minimumSizeHint() const {
    return {captionWidth_ + 240, LaneCount() * (fontMetrics().height() + 2) + AxisHeight()};
}

QSize TTimeline::sizeHint() const {
    return {captionWidth_ + 600, LaneCount() * (fontMetrics().height() + 6) + AxisHeight()};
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

int TTimeline::LaneAt(int y) const {
    const int lane = y / LaneHeight();
    return y >= 0 && lane < LaneCount() ? lane : -1;
}

void TTimeline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = TraceArea();
    const int laneHeight = LaneHeight();
    for (int i = 0; i < LaneCount(); ++i) {
        const int top = i * laneHeight;
        if (i % 2 == 1)
            painter.fillRect(QRect(0, top, width(), laneHeight),
                             palette().color(QPalette::AlternateBase));
        const QRect caption(2, top, captionWidth_ - 4, laneHeight);
        QColor text = palette().color(QPalette::Text);
        if (i == cursorLane_ && session_) {
            // The chosen lane, marked as a chosen item is.
            if (hasFocus()) {
                painter.fillRect(caption, palette().color(QPalette::Highlight));
                text = palette().color(QPalette::HighlightedText);
            } else {
                painter.setPen(palette().color(QPalette::Highlight));
                painter.drawRect(caption.adjusted(0, 0, -1, -1));
            }
        }
        painter.setPen(text);
        painter.drawText(caption.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         lanes_[static_cast<std::size_t>(i)].caption);
    }
    DrawGrid(painter, area);
    if (session_) {
        DrawOutages(painter, area);
        for (int i = 0; i < LaneCount(); ++i)
            DrawLane(painter, lanes_[static_cast<std::size_t>(i)],
                     QRect(area.left(), i * laneHeight, area.width(), laneHeight));
        const int x = XOf(cursor_);
        if (x >= area.left() && x <= area.right()) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.drawLine(x, 0, x, area.bottom());
        }
    }
    DrawAxis(painter, area);
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect().adjusted(0, 0, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void TTimeline::DrawOutages(QPainter& painter, const QRect& area) const {
    const int laneHeight = LaneHeight();
    for (const Span& outage : Outages()) {
        if (outage.to < start_ || outage.from > end_)
            continue;
        const int left = std::max(XOf(outage.from), area.left());
        const int right = std::min(XOf(outage.to), area.right());
        const QRect band(left, 0, std::max(right - left, 1), area.bottom() + 1);
        painter.fillRect(band, kOutageTint);
        painter.fillRect(band, QBrush(kOutageHatch, Qt::BDiagPattern));
        // Captioned on the link lane where there is room.
        const QString caption = LinkText(static_cast<uint8_t>(TLinkEvent::Lost));
        const int width = fontMetrics().horizontalAdvance(caption) + 8;
        if (band.width() >= width + 4) {
            const QRect box(band.center().x() - width / 2, 2, width, laneHeight - 4);
            painter.fillRect(box, palette().color(QPalette::Base));
            painter.setPen(palette().color(QPalette::Text));
            painter.drawText(box, Qt::AlignCenter, caption);
        }
    }
}

void TTimeline::DrawLane(QPainter& painter, const Lane& lane, const QRect& row) const {
    const auto& changes = lane.changes;
    if (changes.empty())
        return;
    const int high = row.top() + 4;
    const int low = row.bottom() - 3;
    QColor fill = lane.on;
    fill.setAlpha(110);
    const QPen trace(palette().color(QPalette::Text), 2);
    const auto known = [](TLevel level) { return level != TLevel::Unknown; };
    // The first change after the view's start, and the level before it.
    auto it = FirstAfter(changes, start_);
    TLevel level = it == changes.begin() ? TLevel::Unknown : std::prev(it)->level;
    int x = row.left();
    const int right = std::min(row.right(), XOf(Extent()));
    painter.setPen(trace);
    // Changes that fall on one pixel column are drawn as one full-height stroke.
    while (x <= right) {
        int next = right + 1;
        TLevel nextLevel = level;
        bool busy = false;
        while (it != changes.end()) {
            const int cx = XOf(it->seconds);
            if (cx > right) {
                it = changes.end();
                break;
            }
            if (cx > x) {
                next = cx;
                nextLevel = it->level;
                ++it;
                break;
            }
            busy = busy || (known(level) && known(it->level) && it->level != level);
            level = it->level;
            nextLevel = level;
            ++it;
        }
        if (busy)
            painter.drawLine(x, high, x, low);
        const int until = std::min(next, right);
        if (level == TLevel::High)
            painter.fillRect(QRect(QPoint(x, high), QPoint(until, low)), fill);
        if (known(level))
            painter.drawLine(x, level == TLevel::High ? high : low, until,
                             level == TLevel::High ? high : low);
        if (next <= right && known(level) && known(nextLevel) && nextLevel != level)
            painter.drawLine(next, high, next, low);
        x = next;
        level = nextLevel;
    }
}

double TTimeline::TickStep() const {
    const double raw = (end_ - start_) * (fontMetrics().horizontalAdvance("00000.000 s") + 12) /
                       std::max(TraceArea().width(), 1);
    // 1, 2 or 5 times a power of ten.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0})
        if (power * factor >= raw)
            return power * factor;
    return power * 10;
}

std::vector<double> TTimeline::Ticks() const {
    // Counted, not added up: far from zero a step can be below the time's precision,
    // and t += step would then never move. A tick is wider than a pixel, so the count
    // is bounded by the width whatever the times.
    const double step = TickStep();
    std::vector<double> ticks;
    const double first = std::ceil(start_ / step);
    const int most = std::max(TraceArea().width(), 1) + 1;
    for (int i = 0; i < most; ++i) {
        const double t = (first + i) * step;
        if (!(t <= end_ + step * 1e-6))
            break;
        if (ticks.empty() || t > ticks.back())
            ticks.push_back(t);
    }
    return ticks;
}

// Under the traces, so that no grid line breaks one.
void TTimeline::DrawGrid(QPainter& painter, const QRect& area) const {
    painter.setPen(palette().color(QPalette::Mid));
    for (const double t : Ticks())
        painter.drawLine(XOf(t), 0, XOf(t), area.bottom());
}

void TTimeline::DrawAxis(QPainter& painter, const QRect& area) const {
    const int top = area.bottom() + 2;
    painter.setPen(palette().color(QPalette::Text));
    painter.drawLine(area.left(), top, area.right(), top);
    const double step = TickStep();
    for (const double t : Ticks()) {
        const int x = XOf(t);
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
    if (event->button() != Qt::LeftButton)
        return;
    pressed_ = true;
    dragged_ = false;
    dragX_ = static_cast<int>(event->position().x());
    dragStart_ = start_;
}

void TTimeline::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    if (pressed_ && std::abs(point.x() - dragX_) >= QApplication::startDragDistance())
        dragged_ = true;
    if (dragged_) {
        const double perPixel = (end_ - start_) / std::max(TraceArea().width(), 1);
        const double start = dragStart_ - (point.x() - dragX_) * perPixel;
        SetView(start, start + (end_ - start_));
    }
    UpdatePointer(point);
}

void TTimeline::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    // A click, not a drag, places the cursor on the lane under it.
    if (pressed_ && !dragged_ && session_ && TraceArea().contains(point)) {
        const int lane = LaneAt(point.y());
        SetCursor(SecondsAt(point.x()), lane >= 0 ? lane : cursorLane_);
    }
    pressed_ = dragged_ = false;
}

void TTimeline::leaveEvent(QEvent*) {
    UpdatePointer({-1, -1});
}

void TTimeline::UpdatePointer(const QPoint& point) {
    QString reading;
    const int lane = LaneAt(point.y());
    double at = SecondsAt(point.x());
    if (session_ && lane >= 0 && TraceArea().contains(point) && at <= Extent()) {
        at = std::max(at, 0.0);
        // Near a change, the change itself with its recorded time.
        const auto& changes = lanes_[static_cast<std::size_t>(lane)].changes;
        auto near = std::lower_bound(changes.begin(), changes.end(), at,
                                     [](const Change& c, double t) { return c.seconds < t; });
        if (near != changes.begin() &&
            (near == changes.end() || at - std::prev(near)->seconds < near->seconds - at))
            --near;
        QString time = WallTime(at).toString("HH:mm:ss.zzz");
        if (near != changes.end() && std::abs(XOf(near->seconds) - point.x()) <= kSnapPixels) {
            at = near->seconds;
            const auto field = session_->Field(session_->Events()[near->event], 0);
            time = QString::fromUtf8(field.data(), static_cast<qsizetype>(field.size())).mid(11);
        }
        reading = Reading(lane, at, time);
    }
    if (reading == pointerReading_)
        return;
    pointerReading_ = reading;
    if (OnReadingChanged)
        OnReadingChanged();
}

void TTimeline::keyPressEvent(QKeyEvent* event) {
    const double span = end_ - start_;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const double around = cursor_ >= start_ && cursor_ <= end_ ? cursor_ : start_ + span / 2;
    if (!session_) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        ZoomBy(2, around);
        break;
    case Qt::Key_Minus:
        ZoomBy(0.5, around);
        break;
    case Qt::Key_Left:
        if (shift)
            SetView(start_ - span / 4, end_ - span / 4);
        else
            MoveToChange(false);
        break;
    case Qt::Key_Right:
        if (shift)
            SetView(start_ + span / 4, end_ + span / 4);
        else
            MoveToChange(true);
        break;
    case Qt::Key_Up:
        SetCursor(cursor_, cursorLane_ - 1);
        break;
    case Qt::Key_Down:
        SetCursor(cursor_, cursorLane_ + 1);
        break;
    case Qt::Key_Home:
        SetCursor(0, cursorLane_);
        break;
    case Qt::Key_End:
        SetCursor(Extent(), cursorLane_);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

bool TTimeline::event(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        NameLanes();
        if (OnReadingChanged)
            OnReadingChanged();
    } else if (event->type() == QEvent::FontChange) {
        MeasureCaptions();
        updateGeometry();
    }
    return QWidget::event(event);
}
