#include "monitor/Mainwin.h"

#include "config/Configwin.h"
#include "link/Boardsignals.h"
#include "link/LinkKinds.h"
#include "link/Orvexcominterfacelib.h"
#include "link/Tpylox.h"
#include "link/Tpyloxdata.h"
#include "monitor/Failuretext.h"
#include "monitor/Registroeventiwin.h"
#include "monitor/Reqinfowin.h"
#include "monitor/Servicereport.h"
#include "monitor/Timeline.h"
#include "passwords/Getpasswordwin.h"
#include "passwords/Inputpasswordwin.h"
#include "platform/Ansi.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/Gettext.h"
#include "platform/Pictures.h"
#include "settings/ProcessSettings.h"

#include <QAction>
#include <QCoreApplication>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

TMainFrm* MainFrm = nullptr;

namespace {

const QColor kLime(0, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kSilver(192, 192, 192);

TLed* MakeLed(QWidget* parent, const char* name, const QString& label, int top, QColor on,
              QColor off = kSilver) {
    auto* led = new TLed(parent);
    led->setObjectName(name);
    led->move(8, top);
    led->TrueColor = on;
    led->FalseColor = off;
    auto* text = new QLabel(label, parent);
    text->setObjectName(QString::fromLatin1(name).replace("Led", "Lb"));
    text->setGeometry(36, top - 2, parent->width() - 40, 18);
    led->SetCaption(text);
    return led;
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, const QString& caption, int left, int top,
                     int width, int height) {
    return Place(new QGroupBox(caption, parent), name, left, top, width, height);
}

} // namespace

TMainFrm::TMainFrm() {
    setObjectName("MainFrm");
    SetDesign("PYLOX", 497, 256, TBorderStyle::Dialog, true, TPosition::OwnerFormCenter);

    InfoPan = Place(new QLabel(this), "InfoPan", 144, 8, 345, 20);
    InfoPan->setTextFormat(Qt::PlainText);
    InfoPan->setFrameShape(QFrame::Panel);
    InfoPan->setFrameShadow(QFrame::Sunken);
    InfoPan->setAutoFillBackground(true);
    InfoPan->setBackgroundRole(QPalette::ToolTipBase);
    InfoPan->setForegroundRole(QPalette::ToolTipText);
    InfoPan->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont comic(QStringList{"Comic Sans MS", "Comic Neue"});
    comic.setPointSize(8);
    InfoPan->setFont(comic);

    Panel1 = Place(new QFrame(this), "Panel1", 8, 8, 129, 177);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);
    Image2 = Place(new QLabel(Panel1), "Image2", 1, 1, 127, 175);
    Image2->setScaledContents(true);
    LoadImages();
    Image2->setPixmap(QPixmap(":/images/product.png"));

    Panel2 = Place(new QFrame(this), "Panel2", 8, 192, 129, 25);
    Panel2->setFrameShape(QFrame::Panel);
    Panel2->setFrameShadow(QFrame::Raised);
    LinkLed = MakeLed(Panel2, "LinkLed", "Link", 6, kLime, kRed);

