#include "monitor/Sessiontexts.h"

#include "platform/Gettext.h"

#include <cmath>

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
    const QString target = QString::fromStdString(TargetText(connection));
    return target.isEmpty() ? kind : kind + ' ' + target;
}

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

QString SessionMark(bool failed, int outages) {
    if (failed)
        return _("Collegamento fallito");
    if (outages > 0)
        return _("Interruzioni del collegamento: %1").arg(outages);
    return {};
}

QString SessionListText(const TSessionSummary& summary) {
    // "2026-12-12 15:30:05.118 +0100" is shown to the second.
    QStringList lines{QString::fromStdString(summary.Started).left(19) + "   " +
                          SessionLength(summary.Seconds),
                      SessionName(summary.Site, summary.Board)};
    if (const QString target = SessionTarget(summary.Connection); !target.isEmpty())
        lines << target;
    if (const QString mark = SessionMark(summary.Failed, summary.Outages); !mark.isEmpty())
        lines << "⚠ " + mark;
    return lines.join('\n');
}
