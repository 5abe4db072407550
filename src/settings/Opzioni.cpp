/*
 * Options window. Picking a language in the radio group stores that language code and retranslates
 * every window at once. The two buttons open the serial options window and the password window on
 * the PC settings that Execute was given. Each of those windows saves the settings right after it
 * closes, and Execute saves them once more when this window closes.
 */
#include "settings/Opzioni.h"

#include "passwords/Getpasswordwin.h"
#include "platform/Registry.h"
#include "settings/Opzioniserialewin.h"
#include "settings/Pcconfig.h"
#include "settings/ProcessSettings.h"
#include "settings/StoredLanguage.h"

#include <QPushButton>
#include <QScopeGuard>

TOpzioniFrm* OpzioniFrm = nullptr;

TOpzioniFrm::TOpzioniFrm() {
    setObjectName("OpzioniFrm");
    SetDesign("Opzioni", 129, 242, TBorderStyle::Dialog, true, TPosition::OwnerFormCenter);
    LangRg = Place(new TRadioGroup(this), "LangRg", 8, 8, 113, 129);
    LangRg->setTitle("Language ");
    LangRg->OnClick = [this] { LangRgClick(); };
    OpzioniSerialeBtn = Place(MakeButton(this, this, TButtonKind::Custom, "Opzioni Seriale"),
                              "OpzioniSerialeBtn", 8, 145, 113, 25);
    CambiaPasswordBtn = Place(MakeButton(this, this, TButtonKind::Custom, "Cambia Password"),
                              "CambiaPasswordBtn", 8, 176, 113, 25);
    BitBtn1 = Place(MakeButton(this, this, TButtonKind::Close), "BitBtn1", 27, 210, 75, 25);
    CloseOnEscape();
    OnClicked(OpzioniSerialeBtn, [this] { OpzioniSerialeBtnClick(); });
    OnClicked(CambiaPasswordBtn, [this] { CambiaPasswordBtnClick(); });
    setTabOrder(OpzioniSerialeBtn, CambiaPasswordBtn);
    setTabOrder(CambiaPasswordBtn, BitBtn1);
}

void TOpzioniFrm::Execute(TPcConfig* pcConfig) {
    FPcConfig = pcConfig;
    if (!FPcConfig)
        return;
    // FLangUpdating stays set while the items are replaced and the stored choice is selected
    // again, so LangRgClick ignores the clicks this raises instead of writing the language back.
    FLangUpdating = true;
    // Cleared first, so no item is chosen while the list of items is replaced.
    LangRg->SetItemIndex(-1);
    FillLanguageList(FLanguages);
    LangRg->SetItems(FLanguages.Strings);
    LangRg->SetItemIndex(IndexOfLanguage(FLanguages, ReadLanguage()));
    FLangUpdating = false;
    ShowModal();
    SavePcConfig(*FPcConfig);
}

void TOpzioniFrm::LangRgClick() {
    if (FLangUpdating)
        return;
    FLangUpdating = true;
    // The guard clears the flag even when writing or retranslating throws. Any click raised while
    // the windows are retranslated is ignored.
    const auto done = qScopeGuard([this] { FLangUpdating = false; });
    WriteLanguage(LanguageCodeOfItem(FLanguages, LangRg->ItemIndex()));
    RetranslateAllForms();
}

void TOpzioniFrm::OpzioniSerialeBtnClick() {
    // FPcConfig is never null here: the button can only be pressed in the modal loop, which
    // Execute starts only after its null check.
    OpzioniSerialeFrm->Execute(*FPcConfig);
    SavePcConfig(*FPcConfig);
}

void TOpzioniFrm::CambiaPasswordBtnClick() {
    // Only PC users 1 to 3 have a stored password, so the master logon (99) and nobody logged on
    // (0) return without asking. For example, user 2 writes Passwords[1].
    const int user = Globals.LoggedUser;
    if (user < 1 || user > 3)
        return;
    if (!GetPasswordFrm->Execute(Globals.LogonPassword, 10, 3))
        return;
    FPcConfig->Passwords[static_cast<std::size_t>(user - 1)] = Globals.LogonPassword;
    SavePcConfig(*FPcConfig);
}
