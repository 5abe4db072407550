#include "monitor/Registroeventiwin.h"

#include "link/Teventrecorder.h"
#include "monitor/Timeline.h"
#include "platform/Controls.h"
#include "platform/Gettext.h"
#include "settings/Ut.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QSaveFile>
#include <QSplitter>
#include <QTableView>

#include <algorithm>

TRegistroEventiFrm* RegistroEventiFrm = nullptr;

namespace {

QString FromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// What an event is, in the user's language.
QString Describe(const TSessionEvent& event, const QStringList& captions) {
    switch (event.Kind) {
    case TEventKind::Signal:
        return captions.value(1 + event.Code);
    case TEventKind::Board:
        return _("Scheda");
    case TEventKind::Firmware:
        return _("Firmware");
    case TEventKind::Lost:
        return _("Eventi persi");
    case TEventKind::Link:
        break;
    }
    static const char* const kLinkTexts[kLinkEventCount] = {
        N_("Collegamento avviato"),     N_("Collegamento attivo"),
        N_("Collegamento perso"),       N_("Collegamento ripristinato"),
        N_("Collegamento fallito"),     N_("Configurazione scritta"),
        N_("Configurazione rifiutata"), N_("Password della scheda cambiata"),
        N_("Collegamento chiuso"),
    };
    return event.Code < kLinkEventCount ? _(kLinkTexts[event.Code]) : QString();
}

} // namespace

// The events of the session shown, one row each: time, seconds, what, value.
class TEventiModel : public QAbstractTableModel {
public:
    TEventiModel(const TSessionFile& session, const TTimeline& timeline)
        : session_(session), timeline_(timeline) {}

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_);
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 4; }

    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        const TSessionEvent& event = session_.Events()[static_cast<std::size_t>(index.row())];
        switch (index.column()) {
        case 0:
            return FromView(session_.Field(event, 0));
        case 1:
            return QString::number(event.Seconds, 'f', 3);
        case 2:
            return Describe(event, timeline_.Captions());
        default:
            if (event.Kind == TEventKind::Signal)
                return event.High ? _("acceso") : _("spento");
            return FromView(session_.Field(event, 4));
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
            return {};
        static const char* const kColumns[] = {N_("Ora"), N_("Secondi"), N_("Evento"),
                                               N_("Valore")};
        return section >= 0 && section < 4 ? _(kColumns[section]) : QString();
    }

    // The session was opened anew or grew.
    void Reset() {
        beginResetModel();
        rows_ = session_.Events().size();
        endResetModel();
    }
    void Grow() {
        const std::size_t rows = session_.Events().size();
        if (rows <= rows_)
            return;
        beginInsertRows({}, static_cast<int>(rows_), static_cast<int>(rows - 1));
        rows_ = rows;
        endInsertRows();
    }

private:
    const TSessionFile& session_;
    const TTimeline& timeline_;
    std::size_t rows_ = 0;
};

