/*
 * Connect dialog. The user picks a link kind and a protocol, names the board and fills in the
 * port, the phone number or the address, or picks a board from the recent list. Two flags keep
 * these in step: filling_ marks fields set by code, so they are not matched again, and nameTyped_
 * marks a name the user typed, so a match never overwrites it. Execute refills the ports and the
 * recent list each time, and on Collega returns the target in its normal form.
 */
#include "startup/Collegaawin.h"

#include "platform/Ansi.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/Gettext.h"
#include "platform/Registry.h"
#include "settings/Ut.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <algorithm>
#include <stdexcept>

TCollegaAFrm* CollegaAFrm = nullptr;

namespace {

// Labels sit in the right-hand column at the given height, with the same left edge and width as
// the field below them.
QLabel* FieldLabel(QWidget* parent, const char* name, const char* text, int top) {
    return Place(new QLabel(text, parent), name, 216, top, 236, 17);
}

} // namespace

TCollegaAFrm::TCollegaAFrm() {
    setObjectName("CollegaAFrm");
    SetDesign("Collega a", 460, 368, TBorderStyle::Dialog, true, TPosition::MainFormCenter);

    TipoRg = Place(new TRadioGroup(this), "TipoRg", 8, 8, 200, 128);
    TipoRg->setTitle("Collegamento");
    QStringList kinds;
    for (const TLinkKindInfo& kind : LinkKinds())
        kinds << kind.Caption;
    TipoRg->SetItems(kinds);
    ProtocolloRg = Place(new TRadioGroup(this), "ProtocolloRg", 8, 142, 200, 58);
    ProtocolloRg->setTitle("Protocollo");
    ProtocolloRg->SetItems({"Nuovo", "Vecchio"});

    Label1 = FieldLabel(this, "Label1", "&Nome della scheda o del sito:", 8);
    NomeEB = Place(new QLineEdit(this), "NomeEB", 216, 26, 236, 22);
    NomeEB->setMaxLength(static_cast<int>(kMaxBoardNameLength));
    Label2 = FieldLabel(this, "Label2", "&Porta seriale:", 54);
    PortaCb = Place(new QComboBox(this), "PortaCb", 216, 72, 236, 22);
    Label3 = FieldLabel(this, "Label3", "N&umero telefonico:", 100);
    NumeroEB = Place(new QLineEdit(this), "NumeroEB", 216, 118, 236, 22);
    // Accepts any run, empty included, of the characters in kDialCharacters. Escaping makes
    // characters that are special in a pattern, such as ']' or '-', count literally.
    NumeroEB->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[%1]*").arg(
            QRegularExpression::escape(QString::fromLatin1(kDialCharacters)))),
        NumeroEB));
    Label4 = FieldLabel(this, "Label4", "&Indirizzo (host:porta):", 146);
    IndirizzoEB = Place(new QLineEdit(this), "IndirizzoEB", 216, 164, 236, 22);
    SetHint(IndirizzoEB, "Un indirizzo IPv6 va tra parentesi quadre: [2001:db8::7]:3000");
    Label1->setBuddy(NomeEB);
    Label2->setBuddy(PortaCb);
    Label3->setBuddy(NumeroEB);
    Label4->setBuddy(IndirizzoEB);

    Label5 = Place(new QLabel("Sc&hede recenti:", this), "Label5", 8, 210, 364, 17);
    RecentiLb = Place(new QListWidget(this), "RecentiLb", 8, 228, 364, 100);
    Label5->setBuddy(RecentiLb);
    // Lets eventFilter turn the Delete key in the list into Rimuovi.
    RecentiLb->installEventFilter(this);
    RimuoviBtn = Place(MakeButton(this, this, TButtonKind::Custom, "&Rimuovi"), "RimuoviBtn", 380,
                       228, 72, 25);
    SetHint(RimuoviBtn, "Toglie la scheda scelta dall'elenco (tasto Canc)");

    CollegaBtn =
        Place(MakeButton(this, this, TButtonKind::Ok, "&Collega"), "CollegaBtn", 296, 336, 75, 25);
    // Written in Italian like the rest of the dialog, not the design kind's "Cancel".
    AnnullaBtn = Place(MakeButton(this, this, TButtonKind::Cancel, "Annulla"), "AnnullaBtn", 377,
                       336, 75, 25);
    SetCancelButton(AnnullaBtn);

    setTabOrder(TipoRg, ProtocolloRg);
    setTabOrder(ProtocolloRg, NomeEB);
    setTabOrder(NomeEB, PortaCb);
    setTabOrder(PortaCb, NumeroEB);
    setTabOrder(NumeroEB, IndirizzoEB);
    setTabOrder(IndirizzoEB, RecentiLb);
    setTabOrder(RecentiLb, RimuoviBtn);
    setTabOrder(RimuoviBtn, CollegaBtn);
    setTabOrder(CollegaBtn, AnnullaBtn);

    // Enables the fields of the new kind first, so the new target is matched against the recent
    // list.
    TipoRg->OnClick = [this] {
        TipoRgClick();
        TargetEdited();
    };
    // textEdited fires only on the user's typing, not on setText, so names shown by code never set
    // nameTyped_.
    connect(NomeEB, &QLineEdit::textEdited, this, [this] { nameTyped_ = true; });
    for (QLineEdit* edit : {NumeroEB, IndirizzoEB})
        connect(edit, &QLineEdit::textEdited, this, [this] { TargetEdited(); });
    // activated fires only when the user picks a port, not on setCurrentIndex from ChoosePort.
    connect(PortaCb, &QComboBox::activated, this, [this] { TargetEdited(); });
    connect(RecentiLb, &QListWidget::currentRowChanged, this,
            [this] { RunHandler([this] { RecentiLbClick(); }); });
    // A double-click goes through Collega, so the target is checked as with the button.
    connect(RecentiLb, &QListWidget::itemDoubleClicked, this, [this] { CollegaBtn->click(); });
    OnClicked(RimuoviBtn, [this] { RimuoviBtnClick(); });
    OnClicked(CollegaBtn, [this] { CollegaBtnClick(); });

    // ChosenKind relies on a choice existing from here on.
    TipoRg->SetItemIndex(0);
    ProtocolloRg->SetItemIndex(0);
}

