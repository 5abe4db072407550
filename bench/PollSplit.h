// Where each poll's time goes, on a line of any kind: the connection thread's pause
// (asked, slept, its overshoot), its hand-over of the answer and its way back to the
// next request; the request's write; the line's own time and the emulator's lateness
// against the line's schedule (from the emulator's `timing`); the library's time from
// the answer's last byte to its return. All on the steady clock the two processes
// share, each part the mean over the polls measured.
#pragma once

#include "BenchSupport.h"

class TPylox;

namespace pylox::bench {

struct PollSplit {
    long polls = 0;     // good polls that followed a good poll and were matched
    long unmatched = 0; // good polls the emulator has no record of
    double periodMs = 0, limitMs = 0;
    double askedMs = 0, sleptMs = 0, overshootMs = 0, handOverMs = 0, toRequestMs = 0;
    double writeMs = 0, lineMs = 0, lateMs = 0, returnMs = 0;
    double worstLateMs = 0, worstOvershootMs = 0;
    // Of the connection thread, per poll.
    double wakeUps = 0, cpuUs = 0;
    double Ratio() const { return periodMs > 0 ? limitMs / periodMs : 0; }
};

// Puts a tracer in front of the loaded library's request entry point; call it again
// after every load (after CountPolls, which it keeps counting).
void TracePolls();

// Measures the running connection's polls for the seconds; the board is the
// emulator it polls. The line's limit is the pause asked and the line's own time.
PollSplit MeasureSplit(const TPylox& pylox, test::BoardProcess& board, double seconds);

// The table's heading, and one line of it.
void PrintSplitHeading();
void PrintSplit(const char* line, const PollSplit& split);

} // namespace pylox::bench
