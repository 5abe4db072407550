#include "startup/Startwin.h"

#include "config/Configwin.h"
#include "link/Orvexcominterfacelib.h"
#include "link/Teventrecorder.h"
#include "link/Tpyloxdata.h"
#include "link/Tzelklog.h"
#include "monitor/Aboutwin.h"
#include "monitor/Mainwin.h"
#include "monitor/Registroeventiwin.h"
#include "platform/Ansi.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/Dialogs.h"
#include "platform/Gettext.h"
#include "platform/Pictures.h"
#include "settings/Opzioni.h"
#include "settings/ProcessSettings.h"
#include "settings/Recentboards.h"
#include "startup/Collegaawin.h"

#include <QAction>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QStatusBar>
#include <QToolButton>

#include <cstring>

TStartFrm* StartFrm = nullptr;

namespace {

// A button with its glyph above the caption.
QToolButton* MakeGlyphButton(QWidget* parent, const QString& caption, const char* glyph) {
    auto* button = new QToolButton(parent);
    button->setText(caption);
    button->setIcon(QIcon(QString(":/images/") + glyph));
    button->setIconSize(QSize(32, 32));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    return button;
}

// The link library tells of a log file it refuses on standard error alone: the
// user who asked for the log hears of it here, before each connection.
void WarnOfRefusedLinkLog() {
    const TLinkLogRefusal refusal = CheckLinkLog();
    QString why;
    switch (refusal.Kind) {
    case TLinkLogRefusal::None:
        return;
    case TLinkLogRefusal::Fifo:
        why = _("è una FIFO, non un file regolare");
        break;
    case TLinkLogRefusal::SymbolicLink:
        why = _("è un collegamento simbolico, non un file regolare");
        break;
    case TLinkLogRefusal::Folder:
        why = _("è una cartella, non un file regolare");
        break;
    case TLinkLogRefusal::NotRegular:
        why = _("non è un file regolare");
        break;
    case TLinkLogRefusal::OtherUser:
        why = _("è un file di un altro utente");
        break;
    case TLinkLogRefusal::Unwritable:
        why = QString::fromLocal8Bit(std::strerror(refusal.Error));
        break;
    }
    MessageDlg(
        _("Il log del collegamento %1 non verrà scritto (%2): il collegamento prosegue senza log.")
            .arg(QDir::current().absoluteFilePath(kLinkLogFile), why),
        TMsgDlgType::Warning);
}

} // namespace

