// The service report of a visit: one PDF, printed with Qt's own PDF writer, that a
// technician hands over. It tells the board and its firmware, the site and the
// target, the configuration read at the start and the one the board keeps at the end
// (before and after), the outages, a picture of the lanes and every change of the
// period (signals, the link, configurations written or refused), the PC user and when
// the report was made, in the user's language; each page under a heading of the site
// and the board, each table's column names again on each page it reaches. It is
// written from the session file and the model of its lanes, never from a window.
#pragma once

#include "link/SessionExport.h"

#include <QString>

class QFileDialog;
class QWidget;
class TSessionFile;
class TSessionLanes;
class TTimeline;

// Writes the report of the session's period to the file; false when it cannot be
// written.
bool WriteServiceReport(const QString& path, const TSessionFile& session,
                        const TSessionLanes& lanes, TSessionRange period, const QString& pcUser);

// The dialog that asks where a report goes, translated with the window parent.
QFileDialog* MakeReportDialog(QWidget* parent, const char* name);
// Asks for the report's file, proposing the name; empty when the user cancels. The
// first time it opens among the user's documents, later where the last report went.
QString AskReportFile(QFileDialog* dialog, const QString& name);

// Asks for a file and writes the report of the session for the PC user logged on,
// telling the user when it cannot be written. The timeline shows the session: the
// period reported is its visible range.
void SaveServiceReport(QFileDialog* dialog, const TSessionFile& session, const TTimeline& timeline);
