/*
 * Turns a recorded session's summary, lanes and events into translated text for the viewer and the
 * report. Captions sit in fixed tables marked with N_ and are translated with _ only when a
 * function is called, so each call gives the current language. A Failed link event whose reason is
 * the cancel keyword is told as the user's cancelling by EventText, EventValueText and
 * LinkStateText alike, all through CancelledAttempt. EventTexts gathers the captions EventText
 * gives, so callers can measure them before any event is shown.
 */
#include "monitor/Sessiontexts.h"

#include "link/Boardsignals.h"
#include "link/Linkfailure.h"
#include "link/Sessionformat.h"
#include "monitor/Failuretext.h"
#include "platform/Gettext.h"

#include <cmath>

namespace {

// Built from the pointer and the length, so the view need not end in a null character.
QString FromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Indexed by a link event's code, so the order of the entries follows TLinkEvent's order; N_ only
// marks them, and _ translates them where they are used.
const char* const kLinkTexts[kLinkEventCount] = {
    N_("Collegamento avviato"),     N_("Collegamento attivo"),
    N_("Collegamento perso"),       N_("Collegamento ripristinato"),
    N_("Collegamento fallito"),     N_("Configurazione scritta"),
    N_("Configurazione rifiutata"), N_("Password della scheda cambiata"),
    N_("Collegamento chiuso"),
};

// Indexed by a configuration event's code, in the same order as its codes.
const char* const kConfigTexts[kConfigEventCount] = {
    N_("Configurazione letta dalla scheda"),
    N_("Configurazione scritta nella scheda"),
    N_("Configurazione non memorizzata dalla scheda"),
    N_("Configurazione tenuta dalla scheda"),
};

// Both the kind and the code must match, because each kind numbers its own codes from zero (a
// signal's code is its lane less one).
bool IsLink(const TSessionEvent& event, TLinkEvent link) {
    return event.Kind == TEventKind::Link && event.Code == static_cast<uint8_t>(link);
}

// The reason of a failure or refusal.
TLinkFailure ReasonOf(const TSessionFile& file, const TSessionEvent& event) {
    // The reason is read as a keyword from the event's value column.
    return FailureOfKeyword(file.Field(event, kColumnValue));
}

// A failed attempt whose reason is the user's cancelling, which is told apart from a real failure.
bool CancelledAttempt(const TSessionFile& file, const TSessionEvent& event) {
    return IsLink(event, TLinkEvent::Failed) && ReasonOf(file, event) == TLinkFailure::Cancelled;
}

} // namespace

// connection[0] is the kind's token; a token not in the table is shown as it stands. An empty
// connection gives an empty text.
QString SessionTarget(const std::vector<std::string>& connection) {
    if (connection.empty())
        return {};
    static const std::pair<const char*, const char*> kKinds[] = {
        {"serial", N_("Porta seriale")},
        {"modem", N_("Modem")},
        {"tcpip", N_("TCP/IP")},
        {"tcp-broadcast", N_("TCP broadcast")},
        {"udp-broadcast", N_("UDP broadcast")},
    };
    QString kind = QString::fromStdString(connection[0]);
    for (const auto& [token, caption] : kKinds)
        if (connection[0] == token)
            kind = _(caption);
    // With no target text the kind stands alone, with no trailing space.
    const QString target = QString::fromStdString(TargetText(connection));
    return target.isEmpty() ? kind : kind + ' ' + target;
}

// Negative lengths count as zero and the rest is rounded to the second, and hours never wrap:
// 725.4 s rounds to 725, which gives 0 hours, 725/60 % 60 = 12 minutes and 725 % 60 = 5 seconds,
// so "0:12:05".
QString SessionLength(double seconds) {
    const long long whole = std::llround(std::max(seconds, 0.0));
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600)
        .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString SessionName(const std::string& site, const std::string& board) {
    if (!site.empty())
        return QString::fromStdString(site);
    if (!board.empty())
        return _("Scheda") + ' ' + QString::fromStdString(board);
    return _("Scheda sconosciuta");
}

// Cancelling is checked before failing, so a session the user cancelled is never marked as failed,
// and outages are counted only when neither happened.
QString SessionMark(const TSessionSummary& summary) {
    if (summary.Cancelled)
        return _(FailureMessage(TLinkFailure::Cancelled));
    if (summary.Failed)
        return _("Collegamento fallito");
    if (summary.Outages > 0)
        return _("Interruzioni del collegamento: %1").arg(summary.Outages);
    return {};
}

