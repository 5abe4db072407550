/*
 * Runs the configuration window for the four digital inputs. The constructor lays out, per input,
 * a type group, a polarity group, a level spin box and a cause button. Execute binds the window to
 * a connection and a record for one modal visit: LoadControls copies the record into the controls,
 * and StoreControls copies them back, on OK or before saving. A type click undoes a refused choice
 * through PrevType. The file dialogs are made on first use and then kept; loading a file
 * overwrites the record and shows it again.
 */
#include "config/Configwin.h"

#include "config/Hintlevelswin.h"
#include "link/Configfile.h"
#include "link/Tpylox.h"
#include "platform/Dialogs.h"
#include "platform/Gettext.h"

#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <optional>

TConfigFrm* ConfigFrm = nullptr;

namespace {

// Item indices of each polarity group; StoreControls stores kNC as SetNC(true) and kNO as
// SetNC(false).
constexpr int kNC = 0; // polarity items
constexpr int kNO = 1;

// Control names from a zero-based input: Numbered("Tipo", 0, "Rg") gives "Tipo1Rg".
std::string Numbered(const char* stem, int input, const char* suffix) {
    return stem + std::to_string(input + 1) + suffix;
}

// The dialog is a child of the window, so Qt deletes it with the window. A typed name without a
// suffix gets ".cfg".
QFileDialog* MakeFileDialog(QWidget* parent, const char* name, bool save) {
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(name);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ReadOnly, false);
    dialog->setNameFilters({N_("Config file (*.cfg)"), N_("All files (*)")});
    dialog->setDefaultSuffix("cfg");
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving asks before replacing a file; opening takes only an existing file.
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    TranslateAddedChild(parent, dialog);
    return dialog;
}

} // namespace

// encodeName turns the path into the file system's local 8-bit form before it reaches the
// std::string version.
bool SaveConfigFile(const QString& path, const TPyloxConfig& config) {
    return SaveConfigFile(QFile::encodeName(path).toStdString(), config);
}

bool LoadConfigFile(const QString& path, TPyloxConfig& config) {
    // Whatever ReadConfigFile returns is reduced to success or failure.
    return static_cast<bool>(ReadConfigFile(QFile::encodeName(path).toStdString(), config));
}

TConfigFrm::TConfigFrm() {
    setObjectName("ConfigFrm");
    SetDesign("Configurazione", 426, 470, TBorderStyle::Dialog, true, TPosition::OwnerFormCenter);
    // Top-left corners of the four boxes, a two-by-two grid.
    const QPoint origins[4] = {{8, 8}, {216, 8}, {8, 224}, {216, 224}};
    for (int n = 0; n < 4; ++n) {
        const std::string digit = std::to_string(n + 1);
        GroupBox[n] =
            Place(new QGroupBox(QString::fromStdString("Ingresso digitale " + digit), this),
                  Numbered("GroupBox", n, "").c_str(), origins[n].x(), origins[n].y(), 201, 209);
        QGroupBox* box = GroupBox[n];

        TipoRg[n] = Place(new TRadioGroup(box), Numbered("Tipo", n, "Rg").c_str(), 8, 18, 185, 96);
        TipoRg[n]->setTitle(" Tipo segnalazione ");
        TipoRg[n]->SetColumns(2);
        TipoRg[n]->SetItems({"I/O", "Allarme", "Tamper", "Guasto", "ATM Pioggia", "ATM Vento"});
        TipoRg[n]->SetItemIndex(0);
        // The captured index lets one handler serve all four groups.
        TipoRg[n]->OnClick = [this, n] { TipoRgClick(n); };

        PolRg[n] = Place(new TRadioGroup(box), Numbered("Pol", n, "Rg").c_str(), 8, 118, 185, 46);
        PolRg[n]->setTitle(n < 2 ? "Polarita' segnale" : "Polarita'");
        PolRg[n]->SetColumns(2);
        PolRg[n]->SetItems({"NC", "NO"});
        // Polarity and level start disabled; TipoRgClick enables them only for the signalling
        // types.
        PolRg[n]->setEnabled(false);

        Label[n] = Place(new QLabel("Livello segnalazione:", box), Numbered("Label", n, "").c_str(),
                         4, 174, 118, 24);
        Label[n]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        LivelloSb[n] =
            Place(new TSpinEdit(box), Numbered("Livello", n, "Sb").c_str(), 126, 174, 42, 24);
        LivelloSb[n]->SetBounds(1, 15);
        LivelloSb[n]->SetValue(1);
        LivelloSb[n]->setEnabled(false);
        Label[n]->setBuddy(LivelloSb[n]);
        HintBtn[n] = Place(MakeButton(this, box, TButtonKind::Custom, "..."),
                           Numbered("Hint", n, "Btn").c_str(), 171, 174, 24, 24);
        connect(HintBtn[n], &QPushButton::clicked, this, [this, n] { HintBtnClick(n); });
    }
    CloseBtn = Place(MakeButton(this, this, TButtonKind::Ok), "CloseBtn", 8, 438, 97, 25);
    SaveBtn =
        Place(MakeButton(this, this, TButtonKind::Custom, "&Save"), "SaveBtn", 113, 438, 97, 25);
    LoadBtn =
        Place(MakeButton(this, this, TButtonKind::Custom, "&Load"), "LoadBtn", 216, 438, 97, 25);
    CancelBtn = Place(MakeButton(this, this, TButtonKind::Cancel), "CancelBtn", 321, 438, 97, 25);
    SetCancelButton(CancelBtn);
    connect(SaveBtn, &QPushButton::clicked, this, [this] { SaveBtnClick(); });
    connect(LoadBtn, &QPushButton::clicked, this, [this] { LoadBtnClick(); });
}