bool TCollegaAFrm::Execute(TConnectionTarget& target, std::string& name, int32_t commPort) {
    // The port chosen last stays chosen; the first time, the one of serial connections.
    const int32_t port = PortaCb->currentIndex() >= 0 ? PortaCb->currentData().toInt() : commPort;
    PortaCb->clear();
    std::string lines;
    try {
        lines = ListSerialPorts();
    } catch (const std::exception&) {
        // A port list that cannot be read leaves only the port typed in by the choice.
    }
    // Each line becomes an item whose data is its COM number. Lines giving -1 (no "COM") or no
    // number at all are not offered.
    for (const QString& line : FromAnsi(lines).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        try {
            if (const int number = ParseComPort(ToAnsi(line)); number >= 1)
                PortaCb->addItem(line, number);
        } catch (const std::invalid_argument&) {
            // A line without a port number cannot be chosen.
        }
    }
    ChoosePort(port);
    recent_ = LoadRecentBoards();
    FillRecent();
    // The fields as left: the board they describe, shown as it is listed now.
    if (const int row = ListedRow(Target()); row >= 0) {
        Highlight(row);
        ShowBoard(recent_[static_cast<std::size_t>(row)]);
    } else if (!nameTyped_) {
        NomeEB->clear();
    }
    if (ShowModal() != mrOk)
        return false;
    target = NormalTarget(Target());
    // For a kind without a serial port, the PC settings' port is returned instead of whatever the
    // combo shows.
    if (!LinkKindOf(target.Kind).Needs.ComPort)
        target.ComPort = commPort;
    name = ToAnsi(NomeEB->text().trimmed());
    return true;
}

