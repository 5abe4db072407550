#include "platform/Registry.h"

#include "platform/Ansi.h"

#include <QStringDecoder>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

const QString kHeader = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kRootName = QStringLiteral("HKEY_CURRENT_USER");

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The key under which a name is indexed: names compare without regard to case.
QString Folded(const QString& name) {
    return name.toCaseFolded();
}

// Keys with few entries are searched in order; from kIndexed entries on, a hash of
// the case-folded names finds them (a key of many thousands stays fast, the many
// small keys stay small).
constexpr std::size_t kIndexed = 16;

template <typename Entries>
std::optional<std::size_t> Position(const Entries& entries,
                                    const QHash<QString, std::size_t>& index, const QString& name) {
    if (entries.size() < kIndexed) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (SameName(entries[i].first, name))
                return i;
        }
        return std::nullopt;
    }
    const auto it = index.constFind(Folded(name));
    return it == index.cend() ? std::nullopt : std::optional<std::size_t>(*it);
}

// Brings the index up to date with the entries from position from on.
template <typename Entries>
void Reindex(const Entries& entries, QHash<QString, std::size_t>& index, std::size_t from) {
    if (entries.size() < kIndexed) {
        index.clear();
        return;
    }
    if (index.isEmpty())
        from = 0;
    for (std::size_t i = from; i < entries.size(); ++i)
        index.insert(Folded(entries[i].first), i);
}

// A name the file can hold on one line; the registry itself refuses zeros.
bool ValidName(const QString& name) {
    return !name.contains(QChar(0)) && !name.contains(QChar('\n')) && !name.contains(QChar('\r'));
}

bool IsHex(const QString& digits) {
    for (QChar c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 0x7F)
            return false;
    }
    return !digits.isEmpty();
}

QString DecodeUtf16(const QByteArray& data) {
    QString text;
    text.reserve(data.size() / 2);
    for (qsizetype i = 0; i + 1 < data.size(); i += 2)
        text.append(QChar(static_cast<char16_t>(static_cast<unsigned char>(data[i]) |
                                                static_cast<unsigned char>(data[i + 1]) << 8)));
    return text;
}

// ---- the file format ------------------------------------------------------------

QString Quote(const QString& text) {
    QString quoted = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == QChar('\\') || c == QChar('"'))
            quoted.append(QChar('\\'));
        quoted.append(c);
    }
    quoted.append(QChar('"'));
    return quoted;
}

// A REG_SZ that reads back the same from a quoted text: one terminator at the end,
// no other zero, no line break.
bool QuotableString(const TRegValue& value, QString* text) {
    if (value.Type != REG_SZ || value.Data.size() < 2 || value.Data.size() % 2 != 0)
        return false;
    QString units = DecodeUtf16(value.Data);
    if (units.back() != QChar(0))
        return false;
    units.chop(1);
    if (!ValidName(units) || !units.isValidUtf16())
        return false;
    *text = units;
    return true;
}

QString FormatData(const QString& prefix, const TRegValue& value) {
    QString text;
    if (QuotableString(value, &text))
        return prefix + Quote(text);
    if (value.Type == REG_DWORD && value.Data.size() == 4) {
        std::uint32_t number = 0;
        for (int i = 3; i >= 0; --i)
            number = number << 8 | static_cast<unsigned char>(value.Data[i]);
        return prefix + QStringLiteral("dword:%1").arg(number, 8, 16, QChar('0'));
    }
    // Bytes as regedit writes them: lines of at most 80 characters, continued with
    // a backslash and two blanks of indent.
    QString line =
        prefix + (value.Type == REG_BINARY ? QStringLiteral("hex:")
                                           : QStringLiteral("hex(%1):").arg(value.Type, 0, 16));
    static constexpr char kDigits[] = "0123456789abcdef";
    QString out;
    out.reserve(value.Data.size() * 3 + value.Data.size() / 20 * 4 + line.size());
    qsizetype column = line.size();
    out += line;
    for (qsizetype i = 0; i < value.Data.size(); ++i) {
        const bool last = i + 1 == value.Data.size();
        if (i > 0 && column + (last ? 2 : 3) + 1 > 80) {
            out += QStringLiteral("\\\n  ");
            column = 2;
        }
        const auto byte = static_cast<unsigned char>(value.Data[i]);
        out += QChar(kDigits[byte >> 4]);
        out += QChar(kDigits[byte & 0xF]);
        if (!last)
            out += QChar(',');
        column += last ? 2 : 3;
    }
    return out;
}

