#include "monitor/Servicereport.h"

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

namespace {

QString Escaped(const QString& text) {
    return text.toHtmlEscaped();
}

QString Row(const QString& key, const QString& value) {
    return "<tr><th align=left>" + Escaped(key) + "</th><td>" + Escaped(value) + "</td></tr>";
}

QString Cells(const QStringList& cells, const char* tag = "td") {
    QString row = "<tr>";
    for (const QString& cell : cells)
        row += QString("<%1>%2</%1>").arg(tag, Escaped(cell));
    return row + "</tr>";
}

QString Seconds(double seconds) {
    return QString::number(seconds, 'f', 3) + " s";
}

// The configuration's fields, as the configuration window names them.
QStringList ConfigLines(const TPyloxConfig& config) {
    static const char* const kTypes[] = {"I/O",    "Allarme",     "Tamper",
                                         "Guasto", "ATM Pioggia", "ATM Vento"};
    const char* telephone = reinterpret_cast<const char*>(config.Telephone);
    QStringList lines{
        FromAnsi(std::string(telephone, strnlen(telephone, sizeof(config.Telephone))))};
    for (const TInputConfig& input : config.Inputs) {
        const QString type =
            input.Type < std::size(kTypes) ? _(kTypes[input.Type]) : QString::number(input.Type);
        lines << type + ", " + (input.IsNC() ? "NC" : "NO") + ", " + _("livello") + ' ' +
                     QString::number(input.Level);
    }
    return lines;
}

QStringList ConfigKeys() {
    QStringList keys{_("Numero Telefonico")};
    for (int n = 1; n <= kInputCount; ++n)
        keys << _(QString("Ingresso digitale %1").arg(n));
    return keys;
}

QString Configurations(const TSessionFile& session) {
    // What the board holds: read at the start, then as each write left it (written,
    // or kept after a refusal); the last refused record after it, if any.
    std::optional<TPyloxConfig> before, after, refused;
    int writes = 0;
    QStringList refusals;
    for (const TSessionEvent& event : session.Events()) {
        if (event.Kind == TEventKind::Link &&
            event.Code == static_cast<uint8_t>(TLinkEvent::ConfigRefused)) {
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
    const QStringList now = after ? ConfigLines(*after) : was;
    const QStringList wanted = refused ? ConfigLines(*refused) : QStringList();
    html += "<table border=1 cellspacing=0 cellpadding=3>" +
            Cells({QString(), _("Prima (letta dalla scheda)"), _("Dopo")}, "th");
    for (int i = 0; i < keys.size(); ++i) {
        const QString old = was.value(i, "-");
        const QString fresh = now.value(i, "-");
        // A changed or refused field is marked in words too, not by its look alone.
        QString cell = old == fresh ? fresh : fresh + "  (" + _("cambiato") + ")";
        if (refused && wanted.value(i) != fresh)
            cell += "  (" + _("rifiutato: %1").arg(wanted.value(i)) + ")";
        html += Cells({keys[i], old, cell});
    }
    return html + "</table><p>" + Escaped(_("La password della scheda non viene registrata.")) +
           "</p>";
}

} // namespace

bool WriteServiceReport(const QString& path, const TSessionFile& session, TTimeline& timeline,
                        const QString& pcUser) {
    const double from = timeline.ViewStart();
    const double to = timeline.ViewEnd();
    const TSessionSummary summary = session.Summary(TSessionLanes(session));
    const auto first = [&](std::string_view key) {
        const auto fields = session.HeaderFields(key);
        return fields.empty() ? QString() : QString::fromStdString(fields.front());
    };
    QString html = "<html><body><h1>" + Escaped(_("Rapporto di intervento")) + "</h1><table>";
    html += Row(_("Sito"), SessionName(summary.Site, summary.Board));
    if (!summary.Board.empty())
        html += Row(_("Scheda"), QString::fromStdString(summary.Board));
    if (const QString firmware = first(kHeaderFirmware); !firmware.isEmpty())
        html += Row(_("Firmware"), firmware);
    html += Row(_("Collegamento"), SessionTarget(summary.Connection));
    html += Row(_("Inizio"), QString::fromStdString(summary.Started));
    html += Row(_("Durata"), SessionLength(summary.Seconds));
    if (const QString mark = SessionMark(summary.Failed, summary.Outages); !mark.isEmpty())
        html += Row(_("Esito"), mark);
    html += Row(_("Periodo del rapporto"), Seconds(from) + " – " + Seconds(to));
    html += Row(_("Utente del PC"), pcUser);
    html += Row(_("Rapporto creato il"),
                QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss t"));
    html += "</table>";
    html += Configurations(session);

    html += "<h2>" + Escaped(_("Interruzioni del collegamento")) + "</h2>";
    QString outages;
    for (const TTimeline::Span& span : timeline.Outages()) {
        if (span.to < from || span.from > to)
            continue;
        outages += Cells({Seconds(span.from), Seconds(span.to), Seconds(span.to - span.from)});
    }
    html += outages.isEmpty() ? "<p>" + Escaped(_("Nessuna")) + "</p>"
                              : "<table border=1 cellspacing=0 cellpadding=3>" +
                                    Cells({_("Perso"), _("Ripristinato"), _("Durata")}, "th") +
                                    outages + "</table>";

    html += "<h2>" + Escaped(_("Andamento")) + "</h2><p><img src=\"timeline.png\" width=\"" +
            QString::number(std::min(timeline.width(), 640)) + "\"></p>";

    html += "<h2>" + Escaped(_("Cambiamenti")) + "</h2>";
    const QStringList captions = timeline.Captions();
    QString changes;
    for (const TTimeline::LaneChange& change : timeline.ChangesBetween(from, to)) {
        const QString value = change.level == TLevel::High  ? _("acceso")
                              : change.level == TLevel::Low ? _("spento")
                                                            : _("non noto");
        changes += Cells({timeline.WallTime(change.seconds).toString("yyyy-MM-dd HH:mm:ss.zzz"),
                          Seconds(change.seconds), captions.value(change.lane), value});
    }
    html += changes.isEmpty()
                ? "<p>" + Escaped(_("Nessuna")) + "</p>"
                : "<table border=1 cellspacing=0 cellpadding=3>" +
                      Cells({_("Ora"), _("Secondi"), _("Segnale"), _("Valore")}, "th") + changes +
                      "</table>";
    html += "</body></html>";

    // The timeline as it shows the period.
    const QImage picture = timeline.grab().toImage();

    // Written whole or not at all: a report that failed half-way never replaces one
    // that was there.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    {
        QPdfWriter writer(&file);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(144);
        writer.setTitle(_("Rapporto di intervento"));
        writer.setCreator("pylox-service");
        QTextDocument document;
        document.addResource(QTextDocument::ImageResource, QUrl("timeline.png"), picture);
        document.setHtml(html);
        document.print(&writer);
    }
    return file.commit();
}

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

QString AskReportFile(QFileDialog* dialog, const QString& name) {
    // The first report starts among the user's documents (found when first needed),
    // never in the working folder; later ones where the last one went.
    if (!dialog->property("pyloxPlaced").toBool()) {
        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        dialog->setDirectory(QDir(documents).exists() ? documents : QDir::homePath());
        dialog->setProperty("pyloxPlaced", true);
    }
    dialog->selectFile(name);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return {};
    return dialog->selectedFiles().first();
}

void SaveServiceReport(QFileDialog* dialog, const TSessionFile& session, TTimeline& timeline) {
    const QString path =
        AskReportFile(dialog, QString::fromStdString(session.Path().stem().string()) + ".pdf");
    if (path.isEmpty())
        return;
    if (!WriteServiceReport(path, session, timeline, FromAnsi(Globals.LogonUser)))
        ShowErrorBox(_("Errore nella scrittura del file"));
}
