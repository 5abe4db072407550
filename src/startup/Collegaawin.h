// "Collega a": the connect dialog. Every kind of link (serial port, modem, TCP/IP,
// TCP and UDP broadcast) with the fields it needs, the protocol variant, a name for
// the board or site, and the boards connected to before, to pick from or remove.
// What it hands back is connected by the start window like its own connect command.
//
// A recent board is its name and target together, and the fields follow the list:
// picking a board fills every field with it; editing the fields highlights the
// listed board they now describe and shows its own name, or highlights none and
// clears the name. A name the user typed stays whatever the target: it goes with
// the target connected to, a new board or a listed one renamed. So a name never
// passes from one board to another unless the user typed it. Removing a board asks
// first; the fields then show the board highlighted next, or are cleared.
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
    // the switches give it. The fields keep what was typed until the next run, which
    // highlights the listed board they describe.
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
    // After the user changed the target in the fields: the highlight and the name
    // of the listed board they describe, or none.
    void TargetEdited();
    // The row of the listed board the target reaches, or -1.
    int ListedRow(const TConnectionTarget& target) const;
    // Highlights a row (-1: none) without filling the fields from it.
    void Highlight(int row);
    // The port line of a COM number, added when the machine lists none.
    void ChoosePort(int32_t comPort);
    // The kind chosen in TipoRg.
    const TLinkKindInfo& ChosenKind() const;

    // The recent boards as listed, in the order of RecentiLb.
    std::vector<TRecentBoard> recent_;
    // The user typed into the name field since it last showed a board's name.
    bool nameTyped_ = false;
    // The fields are being filled from a board, not edited.
    bool filling_ = false;
};

extern TCollegaAFrm* CollegaAFrm;
