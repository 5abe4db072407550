#include "monitor/Reqinfowin.h"

#include "link/Tpylox.h"

#include <QFont>
#include <QLabel>

TReqSuInfoFrm* ReqSuInfoFrm = nullptr;

TReqSuInfoFrm::TReqSuInfoFrm() {
    setObjectName("ReqSuInfoFrm");
    // No caption bar; the title is what a task list shows.
    SetDesign("Attendere prego..", 286, 70, TBorderStyle::None, false, TPosition::OwnerFormCenter);
    setCursor(Qt::WaitCursor);

    Label1 = Place(new QLabel("Attendere prego..", this), "Label1", 0, 0, 286, 70);
    Label1->setAlignment(Qt::AlignCenter);
    QFont font(QStringList{"Arial", "Liberation Sans"});
    font.setPixelSize(21);
    font.setBold(true);
    font.setItalic(true);
    Label1->setFont(font);

    Timer = new TTimer(this);
    Timer->setObjectName("Timer");
    Timer->SetInterval(100);
    Timer->OnTimer = [this] { TimerTimer(); };
}

bool TReqSuInfoFrm::Execute(TPylox* connection) {
    return ExecuteUntil([connection] {
               if (!connection)
                   return mrCancel;
               if (connection->IsLinkUp())
                   return mrOk; // OK wins when both hold in one tick
               return connection->HasFailed() ? mrCancel : mrNone;
           }) == mrOk;
}

int TReqSuInfoFrm::ExecuteUntil(std::function<int()> check) {
    Check = std::move(check);
    Timer->SetEnabled(true);
    const int result = ShowModal();
    Check = nullptr;
    return result;
}

void TReqSuInfoFrm::TimerTimer() {
    Timer->SetEnabled(false);
    const int result = Check ? Check() : mrCancel;
    if (result != mrNone) {
        SetModalResult(result);
        return;
    }
    Timer->SetEnabled(true);
}

void TReqSuInfoFrm::FormClose() {
    Timer->SetEnabled(false);
}