void FormatKey(const TRegKey& key, const QString& path, QString& out) {
    out += QChar('[') + path + QStringLiteral("]\n");
    for (const auto& [name, value] : key.Values())
        out +=
            FormatData((name.isEmpty() ? QStringLiteral("@") : Quote(name)) + QChar('='), value) +
            QChar('\n');
    out += QChar('\n');
    for (const auto& [name, subkey] : key.SubKeys())
        FormatKey(*subkey, path + QChar('\\') + name, out);
}

// Reads one line of the file after another; a line that cannot be read sets damaged.
class Parser {
public:
    Parser(const QByteArray& text, bool* damaged) : damaged_(damaged) {
        if (text.startsWith("\xFF\xFE")) {
            // regedit's own export: UTF-16LE, lines split at the code unit of LF.
            utf16_ = true;
            qsizetype start = 2;
            for (qsizetype i = 2; i + 1 < text.size(); i += 2) {
                if (text[i] == '\n' && text[i + 1] == '\0') {
                    lines_.append(text.mid(start, i - start));
                    start = i + 2;
                }
            }
            lines_.append(text.mid(start));
            return;
        }
        QByteArray bytes = text;
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        lines_ = bytes.split('\n');
    }

    TRegKey Parse() {
        TRegKey root;
        TRegKey* current = nullptr;
        bool first = true;
        QString line;
        while (NextLine(line)) {
            line = line.trimmed();
            if (line.isEmpty() || line.startsWith(QChar(';')))
                continue;
            if (first) {
                first = false;
                if (line == kHeader)
                    continue;
                Damaged();
            }
            if (line.startsWith(QChar('[')) && line.endsWith(QChar(']')))
                current = Section(root, line.mid(1, line.size() - 2));
            else if (!current || !ValueLine(*current, line))
                Damaged();
        }
        return root;
    }

private:
    void Damaged() {
        if (damaged_)
            *damaged_ = true;
    }

    bool Decode(qsizetype index, QString& line) const {
        const QByteArray& bytes = lines_[index];
        if (utf16_ && bytes.size() % 2 != 0)
            return false;
        if (utf16_) {
            QStringDecoder decoder(QStringDecoder::Utf16LE);
            line = decoder(bytes);
            if (decoder.hasError())
                return false;
        } else {
            if (!QByteArrayView(bytes).isValidUtf8())
                return false;
            line = QString::fromUtf8(bytes);
        }
        if (line.endsWith(QChar('\r')))
            line.chop(1);
        return true;
    }

    bool NextLine(QString& line) {
        while (next_ < lines_.size()) {
            if (Decode(next_++, line))
                return true;
            Damaged();
        }
        return false;
    }

    // Takes the next line as the continuation of a byte list, unless it is not one
    // (a file cut short): then it is left to be read on its own.
    bool Continuation(QString& line) {
        if (next_ >= lines_.size() || !Decode(next_, line))
            return false;
        line = line.trimmed();
        for (QChar c : line) {
            if (c != QChar(',') && c != QChar('\\') && !c.isSpace() && !IsHex(QString(c)))
                return false;
        }
        ++next_;
        return true;
    }

    TRegKey* Section(TRegKey& root, const QString& path) {
        QStringList parts = path.split(QChar('\\'));
        if (!SameName(parts.front(), kRootName) || parts.contains(QString())) {
            Damaged();
            return nullptr;
        }
        parts.removeFirst();
        return &root.Create(parts);
    }

