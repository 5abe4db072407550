/*
 * The event log window lists the session files of a folder, opens the chosen one and shows it both
 * on a timeline and in a table whose model views a range of the session's event list. When the
 * checkbox is set, the timeline's visible span narrows both the table and the export. A
 * half-second timer re-reads the open session and the list entry of the session being recorded, so
 * both grow while a connection runs. Execute sets the folder and the recording path before the
 * list is filled, and each change of session resets the model before its range is set again.
 */
#include "monitor/Registroeventiwin.h"

#include "link/SessionExport.h"
#include "link/Sessionformat.h"
#include "monitor/Servicereport.h"
#include "monitor/Sessiontexts.h"
#include "monitor/Timeline.h"
#include "platform/Controls.h"
#include "platform/Dialogs.h"
#include "platform/Gettext.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QSaveFile>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <optional>

TRegistroEventiFrm* RegistroEventiFrm = nullptr;

// The events of the session shown, one row each: time, seconds, what, value.
class TEventiModel : public QAbstractTableModel {
public:
    // The model keeps only a reference to the session and indexes into its event list, so the
    // session must outlive it.
    explicit TEventiModel(const TSessionFile& session) : session_(session) {}

    int rowCount(const QModelIndex& parent) const override {
        // A flat table: only the invisible root has children, one row per shown event.
        return parent.isValid() ? 0 : static_cast<int>(rows_);
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 4; }

    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        // Row r shows event first_ + r; with first_ at 120, row 0 reads event 120.
        const TSessionEvent& event =
            session_.Events()[first_ + static_cast<std::size_t>(index.row())];
        switch (index.column()) {
        case 0: {
            // The time column is the raw text of the record's time field, not something formatted
            // from Seconds.
            const std::string_view time = session_.Field(event, kColumnTime);
            return QString::fromUtf8(time.data(), static_cast<qsizetype>(time.size()));
        }
        case 1:
            // Seconds with three decimals: 12.5 shows as 12.500.
            return QString::number(event.Seconds, 'f', 3);
        case 2:
            return EventText(session_, event);
        default:
            return EventValueText(session_, event);
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
            return {};
        // N_ only marks the names; _ translates them at each call.
        static const char* const kColumns[] = {N_("Ora"), N_("Secondi"), N_("Evento"),
                                               N_("Valore")};
        return section >= 0 && section < 4 ? _(kColumns[section]) : QString();
    }

    // The session was opened anew: no rows until a range is set.
    void Reset() {
        beginResetModel();
        first_ = rows_ = 0;
        endResetModel();
    }
    // Shows the events [first, last); rows that stay keep their selection.
    void SetRange(std::size_t first, std::size_t last) {
        // A last before first is clamped to an empty range instead of giving a negative row count.
        last = std::max(first, last);
        // When nothing is shown, or the new range shares no event with the current one, the whole
        // model is reset. Otherwise rows are only removed or inserted at the two ends, so the rows
        // that stay keep their selection. Example: going from [100,200) to [150,260) removes rows
        // 0 to 49 (first_ becomes 150, with 50 rows left), then inserts rows 50 to 109.
        if (rows_ == 0 || last <= first_ || first >= first_ + rows_) {
            beginResetModel();
            first_ = first;
            rows_ = last - first;
            endResetModel();
            return;
        }
        if (first > first_) {
            beginRemoveRows({}, 0, static_cast<int>(first - first_ - 1));
            rows_ -= first - first_;
            first_ = first;
            endRemoveRows();
        } else if (first < first_) {
            beginInsertRows({}, 0, static_cast<int>(first_ - first - 1));
            rows_ += first_ - first;
            first_ = first;
            endInsertRows();
        }
        // The back end is compared after the front has moved, so these row numbers are relative to
        // the new first row.
        if (last < first_ + rows_) {
            beginRemoveRows({}, static_cast<int>(last - first_), static_cast<int>(rows_ - 1));
            rows_ = last - first_;
            endRemoveRows();
        } else if (last > first_ + rows_) {
            beginInsertRows({}, static_cast<int>(rows_), static_cast<int>(last - first_ - 1));
            rows_ = last - first_;
            endInsertRows();
        }
    }
    // The event a row shows.
    std::size_t EventOf(int row) const { return first_ + static_cast<std::size_t>(row); }

private:
    const TSessionFile& session_;
    std::size_t first_ = 0;
    std::size_t rows_ = 0;
};

