/*
 * Builds the widgets the windows are assembled from on top of Qt: buttons that set a form's modal
 * result, hint splitting, a masked edit, a radio group, an indicator lamp, a timer and the
 * application-wide style. TRadioGroup keeps its items, its QRadioButton children and the selected
 * index in step. SetItems and Rebuild recreate the buttons, SetItemIndex alone changes the
 * selection and fires OnClick, and UpdateTabStop and Arrange follow each change. TLed paints
 * itself opaquely and caches the parents' pixels in its four corners until palette, style, place
 * or scale changes. Handlers of buttons, groups and timers run through RunHandler.
 */
#include "platform/Controls.h"

#include "platform/Application.h"
#include "platform/Form.h"
#include "platform/Gettext.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>

#include <algorithm>
#include <cmath>
#include <mutex>

// Each standard kind connects to the form, so the connection ends with it; an empty caption is
// replaced only for those three kinds. A Custom button gets no click handling here, and with
// auto-default off, Enter does not press it.
QPushButton* MakeButton(TForm* form, QWidget* parent, TButtonKind kind, const QString& caption) {
    auto* button = new QPushButton(parent);
    QString text = caption;
    switch (kind) {
    case TButtonKind::Ok:
        if (text.isEmpty())
            text = QStringLiteral("OK");
        // Makes OK the button that Enter presses in the form.
        button->setDefault(true);
        QObject::connect(button, &QPushButton::clicked, form,
                         [form] { form->SetModalResult(mrOk); });
        break;
    case TButtonKind::Cancel:
        if (text.isEmpty())
            text = QStringLiteral("Cancel");
        QObject::connect(button, &QPushButton::clicked, form,
                         [form] { form->SetModalResult(mrCancel); });
        break;
    case TButtonKind::Close:
        if (text.isEmpty())
            text = QStringLiteral("&Close");
        QObject::connect(button, &QPushButton::clicked, form, [form] { form->close(); });
        break;
    case TButtonKind::Custom:
        button->setAutoDefault(false);
        break;
    }
    button->setText(text);
    return button;
}

void OnClicked(QAbstractButton* button, std::function<void()> handler) {
    // The button is the connection's context, so the handler is dropped when the button is
    // deleted; the handler is moved into the lambda and lives as long as the connection.
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [handler = std::move(handler)] { RunHandler(handler); });
}

void SetHint(QWidget* control, const QString& hint) {
    // Only the first bar splits: "Save|Save the file" gives the tool tip "Save" and the status tip
    // "Save the file"; "a|b|c" gives "a" and "b|c".
    const qsizetype bar = hint.indexOf(QChar('|'));
    control->setToolTip(bar < 0 ? hint : hint.left(bar));
    control->setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
}

void ShowHintsIn(QStatusBar* bar) {
    // Replaces any OnHint set before, so only the last status bar passed here shows hints.
    Application->OnHint = [bar] { bar->showMessage(Application->Hint()); };
}

QLineEdit* MakePasswordEdit(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    return edit;
}

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent) {}

void TRadioGroup::SetItems(const QStringList& items) {
    items_ = items;
    // Reset before Rebuild so that UpdateTabStop inside it sees no selection; OnClick is not
    // called.
    itemIndex_ = -1;
    Rebuild();
}

void TRadioGroup::RenameItems(const QStringList& items) {
    // With a different count the buttons are rebuilt and the old index is kept if it is still in
    // range: 3 items with index 2, renamed to 2 items, leave index -1. The updating_ flag is
    // raised around setChecked, as in SetItemIndex.
    if (items.size() != items_.size()) {
        const int keep = itemIndex_;
        SetItems(items);
        updating_ = true;
        if (keep >= 0 && keep < static_cast<int>(buttons_.size()))
            buttons_[static_cast<std::size_t>(keep)]->setChecked(true);
        itemIndex_ = keep < static_cast<int>(buttons_.size()) ? keep : -1;
        updating_ = false;
        return;
    }
    // With the same count only the texts change; the buttons, the selection and the tab stop stay.
    items_ = items;
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setText(items_[static_cast<int>(i)]);
}

void TRadioGroup::Rebuild() {
    for (QRadioButton* button : buttons_)
        delete button;
    buttons_.clear();
    for (int i = 0; i < items_.size(); ++i) {
        auto* button = new QRadioButton(items_[i], this);
        // The group keeps exclusivity itself through SetItemIndex. In this mode a click on the
        // checked button unchecks it, and the clicked handler checks it again; since the index is
        // unchanged, OnClick does not run.
        button->setAutoExclusive(false);
        connect(button, &QRadioButton::clicked, this, [this, i] {
            if (!updating_)
                SetItemIndex(i);
        });
        // The filter sees each button's key presses and enabled changes before the button does.
        button->installEventFilter(this);
        // Without this, children created after the group is shown stay hidden.
        button->show();
        buttons_.push_back(button);
    }
    UpdateTabStop();
    Arrange();
}

