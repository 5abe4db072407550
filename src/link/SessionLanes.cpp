/*
 * Turns a session's events into one list of changes per lane, plus the outages, for readers to
 * query afterwards. Take walks the file's events from taken_ onward and hands each to Add. Add
 * keeps times non-decreasing and sends signal events to Signal and link events to Link, which
 * record changes through Push. lost_, recovering_, held_ and statusAt_ carry the outage state from
 * one event to the next. Events must arrive in file order, because each change stores taken_ as
 * its event number; SetStarted must come first for Follow and WallText to work.
 */
#include "link/SessionLanes.h"

#include "link/Linkfailure.h"
#include "link/Sessionformat.h"
#include "link/Tsessionfile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// The recorder stamps a recovery and then its status, one right after the other; the
// next status comes a poll period (20 ms) later at the soonest. A signal line this
// close after the recovery is the recovery's status, a later one a change seen later.
constexpr double kRecoveryStatusSeconds = 0.010;

// Returns the first change strictly later than seconds, so a change at exactly that moment counts
// as already in force: with changes at 1.0 and 2.0, asking for 2.0 gives end(), whose predecessor
// is the 2.0 change.
template <typename Changes> auto FirstAfter(const Changes& changes, double seconds) {
    return std::upper_bound(changes.begin(), changes.end(), seconds,
                            [](double t, const TLaneChange& c) { return t < c.Seconds; });
}

// Succeeds when from_chars reads leading digits without error and the value is not negative.
bool Number(std::string_view text, int& value) {
    return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc() &&
           value >= 0;
}

} // namespace

// Every separator is checked at its fixed position before any field is parsed, so a text of
// another length or layout is rejected without further work.
std::optional<TSessionStart> ParseSessionStart(std::string_view text) {
    // "2026-12-12 15:30:05.118 +0100", as the recorder writes it.
    if (text.size() != 29 || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':' || text[19] != '.' || text[23] != ' ' ||
        (text[24] != '+' && text[24] != '-'))
        return std::nullopt;
    int year, month, day, hour, minute, second, ms, zoneHours, zoneMinutes;
    if (!Number(text.substr(0, 4), year) || !Number(text.substr(5, 2), month) ||
        !Number(text.substr(8, 2), day) || !Number(text.substr(11, 2), hour) ||
        !Number(text.substr(14, 2), minute) || !Number(text.substr(17, 2), second) ||
        !Number(text.substr(20, 3), ms) || !Number(text.substr(25, 2), zoneHours) ||
        !Number(text.substr(27, 2), zoneMinutes))
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year),
                              std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    // A second of 60 passes the check.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60 || zoneHours > 23 || zoneMinutes > 59)
        return std::nullopt;
    // The sign at position 24 applies to the whole offset: "+0100" gives 3600 and "-0530" gives
    // -19800.
    const int zone = (zoneHours * 3600 + zoneMinutes * 60) * (text[24] == '-' ? -1 : 1);
    const auto local =
        sys_days(date) + hours(hour) + minutes(minute) + seconds(second) + milliseconds(ms);
    // UTC is the local time minus the offset, so "15:30:05.118 +0100" becomes 14:30:05.118 UTC.
    // The offset is kept so WallText can show the recording PC's own clock.
    return TSessionStart{local.time_since_epoch().count() - int64_t{zone} * 1000, zone};
}

TSessionLanes::TSessionLanes(const TSessionFile& file) {
    SetStarted(file.Header(kHeaderStarted));
    Take(file);
}

void TSessionLanes::Take(const TSessionFile& file) {
    const auto& events = file.Events();
    // Resumes where the previous call stopped, because Add advances taken_; calling again after
    // the file has grown adds only the new events.
    while (taken_ < events.size()) {
        const TSessionEvent& event = events[taken_];
        // Only a failure's value tells the lanes something: whether it was cancelled.
        const bool failure = event.Kind == TEventKind::Link &&
                             event.Code == static_cast<uint8_t>(TLinkEvent::Failed);
        // Other events get an empty value, since Link reads the value only for a failure.
        Add(event, failure ? file.Field(event, kColumnValue) : std::string_view());
    }
}

void TSessionLanes::SetStarted(std::string_view started) {
    start_ = ParseSessionStart(started);
}

void TSessionLanes::Pass(double seconds) {
    last_ = std::max(last_, seconds);
}

void TSessionLanes::Follow(std::chrono::system_clock::time_point now) {
    if (!start_)
        return;
    following_ = true;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    now_ = static_cast<double>(ms.count() - start_->UtcMs) / 1000;
}

