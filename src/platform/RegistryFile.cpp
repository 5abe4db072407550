#include "platform/RegistryFile.h"

#include "link/Folders.h"
#include "link/Settingsfile.h"
#include "link/StoreFormat.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
    const int error = errno;
    throw ERegistryException(what + " " + path + ": " + std::strerror(error), TStoreFault::System,
                             path, error);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, so that a failing close is seen.
    bool Close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

std::string Parent(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// What tells one version of a file from another: every change replaces the file
// (a new inode) or at least its time and size.
struct TFileStamp {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    std::int64_t ModifiedNs = 0;

    explicit TFileStamp(const struct stat& info)
        : Device(info.st_dev), Inode(info.st_ino), Size(info.st_size),
          ModifiedNs(std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec) {}
    bool operator==(const TFileStamp&) const = default;
};

// Only a regular file holds settings: a FIFO or a device could block or change on
// reading.
void CheckRegular(const struct stat& info, const std::string& path) {
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        Fail("cannot read", path);
    }
    if (!S_ISREG(info.st_mode))
        throw ERegistryException("cannot read " + path + ": not a regular file",
                                 TStoreFault::NotRegularFile, path);
}

// Reads the whole file; false when it does not exist.
bool ReadFile(const std::string& path, std::string& bytes,
              std::optional<TFileStamp>* stamp = nullptr) {
    bytes.clear();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return false;
        Fail("cannot read", path);
    }
    CheckRegular(info, path);
    // Non-blocking, should the file have turned into a FIFO since.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return false;
        Fail("cannot read", path);
    }
    if (::fstat(fd.get(), &info) != 0)
        Fail("cannot read", path);
    CheckRegular(info, path);
    const auto tooLarge = [&] {
        errno = EFBIG;
        Fail("cannot read", path);
    };
    if (static_cast<std::size_t>(info.st_size) > kStoreFileBytes)
        tooLarge();
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail("cannot read", path);
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kStoreFileBytes)
            tooLarge();
    }
    if (stamp)
        *stamp = TFileStamp(info);
    return true;
}

void WriteAll(int fd, const std::string& bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail("cannot write", path);
        done += static_cast<std::size_t>(n);
    }
}

// Writes a new private file and flushes it to the disk. A file that cannot be
// written whole is removed again (a full disk leaves nothing behind).
TFileStamp WriteFile(const std::string& path, const std::string& bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        Fail("cannot create", path);
    try {
        // The umask may have taken more than we want.
        if (::fchmod(fd.get(), 0600) != 0)
            Fail("cannot protect", path);
        WriteAll(fd.get(), bytes, path);
        struct stat info {};
        if (::fsync(fd.get()) != 0 || ::fstat(fd.get(), &info) != 0 || !fd.Close())
            Fail("cannot write", path);
        return TFileStamp(info);
    } catch (const ERegistryException&) {
        ::unlink(path.c_str());
        throw;
    }
}

// Keeps the bytes of a damaged file under a name of their own before the file is
// replaced. Earlier copies are never overwritten, and a content already kept is
// not kept twice (a save that fails again and again adds nothing).
void KeepAside(const std::string& path, const std::string& bytes) {
    const std::string folder = Parent(path);
    const std::string prefix = path.substr(folder.size() + 1) + ".damaged-";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code sizeError;
        if (!entry.path().filename().string().starts_with(prefix) ||
            entry.file_size(sizeError) != bytes.size())
            continue;
        std::string kept;
        try {
            if (ReadFile(entry.path().string(), kept) && kept == bytes)
                return;
        } catch (const ERegistryException&) {
            // Not a copy we can compare: keep ours beside it.
        }
    }
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    const std::string base = path + ".damaged-" + stamp;
    std::string aside = base;
    for (int n = 1; ::access(aside.c_str(), F_OK) == 0; ++n)
        aside = base + "-" + std::to_string(n);
    WriteFile(aside, bytes);
}

// The file a path finally names, following symbolic links (also a dangling one):
// that file is replaced, the links stay.
std::string LinkTarget(const std::string& path) {
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        char link[PATH_MAX];
        const ssize_t n = ::readlink(target.c_str(), link, sizeof link);
        if (n < 0) {
            if (errno == EINVAL || errno == ENOENT)
                return target;
            Fail("cannot follow", target);
        }
        const std::string next(link, static_cast<std::size_t>(n));
        target = next.starts_with('/') ? next : Parent(target) + "/" + next;
    }
    errno = ELOOP;
    Fail("cannot follow", path);
}