void TRadioGroup::UpdateTabStop() {
    // The selected item, or the first one that can take the focus.
    int stop = itemIndex_;
    // Example: with no selection, button 0 disabled and button 1 enabled, the stop is 1. The loop
    // halts at the last button even if that one is disabled too, so the stop stays in range.
    if (stop < 0 || !buttons_[static_cast<std::size_t>(stop)]->isEnabled()) {
        stop = 0;
        while (stop + 1 < static_cast<int>(buttons_.size()) &&
               !buttons_[static_cast<std::size_t>(stop)]->isEnabled())
            ++stop;
    }
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setFocusPolicy(static_cast<int>(i) == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

bool TRadioGroup::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::EnabledChange)
        UpdateTabStop();
    if (event->type() != QEvent::KeyPress)
        return QGroupBox::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    int step = 0;
    if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Left)
        step = -1;
    else if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Right)
        step = 1;
    const auto at = std::find(buttons_.begin(), buttons_.end(), watched);
    // Keypad arrows count as plain arrows. Any other modifier, such as Shift+Down, is left to the
    // button, and so are keys on objects that are not its buttons.
    if (step == 0 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier ||
        at == buttons_.end())
        return QGroupBox::eventFilter(watched, event);
    // The next enabled item, round the list, as the original platform's arrow keys.
    const int count = static_cast<int>(buttons_.size());
    int index = static_cast<int>(at - buttons_.begin());
    // The walk takes at most count steps, so with every other button disabled it comes back to the
    // start. Example with 3 items, at 0, pressing Up: (0 - 1 + 3) % 3 = 2.
    for (int tries = 0; tries < count; ++tries) {
        index = (index + step + count) % count;
        if (buttons_[static_cast<std::size_t>(index)]->isEnabled())
            break;
    }
    QRadioButton* target = buttons_[static_cast<std::size_t>(index)];
    // If no enabled button is found, nothing changes, but the arrow key is still consumed.
    if (target->isEnabled()) {
        SetItemIndex(index);
        target->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

void TRadioGroup::SetItemIndex(int index) {
    // An index out of range, such as 5 with 3 buttons, clears the selection.
    if (index < -1 || index >= static_cast<int>(buttons_.size()))
        index = -1;
    updating_ = true;
    // The checks are reapplied even when the index is unchanged, which restores a button unchecked
    // by a click.
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setChecked(static_cast<int>(i) == index);
    updating_ = false;
    if (index == itemIndex_)
        return;
    itemIndex_ = index;
    UpdateTabStop();
    if (OnClick)
        RunHandler(OnClick);
}

void TRadioGroup::SetColumns(int columns) {
    // At least one column, which also keeps Arrange from dividing by zero.
    columns_ = columns < 1 ? 1 : columns;
    Arrange();
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    Arrange();
}

void TRadioGroup::Arrange() {
    if (buttons_.empty())
        return;
    // Items fill the columns top to bottom, evenly spaced inside the frame: the
    // first starts clear of the frame's top line, not on it.
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    const QRect inside =
        style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, this);
    const int top = inside.top() + 2;
    // Rounded up: 5 items in 2 columns give 3 rows. Dividing by rows in the loop fills each column
    // before the next, so item 3 lands in column 1, row 0. With a width of 212, each column is 100
    // pixels and each button 98.
    const int rows = (static_cast<int>(buttons_.size()) + columns_ - 1) / columns_;
    const int columnWidth = (width() - 12) / columns_;
    const int rowHeight = rows > 0 ? (inside.bottom() - 1 - top) / rows : 0;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const int column = static_cast<int>(i) / rows;
        const int row = static_cast<int>(i) % rows;
        buttons_[i]->setGeometry(8 + column * columnWidth, top + row * rowHeight, columnWidth - 2,
                                 rowHeight);
    }
}

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {}