    GroupBox2 = MakeGroup(this, "GroupBox2", QString(), 144, 32, 113, 89);
    GroupBox3 = MakeGroup(this, "GroupBox3", QString(), 272, 32, 113, 89);
    GroupBox4 = MakeGroup(this, "GroupBox4", QString(), 144, 128, 113, 89);
    GroupBox5 = MakeGroup(this, "GroupBox5", QString(), 272, 128, 113, 89);
    GroupBox1 = MakeGroup(this, "GroupBox1", "I/O Digitali ", 392, 32, 97, 113);
    GroupBox6 = MakeGroup(this, "GroupBox6", "Uscite ", 392, 152, 97, 65);
    // Where each signal's lamp stands, in the order of kBoardSignals (which gives
    // its caption, and a balanced input's box its title), and its colour when on.
    const struct {
        TLed** led;
        const char* name;
        QGroupBox* group;
        int top;
        QColor on;
    } lamps[kRecordedSignals] = {
        {&Input1Led, "Input1Led", GroupBox1, 22, kLime},
        {&Input2Led, "Input2Led", GroupBox1, 40, kLime},
        {&Input3Led, "Input3Led", GroupBox1, 58, kLime},
        {&Input4Led, "Input4Led", GroupBox1, 76, kLime},
        {&LowBatLed, "LowBatLed", GroupBox1, 94, kRed},
        {&Allarme1Led, "Allarme1Led", GroupBox2, 24, kRed},
        {&Tamper1Led, "Tamper1Led", GroupBox2, 44, kRed},
        {&Cavo1Led, "Cavo1Led", GroupBox2, 64, kRed},
        {&Allarme2Led, "Allarme2Led", GroupBox3, 24, kRed},
        {&Tamper2Led, "Tamper2Led", GroupBox3, 44, kRed},
        {&Cavo2Led, "Cavo2Led", GroupBox3, 64, kRed},
        {&Allarme3Led, "Allarme3Led", GroupBox4, 24, kRed},
        {&Tamper3Led, "Tamper3Led", GroupBox4, 44, kRed},
        {&Cavo3Led, "Cavo3Led", GroupBox4, 64, kRed},
        {&Allarme4Led, "Allarme4Led", GroupBox5, 24, kRed},
        {&Tamper4Led, "Tamper4Led", GroupBox5, 44, kRed},
        {&Cavo4Led, "Cavo4Led", GroupBox5, 64, kRed},
        {&Output1Led, "Output1Led", GroupBox6, 22, kRed},
        {&Output2Led, "Output2Led", GroupBox6, 42, kRed},
    };
    for (int s = 0; s < kRecordedSignals; ++s) {
        const auto& lamp = lamps[s];
        *lamp.led = MakeLed(lamp.group, lamp.name, kBoardSignals[s].Caption, lamp.top, lamp.on);
        if (kBoardSignals[s].Group)
            lamp.group->setTitle(kBoardSignals[s].Group);
        signalLamps_[s] = *lamp.led;
    }

    BitBtn1 =
        Place(MakeButton(this, this, TButtonKind::Close, "&Exit"), "BitBtn1", 8, 224, 105, 25);
    PasswordBtn = Place(MakeButton(this, this, TButtonKind::Custom, "Password"), "PasswordBtn", 196,
                        224, 105, 25);
    BitBtn2 = Place(MakeButton(this, this, TButtonKind::Custom, "&Configurazione"), "BitBtn2", 384,
                    224, 105, 25);
    OnClicked(PasswordBtn, [this] { PasswordBtnClick(); });
    OnClicked(BitBtn2, [this] { BitBtn2Click(); });

    Timer1 = new TTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->SetInterval(kRefreshMs);
    Timer1->OnTimer = [this] { Timer1Timer(); };
    // Without it no change would reach the lamps, which would stand still beside a
    // green link lamp: no window rather than one that shows an old board.
    changeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (changeFd_ < 0)
        throw std::system_error(errno, std::generic_category(),
                                "the monitoring window cannot be told of changes");
    changeNotifier_ = new QSocketNotifier(changeFd_, QSocketNotifier::Read, this);
    connect(changeNotifier_, &QSocketNotifier::activated, this, [this] { ConnectionChanged(); });

    RegistroEventi1 = new QAction("&Registro eventi", this);
    RegistroEventi1->setObjectName("RegistroEventi1");
    RegistroEventi1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    addAction(RegistroEventi1);
    Rapporto1 = new QAction("Rapporto di &intervento…", this);
    Rapporto1->setObjectName("Rapporto1");
    addAction(Rapporto1);
    connect(Rapporto1, &QAction::triggered, this,
            [this] { RunHandler([this] { Rapporto1Click(); }); });
    setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(RegistroEventi1, &QAction::triggered, this,
            [this] { RunHandler([this] { RegistroEventi1Click(); }); });

    // Beyond the design: a menu bar above the design's client area.
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName("MainMenu1");
    QMenu* view = MainMenu1->addMenu("&Visualizza");
    view->setObjectName("Visualizza1");
    view->addAction(RegistroEventi1);
    view->addAction(Rapporto1);
    const int menuHeight = MainMenu1->sizeHint().height();
    MainMenu1->setGeometry(0, 0, 497, menuHeight);
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (control != MainMenu1)
            control->move(control->x(), control->y() + menuHeight);
    setFixedSize(497, 256 + menuHeight);
}

TMainFrm::~TMainFrm() {
    // The connection, which may write the eventfd, ends before it is closed.
    connection_.reset();
    delete changeNotifier_;
    ::close(changeFd_);
}