    // Reads a quoted text at pos, undoing the \\ and \" escapes.
    static bool Unquote(const QString& line, qsizetype& pos, QString& text) {
        if (pos >= line.size() || line[pos] != QChar('"'))
            return false;
        for (++pos; pos < line.size(); ++pos) {
            QChar c = line[pos];
            if (c == QChar('"')) {
                ++pos;
                return true;
            }
            if (c == QChar('\\')) {
                if (++pos >= line.size() || (line[pos] != QChar('\\') && line[pos] != QChar('"')))
                    return false;
                c = line[pos];
            }
            text.append(c);
        }
        return false;
    }

    bool ValueLine(TRegKey& key, const QString& line) {
        qsizetype pos = 0;
        QString name;
        if (line.startsWith(QChar('@')))
            pos = 1;
        else if (!Unquote(line, pos, name))
            return false;
        while (pos < line.size() && line[pos].isSpace())
            ++pos;
        if (pos >= line.size() || line[pos] != QChar('='))
            return false;
        QString data = line.mid(pos + 1).trimmed();
        TRegValue value;
        if (!Data(data, value))
            return false;
        key.SetValue(name, std::move(value));
        return true;
    }

    bool Data(QString data, TRegValue& value) {
        if (data.startsWith(QChar('"'))) {
            qsizetype pos = 0;
            QString text;
            if (!Unquote(data, pos, text) || pos != data.size())
                return false;
            value = TRegValue::String(text);
            return true;
        }
        if (data.startsWith(QStringLiteral("dword:"), Qt::CaseInsensitive)) {
            QString digits = data.mid(6);
            if (!IsHex(digits) || digits.size() > 8)
                return false;
            value = TRegValue::Dword(digits.toUInt(nullptr, 16));
            return true;
        }
        if (!data.startsWith(QStringLiteral("hex"), Qt::CaseInsensitive))
            return false;
        qsizetype colon = data.indexOf(QChar(':'));
        if (colon < 0)
            return false;
        QString kind = data.left(colon).mid(3);
        value.Type = REG_BINARY;
        if (!kind.isEmpty()) {
            QString number = kind.mid(1, kind.size() - 2);
            if (!kind.startsWith(QChar('(')) || !kind.endsWith(QChar(')')) || !IsHex(number) ||
                number.size() > 8)
                return false;
            value.Type = number.toUInt(nullptr, 16);
        }
        QString bytes = data.mid(colon + 1);
        QString more;
        // A continued line ends with a backslash.
        while (bytes.endsWith(QChar('\\'))) {
            bytes.chop(1);
            if (!Continuation(more))
                return false;
            bytes += more;
        }
        return HexBytes(bytes, value.Data);
    }

    // "0a, ff,01": pairs of hex digits between commas, blanks around them; nothing
    // at all is no byte.
    static bool HexBytes(const QString& text, QByteArray& bytes) {
        const qsizetype end = text.size();
        qsizetype pos = 0;
        const auto skipBlanks = [&] {
            while (pos < end && text[pos].isSpace())
                ++pos;
        };
        const auto digit = [&](int& value) {
            if (pos >= end)
                return false;
            const char16_t c = text[pos++].unicode();
            if (c >= '0' && c <= '9')
                value = c - '0';
            else if (c >= 'a' && c <= 'f')
                value = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                value = c - 'A' + 10;
            else
                return false;
            return true;
        };
        skipBlanks();
        if (pos == end)
            return true;
        bytes.reserve(end / 3 + 1);
        for (;;) {
            int high = 0;
            int low = 0;
            if (!digit(high) || !digit(low))
                return false;
            bytes.append(static_cast<char>(high << 4 | low));
            skipBlanks();
            if (pos == end)
                return true;
            if (text[pos++] != QChar(','))
                return false;
            skipBlanks();
        }
    }

    bool* damaged_;
    bool utf16_ = false;
    QList<QByteArray> lines_;
    qsizetype next_ = 0;
};

// ---- the file on disk -----------------------------------------------------------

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

