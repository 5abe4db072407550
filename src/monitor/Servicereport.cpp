/*
 * Builds a PDF service report for a recorded session. The report has a header table, the board's
 * configuration before and after, the outages and every change within a period, and a picture of
 * the lanes. WriteServiceReport puts the whole report together as one HTML string and loads it
 * into a QTextDocument. Print then pages that document onto a QPdfWriter, which writes into a
 * QSaveFile that is committed only at the very end. SaveServiceReport is the entry point from the
 * window: it asks for a path through a dialog made by MakeReportDialog and uses the timeline's
 * view range as the period.
 */
#include "monitor/Servicereport.h"

#include "link/SessionLanes.h"
#include "link/Sessionformat.h"
#include "link/Teventrecorder.h"
#include "link/Tsessionfile.h"
#include "monitor/Failuretext.h"
#include "monitor/Sessiontexts.h"
#include "monitor/Timeline.h"
#include "platform/Ansi.h"
#include "platform/Dialogs.h"
#include "platform/Gettext.h"
#include "settings/ProcessSettings.h"

#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// All recorded or user text passes through here before it enters the HTML, so a site name holding
// "<" or "&" shows as itself rather than as markup.
QString Escaped(const QString& text) {
    return text.toHtmlEscaped();
}

// A header row: the key in a left-aligned th, the value in a td, both escaped.
QString Row(const QString& key, const QString& value) {
    return "<tr><th align=left>" + Escaped(key) + "</th><td>" + Escaped(value) + "</td></tr>";
}

// The tag picks header or body cells; for example Cells({"a","b"}, "th") gives
// <tr><th>a</th><th>b</th></tr>.
QString Cells(const QStringList& cells, const char* tag = "td") {
    QString row = "<tr>";
    for (const QString& cell : cells)
        row += QString("<%1>%2</%1>").arg(tag, Escaped(cell));
    return row + "</tr>";
}

// Always three decimals, so 12.5 becomes "12.500 s" and the columns line up.
QString Seconds(double seconds) {
    return QString::number(seconds, 'f', 3) + " s";
}

// The configuration's fields, as the configuration window names them.
QStringList ConfigLines(const TPyloxConfig& config) {
    // Indexed by the input's type; a type outside these six shows as its number, so 7 reads "7".
    static const char* const kTypes[] = {"I/O",    "Allarme",     "Tamper",
                                         "Guasto", "ATM Pioggia", "ATM Vento"};
    // The field is not assumed to end with a zero byte: strnlen stops at the field's size.
    const char* telephone = reinterpret_cast<const char*>(config.Telephone);
    QStringList lines{
        FromAnsi(std::string(telephone, strnlen(telephone, sizeof(config.Telephone))))};
    // One line per input, after the telephone line, in the same order as ConfigKeys, because the
    // table pairs keys and lines by index; for example "Allarme, NC, livello 2".
    for (const TInputConfig& input : config.Inputs) {
        const QString type =
            input.Type < std::size(kTypes) ? _(kTypes[input.Type]) : QString::number(input.Type);
        lines << type + ", " + (input.IsNC() ? "NC" : "NO") + ", " + _("livello") + ' ' +
                     QString::number(input.Level);
    }
    return lines;
}

// The telephone key first, then "Ingresso digitale 1" up to kInputCount, matching the order of
// ConfigLines.
QStringList ConfigKeys() {
    QStringList keys{_("Numero Telefonico")};
    for (int n = 1; n <= kInputCount; ++n)
        keys << _(QString("Ingresso digitale %1").arg(n));
    return keys;
}

