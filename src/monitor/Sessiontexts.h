// How a recorded session is told to the technician, in the viewer's list, table,
// timeline and readings and in the service report: the site, the board, the target,
// the start and the length without a field that is empty; the lanes' captions and
// values; what each event is.
#pragma once

#include "link/SessionLanes.h"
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
// The session's mark: its failure, the user's cancelling, or how many times the link
// was lost; empty when none of them happened.
QString SessionMark(const TSessionSummary& summary);
// The list entry of a session: the start and the length, the name, the target,
// and the mark (a warning unless the user cancelled), one to a line.
QString SessionListText(const TSessionSummary& summary);

// A lane's caption: "Link", then each signal's lamp ("Ingresso bilanciato 1: Taglio
// cavo").
QString LaneCaption(int lane);
// A signal's value: "acceso", "spento", "non noto".
QString LevelText(TLevel level);
// The mark of a change the board reported at a recovery, made while the link was lost.
QString SeenAfterOutageText();

// What an event is: a signal's caption, a link event (a cancelled attempt as such) or
// what happened to a configuration.
QString EventText(const TSessionFile& file, const TSessionEvent& event);
// Its value: a signal's, a failure's or refusal's reason; a configuration's record
// tells a technician nothing here (the report shows it).
QString EventValueText(const TSessionFile& file, const TSessionEvent& event);
// Every text EventText can give, for measuring.
QStringList EventTexts();
// The link's state from a link event on: started, up, lost, failed or cancelled,
// closed.
QString LinkStateText(const TSessionFile& file, const TSessionEvent& event);