TStartFrm::TStartFrm() {
    LoadImages();
    setObjectName("StartFrm");
    SetDesign("PYLOX Service", 250, 293, TBorderStyle::Single, true, TPosition::ScreenCenter);

    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName("MainMenu1");
    QMenu* file = MainMenu1->addMenu("&File");
    file->setObjectName("File1");
    Collegaa1 = file->addAction("Collega &a…");
    Collegaallascheda1 = file->addAction("&Collega alla scheda");
    file->addSeparator();
    Exit1 = file->addAction("&Exit");
    QMenu* view = MainMenu1->addMenu("&Visualizza");
    view->setObjectName("Visualizza1");
    Opzioni1 = view->addAction("&Opzioni");
    Opzioni1->setStatusTip("Opzioni del progamma");
    view->addSeparator();
    Configurazione1 = view->addAction("&Configurazione");
    RegistroEventi1 = view->addAction("&Registro eventi");
    Abaut1 = MainMenu1->addAction("About");
    Collegaa1->setObjectName("Collegaa1");
    Collegaallascheda1->setObjectName("Collegaallascheda1");
    Exit1->setObjectName("Exit1");
    Opzioni1->setObjectName("Opzioni1");
    Configurazione1->setObjectName("Configurazione1");
    RegistroEventi1->setObjectName("RegistroEventi1");
    Abaut1->setObjectName("Abaut1");
    // The client area of the design lies below the menu bar.
    menuHeight_ = MainMenu1->sizeHint().height();
    MainMenu1->setGeometry(0, 0, 250, menuHeight_);
    setFixedSize(250, 293 + menuHeight_);
    const int top = menuHeight_;

    Image1 = Place(new QLabel(this), "Image1", 0, top, 123, 163);
    Image1->setPixmap(QPixmap(":/images/product.png"));
    CollegaBtn = Place(MakeGlyphButton(this, "&Collega alla scheda", "connect.png"), "CollegaBtn",
                       132, top + 8, 105, 69);
    OpzioniBtn = Place(MakeGlyphButton(this, "&Opzioni", "options.png"), "OpzioniBtn", 132,
                       top + 90, 105, 65);
    ChiudiBtn = Place(MakeButton(this, this, TButtonKind::Custom, "&Uscita"), "ChiudiBtn", 8,
                      top + 176, 233, 65);
    ChiudiBtn->setIcon(QIcon(":/images/exit.png"));
    ChiudiBtn->setIconSize(QSize(32, 32));
    SetHint(CollegaBtn, "Effettua il collegamento con la scheda");
    SetHint(OpzioniBtn, "Opzioni del progamma");
    SetHint(ChiudiBtn, "Premere per uscire dal programma");
    StatusBar = Place(new QStatusBar(this), "StatusBar", 0, top + 293 - 19, 250, 19);
    StatusBar->setSizeGripEnabled(false);

    OnClicked(CollegaBtn, [this] { CollegaBtnClick(); });
    OnClicked(OpzioniBtn, [this] { OpzioniBtnClick(); });
    OnClicked(ChiudiBtn, [this] { Exit1Click(); });
    const auto onTriggered = [this](QAction* action, void (TStartFrm::*handler)()) {
        connect(action, &QAction::triggered, this,
                [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
    };
    onTriggered(Collegaa1, &TStartFrm::Collegaa1Click);
    onTriggered(Collegaallascheda1, &TStartFrm::CollegaBtnClick);
    onTriggered(Exit1, &TStartFrm::Exit1Click);
    onTriggered(Opzioni1, &TStartFrm::OpzioniBtnClick);
    onTriggered(Configurazione1, &TStartFrm::Configurazione1Click);
    onTriggered(RegistroEventi1, &TStartFrm::RegistroEventi1Click);
    onTriggered(Abaut1, &TStartFrm::Abaut1Click);

    PcConfig.CommPort = 1;
    LoadPcConfig(PcConfig);
}

void TStartFrm::FormCreate() {
    ShowHintsIn(StatusBar);
}

void TStartFrm::FormShow() {
    // The program's main window takes the focus when it appears, also where no
    // window manager hands it over; its first activation may connect at once.
    activateWindow();
    if (ShowCount++ != 0)
        return;
    Globals.LoggedUser = CheckLogon(PcConfig, Globals.LogonUser, Globals.LogonPassword);
    if (Globals.LoggedUser >= 1)
        return;
    if (Application)
        Application->SetExitCode(esLogonFailed);
    // Closed once the showing is complete, so that the loop that ends with it runs.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TStartFrm::FormActivate() {
    if (!FirstActivate)
        return;
    FirstActivate = false;
    if (Globals.LoggedUser < 1 || !Globals.SwitchConnect)
        return;
    // The exit status tells a script whether the connection came up; it stands as
    // failed also when an error ends the attempt early.
    if (Application)
        Application->SetExitCode(esConnectFailed);
    if (ConnectToBoard() && Application)
        Application->SetExitCode(esSuccess);
    close();
}

void TStartFrm::FormClose() {
    SavePcConfig(PcConfig);
}

void TStartFrm::CollegaBtnClick() {
    ConnectToBoard();
}

bool TStartFrm::ConnectToBoard() {
    TConnectionTarget target = TargetFromSwitches(Globals, PcConfig.CommPort);
    // The number is asked for at every modem connection; none, nothing to dial.
    if (LinkKindOf(target.Kind).Needs.PhoneNumber)
        target.PhoneNumber = ToAnsi(InputBox(_("Numero Telefonico"), "#", ""));
    return ConnectTo(target);
}

bool TStartFrm::ConnectTo(const TConnectionTarget& target, const std::string& name) {
    // Ended by a signal while a number or a board was asked for: nothing new starts.
    const auto ending = [] { return Application && Application->Ending(); };
    if (ending() || !FillLinkParams(target, Params))
        return false;
    orvex::ociSetProtocol(target.Protocol);
    if (LinkLogLevel != 0)
        WarnOfRefusedLinkLog();
    if (!Globals.SwitchConnect && isVisible())
        hide();
    bool connected = false;
    // What escapes the call is shown as a handler's error is; the start window comes
    // back all the same.
    RunHandler([this, &connected, &name] { connected = MainFrm->Connect(Params, FromAnsi(name)); });
    if (!Globals.SwitchConnect && !ending())
        show();
    ShowHintsIn(StatusBar);
    return connected;
}

void TStartFrm::Collegaa1Click() {
    TConnectionTarget target;
    std::string name;
    if (!CollegaAFrm->Execute(target, name, PcConfig.CommPort))
        return;
    if (ConnectTo(target, name))
        AddRecentBoard({name, target});
}

void TStartFrm::OpzioniBtnClick() {
    OpzioniFrm->Execute(&PcConfig);
}

void TStartFrm::Configurazione1Click() {
    // No board: the window edits a default record that nobody keeps.
    TPyloxConfig scratch;
    DefaultConfig(scratch);
    ConfigFrm->Execute(nullptr, scratch);
}

void TStartFrm::RegistroEventi1Click() {
    RegistroEventiFrm->Execute(TEventRecorder::DefaultFolder());
}

void TStartFrm::Abaut1Click() {
    AboutFrm->Execute(0);
}

void TStartFrm::Exit1Click() {
    close();
}