namespace {

// What screen readers are told of a lamp.
class TLedAccessible : public QAccessibleWidget {
public:
    // Reported with the Indicator role, so screen readers treat it as a status display and not as
    // a control.
    explicit TLedAccessible(TLed* led) : QAccessibleWidget(led, QAccessible::Indicator) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return static_cast<const TLed*>(widget())->AccessibleText();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* LedAccessible(const QString& className, QObject* object) {
    // Qt asks each installed factory for every object; returning null for other classes leaves
    // them their usual interface.
    if (className == QLatin1String("TLed") && object && object->isWidgetType())
        return new TLedAccessible(static_cast<TLed*>(object));
    return nullptr;
}

QColor Mixed(const QColor& from, const QColor& to, double share) {
    // A linear blend per channel: share 0 gives from, 1 gives to. The default on colour (0,255,0)
    // mixed 0.75 with white gives red 0 + 1 × 0.75 = 0.75 (191) and green 1. Alpha is not blended.
    return QColor::fromRgbF(
        static_cast<float>(from.redF() + (to.redF() - from.redF()) * share),
        static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * share),
        static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * share));
}

} // namespace

TLed::TLed(QWidget* parent) : QWidget(parent) {
    setFixedSize(22, 14);
    // The lamp paints every pixel of itself: a change repaints 22 x 14 pixels, not
    // the group box under it with its frame and caption.
    setAttribute(Qt::WA_OpaquePaintEvent);
    static std::once_flag readable;
    // The factory is installed once per process, however many lamps are made.
    std::call_once(readable, [] { QAccessible::installFactory(LedAccessible); });
}

void TLed::SetValue(bool value) {
    // Returning on an unchanged value keeps RepaintRequests counting only visible changes.
    if (value == value_)
        return;
    value_ = value;
    Changed();
}

void TLed::SetStale(bool stale) {
    if (stale == stale_)
        return;
    stale_ = stale;
    if (caption_)
        caption_->setEnabled(!stale);
    Changed();
}

void TLed::SetCaption(QLabel* caption) {
    caption_ = caption;
    // Applies the current staleness at once, so a caption attached to a stale lamp starts greyed.
    if (caption_)
        caption_->setEnabled(!stale_);
}

