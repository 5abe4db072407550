#include "link/SessionExport.h"

#include "link/Boardsignals.h"
#include "link/SessionLanes.h"
#include "link/Sessionformat.h"
#include "link/Tsessionfile.h"

#include <cmath>
#include <cstdio>
#include <tuple>
#include <vector>

namespace {

// Seconds as the session file writes them, cut (not rounded) to the microsecond so
// that a slice's start never reads later than its first event.
std::string SecondsField(double seconds) {
    char text[40];
    std::snprintf(text, sizeof(text), "%.6f", std::floor(seconds * 1e6) / 1e6);
    return text;
}

// The connection as the file names it, for other tools: "tcpip [::1]:3000".
std::string ConnectionText(const std::vector<std::string>& connection) {
    if (connection.empty())
        return {};
    const std::string target = TargetText(connection);
    return target.empty() ? connection[0] : connection[0] + ' ' + target;
}

// A "$" would end a VCD section early.
std::string VcdText(std::string text) {
    for (char& c : text)
        if (c == '$')
            c = ' ';
    return text;
}

char VcdValue(TLevel level) {
    return level == TLevel::High ? '1' : level == TLevel::Low ? '0' : 'x';
}

// The wire's identifier: one printable character each.
char Wire(int lane) {
    return static_cast<char>('!' + lane);
}

// In milliseconds, well below the poll period.
long long Ms(double seconds) {
    return std::llround(seconds * 1000);
}

} // namespace

std::string SessionCsv(const TSessionFile& file, const TSessionLanes& lanes,
                       std::optional<TSessionRange> slice) {
    std::string text(file.HeaderText());
    std::size_t first = 0, last = file.Events().size();
    if (slice) {
        // The slice is told in the header, before the column names.
        const std::size_t columns = text.rfind('\n', text.size() - 2) + 1;
        text.insert(columns, std::string(kHeaderMark) + std::string(kHeaderSlice) + ',' +
                                 SecondsField(slice->From) + ',' + SecondsField(slice->To) + '\n');
        // The state at the slice's start, so that the slice reads on its own: the link
        // and every signal known then (none while the link is lost).
        const std::string at = lanes.WallText(slice->From) + ',' + SecondsField(slice->From) + ',';
        const auto line = [&](TEventKind kind, std::string_view name, std::string_view value) {
            text += at;
            text += kEventKindNames[static_cast<int>(kind)];
            text += ',';
            text += name;
            text += ',';
            text += value;
            text += '\n';
        };
        if (lanes.InOutage(slice->From))
            line(TEventKind::Link, kLinkEventNames[static_cast<int>(TLinkEvent::Lost)], "");
        else if (lanes.LevelAt(kLinkLane, slice->From) == TLevel::High)
            line(TEventKind::Link, kLinkEventNames[static_cast<int>(TLinkEvent::Up)], "");
        for (int s = 0; s < kRecordedSignals; ++s)
            if (const TLevel level = lanes.LevelAt(1 + s, slice->From); level != TLevel::Unknown)
                line(TEventKind::Signal, kBoardSignals[s].Name, level == TLevel::High ? "1" : "0");
        std::tie(first, last) = file.EventsBetween(slice->From, slice->To);
    }
    for (std::size_t i = first; i < last; ++i) {
        text += file.LineOf(file.Events()[i]);
        text += '\n';
    }
    return text;
}

std::string SessionVcd(const TSessionFile& file, const TSessionLanes& lanes,
                       std::optional<TSessionRange> range) {
    const double from = range ? range->From : 0.0;
    const double to = range ? range->To : lanes.End();
    const auto header = [&file](std::string_view key) { return VcdText(file.Header(key)); };
    std::string text = "$date\n\t" + header(kHeaderStarted) + "\n$end\n$version\n\tpylox-service " +
                       header(kHeaderProgram) + "\n$end\n$comment\n\tboard " +
                       header(kHeaderBoard) + ", firmware " + header(kHeaderFirmware) +
                       ", connection " +
                       VcdText(ConnectionText(file.HeaderFields(kHeaderConnection))) +
                       "\n$end\n$timescale 1 ms $end\n$scope module pylox $end\n";
    for (int lane = 0; lane < kSessionLanes; ++lane) {
        std::string name = lane == kLinkLane ? "link" : kBoardSignals[lane - 1].Name;
        for (char& c : name)
            if (c == '-')
                c = '_';
        text += "$var wire 1 ";
        text += Wire(lane);
        text += ' ' + name + " $end\n";
    }
    text += "$upscope $end\n$enddefinitions $end\n";
    // The state at the start, then each change.
    char now[kSessionLanes];
    long long time = Ms(from);
    text += '#' + std::to_string(time) + "\n$dumpvars\n";
    for (int lane = 0; lane < kSessionLanes; ++lane) {
        now[lane] = VcdValue(lanes.LevelAt(lane, from));
        text += now[lane];
        text += Wire(lane);
        text += '\n';
    }
    text += "$end\n";
    for (const TLaneMove& move : lanes.ChangesBetween(from, to)) {
        char& wire = now[move.Lane];
        if (VcdValue(move.Change.Level) == wire)
            continue;
        wire = VcdValue(move.Change.Level);
        if (Ms(move.Change.Seconds) != time) {
            time = Ms(move.Change.Seconds);
            text += '#' + std::to_string(time) + '\n';
        }
        text += wire;
        text += Wire(move.Lane);
        text += '\n';
    }
    // Where the dump ends.
    if (Ms(to) > time)
        text += '#' + std::to_string(Ms(to)) + '\n';
    return text;
}
