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
    BitBtn1 = Place(MakeButton(this, this, TButtonKind::Ok), "BitBtn1", 63, 58, 75, 27);
    setTabOrder(Psw, BitBtn1);
}

void TInputPasswordFrm::Execute(std::string& password) {
    Psw->clear();
    ShowModal();
    password = ToAnsi(Psw->text());
}

void TInputPasswordFrm::FormShow() {
    Psw->setFocus();
}