// The parsed store file, kept while the file stays the same, so that reading many
// values, or changing the file, parses it once.
struct TParsedFile {
    std::mutex Lock;
    std::string Path;
    std::optional<TFileStamp> Stamp;
    std::shared_ptr<const TRegKey> Tree;
    bool Damaged = false;
};

TParsedFile& ParsedFile() {
    static TParsedFile parsed;
    return parsed;
}

// The tree of the file at path as it is now, parsed at most once per version of
// the file.
std::shared_ptr<const TRegKey> ParsedTree(const std::string& path) {
    TParsedFile& parsed = ParsedFile();
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        std::lock_guard guard(parsed.Lock);
        if (parsed.Path == path && parsed.Stamp == TFileStamp(info))
            return parsed.Tree;
    }
    std::string bytes;
    std::optional<TFileStamp> stamp;
    ReadFile(path, bytes, &stamp);
    bool damaged = false;
    auto tree = std::make_shared<const TRegKey>(ParseStoreText(bytes, &damaged));
    std::lock_guard guard(parsed.Lock);
    parsed.Path = path;
    parsed.Stamp = stamp;
    parsed.Tree = tree;
    parsed.Damaged = damaged;
    return tree;
}

// The tree of the file at path as it is now, to be changed: a copy of the parsed
// one while the file has not changed, else parsed anew (and not kept, as the
// changed tree will be). bytes gets the file's bytes when it is damaged.
TRegKey TreeToChange(const std::string& path, bool* exists, bool* damaged, std::string* bytes) {
    TParsedFile& parsed = ParsedFile();
    struct stat info {};
    *exists = ::stat(path.c_str(), &info) == 0;
    {
        std::lock_guard guard(parsed.Lock);
        if (*exists && parsed.Path == path && parsed.Stamp == TFileStamp(info) && !parsed.Damaged) {
            *damaged = false;
            return parsed.Tree->Clone();
        }
    }
    *exists = ReadFile(path, *bytes);
    return ParseStoreText(*bytes, damaged);
}

// Takes the lock on the store, waiting at most kStoreLockWait for another process
// to let it go.
Fd LockStore(const std::string& path) {
    const std::string lockPath = path + ".lock";
    Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (lock.get() < 0)
        Fail("cannot open", lockPath);
    const auto deadline = std::chrono::steady_clock::now() + kStoreLockWait;
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            Fail("cannot lock", lockPath);
        if (std::chrono::steady_clock::now() >= deadline)
            throw ERegistryException("cannot lock " + lockPath + ": held by another process",
                                     TStoreFault::Locked, path);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lock;
}

} // namespace

std::shared_ptr<const TRegKey> LoadUserTree() {
    try {
        return ParsedTree(RegistryFilePath());
    } catch (const ERegistryException&) {
        // An unreadable file holds no values for us.
        return std::make_shared<const TRegKey>();
    }
}

void ChangeUserTree(const std::function<bool(TRegKey& tree)>& change) {
    const std::string path = RegistryFilePath();
    if (!MakePrivateFolders(Parent(path)))
        Fail("cannot create", Parent(path));
    const Fd lock = LockStore(path);
    bool exists = false;
    bool damaged = false;
    std::string old;
    TRegKey tree = TreeToChange(path, &exists, &damaged, &old);
    if (!change(tree))
        return;
    if (exists && damaged)
        KeepAside(path, old);
    auto written = std::make_shared<const TRegKey>(std::move(tree));
    const std::string target = LinkTarget(path);
    const std::string temp = target + ".tmp";
    // Ours while we hold the lock: whatever a crash left there goes.
    ::unlink(temp.c_str());
    const TFileStamp stamp = WriteFile(temp, FormatStoreText(*written));
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        errno = error;
        Fail("cannot replace", target);
    }
    Fd folder(::open(Parent(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
    TParsedFile& parsed = ParsedFile();
    std::lock_guard guard(parsed.Lock);
    parsed.Path = path;
    parsed.Stamp = stamp;
    parsed.Tree = written;
    parsed.Damaged = false;
}

std::string RegistryFilePath() {
    return SettingsFilePath();
}
