/*
 * Draws a session's lanes as levels over time and lets the user move a cursor and the view across
 * them. TTracePlot does the geometry and painting for one size, font and window [start, end];
 * TTimeline builds a new one from its current state for each paint and hit test, so size and font
 * changes need no bookkeeping. TTimeline takes a TSessionLanes from the session on SetSession,
 * extends it through SessionGrew and Tick, and calls OnViewChanged and OnReadingChanged when the
 * view or the readings change. Every change of view goes through SetView, which keeps it inside
 * the session and decides whether it follows the end. TracePicture paints the same plot onto a
 * white image.
 */
#include "monitor/Timeline.h"

#include "link/Sessionformat.h"
#include "link/Tsessionfile.h"
#include "monitor/Sessiontexts.h"
#include "platform/Gettext.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>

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

// The lamp's colour: the link and the digital inputs green, the rest red.
QColor LaneColour(int lane) {
    return lane <= 4 ? kLime : kRed;
}

QString SecondsText(double seconds, double step) {
    const int decimals =
        step >= 1 ? 0 : std::min(3, static_cast<int>(std::ceil(-std::log10(step))));
    return QString::number(seconds, 'f', decimals) + " s";
}

// The first change strictly later than the time; the changes must be sorted by Seconds.
auto FirstAfter(const std::vector<TLaneChange>& changes, double seconds) {
    return std::upper_bound(changes.begin(), changes.end(), seconds,
                            [](double t, const TLaneChange& c) { return t < c.Seconds; });
}

// The first change at or after the time, on the same sorted changes.
auto FirstFrom(const std::vector<TLaneChange>& changes, double seconds) {
    return std::lower_bound(changes.begin(), changes.end(), seconds,
                            [](const TLaneChange& c, double t) { return c.Seconds < t; });
}

} // namespace

TTracePlot::TTracePlot(const TSessionLanes& lanes, const QStringList& captions, int captionWidth,
                       const QFontMetrics& metrics, QSize size, double start, double end)
    : lanes_(lanes), captions_(captions), captionWidth_(captionWidth), metrics_(metrics),
      size_(size), start_(start), end_(end) {}

// The widest caption plus 16 px of margin around it.
int TTracePlot::CaptionWidth(const QStringList& captions, const QFontMetrics& metrics) {
    int width = 0;
    for (const QString& caption : captions)
        width = std::max(width, metrics.horizontalAdvance(caption));
    return width + 16;
}

int TTracePlot::AxisHeight(const QFontMetrics& metrics) {
    return metrics.height() + 10;
}

// An even share of the height, kept between the font height and 6 px more: with a font 16 px high,
// a share of 40 gives 22 and a share of 10 gives 16.
int TTracePlot::LaneHeight() const {
    // Closer together when the room is small, never closer than the captions.
    return std::clamp((size_.height() - AxisHeight(metrics_)) / kSessionLanes, metrics_.height(),
                      metrics_.height() + 6);
}

// Right of the captions with an 8 px right margin, and above the axis.
QRect TTracePlot::TraceArea() const {
    return QRect(captionWidth_, 0, size_.width() - captionWidth_ - 8,
                 size_.height() - AxisHeight(metrics_));
}

// The inverse of XOf; the width is kept at least 1 so an empty area divides by no zero. Start 10,
// end 20, area left 100 and width 500: x = 350 gives 10 + 10 * 250 / 500 = 15 s.
double TTracePlot::SecondsAt(int x) const {
    const QRect area = TraceArea();
    return start_ + (end_ - start_) * (x - area.left()) / std::max(area.width(), 1);
}

// Clamped before rounding so a time far outside the view still fits an int. The view's span must
// not be zero.
int TTracePlot::XOf(double seconds) const {
    const QRect area = TraceArea();
    const double x = area.left() + (seconds - start_) / (end_ - start_) * area.width();
    return static_cast<int>(std::lround(std::clamp(x, -1e6, 1e6)));
}

// The y >= 0 test is needed because integer division turns a small negative y into lane 0; below
// the last lane gives -1 as well.
int TTracePlot::LaneAt(int y) const {
    const int lane = y / LaneHeight();
    return y >= 0 && lane < kSessionLanes ? lane : -1;
}