// The first Read sets "before"; Written sets "after", clears any earlier refusal and counts as a
// write; Refused sets "refused"; Kept sets "after" without counting. A record whose hex does not
// decode is skipped.
QString Configurations(const TSessionFile& session) {
    // What the board holds: read at the start, then as each write left it (written,
    // or kept after a refusal); the last refused record after it, if any.
    std::optional<TPyloxConfig> before, after, refused;
    int writes = 0;
    QStringList refusals;
    for (const TSessionEvent& event : session.Events()) {
        if (event.Kind == TEventKind::Link &&
            event.Code == static_cast<uint8_t>(TLinkEvent::ConfigRefused)) {
            // Each link-level refusal becomes a line with its time and, when its keyword maps to a
            // known failure, the reason.
            const QString reason =
                FailureText(FailureOfKeyword(session.Field(event, kColumnValue)));
            refusals << Seconds(event.Seconds) + (reason.isEmpty() ? QString() : ": " + reason);
            continue;
        }
        if (event.Kind != TEventKind::Config)
            continue;
        TPyloxConfig config{};
        if (!RecordedConfigFromHex(session.Field(event, kColumnValue), config))
            continue;
        switch (static_cast<TConfigEvent>(event.Code)) {
        case TConfigEvent::Read:
            if (!before)
                before = config;
            break;
        case TConfigEvent::Written:
            after = config;
            refused.reset();
            ++writes;
            break;
        case TConfigEvent::Refused:
            refused = config;
            break;
        case TConfigEvent::Kept:
            after = config;
            break;
        }
    }
    QString html = "<h2>" + Escaped(_("Configurazione")) + "</h2>";
    // With no decodable record at all, the section holds only this sentence and no table.
    if (!before && !after && !refused)
        return html + "<p>" + Escaped(_("Nessuna configurazione registrata")) + "</p>";
    if (writes == 0)
        html += "<p>" + Escaped(_("Nessuna configurazione scritta nella scheda")) + "</p>";
    else
        html += "<p>" + Escaped(_("Configurazioni scritte nella scheda: %1").arg(writes)) + "</p>";
    if (!refusals.isEmpty()) {
        html += "<p>" + Escaped(_("Scritture rifiutate dalla scheda: %1").arg(refusals.size())) +
                "</p><ul>";
        for (const QString& refusal : refusals)
            html += "<li>" + Escaped(refusal) + "</li>";
        html += "</ul>";
    }
    const QStringList keys = ConfigKeys();
    const QStringList was = before ? ConfigLines(*before) : QStringList();
    // With no write or keep, the "after" column repeats the read one, so no field is marked
    // changed.
    const QStringList now = after ? ConfigLines(*after) : was;
    const QStringList wanted = refused ? ConfigLines(*refused) : QStringList();
    html += "<table border=1 cellspacing=0 cellpadding=3>" +
            Cells({QString(), _("Prima (letta dalla scheda)"), _("Dopo")}, "th");
    for (int i = 0; i < keys.size(); ++i) {
        // A side with no record shows "-", for example when no configuration was read at the
        // start.
        const QString old = was.value(i, "-");
        const QString fresh = now.value(i, "-");
        // A changed or refused field is marked in words too, not by its look alone.
        QString cell = old == fresh ? fresh : fresh + "  (" + _("cambiato") + ")";
        // Only a field whose refused value differs from the current one is marked, with the value
        // that was refused.
        if (refused && wanted.value(i) != fresh)
            cell += "  (" + _("rifiutato: %1").arg(wanted.value(i)) + ")";
        html += Cells({keys[i], old, cell});
    }
    return html + "</table><p>" + Escaped(_("La password della scheda non viene registrata.")) +
           "</p>";
}

// A table whose column names come again on each page it reaches.
QString Table(const QStringList& columns, const QString& rows) {
    return "<table border=1 cellspacing=0 cellpadding=3><thead>" + Cells(columns, "th") +
           "</thead>" + rows + "</table>";
}

// One row of the changes: when, what and its value.
struct TChange {
    double Seconds;
    QString What;
    QString Value;
};

// Every change of the period, in time order: the link's (an outage one row), the
// configurations written or refused and the signals' values, a value the board
// reported changed at a recovery marked as seen after the outage. A signal known
// again unchanged at a recovery, or unknown from a loss, is no change.
std::vector<TChange> Changes(const TSessionFile& session, const TSessionLanes& lanes,
                             TSessionRange period) {
    std::vector<TChange> changes;
    // The index range [first, last) of the events inside the period.
    const auto [first, last] = session.EventsBetween(period.From, period.To);
    for (std::size_t i = first; i < last; ++i) {
        const TSessionEvent& event = session.Events()[i];
        if (event.Kind != TEventKind::Link)
            continue;
        // Lost and Recovered events are skipped here because each outage is added below as one
        // row.
        switch (static_cast<TLinkEvent>(event.Code)) {
        case TLinkEvent::Lost:
        case TLinkEvent::Recovered:
            break; // told with the outage
        default:
            changes.push_back(
                {event.Seconds, EventText(session, event), EventValueText(session, event)});
        }
    }
    for (const TOutage& outage : lanes.Outages()) {
        // Kept when it overlaps the period at all: an outage from 5 to 20 in a period from 10 to
        // 30 is listed, with its row at 5.
        if (outage.To < period.From || outage.From > period.To)
            continue;
        const QString length = Seconds(outage.To - outage.From);
        changes.push_back({outage.From, _("Collegamento perso"),
                           outage.Recovered ? _("ripristinato dopo %1").arg(length)
                                            : _("non ripristinato (%1)").arg(length)});
    }
    // Lane 0 is left out; signal changes are taken from lane 1 on.
    for (int lane = 1; lane < kSessionLanes; ++lane) {
        for (const TLaneChange& change : lanes.Changes(lane)) {
            // Only values seen from the board count; the other causes are dropped, as the comment
            // above the function says.
            if (change.Seconds < period.From || change.Seconds > period.To ||
                (change.Cause != TLaneCause::Seen && change.Cause != TLaneCause::SeenAfterOutage))
                continue;
            QString value = LevelText(change.Level);
            if (change.Cause == TLaneCause::SeenAfterOutage)
                value += " (" + SeenAfterOutageText() + ")";
            changes.push_back({change.Seconds, LaneCaption(lane), value});
        }
    }
    // The link's rows first within one moment, as they were pushed.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const TChange& a, const TChange& b) { return a.Seconds < b.Seconds; });
    return changes;
}

