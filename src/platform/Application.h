// The application object: owns every form from its creation, in creation order,
// knows the main form (closing it ends the program; hiding it does not), carries
// the title, the current hint and its hint event, and shows errors in the standard
// error box. Create it after the QApplication and before the first form.
//
// Hints: a control's hint is set with SetHint (Controls.h) in the "short|long"
// form; the short part is its tool tip, the long part its status tip. The long part
// of the hint under the mouse becomes the application's Hint, and OnHint runs on
// every change (ShowHintsIn links it to a status bar).
#pragma once

#include "platform/Form.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TApplication {
public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Creates a form, keeps it for the rest of the run and runs its FormCreate.
    // The first form created is the main form.
    template <class F> F* CreateForm() {
        auto form = std::make_unique<F>();
        F* created = form.get();
        Adopt(std::move(form));
        created->FormCreate();
        return created;
    }
    const std::vector<std::unique_ptr<TForm>>& Forms() const { return forms_; }
    TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }

    // Shows the main form and runs the message loop until it is closed; returns the
    // exit code set meanwhile (0 unless one was set), or the status of an end by a
    // signal.
    int Run();
    void SetExitCode(int code) { exitCode_ = code; }

    // Ends the program for a signal from outside (TEndSignals) as the user ends it:
    // OnEnd runs, every modal window is closed as by its close box, innermost first
    // and also those that open while the program ends (a message goes to standard
    // error instead), then the main form closes; Run returns 128 + the signal's
    // number. A signal while the program ends changes nothing.
    void EndBySignal(int signal);
    // An end by a signal has begun: nothing new may start (a connection).
    bool Ending() const { return endStatus_ != 0; }
    // Runs once when an end by a signal begins, before any window is closed.
    std::function<void()> OnEnd;

    // The program's name for the user, the caption of the standard error box. Kept
    // apart from Qt's application display name, which the X11 platform would append
    // to every window caption.
    void SetTitle(const QString& title) { title_ = title; }
    QString Title() const { return title_; }

    // The hint under the mouse; every change runs OnHint.
    void SetHint(const QString& hint);
    QString Hint() const { return hint_; }
    std::function<void()> OnHint;

    // The standard error box, captioned with the title.
    void ShowException(const QString& message);
    // The full path of the running program and its folder, worked out once, by the
    // first call; the process entry makes it at start. A package upgrade may replace
    // the file while the program runs, and the kernel then names it "... (deleted)".
    static QString ExeName();
    static QString ExeFolder();

    // Drops every form (the end of the run).
    void DestroyForms();

private:
    void Adopt(std::unique_ptr<TForm> form);
    // One step of an end by a signal: the innermost modal window closed, or, with
    // none left, the main form.
    void ContinueEnding();

    std::vector<std::unique_ptr<TForm>> forms_;
    QString title_;
    QString hint_;
    int exitCode_ = 0;
    int endStatus_ = 0;
    bool mainClosed_ = false;
    // The steps of an end die with the application object.
    std::unique_ptr<QObject> endSteps_;
};

// Runs an event handler; an exception that escapes it is shown in the standard
// error box (or written to standard error without an application object), and the
// program goes on. The box says what() of a standard exception, the platform's
// conversion message for the core's EBadInteger, and the type of anything else.
void RunHandler(const std::function<void()>& handler);

// The one application object, set while it exists.
extern TApplication* Application;