QFileDialog* TConfigFrm::SaveDialog() {
    if (!saveDialog_)
        saveDialog_ = MakeFileDialog(this, "SaveDialog", true);
    return saveDialog_;
}

QFileDialog* TConfigFrm::OpenDialog() {
    if (!openDialog_)
        openDialog_ = MakeFileDialog(this, "OpenDialog", false);
    return openDialog_;
}

// Connection and Config point at the caller's objects only while the window is shown. The save and
// load handlers dereference Config without a check, so they rely on running inside this modal
// visit.
bool TConfigFrm::Execute(TPylox* connection, TPyloxConfig& record) {
    Connection = connection;
    Config = &record;
    LoadControls();
    const bool ok = ShowModal() == mrOk;
    if (ok)
        StoreControls();
    Connection = nullptr;
    Config = nullptr;
    return ok;
}

void TConfigFrm::LoadControls() {
    for (int n = 0; n < 4; ++n) {
        // A type above the last one shows as the last; the index shown is what a
        // refused click goes back to, never the raw byte (no item would be selected).
        const int type = std::min<int>(Config->Inputs[n].Type, stAtmVento);
        PrevType[n] = type;
        TipoRg[n]->SetItemIndex(type);
    }
    for (int n = 0; n < 4; ++n) {
        const int level = Config->Inputs[n].Level;
        // Clamped to the spin box bounds: a stored 0 shows as 1, a stored 20 as 15.
        LivelloSb[n]->SetValue(level < 1 ? 1 : (level > 15 ? 15 : level));
    }
    // Last, so that the record's polarity shows although the type rules reset it.
    for (int n = 0; n < 4; ++n)
        PolRg[n]->SetItemIndex(Config->Inputs[n].IsNC() ? kNC : kNO);
}

// Writes the group indices as the type bytes as they stand, so the item order must match the st*
// type values.
void TConfigFrm::StoreControls() {
    for (int n = 0; n < 4; ++n) {
        TInputConfig& input = Config->Inputs[n];
        input.Type = static_cast<uint8_t>(TipoRg[n]->ItemIndex());
        input.Level = static_cast<uint8_t>(LivelloSb[n]->Value());
        input.SetNC(PolRg[n]->ItemIndex() == kNC);
    }
}

void TConfigFrm::TipoRgClick(int n) {
    int t = TipoRg[n]->ItemIndex();
    int rain = 0, wind = 0;
    // All four groups are counted, the clicked one included. With input 1 already rain, choosing
    // rain on input 2 gives rain = 2, and input 2 goes back to its previous type.
    for (const TRadioGroup* group : TipoRg) {
        rain += group->ItemIndex() == stAtmPioggia;
        wind += group->ItemIndex() == stAtmVento;
    }
    // At most one input may be a rain sensor and one a wind sensor.
    if (rain >= 2 || wind >= 2) {
        TipoRg[n]->SetItemIndex(PrevType[n]);
        return;
    }
    const bool atm = t == stAtmPioggia || t == stAtmVento;
    // Without a connection the firmware is not asked, and the atmospheric types are allowed.
    if (Connection && atm && Connection->GetFirmwareVersion() < kFirmwareWithAtmTypes) {
        TipoRg[n]->SetItemIndex(stIO);
        t = stIO;
    }
    const bool signalling = t >= stAllarme && t <= stGuasto;
    PolRg[n]->setEnabled(signalling);
    // Every accepted click resets polarity: NO for the atmospheric types, NC for the others. A NO
    // chosen earlier is lost when the type is clicked again.
    PolRg[n]->SetItemIndex(t == stAtmPioggia || t == stAtmVento ? kNO : kNC);
    LivelloSb[n]->setEnabled(signalling);
    PrevType[n] = t;
}

void TConfigFrm::HintBtnClick(int n) {
    // Empty when the cause dialog is cancelled. A chosen cause sets the type directly, without the
    // checks of a type click.
    const std::optional<TCause> cause = HintLevelsFrm->Execute();
    if (!cause)
        return;
    LivelloSb[n]->SetValue(cause->Level);
    TipoRg[n]->SetItemIndex(cause->Type);
}

void TConfigFrm::SaveBtnClick() {
    // The record is updated before the file dialog opens, so even a cancelled save leaves the
    // edited values in the record.
    StoreControls();
    QFileDialog* dialog = SaveDialog();
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    if (!SaveConfigFile(dialog->selectedFiles().front(), *Config))
        ShowErrorBox(_("Errore nella scrittura del file"));
}

void TConfigFrm::LoadBtnClick() {
    QFileDialog* dialog = OpenDialog();
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    if (!LoadConfigFile(dialog->selectedFiles().front(), *Config))
        ShowErrorBox(_("Errore nella lettura del file"));
    // Also runs after a failed load. The record is then unchanged, and the controls go back to it,
    // dropping edits that were not saved.
    LoadControls();
}
