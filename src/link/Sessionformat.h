// The session file's format (docs/event-recorder.md), defined once for the event
// recorder that writes it and TSessionFile that reads it back: the header's keys,
// the line naming the columns and the words of the event and name columns.
#pragma once

#include "link/Teventqueue.h"

#include <cstddef>
#include <string_view>

// What a reader takes of a session file, whatever the file holds. The recorder keeps
// no more than kSessionBytes of all its sessions together, so a larger file is not one
// of its own whole: it is read that far and said so. An event line is under 200 bytes
// and a header line holds a site's name: a longer line is damage. Seconds beyond about
// thirty years are no connection's.
inline constexpr std::size_t kSessionBytes = std::size_t{256} << 20;
inline constexpr std::size_t kSessionLineBytes = std::size_t{64} << 10;
inline constexpr double kSessionSecondsLimit = 1e9;

// The header is the title, then lines "# KEY,VALUE", then the column line.
inline constexpr std::string_view kSessionTitle = "# Pylox event session";
inline constexpr std::string_view kHeaderMark = "# ";
inline constexpr std::string_view kHeaderBoard = "board";
inline constexpr std::string_view kHeaderFirmware = "firmware";
inline constexpr std::string_view kHeaderConnection = "connection";
inline constexpr std::string_view kHeaderProgram = "program";
inline constexpr std::string_view kHeaderStarted = "started";
inline constexpr std::string_view kHeaderSite = "site";
// Only in an export of a range: its start and end in seconds.
inline constexpr std::string_view kHeaderSlice = "slice";

// The last line of the header; the events follow it, one a line.
inline constexpr std::string_view kSessionColumns = "time,seconds,event,name,value";
// The fields of an event line, in the order of kSessionColumns.
enum TSessionColumn : int { kColumnTime, kColumnSeconds, kColumnEvent, kColumnName, kColumnValue };

// The event column, in TEventKind order.
inline constexpr int kEventKindCount = 6;
inline constexpr std::string_view kEventKindNames[kEventKindCount] = {
    "signal", "board", "firmware", "link", "lost", "config",
};
static_assert(static_cast<int>(TEventKind::Config) == kEventKindCount - 1,
              "kEventKindNames follows TEventKind");

// The name column of a link event, in TLinkEvent order.
inline constexpr int kLinkEventCount = 9;
inline constexpr std::string_view kLinkEventNames[kLinkEventCount] = {
    "start",
    "up",
    "lost",
    "recovered",
    "failed",
    "config-written",
    "config-refused",
    "password-changed",
    "end",
};
static_assert(static_cast<int>(TLinkEvent::End) == kLinkEventCount - 1,
              "kLinkEventNames follows TLinkEvent");

// The name column of a configuration event, in TConfigEvent order.
inline constexpr int kConfigEventCount = 4;
inline constexpr std::string_view kConfigEventNames[kConfigEventCount] = {"read", "written",
                                                                          "refused", "kept"};
static_assert(static_cast<int>(TConfigEvent::Kept) == kConfigEventCount - 1,
              "kConfigEventNames follows TConfigEvent");