// Prints the document page by page, each under the heading: the layout is paged, so
// a table broken over pages repeats its column names.
void Print(QTextDocument& document, QPdfWriter& writer, const QString& heading) {
    // Twice the line height is kept at the top of each page for the heading, and the document's
    // page is the writer's page less that band.
    QPainter painter(&writer);
    painter.setFont(document.defaultFont());
    const QFontMetrics metrics(document.defaultFont(), &writer);
    const int top = metrics.height() * 2;
    const QSizeF page(writer.width(), writer.height() - top);
    // The layout measures with the writer's resolution, so the page count below matches what is
    // drawn.
    document.documentLayout()->setPaintDevice(&writer);
    document.setPageSize(page);
    const int pages = document.pageCount();
    QAbstractTextDocumentLayout::PaintContext context;
    // Black on white, whatever the desktop's colours.
    context.palette.setColor(QPalette::Text, Qt::black);
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            writer.newPage();
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, 0, writer.width(), metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(heading, Qt::ElideRight, writer.width() * 3 / 4));
        painter.drawText(QRect(0, 0, writer.width(), metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter,
                         _("Pagina %1 di %2").arg(i + 1).arg(pages));
        // A rule a third of a line under the heading separates it from the body.
        painter.drawLine(0, metrics.height() + metrics.height() / 3, writer.width(),
                         metrics.height() + metrics.height() / 3);
        painter.save();
        // Shifts page i's slice of the document to just under the heading and clips to that slice.
        // For example, with a page height of 1500 and i = 2, the slice runs from 3000 to 4500 and
        // is drawn from the top.
        painter.translate(0, top - i * page.height());
        context.clip = QRectF(0, i * page.height(), page.width(), page.height());
        document.documentLayout()->draw(&painter, context);
        painter.restore();
    }
}

} // namespace