// Reads every field, whatever the kind needs. ComPort is -1 when no port is chosen, and item 1 of
// the protocol group means the legacy protocol.
TConnectionTarget TCollegaAFrm::Target() const {
    TConnectionTarget target;
    target.Kind = ChosenKind().Kind;
    target.Protocol = ProtocolloRg->ItemIndex() == 1 ? kLegacyProtocol : kCurrentProtocol;
    target.ComPort = PortaCb->currentIndex() >= 0 ? PortaCb->currentData().toInt() : -1;
    target.PhoneNumber = ToAnsi(NumeroEB->text().trimmed());
    target.Address = ToAnsi(IndirizzoEB->text().trimmed());
    return target;
}

void TCollegaAFrm::ShowBoard(const TRecentBoard& board) {
    const TConnectionTarget& target = board.Target;
    // Setting the kind runs TipoRg's handler; filling_ keeps its TargetEdited from matching
    // half-filled fields. Clearing nameTyped_ lets later edits replace the shown name.
    filling_ = true;
    nameTyped_ = false;
    NomeEB->setText(FromAnsi(board.Name));
    TipoRg->SetItemIndex(static_cast<int>(LinkKindIndex(target.Kind)));
    ProtocolloRg->SetItemIndex(target.Protocol == kLegacyProtocol ? 1 : 0);
    // Only the fields of the board's kind are set; the others keep what they held.
    if (LinkKindOf(target.Kind).Needs.Address) {
        IndirizzoEB->setText(FromAnsi(target.Address));
    } else {
        ChoosePort(target.ComPort);
        NumeroEB->setText(FromAnsi(target.PhoneNumber));
    }
    filling_ = false;
}

int TCollegaAFrm::ListedRow(const TConnectionTarget& target) const {
    // A target with a problem never matches, so incomplete fields highlight nothing.
    if (TargetProblem(target) != nullptr)
        return -1;
    const auto at = std::find_if(recent_.begin(), recent_.end(), [&target](const TRecentBoard& b) {
        return SameBoard(b.Target, target);
    });
    return at == recent_.end() ? -1 : static_cast<int>(at - recent_.begin());
}

void TCollegaAFrm::Highlight(int row) {
    // Blocking the signal keeps RecentiLbClick, and so ShowBoard, from overwriting fields the user
    // is editing.
    const QSignalBlocker quiet(RecentiLb);
    RecentiLb->setCurrentRow(row);
    RimuoviBtn->setEnabled(row >= 0);
}

void TCollegaAFrm::TargetEdited() {
    if (filling_)
        return;
    const int row = ListedRow(Target());
    Highlight(row);
    // The name follows the match: a listed board's name, or empty when nothing matches.
    if (!nameTyped_)
        NomeEB->setText(row >= 0 ? FromAnsi(recent_[static_cast<std::size_t>(row)].Name)
                                 : QString());
}

const TLinkKindInfo& TCollegaAFrm::ChosenKind() const {
    // The group always has a choice: the first kind is chosen when the dialog is made.
    return LinkKinds()[static_cast<std::size_t>(std::max(TipoRg->ItemIndex(), 0))];
}

void TCollegaAFrm::ChoosePort(int32_t comPort) {
    // A number below 1, such as the -1 of no port, leaves the choice as it is.
    if (comPort < 1)
        return;
    // A port that has gone is not offered: none is chosen, and connecting asks for one.
    PortaCb->setCurrentIndex(PortaCb->findData(comPort));
}

void TCollegaAFrm::TipoRgClick() {
    const TLinkNeeds& needs = ChosenKind().Needs;
    // Each label is enabled together with its field, by what the chosen kind needs.
    for (QWidget* w : {static_cast<QWidget*>(Label2), static_cast<QWidget*>(PortaCb)})
        w->setEnabled(needs.ComPort);
    for (QWidget* w : {static_cast<QWidget*>(Label3), static_cast<QWidget*>(NumeroEB)})
        w->setEnabled(needs.PhoneNumber);
    for (QWidget* w : {static_cast<QWidget*>(Label4), static_cast<QWidget*>(IndirizzoEB)})
        w->setEnabled(needs.Address);
}