bool TMainFrm::Connect(const TConnParams& params, const QString& site) {
    Params = params;
    if (Globals.BoardPassword.empty()) {
        // Cancelled: no call, no session.
        if (!InputPasswordFrm->Execute(LoginPassword))
            return false;
    } else {
        LoginPassword = Globals.BoardPassword;
    }
    // Ended by a signal while the password was asked: no call is to begin now.
    if (Application && Application->Ending())
        return false;
    connection_ = std::make_unique<TPylox>(Params, LoginPassword, TEventRecorder::DefaultFolder(),
                                           site.toStdString());
    // From the connection thread: one write to the eventfd while no note is pending.
    connection_->OnChange = [this] {
        if (!changeNoted_.exchange(true)) {
            const uint64_t one = 1;
            (void)!::write(changeFd_, &one, sizeof one);
        }
    };
    // The connection ends here on every way out, also when an error escapes.
    struct EndConnection {
        std::unique_ptr<TPylox>& connection;
        ~EndConnection() { connection.reset(); }
    } end{connection_};
    QCoreApplication::processEvents();
    connection_->Resume();
    QCoreApplication::processEvents();
    const bool up = ReqSuInfoFrm->Execute(connection_.get());
    TLinkFailure failure = TLinkFailure::Unknown;
    if (up) {
        // The first status of this connection has just arrived.
        RefreshLamps();
        ShowStale(false);
        ShowModal();
    } else {
        // The thread ends by itself once failed, at once when the user cancelled.
        connection_->WaitFor();
        failure = connection_->GetFailure();
    }
    // A modem hangs up from here on, also after a refused login.
    connection_.reset();
    // The user who cancelled (or a signal that ends the program) needs no message.
    if (!up && failure != TLinkFailure::Cancelled)
        ShowErrorBox(ConnectFailedText(failure));
    CheckHangUp();
    return up;
}

void TMainFrm::CheckHangUp() {
    // The library hangs a modem up in the background; older libraries cannot tell how
    // it went. The wait is bounded by the library's own limit of a hang-up.
    const TLinkKindInfo* kind = FindLinkKind(Params.Kind);
    if (!kind || !kind->Needs.PhoneNumber || !orvex::ociHangUpResult)
        return;
    constexpr auto kLimit = std::chrono::seconds(35);
    int32_t result = orvex::ociHangUpResult(0);
    if (result == OCI_HANGUP_PENDING) {
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        ReqSuInfoFrm->ExecuteUntil([&] {
            result = orvex::ociHangUpResult(0);
            return result != OCI_HANGUP_PENDING || std::chrono::steady_clock::now() >= deadline
                       ? mrOk
                       : mrNone;
        });
    }
    // A call left up is charged and keeps the installation's own line busy.
    if (result == OCI_HANGUP_UNCONFIRMED || result == OCI_HANGUP_PENDING)
        MessageDlg(_("Il modem non ha confermato la fine della chiamata: la linea telefonica "
                     "potrebbe essere ancora occupata. Spegnere e riaccendere il modem."),
                   TMsgDlgType::Warning);
}

void TMainFrm::RefreshLamps() {
    TPyloxStatus status;
    {
        TZelkLock lock(connection_->StateLock);
        status = connection_->StatusCopy;
    }
    bool values[kRecordedSignals];
    StatusSignals(status, values);
    for (int s = 0; s < kRecordedSignals; ++s)
        signalLamps_[s]->SetValue(values[s]);
}

void TMainFrm::Timer1Timer() {
    Timer1->SetEnabled(false);
    RefreshLamps();
    LinkLed->SetValue(connection_->IsLinkOk());
    // While the link is lost the lamps show the last status heard: marked stale
    // until the first good status.
    ShowStale(!LinkLed->Value());
    lastRefresh_.start();
    // The next refresh comes with the next change: none wakes the window while the
    // board shows the same.
}

void TMainFrm::ConnectionChanged() {
    uint64_t count;
    (void)!::read(changeFd_, &count, sizeof count);
    changeNoted_ = false;
    if (!monitoring_ || !connection_ || Timer1->Enabled())
        return;
    const qint64 since = lastRefresh_.isValid() ? lastRefresh_.elapsed() : kRefreshMs;
    Timer1->SetInterval(static_cast<int>(std::max<qint64>(0, kRefreshMs - since)));
    Timer1->SetEnabled(true);
}