TRegistroEventiFrm::TRegistroEventiFrm() {
    setObjectName("RegistroEventiFrm");
    SetDesign("Registro eventi", 900, 560, TBorderStyle::Single, true, TPosition::MainFormCenter);
    // The one window that grows: a long session wants the whole screen.
    setMinimumSize(720, 480);
    // The maximum is lifted here and a maximise button is added, so the window can be enlarged.
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);

    SessioniLb = new QLabel("Sessioni", this);
    SessioniLb->setObjectName("SessioniLb");
    SessioniLv = new QListWidget(this);
    SessioniLv->setObjectName("SessioniLv");
    SessioniLb->setBuddy(SessioniLv);
    InfoLb = new QLabel(this);
    InfoLb->setObjectName("InfoLb");
    // A session's site, board and address are the user's text, shown as they are:
    // never read as markup that could load a file.
    InfoLb->setTextFormat(Qt::PlainText);
    InfoLb->setWordWrap(true);
    Timeline1 = new TTimeline(this);
    Timeline1->setObjectName("Timeline1");
    // Built over session_, which every later Open changes in place.
    model_ = std::make_unique<TEventiModel>(session_);
    EventiLv = new QTableView(this);
    EventiLv->setObjectName("EventiLv");
    EventiLv->setModel(model_.get());
    EventiLv->setSelectionBehavior(QAbstractItemView::SelectRows);
    EventiLv->setSelectionMode(QAbstractItemView::SingleSelection);
    EventiLv->verticalHeader()->hide();
    // Row height comes from the font plus four pixels, so many rows fit and none clips its text.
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
    RapportoBtn = MakeButton(this, this, TButtonKind::Custom, "Rapporto di &intervento…");
    RapportoBtn->setObjectName("RapportoBtn");
    ChiudiBtn = MakeButton(this, this, TButtonKind::Close, "&Chiudi");
    ChiudiBtn->setObjectName("ChiudiBtn");
    SetCancelButton(ChiudiBtn);
    // The readings of the timeline: the cursor's and the pointer's.
    CursoreLb = new QLabel(this);
    CursoreLb->setObjectName("CursoreLb");
    PuntatoreLb = new QLabel(this);
    PuntatoreLb->setObjectName("PuntatoreLb");
    // Both readings take plain text and keep one line's height even when empty.
    for (QLabel* reading : {CursoreLb, PuntatoreLb}) {
        reading->setTextFormat(Qt::PlainText);
        reading->setWordWrap(true);
        reading->setMinimumHeight(reading->fontMetrics().height());
    }

    auto* sessions = new QWidget(this);
    auto* sessionsLayout = new QGridLayout(sessions);
    sessionsLayout->setContentsMargins(0, 0, 0, 0);
    sessionsLayout->addWidget(SessioniLb, 0, 0);
    sessionsLayout->addWidget(SessioniLv, 1, 0);
    auto* traces = new QWidget(this);
    auto* tracesLayout = new QVBoxLayout(traces);
    tracesLayout->setContentsMargins(0, 0, 0, 0);
    tracesLayout->setSpacing(2);
    tracesLayout->addWidget(Timeline1, 1);
    tracesLayout->addWidget(CursoreLb);
    tracesLayout->addWidget(PuntatoreLb);
    auto* right = new QSplitter(Qt::Vertical, this);
    right->addWidget(traces);
    right->addWidget(EventiLv);
    // Extra height goes 3 to 2 between the timeline with its readings and the table.
    right->setStretchFactor(0, 3);
    right->setStretchFactor(1, 2);
    right->setChildrenCollapsible(false);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(sessions);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    // The starting widths of 220 and 680 add up to the design width of 900.
    split->setSizes({220, 680});

    auto* layout = new QGridLayout(this);
    layout->addWidget(InfoLb, 0, 0, 1, 6);
    layout->addWidget(split, 1, 0, 1, 6);
    layout->addWidget(TuttoBtn, 2, 0);
    layout->addWidget(IntervalloCb, 2, 1);
    // Only the empty column 2 stretches, pushing the last three buttons to the right edge.
    layout->setColumnStretch(2, 1);
    layout->addWidget(EsportaBtn, 2, 3);
    layout->addWidget(RapportoBtn, 2, 4);
    layout->addWidget(ChiudiBtn, 2, 5);
    // Never so small that the lanes or the buttons overlap.
    setMinimumSize(minimumSize().expandedTo(layout->minimumSize()));
    // Tab goes as the eye reads: the sessions, then what one of them holds, then the
    // buttons along the bottom.
    QWidget* const order[] = {SessioniLv,   Timeline1,  EventiLv,    TuttoBtn,
                              IntervalloCb, EsportaBtn, RapportoBtn, ChiudiBtn};
    // Each control is chained to the one before it, in the order of the array.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    AggiornaTmr = new TTimer(this);
    AggiornaTmr->setObjectName("AggiornaTmr");
    // Runs only while the window is open: Execute enables it before ShowModal and disables it
    // after.
    AggiornaTmr->SetInterval(500);
    AggiornaTmr->OnTimer = [this] { AggiornaTmrTimer(); };
    OnClicked(TuttoBtn, [this] { Timeline1->ShowAll(); });
    OnClicked(EsportaBtn, [this] { EsportaBtnClick(); });
    OnClicked(RapportoBtn, [this] { RapportoBtnClick(); });
    // Choosing another session reloads everything; the checkbox and the timeline's view only
    // change which rows the table shows.
    connect(SessioniLv, &QListWidget::currentRowChanged, this, [this] { SessioniLvChange(); });
    connect(EventiLv, &QTableView::clicked, this, [this] { EventiLvClick(); });
    connect(IntervalloCb, &QCheckBox::toggled, this, [this] { ShowEvents(); });
    Timeline1->OnViewChanged = [this] { ShowEvents(); };
    Timeline1->OnReadingChanged = [this] { ShowReadings(); };
}