void TCollegaAFrm::FillRecent() {
    // Rows are in the order of recent_, so a row number indexes recent_. clear() leaves no current
    // row, which is why Rimuovi is disabled below.
    const QSignalBlocker quiet(RecentiLb);
    RecentiLb->clear();
    for (const TRecentBoard& board : recent_) {
        const TConnectionTarget& target = board.Target;
        const TLinkKindInfo& kind = LinkKindOf(target.Kind);
        // The fields the kind is made of: the address, or the number and the line.
        QStringList place;
        if (kind.Needs.Address)
            place << FromAnsi(target.Address);
        if (kind.Needs.PhoneNumber)
            place << FromAnsi(target.PhoneNumber);
        if (kind.Needs.ComPort)
            place << QStringLiteral("COM%1").arg(target.ComPort);
        // Example for a board named "Magazzino" reached at an address: "Magazzino — <kind caption>
        // [::1]:3000 (protocollo nuovo)". Without a name the row starts at the caption.
        QString where = _(kind.Caption) + QStringLiteral(" ") + place.join(QStringLiteral(", "));
        where += QStringLiteral(" (%1)").arg(
            target.Protocol == kLegacyProtocol ? _("protocollo vecchio") : _("protocollo nuovo"));
        RecentiLb->addItem(
            board.Name.empty() ? where : FromAnsi(board.Name) + QStringLiteral(" — ") + where);
    }
    RimuoviBtn->setEnabled(false);
}

void TCollegaAFrm::RecentiLbClick() {
    const int row = RecentiLb->currentRow();
    RimuoviBtn->setEnabled(row >= 0);
    // The row may be -1 or, while the list is refilled, beyond recent_.
    if (row >= 0 && row < static_cast<int>(recent_.size()))
        ShowBoard(recent_[static_cast<std::size_t>(row)]);
}

void TCollegaAFrm::RimuoviBtnClick() {
    const int row = RecentiLb->currentRow();
    if (row < 0 || row >= static_cast<int>(recent_.size()))
        return;
    if (!AskYesNo(_("Schede recenti"),
                  _("Togliere dall'elenco «%1»?").arg(RecentiLb->item(row)->text())))
        return;
    // Taken from what the store now holds, also when another instance changed it
    // meanwhile.
    const TConnectionTarget removed = recent_[static_cast<std::size_t>(row)].Target;
    // The board is removed by its target, not by its row, from the list read now. The list shown
    // is then read back, so it matches the store even when saving failed.
    std::vector<TRecentBoard> stored = LoadRecentBoards();
    std::erase_if(stored,
                  [&removed](const TRecentBoard& b) { return SameBoard(b.Target, removed); });
    SaveRecentBoards(stored);
    recent_ = LoadRecentBoards();
    FillRecent();
    if (!recent_.empty()) {
        // The board that took its place, in the fields as in the highlight.
        RecentiLb->setCurrentRow(std::min(row, RecentiLb->count() - 1));
        return;
    }
    // Nothing left to show: no field keeps the removed board.
    filling_ = true;
    nameTyped_ = false;
    NomeEB->clear();
    NumeroEB->clear();
    IndirizzoEB->clear();
    PortaCb->setCurrentIndex(-1);
    filling_ = false;
}

void TCollegaAFrm::CollegaBtnClick() {
    const TTargetProblem problem = TargetProblemAt(Target());
    // No problem: the Ok button's result closes the dialog.
    if (problem.Message == nullptr)
        return;
    // Nothing is sent: the dialog stays, with the focus on what needs correcting.
    SetModalResult(mrNone);
    ShowErrorBox(_(problem.Message));
    switch (problem.Field) {
    case TTargetField::ComPort:
        PortaCb->setFocus();
        break;
    case TTargetField::PhoneNumber:
        NumeroEB->setFocus();
        break;
    case TTargetField::Address:
    // A problem not tied to a field puts the focus on the address field.
    case TTargetField::None:
        IndirizzoEB->setFocus();
        break;
    }
}

bool TCollegaAFrm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == RecentiLb && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        RunHandler([this] { RimuoviBtnClick(); });
        return true;
    }
    return TForm::eventFilter(watched, event);
}