void TMainFrm::ShowStale(bool stale) {
    for (TLed* led : signalLamps_)
        led->SetStale(stale);
}

void TMainFrm::FormShow() {
    // The first refresh a period after the window appears, as every later one after a
    // change.
    monitoring_ = true;
    Timer1->SetInterval(kRefreshMs);
    Timer1->SetEnabled(true);
    TBoardId id;
    {
        TZelkLock lock(connection_->StateLock);
        id = connection_->StatusCopy.BoardId();
    }
    InfoPan->setText(InfoLine(id, connection_->GetFirmwareVersion()));
}

QString TMainFrm::InfoLine(const TBoardId& id, uint32_t firmwareVersion) {
    // Only the product word is translated.
    return "   " + _("Pylox") + ": " + QString::fromStdString(FormatBoardId(id)) +
           "        Firmware: " + QString::fromStdString(FormatVersion(firmwareVersion));
}

void TMainFrm::FormClose() {
    monitoring_ = false;
    Timer1->SetEnabled(false);
}

void TMainFrm::WriteConfigToBoard() {
    TLinkFailure why = TLinkFailure::Unknown;
    if (!connection_->WriteConfig(why))
        ShowErrorBox(ConfigWriteFailedText(why));
}

void TMainFrm::BitBtn2Click() {
    TPyloxConfig config;
    {
        TZelkLock lock(connection_->StateLock);
        config = connection_->ConfigCopy;
    }
    const TPyloxConfig board = config;
    if (!ConfigFrm->Execute(connection_.get(), config) || !ConfirmBoardChanges(board, config))
        return;
    {
        TZelkLock lock(connection_->StateLock);
        connection_->ConfigCopy = config;
    }
    WriteConfigToBoard();
}

bool TMainFrm::ConfirmBoardChanges(const TPyloxConfig& board, const TPyloxConfig& record) {
    // The whole record is written, and a loaded file brings its own board password
    // and telephone number: a technician must not lock himself out unawares.
    const auto telephone = [](const TPyloxConfig& config) {
        const char* text = reinterpret_cast<const char*>(config.Telephone);
        return std::string(text, strnlen(text, sizeof(config.Telephone)));
    };
    QStringList changes;
    if (record.GetPassword() != board.GetPassword())
        changes << _("La password della scheda verra' cambiata.");
    if (telephone(record) != telephone(board))
        changes << _("Il numero di telefono della scheda verra' cambiato da \"%1\" a \"%2\".")
                       .arg(FromAnsi(telephone(board)), FromAnsi(telephone(record)));
    if (changes.isEmpty())
        return true;
    return AskYesNo(_("Configurazione"),
                    changes.join('\r') + "\r\r" + _("Scrivere la configurazione nella scheda?"));
}

void TMainFrm::RegistroEventi1Click() {
    RegistroEventiFrm->Execute(TEventRecorder::DefaultFolder(), connection_->SessionFile());
}

QFileDialog* TMainFrm::RapportoDlg() {
    if (!rapportoDlg_)
        rapportoDlg_ = MakeReportDialog(this, "RapportoDlg");
    return rapportoDlg_;
}

void TMainFrm::Rapporto1Click() {
    // The session as recorded up to now (the writer is at most a tenth of a second
    // behind), over its whole length.
    TSessionFile session;
    if (!session.Open(connection_->SessionFile())) {
        ShowErrorBox(_("Nessuna sessione registrata"));
        return;
    }
    TTimeline timeline;
    timeline.resize(timeline.sizeHint());
    timeline.SetSession(&session, true);
    timeline.ShowAll();
    SaveServiceReport(RapportoDlg(), session, timeline);
}

void TMainFrm::PasswordBtnClick() {
    std::string password;
    {
        TZelkLock lock(connection_->StateLock);
        password = connection_->ConfigCopy.GetPassword();
    }
    if (!GetPasswordFrm->Execute(password, 6, 3, TGetPasswordFrm::TOwner::Board))
        return;
    {
        TZelkLock lock(connection_->StateLock);
        connection_->ConfigCopy.SetPassword(password);
    }
    WriteConfigToBoard();
}