// The order matters: stripes and captions first, the grid under the outages and traces, the axis
// last.
void TTracePlot::Paint(QPainter& painter, const QPalette& palette, int chosen, bool focused) const {
    const QRect area = TraceArea();
    const int laneHeight = LaneHeight();
    for (int i = 0; i < kSessionLanes; ++i) {
        const int top = i * laneHeight;
        if (i % 2 == 1)
            painter.fillRect(QRect(0, top, size_.width(), laneHeight),
                             palette.color(QPalette::AlternateBase));
        const QRect caption(2, top, captionWidth_ - 4, laneHeight);
        QColor text = palette.color(QPalette::Text);
        // With focus the chosen caption is filled like a chosen item; without it, only outlined.
        if (i == chosen) {
            // The chosen lane, marked as a chosen item is.
            if (focused) {
                painter.fillRect(caption, palette.color(QPalette::Highlight));
                text = palette.color(QPalette::HighlightedText);
            } else {
                painter.setPen(palette.color(QPalette::Highlight));
                painter.drawRect(caption.adjusted(0, 0, -1, -1));
            }
        }
        painter.setPen(text);
        painter.drawText(caption.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         captions_.value(i));
    }
    DrawGrid(painter, palette, area);
    DrawOutages(painter, palette, area);
    for (int i = 0; i < kSessionLanes; ++i)
        DrawLane(painter, palette, i, QRect(area.left(), i * laneHeight, area.width(), laneHeight));
    DrawAxis(painter, palette, area);
}

// Outages wholly outside the view are skipped; the rest are clipped to the trace area and kept at
// least 1 px wide, so a short one still shows.
void TTracePlot::DrawOutages(QPainter& painter, const QPalette& palette, const QRect& area) const {
    const int laneHeight = LaneHeight();
    for (const TOutage& outage : lanes_.Outages()) {
        if (outage.To < start_ || outage.From > end_)
            continue;
        const int left = std::max(XOf(outage.From), area.left());
        const int right = std::min(XOf(outage.To), area.right());
        const QRect band(left, 0, std::max(right - left, 1), area.bottom() + 1);
        painter.fillRect(band, kOutageTint);
        painter.fillRect(band, QBrush(kOutageHatch, Qt::BDiagPattern));
        // Captioned on the link lane where there is room.
        const QString caption = _("Collegamento perso");
        const int width = metrics_.horizontalAdvance(caption) + 8;
        // The caption needs the text plus 12 px of band, and sits in the top lane.
        if (band.width() >= width + 4) {
            const QRect box(band.center().x() - width / 2, 2, width, laneHeight - 4);
            painter.fillRect(box, palette.color(QPalette::Base));
            painter.setPen(palette.color(QPalette::Text));
            painter.drawText(box, Qt::AlignCenter, caption);
        }
    }
}

