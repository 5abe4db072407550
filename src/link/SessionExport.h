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

// A value change dump of the range (by default the whole session): one wire for the
// link and one for each signal, every wire's value at the range's start, then each
// change; a signal is unknown (x) while nothing is known of it.
std::string SessionVcd(const TSessionFile& file, const TSessionLanes& lanes,
                       std::optional<TSessionRange> range = {});
