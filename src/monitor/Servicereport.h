// The service report of a visit: one PDF, printed with Qt's own PDF writer, that a
// technician hands over. It tells the board and its firmware, the site and the
// target, the configuration read at the start and the one last written (before and
// after), the outages and every change of the period with a picture of the
// timeline, the PC user and when the report was made, in the user's language.
#pragma once

#include <QString>

class QFileDialog;
class QWidget;
class TSessionFile;
class TTimeline;

// Writes the report of the session to the file; false when it cannot be written.
// The timeline is the session's, already set to it: the period reported is its
// visible range, and its picture goes into the report.
bool WriteServiceReport(const QString& path, const TSessionFile& session, TTimeline& timeline,
                        const QString& pcUser);

// The dialog that asks where a report goes, translated with the window parent.
QFileDialog* MakeReportDialog(QWidget* parent, const char* name);
// Asks for the report's file, proposing the name; empty when the user cancels. The
// first time it opens among the user's documents, later where the last report went.
QString AskReportFile(QFileDialog* dialog, const QString& name);

// Asks for a file and writes the report of the session there for the PC user logged
// on, telling the user when it cannot be written.
void SaveServiceReport(QFileDialog* dialog, const TSessionFile& session, TTimeline& timeline);
