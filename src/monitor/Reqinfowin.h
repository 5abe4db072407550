// The wait dialog: shown while a fresh connection comes up; closes itself with OK
// at the first check after the first status arrived, with Cancel once the
// connection thread has given up, or when the user presses "Annulla", which ends
// the attempt. Where the link library tells its stages, a second line says what the
// connection is doing. It also shows, without the button, while a modem hangs up.
#pragma once

#include "platform/Controls.h"
#include "platform/Form.h"

#include <functional>

class QLabel;
class QPushButton;
class TPylox;

class TReqSuInfoFrm : public TForm {
    Q_OBJECT
public:
    TReqSuInfoFrm();

    // True when the link came up, false when the thread failed or the user ended the
    // attempt (TPylox::Cancel: it fails as cancelled).
    bool Execute(TPylox* connection);
    // Shows the dialog until the check, made every 100 ms, gives a modal result; with
    // a cancel action, "Annulla" (Enter, Space, Esc) runs it and closes with Cancel.
    int ExecuteUntil(std::function<int()> check, std::function<void()> cancel = {});

    QLabel* Label1;
    // Beyond the design: what the connection is doing, under Label1.
    QLabel* ProgressLb;
    // Beyond the design: ends the attempt.
    QPushButton* AnnullaBtn;
    TTimer* Timer;

protected:
    void FormClose() override;

private:
    void TimerTimer();
    void AnnullaBtnClick();
    // The design's layout, or the wider one with the progress line; the button below.
    void Arrange(bool progress, bool cancellable);
    // The text in the label, each line shortened in its middle when a long number or
    // address would not fit.
    void ShowProgress(const QString& text);

    std::function<int()> Check;
    std::function<void()> Cancel;
    // While Execute runs with a library that tells its stages.
    bool showsProgress_ = false;
};

extern TReqSuInfoFrm* ReqSuInfoFrm;
