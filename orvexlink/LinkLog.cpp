#include "LinkLog.h"

#include "OrvexFraming.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvexlink {

namespace {

// The data bytes of a frame that hold a password: all of a login, and the
// password field (bytes 44 to 50) of a configuration written or read.
bool Secret(uint8_t command, std::size_t dataIndex) {
    switch (command) {
    case '#':
        return true;
    case 'R':
    case 'S':
        return dataIndex >= 44 && dataIndex <= 50;
    default:
        return false;
    }
}

// Why a name cannot hold the log, or nothing when it can: only a regular file of
// the user's own is written to (or replaced when the log moves on).
std::string Unusable(const struct stat& info) {
    if (S_ISREG(info.st_mode))
        return info.st_uid == ::geteuid() ? "" : "a file of another user";
    const char* what = S_ISLNK(info.st_mode)    ? "a symbolic link"
                       : S_ISFIFO(info.st_mode) ? "a FIFO"
                       : S_ISDIR(info.st_mode)  ? "a folder"
                       : S_ISSOCK(info.st_mode) ? "a socket"
                                                : "a device";
    return std::string(what) + ", not a regular file";
}

// The library has no window: a refused log is told on standard error, once per
// opening, and the connection goes on without it.
void Refuse(const std::string& name, const std::string& why, const char* outcome) {
    std::fprintf(stderr, "libOrvexLink: log \"%s\" refused (%s): %s\n", name.c_str(), why.c_str(),
                 outcome);
}

constexpr const char* kNoLog = "no log is written";

} // namespace

LinkLog::~LinkLog() {
    if (file_)
        std::fclose(file_);
}

bool LinkLog::OpenFile() {
    // Never blocking (a FIFO without a reader would hold the open, and every caller
    // behind the library's lock, for ever) and never following a symbolic link.
    const int fd = ::open(
        fileName_.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat info {};
    if (fd < 0) {
        const int error = errno;
        // What the name is tells more than ELOOP, ENXIO or EISDIR.
        const bool named = ::lstat(fileName_.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
        Refuse(fileName_, named ? Unusable(info) : std::strerror(error), kNoLog);
        return false;
    }
    // A FIFO with a reader or a device opens: what was opened decides.
    const std::string why = ::fstat(fd, &info) == 0 ? Unusable(info) : std::strerror(errno);
    if (!why.empty()) {
        ::close(fd);
        Refuse(fileName_, why, kNoLog);
        return false;
    }
    // A log left readable by an older version becomes private too.
    if ((info.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    file_ = ::fdopen(fd, "a");
    if (!file_) {
        ::close(fd);
        return false;
    }
    size_ = info.st_size;
    return true;
}

void LinkLog::Open(const std::string& fileName, int32_t level) {
    std::lock_guard lock(mutex_);
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    level_ = level;
    fileName_ = fileName;
    if (level > 0 && !fileName.empty())
        OpenFile();
}

bool LinkLog::Enabled(int32_t level) const {
    std::lock_guard lock(mutex_);
    return file_ && level <= level_;
}

void LinkLog::Write(int32_t level, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!file_ || level > level_)
        return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
    const int written =
        std::fprintf(file_, "%s.%03d %s\n", stamp, static_cast<int>(millis), text.c_str());
    std::fflush(file_);
    size_ += written > 0 ? written : 0;
    if (size_ >= kMaxBytes)
        Rotate();
}

void LinkLog::Rotate() {
    std::fclose(file_);
    file_ = nullptr;
    const std::string older = fileName_ + ".1";
    struct stat info {};
    std::string why = ::lstat(older.c_str(), &info) == 0 ? Unusable(info) : "";
    if (why.empty() && std::rename(fileName_.c_str(), older.c_str()) != 0)
        why = std::strerror(errno);
    // Writing on past the bound is no way out: the log stops instead.
    if (!why.empty()) {
        Refuse(older, why, "the log stops at its bound");
        return;
    }
    OpenFile();
}

void LinkLog::WriteFrame(int32_t level, const char* what, const TZelkBasicMsg& frame,
                         int protocol) {
    if (!Enabled(level))
        return;
    const std::vector<uint8_t> bytes = EncodeFrame(frame, protocol);
    const std::size_t mark = protocol == kProtocolLegacy ? 1 : 2;
    const std::size_t data = mark + 8; // command, two control bytes, LinkWord, length
    const std::size_t check = data + std::min<std::size_t>(frame.Length, OCI_MAX_DATA);
    bool masked = false;
    std::string text = what;
    text += ':';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const bool secret =
            i >= data && i < check ? Secret(frame.Command, i - data) : i >= check && masked;
        masked = masked || secret;
        char hex[4];
        std::snprintf(hex, sizeof(hex), " %02X", bytes[i]);
        text += secret ? " **" : hex;
    }
    Write(level, text);
}

} // namespace orvexlink
