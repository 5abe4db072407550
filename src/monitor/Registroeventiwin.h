// "Registro eventi": the recorded sessions of the event recorder, the chosen one on
// a timeline and in a table of its events, followed live while it is recorded, and
// exported as CSV (whole or the visible range).
#pragma once

#include "link/Tsessionfile.h"
#include "platform/Form.h"

#include <filesystem>
#include <memory>

class QCheckBox;
class QLabel;
class QListWidget;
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
    // newest) chosen, and returns how the window was closed.
    int Execute(const std::filesystem::path& folder, const std::filesystem::path& session = {});

    QLabel* SessioniLb;
    QListWidget* SessioniLv;
    QLabel* InfoLb;
    TTimeline* Timeline1;
    QTableView* EventiLv;
    QPushButton* TuttoBtn;
    QCheckBox* IntervalloCb;
    QPushButton* EsportaBtn;
    QPushButton* ChiudiBtn;
    TTimer* AggiornaTmr;

    // The session shown, for tests and the export.
    const TSessionFile& Session() const { return session_; }

private:
    void FillSessions(const std::filesystem::path& chosen);
    void SessioniLvChange();
    void EventiLvClick();
    void EsportaBtnClick();
    void AggiornaTmrTimer();
    void ShowInfo();
    void FitColumns();

    std::filesystem::path folder_;
    TSessionFile session_;
    std::unique_ptr<TEventiModel> model_;
};

extern TRegistroEventiFrm* RegistroEventiFrm;
