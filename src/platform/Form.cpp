#include "platform/Form.h"

#include "platform/Application.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStatusTipEvent>

TForm::TForm(QWidget* owner) : QDialog(owner) {
    setSizeGripEnabled(false);
}

void TForm::SetDesign(const QString& caption, int clientWidth, int clientHeight,
                      TBorderStyle border, bool systemMenu, TPosition position) {
    setWindowTitle(caption);
    setFixedSize(clientWidth, clientHeight);
    position_ = position;
    closeBox_ = systemMenu && border != TBorderStyle::None;
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    switch (border) {
    case TBorderStyle::None:
        flags |= Qt::FramelessWindowHint;
        break;
    case TBorderStyle::Single:
        flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (systemMenu)
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        break;
    case TBorderStyle::Dialog:
        flags |= Qt::WindowTitleHint;
        if (systemMenu)
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        break;
    }
    setWindowFlags(flags);
}

int TForm::ShowModal() {
    modalResult_ = mrNone;
    const int result = exec();
    modalResult_ = result == QDialog::Rejected && modalResult_ == mrNone ? mrCancel : result;
    return modalResult_;
}

void TForm::SetModalResult(int result) {
    modalResult_ = result;
    // Queued: the handler that set the result finishes first, with the window shown.
    if (result != mrNone)
        QMetaObject::invokeMethod(this, &TForm::EndModalRun, Qt::QueuedConnection);
}

void TForm::EndModalRun() {
    if (modalResult_ != mrNone && isVisible())
        done(modalResult_);
}

void TForm::done(int result) {
    // A close box or reject ends the showing with mrCancel, as a system-menu close does.
    if (result == QDialog::Rejected)
        result = modalResult_ != mrNone ? modalResult_ : mrCancel;
    modalResult_ = result;
    RunHandler([this] { FormClose(); });
    QDialog::done(result);
}

QPushButton* TForm::DefaultButton() const {
    for (QPushButton* button : findChildren<QPushButton*>())
        if (button->isDefault() && button->window() == this && button->isVisible())
            return button;
    return nullptr;
}

void TForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (cancelButton_ && cancelButton_->isEnabled())
            cancelButton_->click();
        else if (escapeCloses_)
            close();
        event->accept();
        return;
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && modifiers == Qt::NoModifier) {
        // A focused button that let Enter pass is pressed itself, never another one;
        // on a radio button or a check box Enter is the form's, as in an edit.
        QAbstractButton* button = qobject_cast<QAbstractButton*>(focusWidget());
        if (qobject_cast<QRadioButton*>(button) || qobject_cast<QCheckBox*>(button))
            button = nullptr;
        if (!button)
            button = DefaultButton();
        if (button && button->isEnabled())
            button->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm::closeEvent(QCloseEvent* event) {
    // Without a close box the design leaves no way to close the form but its own
    // buttons: Alt+F4 or a window manager's close is refused.
    if (!closeBox_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TForm::PlaceOnScreen() {
    QWidget* anchor = nullptr;
    if (position_ == TPosition::OwnerFormCenter && parentWidget())
        anchor = parentWidget()->window();
    // A form without an owner window centres on the main form, as on the original
    // platform; a hidden main form still counts once it has been placed.
    if (!anchor && position_ != TPosition::ScreenCenter && Application)
        anchor = Application->MainForm();
    if (anchor == this)
        anchor = nullptr;
    if (anchor && !anchor->isVisible()) {
        const auto* form = qobject_cast<const TForm*>(anchor);
        if (!form || !form->place_)
            anchor = nullptr;
    }
    QRect area;
    if (anchor)
        area = anchor->frameGeometry();
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // The frame, where the platform knows it already, is centred, not the client area.
    const QRect frame = frameGeometry();
    if (area.isValid())
        move(area.center() - (frame.center() - frame.topLeft()));
}

void TForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window coming back from the window manager (spontaneous) is not shown anew.
    if (event->spontaneous())
        return;
    // No button takes Enter from another: Qt would otherwise make the first
    // auto-default button the default of a form that has none.
    for (QPushButton* button : findChildren<QPushButton*>())
        if (button->window() == this)
            button->setAutoDefault(false);
    // Placed once: a second centring would land lower by the frame a window
    // manager adds; a later showing keeps the place the last one left.
    if (place_)
        move(*place_);
    else
        PlaceOnScreen();
    RunHandler([this] { FormShow(); });
}

void TForm::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (!event->spontaneous())
        place_ = pos();
}

bool TForm::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::WindowActivate:
        RunHandler([this] { FormActivate(); });
        break;
    case QEvent::StatusTip:
        // The long part of the hint under the mouse goes to the application's hint.
        if (Application)
            Application->SetHint(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    default:
        break;
    }
    return QDialog::event(event);
}