bool WriteServiceReport(const QString& path, const TSessionFile& session,
                        const TSessionLanes& lanes, TSessionRange period, const QString& pcUser) {
    const TSessionSummary summary = session.Summary(lanes);
    // The first value recorded under a header key, or empty when the header has none.
    const auto first = [&](std::string_view key) {
        const auto fields = session.HeaderFields(key);
        return fields.empty() ? QString() : QString::fromStdString(fields.front());
    };
    const QString name = SessionName(summary.Site, summary.Board);
    QString html = "<html><body><h1>" + Escaped(_("Rapporto di intervento")) + "</h1><table>";
    html += Row(_("Sito"), name);
    // Board and firmware rows appear only when the session recorded them.
    if (!summary.Board.empty())
        html += Row(_("Scheda"), QString::fromStdString(summary.Board));
    if (const QString firmware = first(kHeaderFirmware); !firmware.isEmpty())
        html += Row(_("Firmware"), firmware);
    html += Row(_("Collegamento"), SessionTarget(summary.Connection));
    html += Row(_("Inizio"), QString::fromStdString(summary.Started));
    html += Row(_("Durata"), SessionLength(summary.Seconds));
    if (const QString mark = SessionMark(summary); !mark.isEmpty())
        html += Row(_("Esito"), mark);
    html += Row(_("Periodo del rapporto"), Seconds(period.From) + " – " + Seconds(period.To));
    html += Row(_("Utente del PC"), pcUser);
    html += Row(_("Rapporto creato il"),
                QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss t"));
    html += "</table>";
    html += Configurations(session);

    html += "<h2>" + Escaped(_("Interruzioni del collegamento")) + "</h2>";
    QString outages;
    for (const TOutage& outage : lanes.Outages()) {
        if (outage.To < period.From || outage.From > period.To)
            continue;
        outages += Cells({Seconds(outage.From), outage.Recovered ? Seconds(outage.To) : "-",
                          Seconds(outage.To - outage.From)});
    }
    html += outages.isEmpty() ? "<p>" + Escaped(_("Nessuna")) + "</p>"
                              : Table({_("Perso"), _("Ripristinato"), _("Durata")}, outages);

    // Written whole or not at all: a report that failed half-way never replaces one
    // that was there.
    QSaveFile file(path);
    // When the file cannot be opened, nothing is written and the caller shows the error.
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The page resolution, used both for the PDF and for the lanes picture.
    constexpr int kResolution = 144;
    QPdfWriter writer(&file);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(kResolution);
    writer.setTitle(_("Rapporto di intervento"));
    writer.setCreator("pylox-service");
    QTextDocument document;
    // The lanes across the text's width, at the page's resolution; in the document its
    // width is in the pixels of a 96 dpi screen.
    const int width = writer.width() - 2 * static_cast<int>(document.documentMargin()) - 8;
    document.addResource(
        QTextDocument::ImageResource, QUrl("timeline.png"),
        TracePicture(lanes, period.From, period.To, width, document.defaultFont(), kResolution));
    html += "<h2>" + Escaped(_("Andamento")) + "</h2><p><img src=\"timeline.png\" width=\"" +
            QString::number(width * 96 / kResolution) + "\"></p>";

    html += "<h2>" + Escaped(_("Cambiamenti")) + "</h2>";
    QString rows;
    for (const TChange& change : Changes(session, lanes, period))
        rows += Cells({QString::fromStdString(lanes.WallText(change.Seconds)),
                       Seconds(change.Seconds), change.What, change.Value});
    html += rows.isEmpty() ? "<p>" + Escaped(_("Nessuna")) + "</p>"
                           : Table({_("Ora"), _("Secondi"), _("Evento"), _("Valore")}, rows);
    html += "</body></html>";
    // Set only once all parts are in place; the image resource was added before, so "timeline.png"
    // resolves.
    document.setHtml(html);
    Print(document, writer,
          _("Rapporto di intervento") + " – " + name +
              (summary.Board.empty()
                   ? QString()
                   : " – " + _("Scheda") + ' ' + QString::fromStdString(summary.Board)));
    // The target file is replaced only here; a failed commit also returns false.
    return file.commit();
}

// Qt's own save dialog rather than the native one, offering PDF or all files, with ".pdf" appended
// when the user types no suffix.
QFileDialog* MakeReportDialog(QWidget* parent, const char* name) {
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(name);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters({N_("File PDF (*.pdf)"), N_("Tutti i file (*)")});
    dialog->setDefaultSuffix("pdf");
    TranslateAddedChild(parent, dialog);
    return dialog;
}

// Returns an empty string when the dialog is cancelled or nothing is selected.
QString AskReportFile(QFileDialog* dialog, const QString& name) {
    // The first report starts among the user's documents (found when first needed),
    // never in the working folder; later ones where the last one went.
    if (!dialog->property("pyloxPlaced").toBool()) {
        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // Falls back to the home folder when there is no documents folder.
        dialog->setDirectory(QDir(documents).exists() ? documents : QDir::homePath());
        dialog->setProperty("pyloxPlaced", true);
    }
    dialog->selectFile(name);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return {};
    return dialog->selectedFiles().first();
}

void SaveServiceReport(QFileDialog* dialog, const TSessionFile& session,
                       const TTimeline& timeline) {
    // The suggested name is the session file's name with ".pdf" in place of its extension.
    const QString path =
        AskReportFile(dialog, QString::fromStdString(session.Path().stem().string()) + ".pdf");
    if (path.isEmpty())
        return;
    // The period is the timeline's view range, and the PC user comes from the logon name. A
    // cancelled dialog does nothing, while a failed write shows an error box.
    if (!WriteServiceReport(path, session, timeline.Lanes(),
                            {timeline.ViewStart(), timeline.ViewEnd()},
                            FromAnsi(Globals.LogonUser)))
        ShowErrorBox(_("Errore nella scrittura del file"));
}