TRegistroEventiFrm::~TRegistroEventiFrm() = default;

// Both paths are stored before FillSessions, which reads them. The session path is both the
// recording to follow and the entry to select.
int TRegistroEventiFrm::Execute(const std::filesystem::path& folder,
                                const std::filesystem::path& session) {
    folder_ = folder;
    recording_ = session;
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
    // With an error code, a missing or unreadable folder gives an empty list instead of throwing.
    // Only regular .csv files are candidates.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error))
        if (entry.path().extension() == ".csv" && entry.is_regular_file(error))
            files.push_back(entry.path());
    // Named by their start: the newest first.
    std::sort(files.begin(), files.end(), std::greater<>());
    // Signals are blocked while the list is rebuilt, so currentRowChanged does not open a session
    // for each row that comes and goes. SessioniLvChange is called once at the end instead.
    const QSignalBlocker quiet(SessioniLv);
    SessioniLv->clear();
    recordingItem_ = nullptr;
    int row = -1;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // A file that fails to scan is skipped, so the row numbers count only the listed files.
        TSessionScan scan;
        if (!scan.Read(files[i]))
            continue; // not a session: nothing to show
        std::error_code same;
        // equivalent compares the files on disk, so another spelling of the same path still
        // matches. On error it gives false, so a missing file is not the recording.
        const bool recording =
            !recording_.empty() && std::filesystem::equivalent(files[i], recording_, same);
        // The recording's summary is reckoned up to the present time.
        if (recording)
            scan.Follow(std::chrono::system_clock::now());
        auto* item = new QListWidgetItem(SessionListText(scan.Summary()), SessioniLv);
        item->setData(Qt::UserRole, QString::fromStdString(files[i].string()));
        if (recording) {
            recordingItem_ = item;
            // Kept so the timer can re-read and update this entry later.
            recordingScan_ = std::move(scan);
        }
        // The chosen file is matched by exact path, not by equivalence.
        if (files[i] == chosen)
            row = SessioniLv->count() - 1;
    }
    // Without the chosen file the first row, the newest, is selected. An empty list keeps row -1,
    // so nothing is selected.
    SessioniLv->setCurrentRow(row < 0 && SessioniLv->count() > 0 ? 0 : row);
    // Called by hand because the list's signals were blocked.
    SessioniLvChange();
}

void TRegistroEventiFrm::SessioniLvChange() {
    const QListWidgetItem* item = SessioniLv->currentItem();
    // A missing item and a failed open both end in opening an empty path instead. The model is
    // reset right after, because its old range indexed the previous session's events.
    if (!item || !session_.Open(item->data(Qt::UserRole).toString().toStdString()))
        session_.Open({});
    model_->Reset();
    std::error_code error;
    const bool recording =
        !recording_.empty() && std::filesystem::equivalent(session_.Path(), recording_, error);
    // The timeline gets no session when no item is selected, and is told whether this file is the
    // one being recorded.
    Timeline1->SetSession(item ? &session_ : nullptr, recording);
    ShowEvents();
    FitColumns();
    // Export and the report are offered only when the session has events.
    EsportaBtn->setEnabled(!session_.Events().empty());
    RapportoBtn->setEnabled(!session_.Events().empty());
    ShowInfo();
}

