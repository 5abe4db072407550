// The library's log file, written only after ociSetLog with a level above 0.
#pragma once

#include <orvexlink.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace orvexlink {

enum LogLevel : int32_t {
    kLogErrors = 1,   // failures, and why a wait for the link gave up
    kLogEvents = 2,   // connection events
    kLogRequests = 3, // every request: command, length, outcome; modem results
    kLogFrames = 4,   // every frame's bytes in hexadecimal, passwords masked
};

// The file is private to the user (0600) and kept small: past kMaxBytes it is
// renamed to "<name>.1" (replacing an older one) and a fresh file is begun. Both
// names are taken only as regular files of the user's own: a FIFO, a device, a
// folder, a symbolic link or another user's file is refused with a line on
// standard error, and no log is written.
class LinkLog {
public:
    static constexpr long kMaxBytes = 4L << 20;

    ~LinkLog();
    void Open(const std::string& fileName, int32_t level);
    bool Enabled(int32_t level) const;
    void Write(int32_t level, const std::string& text);
    // A frame's wire bytes in the protocol variant, with every password byte and
    // the check over them shown as "**".
    void WriteFrame(int32_t level, const char* what, const TZelkBasicMsg& frame, int protocol);

private:
    bool OpenFile();
    void Rotate();

    mutable std::mutex mutex_;
    std::string fileName_;
    std::FILE* file_ = nullptr;
    long size_ = 0;
    int32_t level_ = 0;
};

} // namespace orvexlink
