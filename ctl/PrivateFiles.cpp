/*
 * Keeps secret files under one folder descriptor. Open checks and opens the folder, and every
 * later call names its files relative to that descriptor with the *at calls, so the path is looked
 * up only once. Write goes through a fresh name in the same folder and then renameat. Read and
 * MakePrivate open with O_NOFOLLOW and check for a regular file before use. MakeTemporary and
 * RemoveTemporary make and empty a subfolder held as a second TPrivateFolder. Every call after
 * Open needs fd_ open, and errno carries the reason for a false result.
 */
#include "PrivateFiles.h"

#include "Text.h"

#include "link/Folders.h"

#include <WriteAll.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace ctl {

namespace {

// Random names tried before giving up; after that many clashes MakeTemporary and Write return
// false with errno EEXIST from the last try.
constexpr int kAttempts = 100;

// A descriptor closed on every way out.
struct TDescriptor {
    int Fd;
    // A -1 left by a failed open is kept as it is and skipped here.
    ~TDescriptor() {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// What makes a temporary name one of its own: eight random hexadecimal digits.
std::string UniqueSuffix() {
    std::random_device random;
    char suffix[16];
    // %08x pads to eight digits, so 0x1a2b gives 00001a2b; the 16-byte buffer holds that and its
    // terminator.
    std::snprintf(suffix, sizeof(suffix), "%08x", static_cast<unsigned>(random()));
    return suffix;
}

// Opens a file of the folder for reading its status, never through a link and without
// waiting (a FIFO would hold the program).
int OpenFile(int folder, const std::string& name) {
    // With O_NOFOLLOW a link as the last component fails with ELOOP, which Read reports as its
    // errno.
    return ::openat(folder, name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Whether the descriptor is a regular file; EINVAL for anything else.
bool IsRegularFile(int fd, struct stat& info) {
    if (::fstat(fd, &info) != 0)
        return false;
    if (S_ISREG(info.st_mode))
        return true;
    // fstat succeeded, so errno is set here to give the caller a reason for the false.
    errno = EINVAL;
    return false;
}

} // namespace

TPrivateFolder::~TPrivateFolder() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool TPrivateFolder::Open(const std::string& path, std::string& error) {
    // A final slash would have a link of that name followed to the folder it names.
    path_ = path;
    // Stops at one character so "/" stays; "/srv/x//" becomes "/srv/x".
    while (path_.size() > 1 && path_.back() == '/')
        path_.pop_back();
    if (!MakePrivateFolders(path_)) {
        error = Format(N_("impossibile scrivere in %1: %2"), {path_, std::strerror(errno)});
        return false;
    }
    fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd_ < 0) {
        const int why = errno;
        // open's errno is saved before lstat can change it; lstat does not follow, so it tells a
        // link apart from other failures.
        error = ::lstat(path_.c_str(), &info) == 0 && S_ISLNK(info.st_mode)
                    ? Format(N_("%1 è un collegamento simbolico: i file privati si scrivono solo "
                                "in una cartella, mai attraverso un collegamento"),
                             {path_})
                    : Format(N_("impossibile scrivere in %1: %2"), {path_, std::strerror(why)});
        return false;
    }
    // fd_ stays open on the failures below until the destructor closes it.
    if (::fstat(fd_, &info) != 0) {
        error = Format(N_("impossibile scrivere in %1: %2"), {path_, std::strerror(errno)});
        return false;
    }
    // Another user could read, replace or plant links among the files written there.
    if (info.st_uid != ::geteuid()) {
        error = Format(N_("%1 appartiene a un altro utente: i file privati si scrivono solo in "
                          "una cartella propria"),
                       {path_});
        return false;
    }
    // The mask keeps the setuid, setgid and sticky bits, so a folder at 02700 is changed too;
    // fchmod runs only when the mode differs.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd_, 0700) != 0) {
        error = Format(N_("impossibile scrivere in %1: %2"), {path_, std::strerror(errno)});
        return false;
    }
    return true;
}

bool TPrivateFolder::MakeTemporary(const std::string& prefix, TPrivateFolder& folder) const {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string name = prefix + UniqueSuffix();
        // EEXIST means the random name is taken and another is tried; any other error ends the
        // call at once.
        if (::mkdirat(fd_, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        folder.fd_ = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The umask may have taken the owner's own bits.
        if (folder.fd_ < 0 || ::fchmod(folder.fd_, 0700) != 0) {
            const int why = errno;
            ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR);
            errno = why;
            return false;
        }
        folder.name_ = name;
        folder.path_ = path_ + "/" + name;
        return true;
    }
    return false;
}

bool TPrivateFolder::RemoveTemporary(const TPrivateFolder& folder) const {
    // The listing reads a descriptor of its own, which closedir closes.
    const int listing = ::dup(folder.fd_);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return false;
    }
    std::vector<std::string> names;
    // Names are gathered and the listing closed before any unlink, so the folder does not change
    // while readdir walks it.
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : names)
        if (::unlinkat(folder.fd_, name.c_str(), 0) != 0)
            return false;
    return ::unlinkat(fd_, folder.name_.c_str(), AT_REMOVEDIR) == 0;
}

std::optional<std::string> TPrivateFolder::Read(const std::string& name) const {
    const TDescriptor file{OpenFile(fd_, name)};
    struct stat info {};
    if (file.Fd < 0 || !IsRegularFile(file.Fd, info))
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.Fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

bool TPrivateFolder::Write(const std::string& name, const std::string& bytes) const {
    std::string temporary;
    int fd = -1;
    // The loop ends at the first descriptor; O_EXCL makes an existing name fail with EEXIST
    // instead of being opened.
    for (int attempt = 0; attempt < kAttempts && fd < 0; ++attempt) {
        temporary = name + "." + UniqueSuffix();
        fd = ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // 0600 whatever the umask left of it.
    bool written = ::fchmod(fd, 0600) == 0 && orvexlink::WriteAll(fd, bytes.data(), bytes.size()) &&
                   ::fsync(fd) == 0;
    // errno of the first failing step is kept; a failing close counts only when every earlier step
    // succeeded.
    int why = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        why = errno;
    }
    // The rename swaps name in one step, so a reader sees the old bytes or all of the new; on any
    // failure the temporary is unlinked and the saved errno restored.
    if (written && ::renameat(fd_, temporary.c_str(), fd_, name.c_str()) == 0)
        return true;
    if (written)
        why = errno;
    ::unlinkat(fd_, temporary.c_str(), 0);
    errno = why;
    return false;
}

bool TPrivateFolder::MakePrivate(const std::string& name) const {
    const TDescriptor file{OpenFile(fd_, name)};
    struct stat info {};
    return file.Fd >= 0 && IsRegularFile(file.Fd, info) &&
           ((info.st_mode & 07777) == 0600 || ::fchmod(file.Fd, 0600) == 0);
}

bool TPrivateFolder::Rename(const std::string& name, const TPrivateFolder& to,
                            const std::string& toName) const {
    // Both names are relative to their folder descriptors; across filesystems renameat fails with
    // EXDEV.
    return ::renameat(fd_, name.c_str(), to.fd_, toName.c_str()) == 0;
}

} // namespace ctl
