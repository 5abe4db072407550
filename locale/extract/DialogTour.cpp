#include "DialogTour.h"

#include "config/Configwin.h"
#include "monitor/Registroeventiwin.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

namespace {

// Opens the context menu of every visible control of window, enabled for the
// moment as the user can have it (a level spin box is enabled by a type); the
// closer closes the menu.
void OpenContextMenus(QWidget* window) {
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* widget : widgets) {
        if (!widget->isVisible())
            continue;
        const bool enabled = widget->isEnabled();
        widget->setEnabled(true);
        QList<QWidget*> targets{widget};
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget))
            targets.append(area->viewport());
        for (QWidget* target : targets) {
            const QPoint centre = target->rect().center();
            QContextMenuEvent event(QContextMenuEvent::Keyboard, centre,
                                    target->mapToGlobal(centre));
            QApplication::sendEvent(target, &event);
        }
        widget->setEnabled(enabled);
    }
}

// While a dialog or a menu runs modally: shows each popup menu to visit and
// closes it; shows each modal dialog to visit, opens its context menus and closes it.
class TCloser {
public:
    explicit TCloser(const std::function<void(QWidget*)>& visit) : visit_(visit) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
    }

private:
    void Tick() {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            visit_(popup);
            popup->close();
            return;
        }
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (modal == nullptr || busy_)
            return;
        busy_ = true;
        visit_(modal);
        OpenContextMenus(modal);
        busy_ = false;
        modal->reject();
    }

    const std::function<void(QWidget*)>& visit_;
    QTimer timer_;
    bool busy_ = false;
};

// Keeps a window's own show and activation handlers from running: they expect a
// board or a user the tour does not have; the window is drawn as it was created.
class TQuietShow : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override {
        return event->type() == QEvent::Show || event->type() == QEvent::WindowActivate;
    }
};

void Visit(QWidget* window, const std::function<void(QWidget*)>& visit) {
    window->show();
    QApplication::processEvents();
    visit(window);
    OpenContextMenus(window);
}

} // namespace

void TourAllWindows(TApplication& application, const std::function<void(QWidget*)>& visit) {
    TCloser closer(visit);
    TQuietShow quiet;
    for (const auto& form : application.Forms()) {
        form->installEventFilter(&quiet);
        Visit(form.get(), visit);
        form->hide();
        form->removeEventFilter(&quiet);
    }
    MessageDlg(QStringLiteral("Testo"), TMsgDlgType::Error);
    InputBox(QStringLiteral("Titolo"), QStringLiteral("#"), QString());

    QTemporaryDir folder;
    QFile existing(folder.filePath(QStringLiteral("existing.cfg")));
    existing.open(QIODevice::WriteOnly);
    existing.close();
    for (QFileDialog* dialog :
         {ConfigFrm->OpenDialog(), ConfigFrm->SaveDialog(), RegistroEventiFrm->EsportaDlg()}) {
        dialog->setDirectory(folder.path());
        // The list of files with its column header, as the detail view shows it.
        dialog->setViewMode(QFileDialog::Detail);
        Visit(dialog, visit);
        if (dialog->acceptMode() == QFileDialog::AcceptSave) {
            dialog->selectFile(existing.fileName());
            // Asks whether to replace the file.
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        }
        dialog->hide();
    }
}