// mkdir -p, the folders it makes private to the user.
void MakeFolders(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            errno = ENOTDIR;
            Fail("cannot create", folder);
        }
        return;
    }
    if (errno != ENOENT)
        Fail("cannot create", folder);
    const std::size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0)
        MakeFolders(Parent(folder));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        Fail("cannot create", folder);
}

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
bool ReadFile(const std::string& path, QByteArray& bytes,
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
    bytes.reserve(info.st_size);
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail("cannot read", path);
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    if (stamp)
        *stamp = TFileStamp(info);
    return true;
}

void WriteAll(int fd, const QByteArray& bytes, const std::string& path) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail("cannot write", path);
        done += n;
    }
}

// Writes a new private file and flushes it to the disk. A file that cannot be
// written whole is removed again (a full disk leaves nothing behind).
TFileStamp WriteFile(const std::string& path, const QByteArray& bytes) {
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
void KeepAside(const std::string& path, const QByteArray& bytes) {
    const std::string folder = Parent(path);
    const std::string prefix = path.substr(folder.size() + 1) + ".damaged-";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code sizeError;
        if (!entry.path().filename().string().starts_with(prefix) ||
            entry.file_size(sizeError) != static_cast<std::uintmax_t>(bytes.size()))
            continue;
        QByteArray kept;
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
    QByteArray bytes;
    std::optional<TFileStamp> stamp;
    ReadFile(path, bytes, &stamp);
    bool damaged = false;
    auto tree = std::make_shared<const TRegKey>(ParseRegistryFile(bytes, &damaged));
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
TRegKey TreeToChange(const std::string& path, bool* exists, bool* damaged, QByteArray* bytes) {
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
    return ParseRegistryFile(*bytes, damaged);
}

std::shared_ptr<const TRegKey> LoadUserTree() {
    try {
        return ParsedTree(RegistryFilePath());
    } catch (const ERegistryException&) {
        // An unreadable file holds no values for us.
        return std::make_shared<const TRegKey>();
    }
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

// One change of the user's tree: under the lock, on the file as it is now. change
// reports whether it changed anything; nothing is written otherwise.
template <typename Change> void ChangeUserTree(Change change) {
    const std::string path = RegistryFilePath();
    MakeFolders(Parent(path));
    const Fd lock = LockStore(path);
    bool exists = false;
    bool damaged = false;
    QByteArray old;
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
    const TFileStamp stamp = WriteFile(temp, FormatRegistryFile(*written));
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

TRegTreeProvider& LocalMachineProvider() {
    static TRegTreeProvider provider;
    return provider;
}

// The HKEY_LOCAL_MACHINE tree the accessors with an open key there share, and how
// many they are.
struct TMachineView {
    std::mutex Lock;
    std::shared_ptr<const TRegKey> Tree;
    int Holders = 0;
};

TMachineView& MachineView() {
    static TMachineView view;
    return view;
}

} // namespace

// ---- values and keys ------------------------------------------------------------

TRegValue TRegValue::String(const QString& text) {
    TRegValue value;
    value.Type = REG_SZ;
    value.Data.reserve((text.size() + 1) * 2);
    for (QChar c : text + QChar(0)) {
        value.Data.append(static_cast<char>(c.unicode() & 0xFF));
        value.Data.append(static_cast<char>(c.unicode() >> 8));
    }
    return value;
}

TRegValue TRegValue::Dword(std::uint32_t number) {
    TRegValue value;
    value.Type = REG_DWORD;
    for (int i = 0; i < 4; ++i)
        value.Data.append(static_cast<char>(number >> (8 * i) & 0xFF));
    return value;
}

TRegValue TRegValue::Binary(const QByteArray& bytes) {
    TRegValue value;
    value.Type = REG_BINARY;
    value.Data = bytes;
    return value;
}

TRegKey TRegKey::Clone() const {
    TRegKey copy;
    copy.values_ = values_;
    copy.valueIndex_ = valueIndex_;
    copy.subkeyIndex_ = subkeyIndex_;
    copy.subkeys_.reserve(subkeys_.size());
    for (const auto& [name, key] : subkeys_)
        copy.subkeys_.emplace_back(name, std::make_unique<TRegKey>(key->Clone()));
    return copy;
}

const TRegKey* TRegKey::SubKey(const QString& name) const {
    const std::optional<std::size_t> at = Position(subkeys_, subkeyIndex_, name);
    return at ? subkeys_[*at].second.get() : nullptr;
}

TRegKey* TRegKey::SubKey(const QString& name) {
    return const_cast<TRegKey*>(std::as_const(*this).SubKey(name));
}

TRegKey& TRegKey::AddSubKey(const QString& name) {
    if (TRegKey* existing = SubKey(name))
        return *existing;
    subkeys_.emplace_back(name, std::make_unique<TRegKey>());
    Reindex(subkeys_, subkeyIndex_, subkeys_.size() - 1);
    return *subkeys_.back().second;
}

const TRegKey* TRegKey::Find(const QStringList& path) const {
    const TRegKey* key = this;
    for (const QString& name : path) {
        key = key->SubKey(name);
        if (!key)
            return nullptr;
    }
    return key;
}

TRegKey* TRegKey::Find(const QStringList& path) {
    return const_cast<TRegKey*>(std::as_const(*this).Find(path));
}

TRegKey& TRegKey::Create(const QStringList& path) {
    TRegKey* key = this;
    for (const QString& name : path)
        key = &key->AddSubKey(name);
    return *key;
}

const TRegValue* TRegKey::Value(const QString& name) const {
    const std::optional<std::size_t> at = Position(values_, valueIndex_, name);
    return at ? &values_[*at].second : nullptr;
}

void TRegKey::SetValue(const QString& name, TRegValue value) {
    if (const std::optional<std::size_t> at = Position(values_, valueIndex_, name)) {
        values_[*at].second = std::move(value);
        return;
    }
    values_.emplace_back(name, std::move(value));
    Reindex(values_, valueIndex_, values_.size() - 1);
}

bool TRegKey::RemoveValue(const QString& name) {
    const std::optional<std::size_t> at = Position(values_, valueIndex_, name);
    if (!at)
        return false;
    valueIndex_.remove(Folded(name));
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(*at));
    Reindex(values_, valueIndex_, *at);
    return true;
}

QByteArray FormatRegistryFile(const TRegKey& root) {
    QString out = kHeader + QStringLiteral("\n\n");
    FormatKey(root, kRootName, out);
    return out.toUtf8();
}

TRegKey ParseRegistryFile(const QByteArray& text, bool* damaged) {
    if (damaged)
        *damaged = false;
    return Parser(text, damaged).Parse();
}

std::string RegistryFilePath() {
    std::string home;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {
        home = config;
    } else {
        const char* user = std::getenv("HOME");
        if (!user || !*user) {
            const passwd* entry = ::getpwuid(::getuid());
            user = entry ? entry->pw_dir : "";
        }
        home = std::string(user) + "/.config";
    }
    return home + "/Orvex/registry.reg";
}

void SetLocalMachineProvider(TRegTreeProvider provider) {
    LocalMachineProvider() = std::move(provider);
    TMachineView& view = MachineView();
    std::lock_guard guard(view.Lock);
    view.Tree.reset();
}

// ---- the accessor ---------------------------------------------------------------

TRegistry::TRegistry(std::uint32_t access) : access_(access) {}

TRegistry::~TRegistry() {
    CloseKey();
}

void TRegistry::SetRootKey(TRegRoot root) {
    CloseKey();
    root_ = root;
}

std::string TRegistry::CurrentPath() const {
    return ToAnsi(path_.join(QChar('\\')));
}

QStringList TRegistry::Target(const std::string& key) const {
    QString text = FromAnsi(key);
    QStringList parts = text.split(QChar('\\'), Qt::SkipEmptyParts);
    if (open_ && !text.startsWith(QChar('\\')))
        return path_ + parts;
    return parts;
}

bool TRegistry::Open(const std::string& key, bool canCreate, std::uint32_t access) {
    lastError_.reset();
    QStringList target = Target(key);
    for (const QString& name : target) {
        if (!ValidName(name))
            return false;
    }
    std::shared_ptr<const TRegKey> machine;
    if (root_ == HKEY_LOCAL_MACHINE) {
        if (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY))
            return false;
        TMachineView& view = MachineView();
        std::lock_guard guard(view.Lock);
        // Another accessor with a key open there: its tree is the one of this listing.
        if (view.Holders > (machine_ ? 1 : 0) && view.Tree) {
            machine = view.Tree;
        } else {
            const TRegTreeProvider& provider = LocalMachineProvider();
            machine = provider ? provider() : nullptr;
            if (!machine)
                machine = std::make_shared<const TRegKey>();
            view.Tree = machine;
        }
        if (!machine->Find(target))
            return false;
    } else if (!LoadUserTree()->Find(target)) {
        if (!canCreate)
            return false;
        try {
            ChangeUserTree([&](TRegKey& tree) {
                tree.Create(target);
                return true;
            });
        } catch (const ERegistryException& error) {
            lastError_ = std::make_unique<ERegistryException>(error);
            return false;
        }
    }
    CloseKey();
    open_ = true;
    openAccess_ = access;
    path_ = target;
    if (machine) {
        machine_ = std::move(machine);
        TMachineView& view = MachineView();
        std::lock_guard guard(view.Lock);
        ++view.Holders;
    }
    return true;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    return Open(key, canCreate, access_);
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
    return Open(key, false, KEY_READ);
}

bool TRegistry::CreateKey(const std::string& key) {
    lastError_.reset();
    QStringList target = Target(key);
    if (root_ == HKEY_LOCAL_MACHINE || target.isEmpty())
        return false;
    for (const QString& name : target) {
        if (!ValidName(name))
            return false;
    }
    try {
        ChangeUserTree([&](TRegKey& tree) {
            if (tree.Find(target))
                return false;
            tree.Create(target);
            return true;
        });
    } catch (const ERegistryException& error) {
        lastError_ = std::make_unique<ERegistryException>(error);
        return false;
    }
    return true;
}

void TRegistry::CloseKey() {
    open_ = false;
    openAccess_ = 0;
    path_.clear();
    if (machine_) {
        machine_.reset();
        TMachineView& view = MachineView();
        std::lock_guard guard(view.Lock);
        // The last one closed: the next listing sees the machine as it is then.
        if (--view.Holders == 0)
            view.Tree.reset();
    }
}

const TRegKey* TRegistry::CurrentKey(std::shared_ptr<const TRegKey>& tree) const {
    if (!open_)
        throw ERegistryException("No registry key is open");
    tree = root_ == HKEY_LOCAL_MACHINE ? machine_ : LoadUserTree();
    return tree->Find(path_);
}

namespace {

const TRegValue* FindValue(const TRegKey* key, const std::string& name) {
    return key ? key->Value(FromAnsi(name)) : nullptr;
}

[[noreturn]] void InvalidType(const std::string& name) {
    throw ERegistryException("Invalid data type for '" + name + "'");
}

} // namespace

std::int32_t TRegistry::ReadInteger(const std::string& name) const {
    std::shared_ptr<const TRegKey> tree;
    const TRegValue* value = FindValue(CurrentKey(tree), name);
    if (!value || value->Type != REG_DWORD || value->Data.size() != 4)
        InvalidType(name);
    std::uint32_t number = 0;
    for (int i = 3; i >= 0; --i)
        number = number << 8 | static_cast<unsigned char>(value->Data[i]);
    return static_cast<std::int32_t>(number);
}

std::string TRegistry::ReadString(const std::string& name) const {
    std::shared_ptr<const TRegKey> tree;
    const TRegValue* value = FindValue(CurrentKey(tree), name);
    if (!value)
        return {};
    if (value->Type != REG_SZ && value->Type != REG_EXPAND_SZ)
        InvalidType(name);
    QString text = DecodeUtf16(value->Data);
    qsizetype end = text.indexOf(QChar(0));
    if (end >= 0)
        text.truncate(end);
    return ToAnsi(text);
}

std::int32_t TRegistry::ReadBinaryData(const std::string& name, void* buffer,
                                       std::int32_t bufSize) const {
    std::shared_ptr<const TRegKey> tree;
    const TRegValue* value = FindValue(CurrentKey(tree), name);
    if (!value)
        return 0;
    if (value->Type != REG_BINARY)
        InvalidType(name);
    if (value->Data.size() > bufSize)
        throw ERegistryException("Failed to get data for '" + name + "'");
    std::memcpy(buffer, value->Data.constData(), static_cast<size_t>(value->Data.size()));
    return static_cast<std::int32_t>(value->Data.size());
}

bool TRegistry::ValueExists(const std::string& name) const {
    std::shared_ptr<const TRegKey> tree;
    return FindValue(CurrentKey(tree), name) != nullptr;
}

std::vector<std::string> TRegistry::GetValueNames() const {
    std::shared_ptr<const TRegKey> tree;
    std::vector<std::string> names;
    if (const TRegKey* key = CurrentKey(tree)) {
        for (const auto& entry : key->Values())
            names.push_back(ToAnsi(entry.first));
    }
    return names;
}

std::vector<std::string> TRegistry::GetKeyNames() const {
    std::shared_ptr<const TRegKey> tree;
    std::vector<std::string> names;
    if (const TRegKey* key = CurrentKey(tree)) {
        for (const auto& entry : key->SubKeys())
            names.push_back(ToAnsi(entry.first));
    }
    return names;
}

bool TRegistry::HasSubKeys() const {
    std::shared_ptr<const TRegKey> tree;
    const TRegKey* key = CurrentKey(tree);
    return key && !key->SubKeys().empty();
}

void TRegistry::Write(const std::string& name, TRegValue value) {
    const std::string failure = "Failed to set data for '" + name + "'";
    if (!open_ || root_ == HKEY_LOCAL_MACHINE || !(openAccess_ & KEY_SET_VALUE))
        throw ERegistryException(failure);
    QString valueName = FromAnsi(name);
    if (!ValidName(valueName))
        throw ERegistryException(failure);
    TChange change = [path = path_, valueName, value = std::move(value)](TRegKey& tree) {
        tree.Create(path).SetValue(valueName, value);
    };
    if (updating_) {
        pending_.push_back(std::move(change));
        return;
    }
    try {
        ChangeUserTree([&](TRegKey& tree) {
            change(tree);
            return true;
        });
    } catch (const ERegistryException& error) {
        throw ERegistryException(failure + ": " + error.what(), error);
    }
}

void TRegistry::BeginUpdate() {
    updating_ = true;
}

void TRegistry::EndUpdate() {
    if (!updating_)
        return;
    updating_ = false;
    const std::vector<TChange> changes = std::move(pending_);
    pending_.clear();
    if (changes.empty())
        return;
    try {
        ChangeUserTree([&](TRegKey& tree) {
            for (const TChange& change : changes)
                change(tree);
            return true;
        });
    } catch (const ERegistryException& error) {
        throw ERegistryException(std::string("Failed to store the changes: ") + error.what(),
                                 error);
    }
}

void TRegistry::WriteInteger(const std::string& name, std::int32_t value) {
    Write(name, TRegValue::Dword(static_cast<std::uint32_t>(value)));
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    Write(name, TRegValue::String(FromAnsi(value)));
}

void TRegistry::WriteBinaryData(const std::string& name, const void* buffer, std::int32_t size) {
    if (size < 0)
        throw ERegistryException("Failed to set data for '" + name + "'");
    Write(name, TRegValue::Binary(QByteArray(static_cast<const char*>(buffer), size)));
}

bool TRegistry::DeleteValue(const std::string& name) {
    if (!open_ || root_ == HKEY_LOCAL_MACHINE || !(openAccess_ & KEY_SET_VALUE))
        return false;
    bool deleted = false;
    try {
        ChangeUserTree([&](TRegKey& tree) {
            TRegKey* key = tree.Find(path_);
            deleted = key && key->RemoveValue(FromAnsi(name));
            return deleted;
        });
    } catch (const ERegistryException&) {
        return false;
    }
    return deleted;
}
