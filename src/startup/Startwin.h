// The start window, the application's main window: owns the PC settings, runs the
// logon check on its first showing and starts connections to the board, built from
// the command line's switches, through the monitoring window.
#pragma once

#include "link/Settingsfile.h"
#include "platform/Form.h"
#include "settings/Pcconfig.h"
#include "startup/Connectiontarget.h"

#include <orvexlink.h>

#include <cstdint>
#include <string>

class QAction;
class QLabel;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QToolButton;

class TStartFrm : public TForm {
    Q_OBJECT
public:
    TStartFrm();

    void FormCreate() override;

    QLabel* Image1;
    // Buttons with a glyph.
    QToolButton *CollegaBtn, *OpzioniBtn;
    QPushButton* ChiudiBtn;
    QStatusBar* StatusBar;
    QMenuBar* MainMenu1;
    QAction *Collegaa1, *Collegaallascheda1, *Exit1, *Opzioni1, *Configurazione1, *RegistroEventi1,
        *Abaut1;

    TPcConfig PcConfig;
    int32_t ShowCount = 0;
    bool FirstActivate = true;
    // Written by each connect, field by field; what a kind does not use stays.
    TConnParams Params{};

    void CollegaBtnClick();
    // The connect dialog: any kind of link, and the boards connected to before.
    void Collegaa1Click();
    void OpzioniBtnClick();
    void Configurazione1Click();
    // The event recorder's sessions.
    void RegistroEventi1Click();
    void Abaut1Click();
    void Exit1Click();

protected:
    void FormShow() override;
    void FormActivate() override;
    void FormClose() override;

private:
    // Runs a connection to what the switches name; true when it came up.
    bool ConnectToBoard();
    // Fills the connection parameters from the target, selects its protocol and runs
    // the connection through the monitoring window, the start window hidden
    // meanwhile; true when it came up.
    // The name is the one given in "Collega a", kept in the session file.
    bool ConnectTo(const TConnectionTarget& target, const std::string& name = {});

    // The height of the menu bar above the client area.
    int menuHeight_ = 0;
};

extern TStartFrm* StartFrm;
