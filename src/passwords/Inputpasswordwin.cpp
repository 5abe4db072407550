#include "passwords/Inputpasswordwin.h"

#include "platform/Ansi.h"
#include "platform/Controls.h"

#include <QLabel>
#include <QLineEdit>

TInputPasswordFrm* InputPasswordFrm = nullptr;

TInputPasswordFrm::TInputPasswordFrm() {
    setObjectName("InputPasswordFrm");
    SetDesign("Password", 202, 97, TBorderStyle::Dialog, false, TPosition::OwnerFormCenter);
    // Says which password: the PC user's is asked elsewhere, by the logon window.
    Label1 = Place(new QLabel("Password della scheda:", this), "Label1", 16, 5, 170, 14);
    Psw = Place(MakePasswordEdit(this), "Psw", 16, 21, 170, 25);
    Label1->setBuddy(Psw);
    // A way back that sends nothing: without it, the only way out was a logon attempt
    // with an empty password, recorded as a failed session.
    BitBtn1 = Place(MakeButton(this, this, TButtonKind::Ok), "BitBtn1", 16, 58, 82, 27);
    CancelBtn =
        Place(MakeButton(this, this, TButtonKind::Cancel, "Annulla"), "CancelBtn", 104, 58, 82, 27);
    SetCancelButton(CancelBtn);
    setTabOrder(Psw, BitBtn1);
    setTabOrder(BitBtn1, CancelBtn);
}

bool TInputPasswordFrm::Execute(std::string& password) {
    Psw->clear();
    if (ShowModal() != mrOk)
        return false;
    password = ToAnsi(Psw->text());
    return true;
}

void TInputPasswordFrm::FormShow() {
    Psw->setFocus();
}
