// The board's signals the technician watches, written down once: the monitoring
// window's lamps, the timeline's lanes, the session file's signal lines and
// pylox-ctl's status all follow this table, in the lamps' order.
#pragma once

#include "link/Tpyloxdata.h"

struct TBoardSignal {
    const char* Name;    // in the session file and pylox-ctl's output
    const char* Group;   // the balanced input it belongs to (a msgid); null for none
    const char* Caption; // its lamp's caption (a msgid)
    bool (*Read)(const TPyloxStatus& status);
};

// Digital inputs, low battery, the alarm, tamper and cable cut of each balanced
// input, outputs.
inline constexpr int kRecordedSignals = 19;
extern const TBoardSignal kBoardSignals[kRecordedSignals];

// The signals of a status, in the order of kBoardSignals.
void StatusSignals(const TPyloxStatus& status, bool (&values)[kRecordedSignals]);
