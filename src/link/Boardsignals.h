// The board's signals the technician watches, written down once: the monitoring
// window's lamps, the timeline's lanes, the session file's signal lines, the event
// log's exports and pylox-ctl's status, watch and metrics all follow this table, in
// the lamps' order.
#pragma once

#include "link/Tpyloxdata.h"

// A metric family of pylox-ctl's exporter. Its name, help and label are what
// dashboards and alert rules know: they never change.
struct TSignalMetric {
    const char* Name;
    const char* Help;
    const char* Label; // the label naming its signal's input or output; null for one signal
};

// In the order the exporter writes them.
inline constexpr int kMetricFamilies = 6;
extern const TSignalMetric* const kSignalMetrics[kMetricFamilies];

struct TBoardSignal {
    const char* Name;            // in the session file and pylox-ctl's output
    const char* Group;           // the balanced input it belongs to (a msgid); null for none
    const char* Caption;         // its lamp's caption (a msgid)
    const TSignalMetric* Metric; // its family among kSignalMetrics
    int Number;                  // its input or output, its metric's label value; 0 for none
    bool (*Read)(const TPyloxStatus& status);
};

// Digital inputs, low battery, the alarm, tamper and cable cut of each balanced
// input, outputs.
inline constexpr int kRecordedSignals = 19;
extern const TBoardSignal kBoardSignals[kRecordedSignals];

// The signals of a status, in the order of kBoardSignals.
void StatusSignals(const TPyloxStatus& status, bool (&values)[kRecordedSignals]);
