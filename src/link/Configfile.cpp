#include "link/Configfile.h"

#include <WriteAll.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

namespace {

constexpr uint8_t kFileMark[4] = {0x1A, 0x01, 0x4C, 0x1A};
constexpr std::size_t kFileSize = 4 + kConfigSize;

// A file descriptor closed on every way out.
struct TFileHandle {
    int fd = -1;
    TFileHandle() = default;
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    ~TFileHandle() {
        if (fd >= 0)
            ::close(fd);
    }
    // Closes now, for the caller that must know whether closing succeeded.
    bool Close() {
        const int closing = fd;
        fd = -1;
        return ::close(closing) == 0;
    }
};

// The file a save replaces: the path itself or, for a symbolic link, the file its
// chain of links ends at (which need not exist yet), so that the links stay.
std::optional<std::filesystem::path> SaveTarget(std::filesystem::path path) {
    constexpr int kMaxLinks = 40; // as the kernel follows them
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(path, ec))
            return path;
        const std::filesystem::path link = std::filesystem::read_symlink(path, ec);
        if (ec)
            return std::nullopt;
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return std::nullopt;
}

// Creates a new file of a free name beside the target.
int CreateBeside(const std::string& target, mode_t mode, std::string& created) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), ".%08x", static_cast<unsigned>(random()));
        created = target + suffix;
        const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

TConfigFileResult Fault(TConfigFileFault fault, int error = 0) {
    return {fault, error};
}

} // namespace

bool SaveConfigFile(const std::string& path, const TPyloxConfig& config) {
    const std::optional<std::filesystem::path> resolved = SaveTarget(path);
    if (!resolved)
        return false;
    const std::string target = resolved->string();
    struct stat old {};
    const bool replacing = ::lstat(target.c_str(), &old) == 0;
    // Only a regular file is replaced, never a folder, a FIFO or a device.
    if (replacing && !S_ISREG(old.st_mode))
        return false;
    // Written aside and renamed over the old file only when all 78 bytes are written
    // and flushed, so that a failed save leaves the old file intact. A new file gets
    // the mode the system gives new files there (umask, default ACL); a replaced one
    // keeps its group and mode and is private to its owner until it has them.
    std::string temporary;
    TFileHandle file;
    file.fd = CreateBeside(target, replacing ? 0600 : 0666, temporary);
    if (file.fd < 0)
        return false;
    bool complete = true;
    if (replacing) {
        mode_t mode = old.st_mode & 0777;
        // Where the old group cannot be kept, its permissions are not given to another.
        if (old.st_gid != ::getegid() && ::fchown(file.fd, static_cast<uid_t>(-1), old.st_gid) != 0)
            mode &= ~mode_t{0070};
        complete = ::fchmod(file.fd, mode) == 0;
    }
    const std::string bytes = ConfigFileBytes(config);
    complete = complete && orvexlink::WriteAll(file.fd, bytes.data(), bytes.size()) &&
               ::fsync(file.fd) == 0;
    if (!file.Close() || !complete || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

TConfigFileResult ReadConfigFile(const std::string& path, TPyloxConfig& config) {
    // Only a regular file is opened, and without waiting: opening a FIFO would hold
    // the whole program until something writes to it, and a device is no file.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return Fault(errno == ENOENT ? TConfigFileFault::Missing : TConfigFileFault::Unreadable,
                     errno);
    if (!S_ISREG(info.st_mode))
        return Fault(TConfigFileFault::NotRegularFile);
    TFileHandle file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file.fd < 0)
        return Fault(TConfigFileFault::Unreadable, errno);
    // Checked again on what was opened: the name may have changed hands meanwhile.
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return Fault(TConfigFileFault::NotRegularFile);
    return ReadConfigFrom(file.fd, config);
}

std::string ConfigFileBytes(const TPyloxConfig& config) {
    std::string bytes(reinterpret_cast<const char*>(kFileMark), sizeof(kFileMark));
    bytes.append(reinterpret_cast<const char*>(config.Bytes()), kConfigSize);
    return bytes;
}

TConfigFileResult ReadConfigFrom(int fd, TPyloxConfig& config) {
    uint8_t bytes[kFileSize];
    std::size_t got = 0;
    while (got < sizeof(bytes)) {
        const ssize_t n = ::read(fd, bytes + got, sizeof(bytes) - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fault(TConfigFileFault::Unreadable, errno);
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof(bytes) || std::memcmp(bytes, kFileMark, 4) != 0)
        return Fault(TConfigFileFault::Damaged);
    std::memcpy(config.Bytes(), bytes + 4, kConfigSize);
    return {};
}

std::vector<std::string> ConfigRuleProblems(const TPyloxConfig& config, uint32_t firmware,
                                            const TTranslator& translator) {
    std::vector<std::string> problems;
    int rain = 0, wind = 0;
    for (int n = 0; n < kInputCount; ++n) {
        const TInputConfig& input = config.Inputs[n];
        const std::string which = std::to_string(n + 1);
        if (input.Type > stAtmVento) {
            problems.push_back(translator.Format(N_("ingresso %1: il tipo %2 è fuori da 0-5"),
                                                 {which, std::to_string(input.Type)}));
            continue;
        }
        const bool signalling = input.Type >= stAllarme && input.Type <= stGuasto;
        if (input.Level > 15 || (signalling && input.Level < 1))
            problems.push_back(
                translator.Format(signalling ? N_("ingresso %1: il livello %2 è fuori da 1-15")
                                             : N_("ingresso %1: il livello %2 supera 15"),
                                  {which, std::to_string(input.Level)}));
        rain += input.Type == stAtmPioggia;
        wind += input.Type == stAtmVento;
        if ((input.Type == stAtmPioggia || input.Type == stAtmVento) &&
            firmware < kFirmwareWithAtmTypes)
            problems.push_back(translator.Format(N_("ingresso %1: i sensori di pioggia e vento "
                                                    "richiedono il firmware 1.0.1.6 o successivo "
                                                    "(%2)"),
                                                 {which, FormatVersion(firmware)}));
    }
    if (rain > 1)
        problems.push_back(
            translator.Translate(N_("più di un ingresso è un sensore di pioggia (tipo 4)")));
    if (wind > 1)
        problems.push_back(
            translator.Translate(N_("più di un ingresso è un sensore di vento (tipo 5)")));
    return problems;
}
