#include "monitor/Reqinfowin.h"

#include "link/Tpylox.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>

#include <utility>

TReqSuInfoFrm* ReqSuInfoFrm = nullptr;

namespace {

// The design's window, and the height it takes with the button below the label.
constexpr int kWidth = 286, kHeight = 70, kCancellableHeight = 104;

} // namespace

TReqSuInfoFrm::TReqSuInfoFrm() {
    setObjectName("ReqSuInfoFrm");
    // No caption bar; the title is what a task list shows.
    SetDesign("Attendere prego..", kWidth, kHeight, TBorderStyle::None, false,
              TPosition::OwnerFormCenter);
    setCursor(Qt::WaitCursor);

    Label1 = Place(new QLabel("Attendere prego..", this), "Label1", 0, 0, kWidth, kHeight);
    Label1->setAlignment(Qt::AlignCenter);
    QFont font(QStringList{"Arial", "Liberation Sans"});
    font.setPixelSize(21);
    font.setBold(true);
    font.setItalic(true);
    Label1->setFont(font);

    // The Cancel kind answers Esc; as the one button it has the focus for Enter and Space.
    AnnullaBtn = Place(MakeButton(this, this, TButtonKind::Cancel, "&Annulla"), "AnnullaBtn",
                       (kWidth - 105) / 2, kHeight, 105, 25);
    AnnullaBtn->setCursor(Qt::ArrowCursor);
    AnnullaBtn->hide();
    SetCancelButton(AnnullaBtn);
    OnClicked(AnnullaBtn, [this] { AnnullaBtnClick(); });

    Timer = new TTimer(this);
    Timer->setObjectName("Timer");
    Timer->SetInterval(100);
    Timer->OnTimer = [this] { TimerTimer(); };
}

bool TReqSuInfoFrm::Execute(TPylox* connection) {
    return ExecuteUntil(
               [connection] {
                   if (!connection)
                       return mrCancel;
                   if (connection->IsLinkUp())
                       return mrOk; // OK wins when both hold in one tick
                   return connection->HasFailed() ? mrCancel : mrNone;
               },
               [connection] {
                   // Ends a wait of the library at once; the thread then fails as cancelled.
                   if (connection)
                       connection->Cancel();
               }) == mrOk;
}

int TReqSuInfoFrm::ExecuteUntil(std::function<int()> check, std::function<void()> cancel) {
    Check = std::move(check);
    Cancel = std::move(cancel);
    const bool cancellable = static_cast<bool>(Cancel);
    AnnullaBtn->setVisible(cancellable);
    AnnullaBtn->setEnabled(cancellable);
    setFixedSize(kWidth, cancellable ? kCancellableHeight : kHeight);
    if (cancellable)
        AnnullaBtn->setFocus();
    Timer->SetEnabled(true);
    const int result = ShowModal();
    Check = nullptr;
    Cancel = nullptr;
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

void TReqSuInfoFrm::AnnullaBtnClick() {
    // Once: the dialog closes with Cancel (the button's kind) and checks no more.
    Timer->SetEnabled(false);
    AnnullaBtn->setEnabled(false);
    if (const std::function<void()> cancel = std::exchange(Cancel, nullptr))
        cancel();
}

void TReqSuInfoFrm::FormClose() {
    Timer->SetEnabled(false);
}
