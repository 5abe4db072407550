#include "LinkLog.h"

#include "OrvexFraming.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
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

} // namespace

LinkLog::~LinkLog() {
    if (file_)
        std::fclose(file_);
}

bool LinkLog::OpenFile() {
    const int fd =
        ::open(fileName_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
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
    if (size_ >= kMaxBytes) {
        std::fclose(file_);
        file_ = nullptr;
        std::rename(fileName_.c_str(), (fileName_ + ".1").c_str());
        OpenFile();
    }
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
