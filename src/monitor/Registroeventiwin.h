// "Registro eventi": the recorded sessions of the event recorder, the chosen one on
// a timeline and in a table of its events, followed live while it is recorded, and
// exported as CSV or as a value change dump (VCD), whole or the visible range, and
// printed as a service report (PDF).
#pragma once

#include "link/Tsessionfile.h"
#include "platform/Form.h"

#include <filesystem>
#include <memory>
#include <utility>

class QCheckBox;
class QFileDialog;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTableView;
class TEventiModel;
class TTimeline;
class TTimer;

class TRegistroEventiFrm : public TForm {
    Q_OBJECT
public:
    TRegistroEventiFrm();
    ~TRegistroEventiFrm() override;

    // Shows the sessions of the folder, newest first, with the given one (or the
    // newest) chosen, and returns how the window was closed. The given session is
    // the running connection's (the monitoring window's): until its end is recorded
    // it reaches to now.
    int Execute(const std::filesystem::path& folder, const std::filesystem::path& session = {});

    QLabel* SessioniLb;
    QListWidget* SessioniLv;
    QLabel* InfoLb;
    TTimeline* Timeline1;
    QLabel* CursoreLb;
    QLabel* PuntatoreLb;
    QTableView* EventiLv;
    QPushButton* TuttoBtn;
    QCheckBox* IntervalloCb;
    QPushButton* EsportaBtn;
    QPushButton* RapportoBtn;
    QPushButton* ChiudiBtn;
    // Made when first opened: a file dialog holds a model of its folder, its icons and
    // a watcher, costly to keep for a dialog most visits never open.
    QFileDialog* EsportaDlg();
    QFileDialog* RapportoDlg();
    TTimer* AggiornaTmr;

    // The session shown, for tests and the export.
    const TSessionFile& Session() const { return session_; }

private:
    void FillSessions(const std::filesystem::path& chosen);
    void SessioniLvChange();
    void EventiLvClick();
    void EsportaBtnClick();
    // The service report of the session: of the visible range when only that is
    // chosen, else of the whole session.
    void RapportoBtnClick();
    void AggiornaTmrTimer();
    void ShowInfo();
    void FitColumns();
    void ShowReadings();
    // The events the table shows and an export takes: all, or the visible range's.
    std::pair<std::size_t, std::size_t> ShownEvents() const;
    void ShowEvents();
    void EsportaDlgFilterSelected();

    std::filesystem::path folder_;
    std::filesystem::path recording_; // the running connection's session
    // Its entry in the list, kept up to now as it grows.
    QListWidgetItem* recordingItem_ = nullptr;
    TSessionScan recordingScan_;
    bool exported_ = false;
    TSessionFile session_;
    std::unique_ptr<TEventiModel> model_;
    QFileDialog* esportaDlg_ = nullptr;
    QFileDialog* rapportoDlg_ = nullptr;
};

extern TRegistroEventiFrm* RegistroEventiFrm;