QString SessionListText(const TSessionSummary& summary) {
    // "2026-12-12 15:30:05.118 +0100" is shown to the second.
    QStringList lines{QString::fromStdString(summary.Started).left(19) + "   " +
                          SessionLength(summary.Seconds),
                      SessionName(summary.Site, summary.Board)};
    // A session with no target gets no empty line.
    if (const QString target = SessionTarget(summary.Connection); !target.isEmpty())
        lines << target;
    // The user's own choice is no fault to warn of.
    if (const QString mark = SessionMark(summary); !mark.isEmpty())
        lines << (summary.Cancelled ? mark : "⚠ " + mark);
    return lines.join('\n');
}

// A signal lane n reads kBoardSignals[n - 1], so the signal lanes follow the link lane from 1 on.
QString LaneCaption(int lane) {
    if (lane == kLinkLane)
        return _("Link");
    const TBoardSignal& signal = kBoardSignals[lane - 1];
    return signal.Group ? _(signal.Group) + ": " + _(signal.Caption) : _(signal.Caption);
}

// Unknown, and any value outside the enum, falls through to the last return.
QString LevelText(TLevel level) {
    switch (level) {
    case TLevel::High:
        return _("acceso");
    case TLevel::Low:
        return _("spento");
    case TLevel::Unknown:
        break;
    }
    return _("non noto");
}

QString SeenAfterOutageText() {
    return _("visto dopo l'interruzione");
}

// A signal's code k is the lane k + 1. A configuration or link code beyond its table gives an
// empty text.
QString EventText(const TSessionFile& file, const TSessionEvent& event) {
    switch (event.Kind) {
    case TEventKind::Signal:
        return LaneCaption(1 + event.Code);
    case TEventKind::Board:
        return _("Scheda");
    case TEventKind::Firmware:
        return _("Firmware");
    case TEventKind::Lost:
        return _("Eventi persi");
    case TEventKind::Config:
        return event.Code < kConfigEventCount ? _(kConfigTexts[event.Code]) : QString();
    case TEventKind::Link:
        break;
    }
    // Checked before the table, so a cancelled attempt never reads as "Collegamento fallito".
    if (CancelledAttempt(file, event))
        return _(FailureMessage(TLinkFailure::Cancelled));
    return event.Code < kLinkEventCount ? _(kLinkTexts[event.Code]) : QString();
}

// Signals give their level; configurations and cancelled attempts give nothing; a failure or
// refusal gives its reason in words when FailureText knows the keyword, otherwise the raw value
// column.
QString EventValueText(const TSessionFile& file, const TSessionEvent& event) {
    if (event.Kind == TEventKind::Signal)
        return LevelText(event.High ? TLevel::High : TLevel::Low);
    if (event.Kind == TEventKind::Config || CancelledAttempt(file, event))
        return QString();
    if (IsLink(event, TLinkEvent::Failed) || IsLink(event, TLinkEvent::ConfigRefused)) {
        // The reason's keyword, told in the user's language where it is known.
        if (const QString reason = FailureText(ReasonOf(file, event)); !reason.isEmpty())
            return reason;
    }
    return FromView(file.Field(event, kColumnValue));
}

// The cancelling message is listed apart because EventText gives it in place of a failed link
// event's own caption.
QStringList EventTexts() {
    QStringList texts{_("Scheda"), _("Firmware"), _("Eventi persi"),
                      _(FailureMessage(TLinkFailure::Cancelled))};
    for (int lane = 1; lane < kSessionLanes; ++lane)
        texts << LaneCaption(lane);
    for (const char* text : kLinkTexts)
        texts << _(text);
    for (const char* text : kConfigTexts)
        texts << _(text);
    return texts;
}

// The state holding after the event: Up and Recovered both read as active. Configuration and
// password events give an empty text.
QString LinkStateText(const TSessionFile& file, const TSessionEvent& event) {
    if (CancelledAttempt(file, event))
        return _(FailureMessage(TLinkFailure::Cancelled));
    switch (static_cast<TLinkEvent>(event.Code)) {
    case TLinkEvent::Start:
        return _("Collegamento avviato");
    case TLinkEvent::Up:
    case TLinkEvent::Recovered:
        return _("Collegamento attivo");
    case TLinkEvent::Lost:
        return _("Collegamento perso");
    case TLinkEvent::Failed:
        return _("Collegamento fallito");
    case TLinkEvent::End:
        return _("Collegamento chiuso");
    case TLinkEvent::ConfigWritten:
    case TLinkEvent::ConfigRefused:
    case TLinkEvent::PasswordChanged:
        break;
    }
    return {};
}
