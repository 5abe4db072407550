// "Collega a": the connect dialog. Every kind of link (serial port, modem, TCP/IP,
// TCP and UDP broadcast) with the fields it needs, the protocol variant, a name for
// the board or site, and the boards connected to before, to pick from or remove.
// What it hands back is connected by the start window like its own connect command.
#pragma once

#include "platform/Controls.h"
#include "platform/Form.h"
#include "settings/Recentboards.h"

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class TCollegaAFrm : public TForm {
    Q_OBJECT
public:
    TCollegaAFrm();

    // Lists the serial ports (the one of commPort chosen when nothing else is) and
    // the recent boards, and shows the dialog. True when "&Collega" was pressed on a
    // target it accepts: target and name are then what to connect to, the address
    // in the form it is kept in ("[::1]:3000"); a network target takes commPort, as
    // the switches give it. The fields keep what was typed until the next run.
    bool Execute(TConnectionTarget& target, std::string& name, int32_t commPort);

    // The target the fields describe, as typed.
    TConnectionTarget Target() const;

    TRadioGroup* TipoRg;
    TRadioGroup* ProtocolloRg;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5;
    QLineEdit* NomeEB;
    QComboBox* PortaCb;
    QLineEdit* NumeroEB;
    QLineEdit* IndirizzoEB;
    QListWidget* RecentiLb;
    QPushButton* RimuoviBtn;
    QPushButton* CollegaBtn;
    QPushButton* AnnullaBtn;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void TipoRgClick();
    void RecentiLbClick();
    void RimuoviBtnClick();
    void CollegaBtnClick();
    void FillRecent();
    // Puts a recent board into the fields.
    void ShowBoard(const TRecentBoard& board);
    // The port line of a COM number, added when the machine lists none.
    void ChoosePort(int32_t comPort);

    // The recent boards as listed, in the order of RecentiLb.
    std::vector<TRecentBoard> recent_;
};

extern TCollegaAFrm* CollegaAFrm;
