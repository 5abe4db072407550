// One model of a recorded session's lanes, read from its events without Qt: the link
// and each of the board's signals from the start of the session to its end, and the
// outages. The timeline and its readings, the exports, the service report and the
// list of sessions all read it, so that they tell one history.
//
// A signal is unknown before its first status, from a loss of the link to its
// recovery and after the session's end. At a recovery each signal takes, once, the
// value the board reports then: the recovery's status, whose lines the recorder writes
// right after the `recovered` line for the signals that differ from before the loss
// (a signal without a line there reports what it had). A value unchanged across an
// outage draws no change; one that changed while nobody saw it shows one change, at
// the recovery, marked as seen after the outage — never the value from before the
// outage replayed as if seen then.
#pragma once

#include "link/Boardsignals.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TSessionFile;
struct TSessionEvent;

// What a lane shows from a moment on.
enum class TLevel : uint8_t { Unknown, Low, High };

// Why a lane shows it.
enum class TLaneCause : uint8_t {
    Seen,            // an event at that moment: a status, a link event
    Resumed,         // known again at a recovery, with the value it had before the loss
    SeenAfterOutage, // changed while the link was lost: seen at the recovery
    Unseen,          // the link was lost or the session ended
};

struct TLaneChange {
    double Seconds;
    TLevel Level;
    TLaneCause Cause;
    std::size_t Event; // the event that brought it, by its number among the events taken
};

// A change of one lane, among those of every lane.
struct TLaneMove {
    int Lane;
    TLaneChange Change;
};

struct TOutage {
    double From;
    double To;      // the recovery, the end, or where the session ends while still lost
    bool Recovered; // the link came back before the end
};

// The link lane first, then the signals in the order of kBoardSignals.
inline constexpr int kLinkLane = 0;
inline constexpr int kSessionLanes = 1 + kRecordedSignals;

// The start of a session as its header tells it ("2026-12-12 15:30:05.118 +0100"):
// milliseconds since 1970 (UTC) and the offset of the recording PC's zone.
struct TSessionStart {
    int64_t UtcMs;
    int ZoneSeconds;
};
std::optional<TSessionStart> ParseSessionStart(std::string_view text);

class TSessionLanes {
public:
    TSessionLanes() = default;
    // The session of a file as read so far.
    explicit TSessionLanes(const TSessionFile& file);
    // Takes the events the file has read since (after its Update).
    void Take(const TSessionFile& file);

    // For a reader that passes over most lines (the list of sessions): the start as
    // the header tells it, one event with its line's value field, and the time of a
    // line passed over.
    void SetStarted(std::string_view started);
    void Add(const TSessionEvent& event, std::string_view value);
    void Pass(double seconds);

    // The session is still being recorded: until its end comes, it reaches to now.
    void Follow(std::chrono::system_clock::time_point now);

    // Where the session ends: its end line (or its failure); while it is recorded,
    // now; else, the program that recorded it having ended unexpectedly, its last
    // event. It starts at 0, the start line.
    double End() const;
    bool Ended() const { return ended_; }
    // The connection failed; the user cancelled the attempt (a failure too).
    bool Failed() const { return failed_; }
    bool Cancelled() const { return cancelled_; }

    // In time order; the last one reaches to End() while the link is still lost.
    std::vector<TOutage> Outages() const;
    bool InOutage(double seconds) const;

    const std::vector<TLaneChange>& Changes(int lane) const;
    // What a lane shows just after a moment, the events of that moment taken in:
    // before its first event the link lane is down and a signal unknown.
    TLevel LevelAt(int lane, double seconds) const;
    // The change in force at a moment: the last at or before it; null before the first.
    const TLaneChange* ChangeAt(int lane, double seconds) const;
    // Every lane's changes after one moment up to another, in time order (the lanes in
    // their order within one moment).
    std::vector<TLaneMove> ChangesBetween(double from, double to) const;

    // The recording PC's clock at a moment of the session, in its zone, to the
    // millisecond ("2026-12-12 15:30:05.402"); empty when the header tells no start.
    std::string WallText(double seconds) const;

private:
    void Push(int lane, double seconds, TLevel level, TLaneCause cause, std::size_t event);
    void AllSignals(double seconds, std::size_t event, bool resume);
    void Signal(int signal, double seconds, TLevel level, std::size_t event);
    void Link(uint8_t code, double seconds, std::size_t event, std::string_view value);

    std::vector<TLaneChange> lanes_[kSessionLanes];
    std::vector<TOutage> outages_;    // the last one open (to infinity) while lost
    TLevel held_[kRecordedSignals]{}; // each signal's value as last reported
    std::optional<TSessionStart> start_;
    std::size_t taken_ = 0; // events added
    double last_ = 0;       // the last event's time
    double now_ = 0;
    bool following_ = false;
    bool lost_ = false;
    bool ended_ = false;
    double endAt_ = 0;
    bool failed_ = false;
    bool cancelled_ = false;
    // After a recovery, until its status has been taken: the recovery's time, and
    // the time of its status once its first line came.
    bool recovering_ = false;
    double recoveredAt_ = 0;
    std::optional<double> statusAt_;
};
