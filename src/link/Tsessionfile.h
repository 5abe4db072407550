// A session file of the event recorder read back (docs/event-recorder.md): its
// header and its events. A session that is still being recorded is followed with
// Update, which reads only what was appended since.
#pragma once

#include "link/SessionLanes.h"
#include "link/Teventqueue.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TSessionEvent {
    double Seconds;   // since the start of the connection
    TEventKind Kind;  // the lost count is of kind Lost
    uint8_t Code;     // the signal or the link event
    bool High;        // a signal's value
    std::size_t Line; // where its line begins in the file
};

// What the list of sessions tells of one.
struct TSessionSummary {
    std::string Site;                    // the name the user gave the board or its site
    std::string Board;                   // the identity, empty when none came
    std::string Started;                 // local time, with the zone
    std::vector<std::string> Connection; // kind, then the target's fields
    double Seconds = 0;                  // its length (TSessionLanes::End)
    bool Failed = false;                 // the connection failed, not by the user's choice
    bool Cancelled = false;              // the user cancelled the attempt
    int Outages = 0;                     // losses of the link
};

// Reads a session file's header and the course of its link; false when it is no
// session file. A file of an older version, without a site, reads with an empty one.
// now: the session is still being recorded (its length reaches to now until its end).
bool SummarizeSession(const std::filesystem::path& path, TSessionSummary& summary,
                      std::optional<std::chrono::system_clock::time_point> now = {});

// The list's reading of a session file: its header and the course of its link, read in
// pieces without keeping the signals' lines (a day's session is hundreds of
// megabytes); read again, it takes only what was appended since.
class TSessionScan {
public:
    // False when the file cannot be read or is (so far) no session file.
    bool Read(const std::filesystem::path& path);
    // The session is still being recorded.
    void Follow(std::chrono::system_clock::time_point now) { lanes_.Follow(now); }
    TSessionSummary Summary() const;

private:
    void Line(std::string_view text);

    std::size_t offset_ = 0; // bytes read
    std::string rest_;       // a line not yet whole
    bool skipping_ = false;  // within a line beyond the bound
    bool columns_ = false;
    std::string last_; // the last event line of a piece
    TSessionSummary header_;
    TSessionLanes lanes_;
};

// The CSV fields of a header line's value, unquoted.
std::vector<std::string> CsvFields(std::string_view text);

// The target of a connection header's fields as people write it: "COM3", the
// number and "COM3" for a modem, "host:port" ("[::1]:3000") for the network kinds;
// empty when the fields are no target.
std::string TargetText(const std::vector<std::string>& connection);

class TSessionFile {
public:
    // Reads the file; false when it cannot be read or is not a session file.
    bool Open(const std::filesystem::path& path);
    // Reads what was appended since; true when new events came.
    bool Update();

    const std::filesystem::path& Path() const { return path_; }
    // A header value ("board", "firmware", "connection", "program", "started",
    // "site"), with the fields after the key as they stand; empty when absent.
    std::string Header(std::string_view key) const;
    // The fields after the key, unquoted; none when absent.
    std::vector<std::string> HeaderFields(std::string_view key) const;
    const std::vector<TSessionEvent>& Events() const { return events_; }
    // The fields of an event's line: 0 time, 1 seconds, 2 event, 3 name, 4 value.
    std::string_view Field(const TSessionEvent& event, int index) const;
    // The whole line of an event, without its line end.
    std::string_view LineOf(const TSessionEvent& event) const;
    // The text from the start of the file to the column names, included.
    std::string_view HeaderText() const;
    // The events from one moment to another, both included: [first, last).
    std::pair<std::size_t, std::size_t> EventsBetween(double from, double to) const;
    // The file is larger than a reader takes (kSessionBytes): only its beginning was read.
    bool Cut() const { return cut_; }
    // What the list of sessions tells of this one, with the model of its lanes.
    TSessionSummary Summary(const TSessionLanes& lanes) const;

private:
    bool ReadFrom(std::size_t offset);
    void ParseLine(std::size_t begin, std::size_t end);

    std::filesystem::path path_;
    std::string text_;
    std::size_t parsed_ = 0; // bytes of whole lines parsed
    std::size_t headerEnd_ = 0;
    bool haveColumns_ = false;
    bool cut_ = false;
    std::vector<TSessionEvent> events_;
};