TRegistroEventiFrm::TRegistroEventiFrm() {
    setObjectName("RegistroEventiFrm");
    SetDesign("Registro eventi", 900, 560, TBorderStyle::Single, true, TPosition::MainFormCenter);
    // The one window that grows: a long session wants the whole screen.
    setMinimumSize(720, 480);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);

    SessioniLb = new QLabel("Sessioni", this);
    SessioniLb->setObjectName("SessioniLb");
    SessioniLv = new QListWidget(this);
    SessioniLv->setObjectName("SessioniLv");
    SessioniLb->setBuddy(SessioniLv);
    InfoLb = new QLabel(this);
    InfoLb->setObjectName("InfoLb");
    InfoLb->setWordWrap(true);
    Timeline1 = new TTimeline(this);
    Timeline1->setObjectName("Timeline1");
    model_ = std::make_unique<TEventiModel>(session_, *Timeline1);
    EventiLv = new QTableView(this);
    EventiLv->setObjectName("EventiLv");
    EventiLv->setModel(model_.get());
    EventiLv->setSelectionBehavior(QAbstractItemView::SelectRows);
    EventiLv->setSelectionMode(QAbstractItemView::SingleSelection);
    EventiLv->verticalHeader()->hide();
    EventiLv->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    EventiLv->horizontalHeader()->setStretchLastSection(true);
    // The table is one stop of Tab, as a list is: its rows are walked with the arrows.
    EventiLv->setTabKeyNavigation(false);

    TuttoBtn = MakeButton(this, this, TButtonKind::Custom, "&Tutto");
    TuttoBtn->setObjectName("TuttoBtn");
    IntervalloCb = new QCheckBox("Solo l'intervallo &visibile", this);
    IntervalloCb->setObjectName("IntervalloCb");
    EsportaBtn = MakeButton(this, this, TButtonKind::Custom, "&Esporta…");
    EsportaBtn->setObjectName("EsportaBtn");
    ChiudiBtn = MakeButton(this, this, TButtonKind::Close, "&Chiudi");
    ChiudiBtn->setObjectName("ChiudiBtn");
    SetCancelButton(ChiudiBtn);

    auto* sessions = new QWidget(this);
    auto* sessionsLayout = new QGridLayout(sessions);
    sessionsLayout->setContentsMargins(0, 0, 0, 0);
    sessionsLayout->addWidget(SessioniLb, 0, 0);
    sessionsLayout->addWidget(SessioniLv, 1, 0);
    auto* right = new QSplitter(Qt::Vertical, this);
    right->addWidget(Timeline1);
    right->addWidget(EventiLv);
    right->setStretchFactor(0, 3);
    right->setStretchFactor(1, 2);
    right->setChildrenCollapsible(false);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(sessions);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    split->setSizes({220, 680});

    auto* layout = new QGridLayout(this);
    layout->addWidget(InfoLb, 0, 0, 1, 5);
    layout->addWidget(split, 1, 0, 1, 5);
    layout->addWidget(TuttoBtn, 2, 0);
    layout->addWidget(IntervalloCb, 2, 1);
    layout->setColumnStretch(2, 1);
    layout->addWidget(EsportaBtn, 2, 3);
    layout->addWidget(ChiudiBtn, 2, 4);
    // Tab goes as the eye reads: the sessions, then what one of them holds, then the
    // buttons along the bottom.
    QWidget* const order[] = {SessioniLv,   Timeline1,  EventiLv, TuttoBtn,
                              IntervalloCb, EsportaBtn, ChiudiBtn};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    AggiornaTmr = new TTimer(this);
    AggiornaTmr->setObjectName("AggiornaTmr");
    AggiornaTmr->SetInterval(500);
    AggiornaTmr->OnTimer = [this] { AggiornaTmrTimer(); };
    OnClicked(TuttoBtn, [this] { Timeline1->ShowAll(); });
    OnClicked(EsportaBtn, [this] { EsportaBtnClick(); });
    connect(SessioniLv, &QListWidget::currentRowChanged, this, [this] { SessioniLvChange(); });
    connect(EventiLv, &QTableView::clicked, this, [this] { EventiLvClick(); });
}

TRegistroEventiFrm::~TRegistroEventiFrm() = default;

int TRegistroEventiFrm::Execute(const std::filesystem::path& folder,
                                const std::filesystem::path& session) {
    folder_ = folder;
    FillSessions(session);
    SessioniLv->setFocus();
    AggiornaTmr->SetEnabled(true);
    const int result = ShowModal();
    AggiornaTmr->SetEnabled(false);
    return result;
}

void TRegistroEventiFrm::FillSessions(const std::filesystem::path& chosen) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error))
        if (entry.path().extension() == ".csv" && entry.is_regular_file(error))
            files.push_back(entry.path());
    // Named by their start: the newest first.
    std::sort(files.begin(), files.end(), std::greater<>());
    const QSignalBlocker quiet(SessioniLv);
    SessioniLv->clear();
    int row = files.empty() ? -1 : 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // 20261212-153005-<board>.csv reads 2026-12-12 15:30:05 <board>.
        const QString name = QString::fromStdString(files[i].stem().string());
        QString text = name;
        if (name.size() > 16 && name[8] == '-' && name[15] == '-')
            text = name.left(4) + '-' + name.mid(4, 2) + '-' + name.mid(6, 2) + ' ' +
                   name.mid(9, 2) + ':' + name.mid(11, 2) + ':' + name.mid(13, 2) + "  " +
                   name.mid(16);
        auto* item = new QListWidgetItem(text, SessioniLv);
        item->setData(Qt::UserRole, QString::fromStdString(files[i].string()));
        if (files[i] == chosen)
            row = static_cast<int>(i);
    }
    SessioniLv->setCurrentRow(row);
    SessioniLvChange();
}