void TSessionLanes::Add(const TSessionEvent& event, std::string_view value) {
    // The event number comes from taken_ even when the event changes no lane, so the numbers stay
    // aligned with the file's events.
    const std::size_t index = taken_++;
    // Events come in time order; one that would go back is taken as at the last time.
    const double seconds = std::max(event.Seconds, last_);
    last_ = seconds;
    // Other event kinds, and signal codes from kRecordedSignals upward, change no lane but still
    // advance last_ and taken_.
    if (event.Kind == TEventKind::Signal && event.Code < kRecordedSignals)
        Signal(event.Code, seconds, event.High ? TLevel::High : TLevel::Low, index);
    else if (event.Kind == TEventKind::Link)
        Link(event.Code, seconds, index, value);
}

void TSessionLanes::Signal(int signal, double seconds, TLevel level, std::size_t event) {
    if (ended_)
        return;
    const int lane = 1 + signal;
    // During a loss, only held_ learns the value; the lane stays unknown until the recovery.
    if (lost_) {
        held_[signal] = level; // not seen on the lanes; what the recorder compares with
        return;
    }
    if (recovering_) {
        // The first signal line within 10 ms of the recovery fixes statusAt_, and every line at
        // exactly that time belongs to the status. With a recovery at 12.000, lines at 12.004 are
        // the status; a line at 12.030 ends recovering_ and is treated as an ordinary change.
        if (!statusAt_ && seconds - recoveredAt_ <= kRecoveryStatusSeconds)
            statusAt_ = seconds;
        if (statusAt_ && seconds == *statusAt_) {
            // The recovery's status: the value the board reports at the recovery, in
            // place of the one it had before the loss.
            auto& changes = lanes_[lane];
            const TLaneCause cause =
                level == held_[signal] ? TLaneCause::Resumed : TLaneCause::SeenAfterOutage;
            // Overwrites the Resumed change that AllSignals placed at the recovery time, so the
            // status value is drawn at the recovery and not a few milliseconds later. It is pushed
            // directly when there is nothing to replace, for example when the signal was unknown
            // before the loss.
            if (!changes.empty() && changes.back().Seconds == recoveredAt_ &&
                changes.back().Cause == TLaneCause::Resumed)
                changes.back() = {recoveredAt_, level, cause, event};
            else
                changes.push_back({recoveredAt_, level, cause, event});
            held_[signal] = level;
            return;
        }
        recovering_ = false;
    }
    held_[signal] = level;
    Push(lane, seconds, level, TLaneCause::Seen, event);
}

void TSessionLanes::Link(uint8_t code, double seconds, std::size_t event, std::string_view value) {
    switch (static_cast<TLinkEvent>(code)) {
    case TLinkEvent::Start:
        Push(kLinkLane, seconds, TLevel::Low, TLaneCause::Seen, event);
        break;
    case TLinkEvent::Up:
    case TLinkEvent::Recovered:
        // An outage is closed only while the link is lost, so an Up without a preceding loss just
        // raises the link lane.
        if (lost_) {
            outages_.back().To = seconds;
            outages_.back().Recovered = true;
            lost_ = false;
            AllSignals(seconds, event, true);
            recovering_ = true;
            recoveredAt_ = seconds;
            statusAt_.reset();
        }
        Push(kLinkLane, seconds, TLevel::High, TLaneCause::Seen, event);
        break;
    case TLinkEvent::Lost:
        // Repeated Lost lines open a single outage; each one still adds a low change to the link
        // lane.
        if (!lost_ && !ended_) {
            outages_.push_back({seconds, std::numeric_limits<double>::infinity(), false});
            lost_ = true;
            recovering_ = false;
            AllSignals(seconds, event, false);
        }
        Push(kLinkLane, seconds, TLevel::Low, TLaneCause::Seen, event);
        break;
    case TLinkEvent::Failed:
    case TLinkEvent::End:
        if (static_cast<TLinkEvent>(code) == TLinkEvent::Failed) {
            failed_ = true;
            // A cancellation is recognised only by the failure line's value field matching the
            // keyword.
            cancelled_ = value == FailureKeyword(TLinkFailure::Cancelled);
        }
        // Closing an open outage here keeps its end at the session's end instead of infinity.
        if (lost_)
            outages_.back().To = seconds;
        lost_ = recovering_ = false;
        // Signals go unknown only at the first end or failure; a later one adds just the link
        // change.
        if (!ended_)
            AllSignals(seconds, event, false);
        ended_ = true;
        endAt_ = seconds;
        Push(kLinkLane, seconds, TLevel::Low, TLaneCause::Seen, event);
        break;
    case TLinkEvent::ConfigWritten:
    case TLinkEvent::ConfigRefused:
    case TLinkEvent::PasswordChanged:
        break;
    }
}

