// The options window: the language of the user interface, the serial port and the
// password of the logged-on PC user.
#pragma once

#include "localization/Zelklocalize.h"
#include "platform/Controls.h"
#include "platform/Form.h"

#include <string>

class QPushButton;
struct TPcConfig;

class TOpzioniFrm : public TForm {
    Q_OBJECT
public:
    TOpzioniFrm();

    // Edits the settings in place and saves them when the window closes, whatever
    // was done in it; without settings, returns at once.
    void Execute(TPcConfig* pcConfig);

    TRadioGroup* LangRg;
    QPushButton *OpzioniSerialeBtn, *CambiaPasswordBtn, *BitBtn1;

private:
    void LangRgClick();
    void OpzioniSerialeBtnClick();
    void CambiaPasswordBtnClick();

    TPcConfig* FPcConfig = nullptr;
    // Set while code fills or selects the language list, or applies a choice.
    bool FLangUpdating = false;
    // The rows of the language table that the items of LangRg stand for.
    TLanguageList FLanguages;
};

extern TOpzioniFrm* OpzioniFrm;
