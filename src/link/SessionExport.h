// The exports of a recorded session (docs/event-recorder.md, "Exports"), written
// from the session file and the model of its lanes: CSV, the file whole or a slice
// that reads on its own, and a value change dump (VCD) of the lanes.
#pragma once

#include <optional>
#include <string>

class TSessionFile;
class TSessionLanes;

// A range of the session, in seconds since its start, both ends included.
struct TSessionRange {
    double From;
    double To;
};

// The file as it stands; a slice adds "# slice,FROM,TO" to the header and begins,
// at FROM, with the link's state and every signal known then.
std::string SessionCsv(const TSessionFile& file, const TSessionLanes& lanes,
                       std::optional<TSessionRange> slice = {});

// One wire for the link and one for each signal, from the range's start (the
// session's) to its end (the session's): every wire's value at the start, then each
// change, a signal unknown (x) while nothing is known of it.
std::string SessionVcd(const TSessionFile& file, const TSessionLanes& lanes,
                       std::optional<TSessionRange> range = {});