// Every signal unknown from a loss or the end, or known again at a recovery with the
// value it had.
void TSessionLanes::AllSignals(double seconds, std::size_t event, bool resume) {
    // On resume, a signal that was never known stays unknown and gets no change.
    for (int s = 0; s < kRecordedSignals; ++s)
        if (!resume)
            Push(1 + s, seconds, TLevel::Unknown, TLaneCause::Unseen, event);
        else if (held_[s] != TLevel::Unknown)
            Push(1 + s, seconds, held_[s], TLaneCause::Resumed, event);
}

// Every link event is a change of the link lane; a signal lane keeps only real
// changes, the last of one moment standing for it.
void TSessionLanes::Push(int lane, double seconds, TLevel level, TLaneCause cause,
                         std::size_t event) {
    auto& changes = lanes_[lane];
    // On a signal lane, a second change at the same moment replaces the first; the new one is then
    // dropped if it equals what the lane showed before. For example, Low at 2.0, then High and Low
    // both at 3.0, leaves only the change at 2.0.
    if (lane != kLinkLane) {
        if (!changes.empty() && changes.back().Seconds == seconds)
            changes.pop_back();
        if (level == (changes.empty() ? TLevel::Unknown : changes.back().Level))
            return;
    }
    changes.push_back({seconds, level, cause, event});
}

double TSessionLanes::End() const {
    if (ended_)
        return endAt_;
    // While following, the session reaches to whichever is later: the last event or the clock.
    return following_ ? std::max(last_, now_) : last_;
}

std::vector<TOutage> TSessionLanes::Outages() const {
    std::vector<TOutage> outages = outages_;
    for (TOutage& outage : outages)
        outage.To = std::min(outage.To, End());
    return outages;
}

bool TSessionLanes::InOutage(double seconds) const {
    // Finds the last outage that starts at or before the moment; To is exclusive, so the recovery
    // moment itself is not inside the outage.
    const auto it = std::upper_bound(outages_.begin(), outages_.end(), seconds,
                                     [](double t, const TOutage& o) { return t < o.From; });
    return it != outages_.begin() && seconds < std::prev(it)->To;
}

const std::vector<TLaneChange>& TSessionLanes::Changes(int lane) const {
    // An out-of-range lane number is clamped to the first or last lane rather than rejected.
    return lanes_[std::clamp(lane, 0, kSessionLanes - 1)];
}

const TLaneChange* TSessionLanes::ChangeAt(int lane, double seconds) const {
    const auto& changes = Changes(lane);
    const auto it = FirstAfter(changes, seconds);
    return it == changes.begin() ? nullptr : &*std::prev(it);
}

TLevel TSessionLanes::LevelAt(int lane, double seconds) const {
    if (lane < 0 || lane >= kSessionLanes)
        return TLevel::Unknown;
    const TLaneChange* change = ChangeAt(lane, seconds);
    if (!change)
        return lane == kLinkLane ? TLevel::Low : TLevel::Unknown;
    return change->Level;
}

std::vector<TLaneMove> TSessionLanes::ChangesBetween(double from, double to) const {
    std::vector<TLaneMove> moves;
    for (int lane = 0; lane < kSessionLanes; ++lane) {
        const auto& own = lanes_[lane];
        // From is exclusive and to is inclusive, so a change exactly at from is already part of
        // the state at from. The stable sort keeps lane order among changes at the same moment.
        for (auto it = FirstAfter(own, from); it != own.end() && it->Seconds <= to; ++it)
            moves.push_back({lane, *it});
    }
    std::stable_sort(moves.begin(), moves.end(), [](const TLaneMove& a, const TLaneMove& b) {
        return a.Change.Seconds < b.Change.Seconds;
    });
    return moves;
}

std::string TSessionLanes::WallText(double seconds) const {
    if (!start_)
        return {};
    using namespace std::chrono;
    // Shown as the recording PC's clock read it, in its zone: the reader's own zone
    // plays no part.
    const sys_time<milliseconds> local{milliseconds(
        start_->UtcMs + int64_t{start_->ZoneSeconds} * 1000 + std::llround(seconds * 1000))};
    const auto day = floor<days>(local);
    const year_month_day date(day);
    const hh_mm_ss time(local - day);
    char text[40];
    std::snprintf(
        text, sizeof(text), "%04d-%02u-%02u %02d:%02d:%02d.%03d", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}