void TRegistroEventiFrm::SessioniLvChange() {
    const QListWidgetItem* item = SessioniLv->currentItem();
    if (!item || !session_.Open(item->data(Qt::UserRole).toString().toStdString()))
        session_.Open({});
    model_->Reset();
    Timeline1->SetSession(item ? &session_ : nullptr);
    FitColumns();
    EsportaBtn->setEnabled(!session_.Events().empty());
    ShowInfo();
}

void TRegistroEventiFrm::FitColumns() {
    // From the widest text each column can hold, not from the rows: a session may
    // have a million of them.
    const QFontMetrics metrics = EventiLv->fontMetrics();
    int what = metrics.horizontalAdvance(_("Eventi persi"));
    for (const QString& caption : Timeline1->Captions())
        what = std::max(what, metrics.horizontalAdvance(caption));
    for (uint8_t code = 0; code < kLinkEventCount; ++code)
        what = std::max(what, metrics.horizontalAdvance(Describe(
                                  {0, TEventKind::Link, code, false, 0}, Timeline1->Captions())));
    const int pad = 2 * metrics.horizontalAdvance('0');
    EventiLv->setColumnWidth(0, metrics.horizontalAdvance("0000-00-00 00:00:00.000") + pad);
    EventiLv->setColumnWidth(1, metrics.horizontalAdvance("000000.000") + pad);
    EventiLv->setColumnWidth(2, what + pad);
}

void TRegistroEventiFrm::ShowInfo() {
    if (session_.Events().empty()) {
        InfoLb->setText(SessioniLv->count() == 0 ? _("Nessuna sessione registrata") : QString());
        return;
    }
    InfoLb->setText(_("Scheda") + ' ' + QString::fromStdString(session_.Header("board")) + "   " +
                    _("Firmware") + ' ' + QString::fromStdString(session_.Header("firmware")) +
                    "   " +
                    QString::fromStdString(session_.Header("connection")).replace(',', ' ') +
                    "   " + QString::fromStdString(session_.Header("started")));
}

void TRegistroEventiFrm::EventiLvClick() {
    const QModelIndex index = EventiLv->currentIndex();
    if (index.isValid())
        Timeline1->CentreOn(session_.Events()[static_cast<std::size_t>(index.row())].Seconds);
}

void TRegistroEventiFrm::AggiornaTmrTimer() {
    if (session_.Path().empty() || !session_.Update())
        return;
    model_->Grow();
    Timeline1->SessionGrew();
    EsportaBtn->setEnabled(true);
    ShowInfo();
}

void TRegistroEventiFrm::EsportaBtnClick() {
    QFileDialog dialog(this);
    dialog.setObjectName("EsportaDlg");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix("csv");
    dialog.setNameFilters({_("File CSV (*.csv)"), _("Tutti i file (*)")});
    dialog.selectFile(QString::fromStdString(session_.Path().filename().string()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const bool range = IntervalloCb->isChecked();
    const double from = Timeline1->ViewStart(), to = Timeline1->ViewEnd();
    QByteArray text(session_.HeaderText().data(),
                    static_cast<qsizetype>(session_.HeaderText().size()));
    for (const TSessionEvent& event : session_.Events()) {
        if (range && (event.Seconds < from || event.Seconds > to))
            continue;
        const auto line = session_.LineOf(event);
        text.append(line.data(), static_cast<qsizetype>(line.size()));
        text.append('\n');
    }
    QSaveFile file(dialog.selectedFiles().first());
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        ShowErrorBox(_("Errore nella scrittura del file"));
}
