// The monitoring window: runs one connection and shows the board live in lamps,
// with the link lamp and the information line; from it the configuration and the
// board password are written back to the board.
#pragma once

#include "link/Boardsignals.h"
#include "link/Tpyloxdata.h"
#include "platform/Controls.h"
#include "platform/Form.h"

#include <orvexlink.h>

#include <QElapsedTimer>
#include <QSocketNotifier>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class QAction;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QMenuBar;
class QPushButton;
class TPylox;

class TMainFrm : public TForm {
    Q_OBJECT
public:
    TMainFrm();
    ~TMainFrm() override;

    // Runs a whole connection and returns when it is over; failures are reported here.
    // True when the connection came up and the window was shown. The site is the
    // name the user gave the board or its place, kept in the session file.
    bool Connect(const TConnParams& params, const QString& site = {});

    // The running connection, none between connections.
    TPylox* Connection() const { return connection_.get(); }

    // True when the record to be written keeps the board password and the telephone
    // number of the board's record, or the user agrees to change them.
    static bool ConfirmBoardChanges(const TPyloxConfig& board, const TPyloxConfig& record);

    // The information line for a board identity and firmware version word.
    static QString InfoLine(const TBoardId& id, uint32_t firmwareVersion);

    QLabel* InfoPan;
    QFrame* Panel1;
    QLabel* Image2; // the picture, stretched over Panel1; empty unless one is set
    QFrame* Panel2;
    TLed* LinkLed;
    QGroupBox *GroupBox1, *GroupBox2, *GroupBox3, *GroupBox4, *GroupBox5, *GroupBox6;
    TLed *Input1Led, *Input2Led, *Input3Led, *Input4Led, *LowBatLed;
    TLed *Allarme1Led, *Tamper1Led, *Cavo1Led, *Allarme2Led, *Tamper2Led, *Cavo2Led;
    TLed *Allarme3Led, *Tamper3Led, *Cavo3Led, *Allarme4Led, *Tamper4Led, *Cavo4Led;
    TLed *Output1Led, *Output2Led;
    QPushButton *BitBtn1, *PasswordBtn, *BitBtn2;
    TTimer* Timer1;
    // Beyond the design: the event recorder's sessions, from the menu bar's
    // "&Visualizza" (above the design's client area), by shortcut (Ctrl+E) and from
    // the window's context menu.
    QMenuBar* MainMenu1;
    QAction* RegistroEventi1;
    // The service report of the running connection's session (context menu).
    QAction* Rapporto1;
    // Made when first opened, as file dialogs are costly to keep.
    QFileDialog* RapportoDlg();

protected:
    void FormShow() override;
    void FormClose() override;

private:
    // The refresh period: a change is shown within it, and the lamps are not refreshed
    // more often (what changes faster the eye does not follow; the event log keeps it).
    static constexpr int kRefreshMs = 300;

    void Timer1Timer();
    // On the windows' thread, after the connection told of a change: the refresh, due
    // a period after the last one, or at once.
    void ConnectionChanged();
    void RefreshLamps();
    // Marks every lamp but the link lamp as showing an old status, or a fresh one.
    void ShowStale(bool stale);
    void BitBtn2Click();
    void PasswordBtnClick();
    void RegistroEventi1Click();
    void Rapporto1Click();
    // 'R' then 'U'; the message when either fails.
    void WriteConfigToBoard();
    // After a modem connection: waits, with the wait dialog, for the hang-up and warns
    // when the call could not be confirmed ended.
    void CheckHangUp();

    TConnParams Params{};
    QFileDialog* rapportoDlg_ = nullptr;
    // The signals' lamps, in the order of kBoardSignals.
    TLed* signalLamps_[kRecordedSignals]{};
    std::unique_ptr<TPylox> connection_;
    std::string LoginPassword;
    // A change told by the connection thread and not yet taken: one note on its way at
    // a time, however fast the changes come.
    std::atomic<bool> changeNoted_{false};
    // How the note reaches the windows' thread: an eventfd the connection thread
    // writes and a notifier of the windows' thread reads. No Qt object crosses the
    // threads.
    int changeFd_ = -1;
    QSocketNotifier* changeNotifier_ = nullptr;
    // Between FormShow and FormClose.
    bool monitoring_ = false;
    QElapsedTimer lastRefresh_;
};

extern TMainFrm* MainFrm;
