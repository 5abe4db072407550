/*
 * Opens modal message, question and input boxes over the window that BoxOwner picks. Message text
 * passes through Lines, so carriage returns break lines, and is shown as plain text. ShowErrorBox
 * beeps before its message box.
 */
#include "platform/Dialogs.h"

#include "platform/Application.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

namespace {

// Boxes open over the window the user is working in.
QWidget* BoxOwner() {
    // A modal dialog comes first, so a box opened from it stays above it. With no Application and
    // no active window, the box has no parent.
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    return Application ? Application->MainForm() : nullptr;
}

// Carriage returns break lines, as the messages are written.
QString Lines(const QString& text) {
    QString shown = text;
    // "\r\n" is replaced first, so it makes one break and not two: "a\r\nb\rc" becomes "a\nb\nc".
    return shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QChar('\r'), QChar('\n'));
}

} // namespace

void MessageDlg(const QString& text, TMsgDlgType type) {
    QMessageBox::Icon icon = QMessageBox::Information;
    // Captions go through QMessageBox::tr; Information is the default.
    QString caption = QMessageBox::tr("Information");
    switch (type) {
    case TMsgDlgType::Warning:
        icon = QMessageBox::Warning;
        caption = QMessageBox::tr("Warning");
        break;
    case TMsgDlgType::Error:
        icon = QMessageBox::Critical;
        caption = QMessageBox::tr("Error");
        break;
    case TMsgDlgType::Confirmation:
        icon = QMessageBox::Question;
        caption = QMessageBox::tr("Confirm");
        break;
    case TMsgDlgType::Information:
        break;
    }
    QMessageBox box(icon, caption, Lines(text), QMessageBox::Ok, BoxOwner());
    box.setObjectName(QStringLiteral("MessageDlg"));
    // Messages carry file names, addresses and sites as the user typed them.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool AskYesNo(const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, Lines(text), QMessageBox::Yes | QMessageBox::No,
                    BoxOwner());
    box.setObjectName(QStringLiteral("AskYesNo"));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString InputBox(const QString& caption, const QString& prompt, const QString& defaultText) {
    QInputDialog dialog(BoxOwner());
    dialog.setObjectName(QStringLiteral("InputBox"));
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextValue(defaultText);
    // A cancel returns the default text, so a caller cannot tell it from the default accepted
    // unchanged.
    return dialog.exec() == QDialog::Accepted ? dialog.textValue() : defaultText;
}

void Beep() {
    QApplication::beep();
}

void ShowErrorBox(const QString& message) {
    Beep();
    MessageDlg(message, TMsgDlgType::Error);
}