// Walks the lane's pixel columns from the left to the session's end. At each column it takes in
// every change drawn there, then draws the level up to the next change's column: High filled with
// a line at the top, Low a line at the bottom, Unknown nothing. The level before the first change
// in view is the previous change's level, or Unknown when there is none.
void TTracePlot::DrawLane(QPainter& painter, const QPalette& palette, int lane,
                          const QRect& row) const {
    const auto& changes = lanes_.Changes(lane);
    if (changes.empty())
        return;
    const int high = row.top() + 4;
    const int low = row.bottom() - 3;
    QColor fill = LaneColour(lane);
    fill.setAlpha(110);
    const QPen trace(palette.color(QPalette::Text), 2);
    const auto known = [](TLevel level) { return level != TLevel::Unknown; };
    // The first change after the view's start, and the level before it.
    auto it = FirstAfter(changes, start_);
    TLevel level = it == changes.begin() ? TLevel::Unknown : std::prev(it)->Level;
    int x = row.left();
    // Nothing is drawn past the last recorded time.
    const int right = std::min(row.right(), XOf(lanes_.End()));
    painter.setPen(trace);
    // Changes that fall on one pixel column are drawn as one full-height stroke.
    while (x <= right) {
        int next = right + 1;
        TLevel nextLevel = level;
        bool busy = false;
        // Changes at or before the current column are taken in; the first one right of it ends the
        // stretch.
        while (it != changes.end()) {
            const int cx = XOf(it->Seconds);
            // A change past the drawn width ends the walk; nothing further can be drawn.
            if (cx > right) {
                it = changes.end();
                break;
            }
            if (cx > x) {
                next = cx;
                nextLevel = it->Level;
                ++it;
                break;
            }
            // Several changes packed into one column would hide; a change between two known levels
            // there makes the column a full-height stroke.
            busy = busy || (known(level) && known(it->Level) && it->Level != level);
            level = it->Level;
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
        // The edge at the next change, drawn only between two known, different levels.
        if (next <= right && known(level) && known(nextLevel) && nextLevel != level)
            painter.drawLine(next, high, next, low);
        x = next;
        level = nextLevel;
    }
    // A value that changed while the link was lost: its edge at the recovery, ringed,
    // for nobody saw when it changed.
    const int middle = (high + low) / 2;
    // At least 3 px, else a third of the lane's drawn height.
    const int ring = std::max(3, (low - high) / 3);
    for (auto at = FirstFrom(changes, start_); at != changes.end() && at->Seconds <= end_; ++at) {
        if (at->Cause != TLaneCause::SeenAfterOutage)
            continue;
        const int cx = XOf(at->Seconds);
        painter.drawLine(cx, high, cx, low);
        // Filled with the base colour so the ring covers the edge behind it; the brush is reset so
        // later shapes are not filled.
        painter.setBrush(palette.color(QPalette::Base));
        painter.drawEllipse(QPoint(cx, middle), ring, ring);
        painter.setBrush(Qt::NoBrush);
    }
}

// Seconds that one label of the widest kind needs, rounded up to 1, 2 or 5 times a power of ten.
// Span 60 s, label plus gap 90 px, width 600: raw is 9, power 1, and 1, 2 and 5 fall short, so the
// step is 10. A raw 0.3 gives 0.5.
double TTracePlot::TickStep() const {
    const double raw = (end_ - start_) * (metrics_.horizontalAdvance("00000.000 s") + 12) /
                       std::max(TraceArea().width(), 1);
    // 1, 2 or 5 times a power of ten.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0})
        if (power * factor >= raw)
            return power * factor;
    return power * 10;
}

std::vector<double> TTracePlot::Ticks() const {
    // Counted, not added up: far from zero a step can be below the time's precision,
    // and t += step would then never move. A tick is wider than a pixel, so the count
    // is bounded by the width whatever the times.
    const double step = TickStep();
    std::vector<double> ticks;
    // The first tick is the first multiple of the step at or after the view's start.
    const double first = std::ceil(start_ / step);
    const int most = std::max(TraceArea().width(), 1) + 1;
    for (int i = 0; i < most; ++i) {
        const double t = (first + i) * step;
        // The small tolerance keeps a tick that lands on the end through rounding; written as a
        // negation so a NaN ends the loop too.
        if (!(t <= end_ + step * 1e-6))
            break;
        // Two counts that give the same time are kept once.
        if (ticks.empty() || t > ticks.back())
            ticks.push_back(t);
    }
    return ticks;
}

// Under the traces, so that no grid line breaks one.
void TTracePlot::DrawGrid(QPainter& painter, const QPalette& palette, const QRect& area) const {
    painter.setPen(palette.color(QPalette::Mid));
    for (const double t : Ticks())
        painter.drawLine(XOf(t), 0, XOf(t), area.bottom());
}

// Each label is centred under its tick but held 4 px from the widget's left edge and 2 px from its
// right, so it may reach into the caption column but is not cut off.
void TTracePlot::DrawAxis(QPainter& painter, const QPalette& palette, const QRect& area) const {
    const int top = area.bottom() + 2;
    painter.setPen(palette.color(QPalette::Text));
    painter.drawLine(area.left(), top, area.right(), top);
    const double step = TickStep();
    for (const double t : Ticks()) {
        const int x = XOf(t);
        painter.drawLine(x, top, x, top + 4);
        const QString text = SecondsText(t, step);
        const int w = metrics_.horizontalAdvance(text);
        const int left =
            std::clamp(x - w / 2, area.left() - captionWidth_ + 4, size_.width() - w - 2);
        painter.drawText(QRect(left, top + 4, w, metrics_.height()), Qt::AlignCenter, text);
    }
}

// The font is first measured on a 1×1 image at the target resolution, since its metrics depend on
// the device; the picture then gives each lane the tallest LaneHeight allows. 300 dpi sets 300 /
// 0.0254 ≈ 11811 dots per metre.
QImage TracePicture(const TSessionLanes& lanes, double from, double to, int width,
                    const QFont& font, int resolution) {
    QStringList captions;
    for (int lane = 0; lane < kSessionLanes; ++lane)
        captions << LaneCaption(lane);
    const auto sized = [resolution](QImage image) {
        const int dotsPerMeter = static_cast<int>(std::lround(resolution / 0.0254));
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        return image;
    };
    QImage picture = sized(QImage(1, 1, QImage::Format_RGB32));
    const QFontMetrics metrics(font, &picture);
    picture = sized(QImage(width,
                           kSessionLanes * (metrics.height() + 6) + TTracePlot::AxisHeight(metrics),
                           QImage::Format_RGB32));
    picture.fill(Qt::white);
    // Fixed paper colours, so the picture does not follow the screen's theme.
    QPalette paper;
    paper.setColor(QPalette::Base, Qt::white);
    paper.setColor(QPalette::AlternateBase, QColor(240, 240, 240));
    paper.setColor(QPalette::Text, Qt::black);
    paper.setColor(QPalette::Mid, QColor(200, 200, 200));
    QPainter painter(&picture);
    painter.setFont(font);
    TTracePlot(lanes, captions, TTracePlot::CaptionWidth(captions, metrics), metrics,
               picture.size(), from, to)
        .Paint(painter, paper);
    return picture;
}

// Mouse tracking lets the pointer reading follow without a button held; strong focus lets the keys
// move the cursor.
TTimeline::TTimeline(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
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

// Built from the current size, font and view on each call, so nothing has to be kept in step.
TTracePlot TTimeline::Plot() const {
    return TTracePlot(lanes_, captions_, captionWidth_, fontMetrics(), size(), start_, end_);
}

// Called at construction and on a language change; the width follows the new captions.
void TTimeline::NameLanes() {
    captions_.clear();
    for (int lane = 0; lane < kSessionLanes; ++lane)
        captions_ << LaneCaption(lane);
    captionWidth_ = TTracePlot::CaptionWidth(captions_, fontMetrics());
    updateGeometry();
    update();
}

// The session must stay valid while it is set, since readings and growth read it. Tick runs before
// ShowAll so that a live recording's lanes reach the present before the view is sized; a null
// session gives empty lanes.
void TTimeline::SetSession(const TSessionFile* session, bool recording) {
    session_ = session;
    recording_ = recording;
    lanes_ = session_ ? TSessionLanes(*session_) : TSessionLanes();
    cursor_ = 0;
    cursorLane_ = 0;
    Tick();
    ShowAll();
    Changed();
}

// Needs a session: the lanes take the events added since, then the view follows if it was
// following.
void TTimeline::SessionGrew() {
    lanes_.Take(*session_);
    Grow();
    Changed();
}

// Only a live recording that has not ended is extended, to the current wall time, so its lanes
// grow between events.
void TTimeline::Tick() {
    if (!session_ || !recording_ || lanes_.Ended())
        return;
    lanes_.Follow(std::chrono::system_clock::now());
    Grow();
}

// A view that does not follow just repaints. A view from 0 keeps showing the whole session; a
// closer one keeps its span and moves its end to the new extent: 30..40 with an extent of 45
// becomes 35..45.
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

// The readings may tell another value: the session or the texts changed.
void TTimeline::Changed() {
    ReadPointer();
    if (OnReadingChanged)
        OnReadingChanged();
}

// The link lane reads the state set by the change in effect at that time, empty before any; a
// signal lane reads its level, noted when the time is exactly a change seen after an outage. The
// text is the time, the seconds to 3 decimals, the caption and the value.
QString TTimeline::Reading(int lane, double seconds, const QString& time) const {
    QString value;
    if (lane == kLinkLane) {
        if (const TLaneChange* change = lanes_.ChangeAt(lane, seconds))
            value = LinkStateText(*session_, session_->Events()[change->Event]);
    } else {
        value = LevelText(lanes_.LevelAt(lane, seconds));
        // At the change the board reported at a recovery: seen then, made before.
        if (const TLaneChange* change = lanes_.ChangeAt(lane, seconds);
            change && change->Seconds == seconds && change->Cause == TLaneCause::SeenAfterOutage)
            value += " (" + SeenAfterOutageText() + ")";
    }
    return time + " (" + QString::number(seconds, 'f', 3) + " s)   " + captions_.value(lane) +
           ": " + value;
}

QString TTimeline::CursorReading() const {
    if (!session_)
        return {};
    // The wall time text loses its first eleven characters.
    return Reading(cursorLane_, cursor_, QString::fromStdString(lanes_.WallText(cursor_)).mid(11));
}

// Time is clamped to the session and the lane to the lanes there are; the view scrolls to a cursor
// left outside it.
void TTimeline::SetCursor(double seconds, int lane) {
    cursor_ = std::clamp(seconds, 0.0, Extent());
    cursorLane_ = std::clamp(lane, 0, LaneCount() - 1);
    ShowCursor();
    update();
    if (OnReadingChanged)
        OnReadingChanged();
}

// Only a cursor outside the view moves the view, and that keeps its span.
void TTimeline::ShowCursor() {
    if (cursor_ < start_ || cursor_ > end_)
        CentreOn(cursor_);
}

// Forward goes to the first change strictly after the cursor, back to the last one strictly before
// it; at either end the cursor stays.
void TTimeline::MoveToChange(bool forward) {
    const auto& changes = lanes_.Changes(cursorLane_);
    if (forward) {
        const auto next = FirstAfter(changes, cursor_);
        if (next != changes.end())
            SetCursor(next->Seconds, cursorLane_);
        return;
    }
    const auto at = FirstFrom(changes, cursor_);
    if (at != changes.begin())
        SetCursor(std::prev(at)->Seconds, cursorLane_);
}

// At least kMinSpan, so an empty session still has a width to draw.
void TTimeline::ShowAll() {
    SetView(0, std::max(Extent(), kMinSpan));
}

void TTimeline::CentreOn(double seconds) {
    const double half = (end_ - start_) / 2;
    SetView(seconds - half, seconds + half);
}

// A factor above 1 narrows the view, with the span kept between kMinSpan and the whole session;
// the time given stays at the same share of the width. View 0..10, factor 2, around 5: span 5,
// share 0.5, so 2.5..7.5.
void TTimeline::ZoomBy(double factor, double aroundSeconds) {
    const double span =
        std::clamp((end_ - start_) / factor, kMinSpan, std::max(Extent(), kMinSpan));
    const double share = (aroundSeconds - start_) / (end_ - start_);
    const double start = aroundSeconds - share * span;
    SetView(start, start + span);
}

// The span is at least kMinSpan and the start kept in [0, last - span]. Extent 100, SetView(95,
// 115): span 20, start clamped to 80, so 80..100, which reaches the end and follows it.
void TTimeline::SetView(double start, double end) {
    const double span = std::max(end - start, kMinSpan);
    const double last = std::max(Extent(), kMinSpan);
    start = std::clamp(start, 0.0, std::max(0.0, last - span));
    start_ = start;
    end_ = start + std::min(span, last);
    following_ = end_ >= Extent() - 1e-9;
    update();
    // A pointer that stays where it was now points at another time.
    ReadPointer();
    if (OnViewChanged)
        OnViewChanged();
}

int TTimeline::LaneHeight() const {
    return Plot().LaneHeight();
}

// Lanes at least 2 px taller than the font; the preferred size uses the 6 px LaneHeight allows at
// most.
QSize TTimeline::minimumSizeHint() const {
    return {captionWidth_ + 240,
            LaneCount() * (fontMetrics().height() + 2) + TTracePlot::AxisHeight(fontMetrics())};
}

QSize TTimeline::sizeHint() const {
    return {captionWidth_ + 600,
            LaneCount() * (fontMetrics().height() + 6) + TTracePlot::AxisHeight(fontMetrics())};
}

// Without a session no lane is chosen and no cursor is drawn; the cursor line appears only while
// it falls inside the traces.
void TTimeline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const TTracePlot plot = Plot();
    if (!session_) {
        plot.Paint(painter, palette());
    } else {
        plot.Paint(painter, palette(), cursorLane_, hasFocus());
        const QRect area = plot.TraceArea();
        const int x = plot.XOf(cursor_);
        if (x >= area.left() && x <= area.right()) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.drawLine(x, 0, x, area.bottom());
        }
    }
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect().adjusted(0, 0, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

// A wheel notch is 120 units and zooms by 1.25 around the time under the pointer, backwards
// zooming out; the pointer is stored first so the reading taken after the view changes is right.
void TTimeline::wheelEvent(QWheelEvent* event) {
    const double steps = event->angleDelta().y() / 120.0;
    pointer_ = event->position().toPoint();
    if (steps != 0)
        ZoomBy(std::pow(1.25, steps), Plot().SecondsAt(pointer_.x()));
    event->accept();
}

// Only the start is noted; whether it is a click or a drag is decided as the mouse moves.
void TTimeline::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    pressed_ = true;
    dragged_ = false;
    dragX_ = static_cast<int>(event->position().x());
    dragStart_ = start_;
}

// Past the platform's drag distance the view moves so that the time under the press stays under
// the pointer, with its span kept.
void TTimeline::mouseMoveEvent(QMouseEvent* event) {
    pointer_ = event->position().toPoint();
    if (pressed_ && std::abs(pointer_.x() - dragX_) >= QApplication::startDragDistance())
        dragged_ = true;
    if (dragged_) {
        const double perPixel = (end_ - start_) / std::max(Plot().TraceArea().width(), 1);
        const double start = dragStart_ - (pointer_.x() - dragX_) * perPixel;
        SetView(start, start + (end_ - start_));
    }
    ReadPointer();
}

void TTimeline::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    const TTracePlot plot = Plot();
    // A click, not a drag, places the cursor on the lane under it.
    if (pressed_ && !dragged_ && session_ && plot.TraceArea().contains(point)) {
        const int lane = plot.LaneAt(point.y());
        // A click below the lanes keeps the cursor's lane.
        SetCursor(plot.SecondsAt(point.x()), lane >= 0 ? lane : cursorLane_);
    }
    pressed_ = dragged_ = false;
}

