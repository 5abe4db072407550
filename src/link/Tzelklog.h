// The link library's log: its level comes from the command line's -log switch.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// 0 keeps the log off.
extern std::atomic<int32_t> LinkLogLevel;

// The log's name, in the working folder.
inline constexpr const char* kLinkLogFile = "log.txt";

// Has the link library write kLinkLogFile at LinkLogLevel + 1 when the level is not 0.
void ApplyLinkLog();

// What keeps the link library from writing a log file, as things stand now: it
// writes only a regular file of the user's own, or creates one, and tells a refusal
// on standard error alone (docs/link-protocol.md, "The log").
struct TLinkLogRefusal {
    enum TKind { None, Fifo, SymbolicLink, Folder, NotRegular, OtherUser, Unwritable };
    TKind Kind = None;
    int Error = 0; // errno, for Unwritable
};
TLinkLogRefusal CheckLinkLog(const std::string& fileName = kLinkLogFile);