std::pair<std::size_t, std::size_t> TRegistroEventiFrm::ShownEvents() const {
    // Unchecked: every event. Checked: the events the session finds between the edges of the
    // timeline's view.
    if (!IntervalloCb->isChecked())
        return {0, session_.Events().size()};
    return session_.EventsBetween(Timeline1->ViewStart(), Timeline1->ViewEnd());
}

void TRegistroEventiFrm::ShowEvents() {
    // Runs on every change of view; SetRange keeps each change to the rows at the two ends.
    const auto [first, last] = ShownEvents();
    model_->SetRange(first, last);
}

void TRegistroEventiFrm::ShowReadings() {
    // An empty reading clears its label instead of leaving a bare prefix.
    const QString cursor = Timeline1->CursorReading();
    const QString pointer = Timeline1->PointerReading();
    CursoreLb->setText(cursor.isEmpty() ? QString() : _("Cursore:") + ' ' + cursor);
    PuntatoreLb->setText(pointer.isEmpty() ? QString() : _("Puntatore:") + ' ' + pointer);
}

void TRegistroEventiFrm::FitColumns() {
    // From the widest text each column can hold, not from the rows: a session may
    // have a million of them.
    const QFontMetrics metrics = EventiLv->fontMetrics();
    int what = 0;
    for (const QString& text : EventTexts())
        what = std::max(what, metrics.horizontalAdvance(text));
    // Each column gets two digit widths of padding. The last column is left to stretch.
    const int pad = 2 * metrics.horizontalAdvance('0');
    // The time and seconds columns are measured on digit patterns of their fixed shape. The event
    // column is measured on the widest of all event texts.
    EventiLv->setColumnWidth(0, metrics.horizontalAdvance("0000-00-00 00:00:00.000") + pad);
    EventiLv->setColumnWidth(1, metrics.horizontalAdvance("000000.000") + pad);
    EventiLv->setColumnWidth(2, what + pad);
}

void TRegistroEventiFrm::ShowInfo() {
    if (session_.Events().empty()) {
        // With no events the line is blank, or says that no session is recorded when the list
        // itself is empty.
        InfoLb->setText(SessioniLv->count() == 0 ? _("Nessuna sessione registrata") : QString());
        return;
    }
    // Only what is known: a connection that failed before its first status has no
    // board and no firmware.
    QStringList parts;
    if (const std::string site = session_.Header(kHeaderSite); !site.empty())
        parts << QString::fromStdString(CsvFields(site).front());
    if (const std::string board = session_.Header(kHeaderBoard); !board.empty())
        parts << _("Scheda") + ' ' + QString::fromStdString(board);
    if (const std::string firmware = session_.Header(kHeaderFirmware); !firmware.empty())
        parts << _("Firmware") + ' ' + QString::fromStdString(firmware);
    // The target and the start are always added; any that come out empty are dropped below.
    parts << SessionTarget(session_.HeaderFields(kHeaderConnection))
          << QString::fromStdString(session_.Header(kHeaderStarted));
    if (session_.Cut())
        parts << _("File troppo grande: letti solo i primi %1 MB").arg(kSessionBytes >> 20);
    // Dropping empty parts keeps the separators from doubling.
    parts.removeAll(QString());
    InfoLb->setText(parts.join("   "));
}

void TRegistroEventiFrm::EventiLvClick() {
    const QModelIndex index = EventiLv->currentIndex();
    if (!index.isValid())
        return;
    const TSessionEvent& event = session_.Events()[model_->EventOf(index.row())];
    Timeline1->CentreOn(event.Seconds);
    // The cursor goes to the event's time. The second argument is 1 + Code for a signal event and
    // 0 for any other kind, so a signal with Code 3 passes 4.
    Timeline1->SetCursor(event.Seconds, event.Kind == TEventKind::Signal ? 1 + event.Code : 0);
}

void TRegistroEventiFrm::AggiornaTmrTimer() {
    // Only when Update returns true are the timeline, the table, the buttons and the info line
    // brought up to date. The buttons are enabled without checking the event count again.
    if (!session_.Path().empty() && session_.Update()) {
        Timeline1->SessionGrew();
        ShowEvents();
        EsportaBtn->setEnabled(true);
        RapportoBtn->setEnabled(true);
        ShowInfo();
    }
    // Ticks on every period, whether or not the session grew.
    Timeline1->Tick();
    // The running connection's entry: its outages and its end as they come, its length
    // up to now.
    if (recordingItem_ &&
        recordingScan_.Read(recordingItem_->data(Qt::UserRole).toString().toStdString())) {
        recordingScan_.Follow(std::chrono::system_clock::now());
        recordingItem_->setText(SessionListText(recordingScan_.Summary()));
    }
}

