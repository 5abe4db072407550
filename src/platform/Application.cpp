#include "platform/Application.h"

#include "link/Caught.h"
#include "link/Linktarget.h"
#include "platform/Gettext.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

TApplication* Application = nullptr;

TApplication::TApplication() : endSteps_(std::make_unique<QObject>()) {
    Application = this;
    // Only the main form ends the program, not whichever window happens to close
    // last: the start window stays hidden while the monitoring window runs.
    QApplication::setQuitOnLastWindowClosed(false);
}

TApplication::~TApplication() {
    DestroyForms();
    if (Application == this)
        Application = nullptr;
}

void TApplication::Adopt(std::unique_ptr<TForm> form) {
    if (forms_.empty())
        QObject::connect(form.get(), &QDialog::finished, qApp, [this] {
            mainClosed_ = true;
            QApplication::quit();
        });
    forms_.push_back(std::move(form));
}

int TApplication::Run() {
    if (!MainForm())
        return 0;
    int loop = 0;
    if (Ending()) {
        // Ended before the loop began (at the logon): closed without being shown.
        MainForm()->reject();
    } else {
        MainForm()->show();
        loop = QApplication::exec();
    }
    if (Ending())
        return endStatus_;
    return loop != 0 ? loop : exitCode_;
}

void TApplication::EndBySignal(int signal) {
    // The signal's name, never translated, unlike its description.
    const char* name = sigabbrev_np(signal);
    if (Ending()) {
        std::fprintf(stderr, "pylox-service: SIG%s while ending, the end goes on\n", name);
        return;
    }
    // What is written now may go to a pipe whose reader the same Ctrl+C ended.
    std::signal(SIGPIPE, SIG_IGN);
    endStatus_ = 128 + signal;
    std::fprintf(stderr, "pylox-service: SIG%s, ending\n", name);
    if (OnEnd)
        OnEnd();
    ContinueEnding();
}

void TApplication::ContinueEnding() {
    if (mainClosed_ || !MainForm())
        return;
    // Looked at again shortly, from whichever loop runs then, until the main form
    // has closed: what a window returns to may open another one, and a window that
    // closes may show a message (a failed save).
    QTimer::singleShot(10, endSteps_.get(), [this] { ContinueEnding(); });
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
        MainForm()->reject();
        return;
    }
    if (const auto* box = qobject_cast<QMessageBox*>(modal))
        std::fprintf(stderr, "pylox-service: %s\n", box->text().toLocal8Bit().constData());
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
}

void TApplication::SetHint(const QString& hint) {
    if (hint == hint_)
        return;
    hint_ = hint;
    if (OnHint)
        OnHint();
}

void TApplication::ShowException(const QString& message) {
    QMessageBox box(QMessageBox::Critical, Title(), message, QMessageBox::Ok,
                    QApplication::activeModalWidget());
    box.setObjectName(QStringLiteral("ShowException"));
    box.exec();
}

void RunHandler(const std::function<void()>& handler) {
    QString message;
    try {
        handler();
        return;
    } catch (const EBadInteger& bad) {
        // The core's conversion error, in the platform's words.
        message = BuiltInText("SysConst", "'%1' is not a valid integer value")
                      .arg(QString::fromStdString(bad.Text()));
    } catch (const std::exception& error) {
        message = QString::fromLocal8Bit(error.what());
    } catch (...) {
        message = BuiltInText("SysConst", "Unknown error: %1")
                      .arg(QString::fromStdString(CaughtTypeName()));
    }
    if (Application)
        Application->ShowException(message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

QString TApplication::ExeName() {
    static const QString name = [] {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? QApplication::applicationFilePath() : QFile::decodeName(exe.c_str());
    }();
    return name;
}

QString TApplication::ExeFolder() {
    static const QString folder = QFileInfo(ExeName()).absolutePath();
    return folder;
}

void TApplication::DestroyForms() {
    // The last created goes first: later windows may hold references to earlier ones.
    while (!forms_.empty())
        forms_.pop_back();
}