void TLed::Changed() {
    ++repaintRequests_;
    update();
    // The event is built only when assistive technology is listening.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

QString TLed::AccessibleText() const {
    // Without a label, the object name stands in. Removing '&' drops mnemonic markers, so "&Input
    // 1" reads "Input 1".
    QString caption = caption_ ? caption_->text().trimmed() : objectName();
    caption.remove(QChar('&'));
    QString state;
    if (stale_)
        state = value_ ? _("acceso (non aggiornato)") : _("spento (non aggiornato)");
    else
        state = value_ ? _("acceso") : _("spento");
    return caption + QStringLiteral(": ") + state;
}

QImage TLed::Background() {
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap(size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(palette().color(QPalette::Window));
    // From the window down to the parent, each painting itself without its children.
    std::vector<QWidget*> parents;
    // Collects the ancestors up to the top-level window, inserting each at the front so that the
    // window comes first.
    for (QWidget* w = parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget())
        parents.insert(parents.begin(), w);
    // Each ancestor renders only its own background, without its children, inside the lamp's
    // rectangle mapped into its coordinates. Inner parents paint over outer ones.
    for (QWidget* w : parents)
        w->render(&pixmap, QPoint(), QRegion(QRect(mapTo(w, QPoint()), size())),
                  QWidget::DrawWindowBackground);
    return pixmap.toImage();
}

void TLed::changeEvent(QEvent* event) {
    const QEvent::Type type = event->type();
    // Palette and style change what the parents paint, and activation switches the palette group.
    // Clearing the cache makes the next paint rebuild it.
    if (type == QEvent::PaletteChange || type == QEvent::StyleChange ||
        type == QEvent::ActivationChange)
        corners_.clear();
    QWidget::changeEvent(event);
}

void TLed::moveEvent(QMoveEvent* event) {
    // A new place has a different background under the corners.
    corners_.clear();
    QWidget::moveEvent(event);
}

namespace {

// The outline's corner radius, in the lamp's pixels: outside it the lamp shows what lies
// under it.
constexpr int kCorner = 3;

int CornerPixels(qreal ratio) {
    // Rounded up so that the saved squares cover the whole corner at any scale: ratio 1 gives 3,
    // and 1.5 gives ceil(4.5) = 5.
    return static_cast<int>(std::ceil(kCorner * ratio));
}

} // namespace

void TLed::KeepCorners(const QImage& background, qreal ratio) {
    // RGB32 makes the pixel() values match the format that paintEvent wraps them in.
    const QImage image = background.convertToFormat(QImage::Format_RGB32);
    const int k = CornerPixels(ratio);
    corners_.clear();
    // The order is top-left, top-right, bottom-left, bottom-right, each k × k, row by row, and
    // paintEvent reads them in the same order. At ratio 1 the image is 22 × 14 and k is 3, so y
    // takes 0 and 11, x takes 0 and 19, and 36 pixels are kept.
    for (const int y : {0, image.height() - k})
        for (const int x : {0, image.width() - k})
            for (int row = 0; row < k; ++row)
                for (int column = 0; column < k; ++column)
                    corners_.push_back(image.pixel(x + column, y + row));
    // Recorded so that a move to a screen with another scale rebuilds the cache.
    cornersRatio_ = ratio;
}

void TLed::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    if (corners_.empty() || cornersRatio_ != ratio)
        KeepCorners(Background(), ratio);
    // A lit lamp glows: a rim lighter than its colour and a glint; an unlit one sits
    // in a dark rim. The centre keeps the design colour.
    const QColor face = Color();
    QColor rim = value_ ? Mixed(face, Qt::white, 0.75) : Mixed(face, Qt::black, 0.6);
    QColor outline(64, 64, 64);
    QColor glint = value_ ? Mixed(face, Qt::white, 0.9) : face;
    QColor shown = face;
    if (stale_) {
        // Faded towards the window: what it shows is old.
        const QColor window = palette().color(QPalette::Window);
        // All four colours fade the same 60% towards the window; Color() itself is untouched.
        for (QColor* c : {&rim, &outline, &glint, &shown})
            *c = Mixed(*c, window, 0.6);
    }
    QPainter painter(this);
    const int k = CornerPixels(ratio);
    // Rounded to device pixels so that the right and bottom squares sit flush with the edges.
    const int deviceWidth = static_cast<int>(std::lround(width() * ratio));
    const int deviceHeight = static_cast<int>(std::lround(height() * ratio));
    int corner = 0;
    for (const int y : {0, deviceHeight - k})
        for (const int x : {0, deviceWidth - k}) {
            // Wraps the cached pixels of square number corner without copying them; they stay
            // alive for the draw call.
            QImage square(reinterpret_cast<const uchar*>(corners_.data() + corner * k * k), k, k,
                          k * static_cast<int>(sizeof(QRgb)), QImage::Format_RGB32);
            square.setDevicePixelRatio(ratio);
            painter.drawImage(QPointF(x / ratio, y / ratio), square);
            ++corner;
        }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(outline);
    // Three nested rounded rectangles: the outline at the edge (radius 3, like kCorner), the rim
    // inset 1 and the face inset 3. Together with the corners they cover every pixel, since with
    // WA_OpaquePaintEvent Qt does not clear the area first.
    painter.drawRoundedRect(QRectF(rect()), 3, 3);
    painter.setBrush(rim);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 2, 2);
    painter.setBrush(shown);
    painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 1, 1);
    if (value_) {
        painter.setBrush(glint);
        painter.drawEllipse(QRectF(4, 3.5, 5, 2.5));
    }
}

TTimer::TTimer(QObject* parent) : QObject(parent) {
    // A coarse timer may fire 5 % late, 15 ms of the lamps' 300 ms refresh; the few
    // timers of the program cost nothing when precise.
    timer_.setTimerType(Qt::PreciseTimer);
    // OnTimer is read at each timeout, so it may be set or cleared after construction.
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (OnTimer)
            RunHandler(OnTimer);
    });
}

void TTimer::SetEnabled(bool enabled) {
    // start() restarts the countdown from the full interval, even when the timer is already
    // running.
    if (enabled)
        timer_.start();
    else
        timer_.stop();
}

void ApplyNeutralSkin() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // setColor without a group sets every colour group; the Disabled entries below override that
    // group only.
    QPalette palette;
    const QColor window(236, 236, 236);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, QColor(0x41, 0x41, 0x41));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(245, 245, 245));
    palette.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    palette.setColor(QPalette::ToolTipText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Button, QColor(228, 228, 228));
    palette.setColor(QPalette::ButtonText, QColor(0x20, 0x20, 0x20));
    palette.setColor(QPalette::Highlight, QColor(90, 120, 160));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(150, 150, 150));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(150, 150, 150));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(150, 150, 150));
    // A field that cannot be edited shows the window behind it, not a white page.
    palette.setColor(QPalette::Disabled, QPalette::Base, window);
    QApplication::setPalette(palette);
    // Metrics of the 8-point sans serif the designs were laid out in.
    QFont font(QStringList{QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                           QStringLiteral("DejaVu Sans")});
    // A pixel size instead of a point size: 8 points at 96 dots per inch is 8 × 96 / 72 ≈ 10.7,
    // rounded to 11 pixels.
    font.setPixelSize(11);
    QApplication::setFont(font);
}