QFileDialog* TRegistroEventiFrm::EsportaDlg() {
    // Made once and kept, so the folder, the filter and the name from the last export stay for the
    // next one.
    if (esportaDlg_)
        return esportaDlg_;
    esportaDlg_ = new QFileDialog(this);
    esportaDlg_->setObjectName("EsportaDlg");
    esportaDlg_->setOption(QFileDialog::DontUseNativeDialog);
    esportaDlg_->setAcceptMode(QFileDialog::AcceptSave);
    esportaDlg_->setFileMode(QFileDialog::AnyFile);
    esportaDlg_->setNameFilters({N_("File CSV (*.csv)"), N_("File VCD, value change dump (*.vcd)"),
                                 N_("Tutti i file (*)")});
    esportaDlg_->setDefaultSuffix("csv");
    connect(esportaDlg_, &QFileDialog::filterSelected, this,
            [this] { EsportaDlgFilterSelected(); });
    TranslateAddedChild(this, esportaDlg_);
    return esportaDlg_;
}

QFileDialog* TRegistroEventiFrm::RapportoDlg() {
    if (!rapportoDlg_)
        rapportoDlg_ = MakeReportDialog(this, "RapportoDlg");
    return rapportoDlg_;
}

void TRegistroEventiFrm::EsportaDlgFilterSelected() {
    // The file name follows the chosen kind.
    QFileDialog* dialog = EsportaDlg();
    // The index of the chosen filter: 0 is CSV and 1 is VCD. The catch-all filter leaves the
    // suffix and the name alone.
    const int kind = dialog->nameFilters().indexOf(dialog->selectedNameFilter());
    if (kind != 0 && kind != 1)
        return;
    const QString suffix = kind == 1 ? "vcd" : "csv";
    dialog->setDefaultSuffix(suffix);
    const QStringList typed = dialog->selectedFiles();
    if (typed.size() != 1)
        return;
    QString name = QFileInfo(typed.first()).fileName();
    // Only a name ending in a known extension has its last three letters replaced: "log.csv"
    // becomes "log.vcd", while "log" and "log.txt" stay as typed.
    if (name.endsWith(".csv", Qt::CaseInsensitive) || name.endsWith(".vcd", Qt::CaseInsensitive))
        dialog->selectFile(name.left(name.size() - 3) + suffix);
}

void TRegistroEventiFrm::EsportaBtnClick() {
    QFileDialog* dialog = EsportaDlg();
    // The first export starts among the user's documents (found when first needed,
    // not when the program starts), never in the working folder; an export among
    // the sessions would be listed and removed as one of them. Later ones start
    // where the last one went.
    if (!exported_) {
        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        dialog->setDirectory(QDir(documents).exists() ? documents : QDir::homePath());
        exported_ = true;
    }
    // The proposed name is the session's stem plus the extension of the filter chosen last.
    const bool vcd = dialog->nameFilters().indexOf(dialog->selectedNameFilter()) == 1;
    dialog->selectFile(QString::fromStdString(session_.Path().stem().string()) +
                       (vcd ? ".vcd" : ".csv"));
    // Cancelling, or accepting with no file, writes nothing.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    const QString path = dialog->selectedFiles().first();
    const QString suffix = QFileInfo(path).suffix().toLower();
    // A range is passed only when the checkbox is set; otherwise the whole session is exported.
    const std::optional<TSessionRange> range =
        IntervalloCb->isChecked()
            ? std::optional(TSessionRange{Timeline1->ViewStart(), Timeline1->ViewEnd()})
            : std::nullopt;
    // The typed suffix decides the format first. A name with neither suffix takes the chosen
    // filter's format, so "dati.txt" under the VCD filter is written as VCD.
    const std::string text = suffix == "vcd" || (suffix != "csv" && vcd)
                                 ? SessionVcd(session_, Timeline1->Lanes(), range)
                                 : SessionCsv(session_, Timeline1->Lanes(), range);
    const auto size = static_cast<qint64>(text.size());
    QSaveFile file(path);
    // QSaveFile replaces the target only on commit, so a failed open, write or commit leaves any
    // existing file as it was. All three failures give the same message.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), size) != size || !file.commit())
        ShowErrorBox(_("Errore nella scrittura del file"));
}

void TRegistroEventiFrm::RapportoBtnClick() {
    // Without the checkbox the timeline is first set to show the whole session. With it, the view
    // is left as the user set it.
    if (!IntervalloCb->isChecked())
        Timeline1->ShowAll();
    SaveServiceReport(RapportoDlg(), session_, *Timeline1);
}