void TTimeline::leaveEvent(QEvent*) {
    // A point outside the trace area, so the reading is cleared.
    pointer_ = {-1, -1};
    ReadPointer();
}

// A reading is given only for a pointer over a lane in the trace area and not past the session's
// end; times before zero read as zero. Listeners are told only when the text changes.
void TTimeline::ReadPointer() {
    QString reading;
    const TTracePlot plot = Plot();
    const int lane = plot.LaneAt(pointer_.y());
    double at = plot.SecondsAt(pointer_.x());
    if (session_ && lane >= 0 && plot.TraceArea().contains(pointer_) && at <= Extent()) {
        at = std::max(at, 0.0);
        // Near a change, the change itself with its recorded time.
        const auto& changes = lanes_.Changes(lane);
        // Of the changes on either side of the time, the closer one is taken.
        auto near = FirstFrom(changes, at);
        if (near != changes.begin() &&
            (near == changes.end() || at - std::prev(near)->Seconds < near->Seconds - at))
            --near;
        QString time = QString::fromStdString(lanes_.WallText(at)).mid(11);
        // Within kSnapPixels the reading moves to the change and shows the event's recorded time
        // rather than one derived from pixels.
        if (near != changes.end() &&
            std::abs(plot.XOf(near->Seconds) - pointer_.x()) <= kSnapPixels) {
            at = near->Seconds;
            const auto field = session_->Field(session_->Events()[near->Event], kColumnTime);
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
    // Zooming keeps the cursor in place when it is in view, otherwise the view's centre.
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
        // Shift scrolls the view by a quarter of its span; otherwise the cursor steps to the
        // lane's previous or next change.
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
        // SetCursor clamps the lane, so Up on the first lane and Down on the last change nothing.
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
    // A new language gives new captions and readings; a new font only changes the caption width,
    // as the captions stay the same.
    if (event->type() == QEvent::LanguageChange) {
        NameLanes();
        Changed();
    } else if (event->type() == QEvent::FontChange) {
        captionWidth_ = TTracePlot::CaptionWidth(captions_, fontMetrics());
        updateGeometry();
    }
    return QWidget::event(event);
}
