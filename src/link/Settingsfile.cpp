/*
 * Matches a user name and password against a TPcConfig's PC users and the master logon, loads the
 * settings store file into a TRegKey tree, and builds that file's default path. Load caps the file
 * at kStoreFileBytes twice: by its size before opening and by the bytes actually read. It then
 * hands the whole text to ParseStoreText and keeps the tree for Tree().
 */
#include "link/Settingsfile.h"

#include "link/StoreFormat.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

const std::string MasterUser = "KVR";
const std::string MasterPassword = "pelnox";

int32_t CheckLogon(const TPcConfig& config, const std::string& user, const std::string& password) {
    int32_t logged = 0;
    // i counts from 1 so the returned number is the user's position (entry 0 logs on as 1); break
    // keeps the first matching entry.
    for (int32_t i = 1; i <= 3; ++i) {
        if (user == config.UserNames[i - 1] && password == config.Passwords[i - 1]) {
            logged = i;
            break;
        }
    }
    if (user == MasterUser && password == MasterPassword)
        logged = kMasterLogon;
    return logged;
}

bool TSettingsFile::Load(const std::string& path, int& systemError) {
    // Reset first, so every failure and a missing file leave an empty tree rather than a previous
    // load.
    tree_ = TRegKey();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return true;
        systemError = errno;
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        systemError = 0;
        return false;
    }
    if (static_cast<std::size_t>(info.st_size) > kStoreFileBytes) {
        systemError = EFBIG;
        return false;
    }
    // O_NONBLOCK keeps open from waiting on a FIFO put at the path after the stat check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        systemError = errno;
        return false;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        // An interrupted read is retried rather than reported.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            systemError = errno;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Grown since it was looked at: no more of it than the bound.
        if (bytes.size() > kStoreFileBytes) {
            systemError = EFBIG;
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    // No damaged flag is passed, so unreadable lines are dropped silently.
    tree_ = ParseStoreText(bytes);
    return true;
}

std::string SettingsFilePath() {
    std::string home;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME counts; a relative or empty one falls back to the home
    // directory.
    if (config && config[0] == '/') {
        home = config;
    } else {
        const char* user = std::getenv("HOME");
        // An empty HOME is treated like a missing one; with no passwd entry either, the path
        // starts at "/.config".
        if (!user || !*user) {
            const passwd* entry = ::getpwuid(::getuid());
            user = entry ? entry->pw_dir : "";
        }
        home = std::string(user) + "/.config";
    }
    return home + "/Orvex/registry.reg";
}
