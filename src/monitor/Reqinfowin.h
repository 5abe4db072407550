// The wait dialog: shown while a fresh connection comes up; closes itself with OK
// at the first check after the first status arrived, with Cancel once the
// connection thread has given up. It also shows while a modem hangs up.
#pragma once

#include "platform/Controls.h"
#include "platform/Form.h"

#include <functional>

class QLabel;
class TPylox;

class TReqSuInfoFrm : public TForm {
    Q_OBJECT
public:
    TReqSuInfoFrm();

    // True when the link came up, false when the thread failed.
    bool Execute(TPylox* connection);
    // Shows the dialog until the check, made every 100 ms, gives a modal result.
    int ExecuteUntil(std::function<int()> check);

    QLabel* Label1;
    TTimer* Timer;

protected:
    void FormClose() override;

private:
    void TimerTimer();

    std::function<int()> Check;
};

extern TReqSuInfoFrm* ReqSuInfoFrm;
