// The board password prompt, shown before a connection when no board password was
// given on the command line.
#pragma once

#include "platform/Form.h"

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class TInputPasswordFrm : public TForm {
    Q_OBJECT
public:
    TInputPasswordFrm();

    // What was typed, when the dialog closes with OK (Enter); false, and the password
    // untouched, when it is cancelled (Esc, Annulla): the caller then starts nothing.
    bool Execute(std::string& password);

    QLabel* Label1;
    QLineEdit* Psw;
    QPushButton* BitBtn1;
    QPushButton* CancelBtn;

protected:
    void FormShow() override;
};

extern TInputPasswordFrm* InputPasswordFrm;
