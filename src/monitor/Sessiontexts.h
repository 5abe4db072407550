// How a recorded session is named to the technician, in the viewer's list and
// information line and in the service report: the site, the board, the target, the
// start and the length, without a field that is empty.
#pragma once

#include "link/Tsessionfile.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// The connection's kind, as the connect dialog names it, and its target:
// "UDP broadcast [::1]:34171", "Porta seriale COM3".
QString SessionTarget(const std::vector<std::string>& connection);
// The length as hours, minutes and seconds: "0:12:05".
QString SessionLength(double seconds);
// The site, else the board identity, else "unknown board" in the user's language.
QString SessionName(const std::string& site, const std::string& board);
// The session's mark: its failure, or how many times the link was lost; empty when
// neither happened.
QString SessionMark(bool failed, int outages);
// The list entry of a session: the start and the length, the name, the target,
// and the mark, one to a line.
QString SessionListText(const TSessionSummary& summary);
