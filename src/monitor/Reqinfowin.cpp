#include "monitor/Reqinfowin.h"

#include "link/Tpylox.h"
#include "monitor/Failuretext.h"
#include "platform/Ansi.h"
#include "platform/Gettext.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

TReqSuInfoFrm* ReqSuInfoFrm = nullptr;

namespace {

// The design's window; the button goes below the label and adds its height.
constexpr int kWidth = 286, kHeight = 70, kButtonWidth = 105, kButtonHeight = 34;
// With the progress: wide enough for the longest reason of a failed attempt in any
// language; the title above two lines of it, the button below.
constexpr int kProgressWidth = 360, kTitleHeight = 44, kLinesHeight = 38, kLinesMargin = 8,
              kProgressHeight = kTitleHeight + kLinesHeight;

QString Detail(const TOciProgress& stage) {
    return FromAnsi(std::string(stage.Detail, strnlen(stage.Detail, sizeof(stage.Detail))));
}

// The stage of the opening of the link, in a few words; empty for none, and for one a
// newer library may tell that this tool does not know.
QString LinkStageText(const TOciProgress& stage, int comPort) {
    switch (stage.Stage) {
    case OCI_PROGRESS_OPENING_PORT:
        return _("Apertura della porta seriale COM%1…").arg(comPort);
    case OCI_PROGRESS_RESOLVING:
        return _("Ricerca dell'indirizzo di %1…").arg(Detail(stage));
    case OCI_PROGRESS_CONNECTING:
        return _("Collegamento a %1…").arg(Detail(stage));
    case OCI_PROGRESS_MODEM_INIT:
        return _("Preparazione del modem…");
    case OCI_PROGRESS_MODEM_ENDING_CALL:
        return _("Chiusura di una chiamata rimasta aperta…");
    case OCI_PROGRESS_DIALLING:
        return _("Chiamata al numero %1…").arg(Detail(stage));
    case OCI_PROGRESS_RETRY_WAIT:
        // Rounded up, and never 0: the last second before the attempt reads 1.
        return _("Nuovo tentativo tra %1 s…").arg(std::max(1u, (stage.WaitMs + 999) / 1000));
    case OCI_PROGRESS_LINK_UP:
        return _("Collegamento stabilito");
    default:
        return {};
    }
}

// Why the attempt before failed, with its number; empty for the first attempt and once
// the link is up. The library's reasons this tool knows end at
// OCI_FAIL_MODEM_NO_ANSWER: a newer library's have no words here, and are never taken
// for one of the tool's own.
QString PreviousText(const TOciProgress& stage) {
    if (stage.Attempt < 2 || stage.Stage == OCI_PROGRESS_NONE ||
        stage.Stage == OCI_PROGRESS_LINK_UP || stage.Previous <= OCI_FAIL_NONE ||
        stage.Previous > OCI_FAIL_MODEM_NO_ANSWER)
        return {};
    const QString reason = FailureText(static_cast<TLinkFailure>(stage.Previous));
    return reason.isEmpty() ? QString() : _("Tentativo %1: %2").arg(stage.Attempt - 1).arg(reason);
}

// What the connection is doing, in the user's language: the stage on the first line
// and, after a failed attempt, why it failed on the second; empty when there is
// nothing to tell. A serial line is named by its COM port, as the user chose it.
QString ProgressText(const TConnectProgress& progress, int comPort) {
    switch (progress.Step) {
    case TConnectProgress::LoggingOn:
        return _("Accesso alla scheda…");
    case TConnectProgress::ReadingConfig:
        return _("Lettura della configurazione…");
    case TConnectProgress::Link:
        break;
    }
    const QString stage = LinkStageText(progress.LinkStage, comPort);
    const QString previous = PreviousText(progress.LinkStage);
    return previous.isEmpty() ? stage : stage + '\n' + previous;
}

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

    // Its numbers and addresses come from the user and the network: never markup.
    ProgressLb = Place(new QLabel(this), "ProgressLb", kLinesMargin, kTitleHeight,
                       kProgressWidth - 2 * kLinesMargin, kLinesHeight);
    ProgressLb->setTextFormat(Qt::PlainText);
    ProgressLb->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    ProgressLb->hide();

    // The Cancel kind answers Esc; as the one button it has the focus for Enter and Space.
    AnnullaBtn = Place(MakeButton(this, this, TButtonKind::Cancel, "&Annulla"), "AnnullaBtn",
                       (kWidth - kButtonWidth) / 2, kHeight, kButtonWidth, 25);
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
    // A library that cannot tell its stages leaves the dialog as it was designed.
    showsProgress_ = connection && connection->Progress();
    const auto showProgress = [this, connection] {
        if (const std::optional<TConnectProgress> now = connection->Progress())
            ShowProgress(ProgressText(*now, connection->Params.ComPort));
    };
    ShowProgress({});
    if (showsProgress_)
        showProgress();
    const bool up = ExecuteUntil(
                        [this, connection, showProgress] {
                            if (!connection)
                                return mrCancel;
                            if (connection->IsLinkUp())
                                return mrOk; // OK wins when both hold in one tick
                            if (connection->HasFailed())
                                return mrCancel;
                            if (showsProgress_)
                                showProgress();
                            return mrNone;
                        },
                        [connection] {
                            // Ends a wait of the library at once; the thread then fails as
                            // cancelled.
                            if (connection)
                                connection->Cancel();
                        }) == mrOk;
    showsProgress_ = false;
    return up;
}

int TReqSuInfoFrm::ExecuteUntil(std::function<int()> check, std::function<void()> cancel) {
    Check = std::move(check);
    Cancel = std::move(cancel);
    const bool cancellable = static_cast<bool>(Cancel);
    Arrange(showsProgress_, cancellable);
    AnnullaBtn->setEnabled(cancellable);
    if (cancellable)
        AnnullaBtn->setFocus();
    Timer->SetEnabled(true);
    const int result = ShowModal();
    Check = nullptr;
    Cancel = nullptr;
    return result;
}

void TReqSuInfoFrm::Arrange(bool progress, bool cancellable) {
    const int width = progress ? kProgressWidth : kWidth;
    const int height = progress ? kProgressHeight : kHeight;
    Label1->setGeometry(0, 0, width, progress ? kTitleHeight : kHeight);
    ProgressLb->setVisible(progress);
    AnnullaBtn->move((width - kButtonWidth) / 2, height);
    AnnullaBtn->setVisible(cancellable);
    setFixedSize(width, height + (cancellable ? kButtonHeight : 0));
}

void TReqSuInfoFrm::ShowProgress(const QString& text) {
    QStringList lines = text.split('\n');
    const QFontMetrics metrics = ProgressLb->fontMetrics();
    for (QString& line : lines)
        line = metrics.elidedText(line, Qt::ElideMiddle, ProgressLb->width());
    // Set only when it changed: a tick that brings the same stage repaints nothing.
    if (const QString shown = lines.join('\n'); shown != ProgressLb->text())
        ProgressLb->setText(shown);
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
