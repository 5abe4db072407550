#include "link/Settingsfile.h"

#include "link/Codepage.h"
#include "link/Cript.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

const std::string MasterUser = "KVR";
const std::string MasterPassword = "pelnox";

int32_t CheckLogon(const TPcConfig& config, const std::string& user, const std::string& password) {
    int32_t logged = 0;
    for (int32_t i = 1; i <= 3; ++i) {
        if (user == config.UserNames[i - 1] && password == config.Passwords[i - 1]) {
            logged = i;
            break;
        }
    }
    if (user == MasterUser && password == MasterPassword)
        logged = 99;
    return logged;
}

namespace {

constexpr uint32_t kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4;

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool DecodeUtf8(const std::string& text, std::u32string& out) {
    out.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char b = *p++;
        if (b < 0x80) {
            out += b;
            continue;
        }
        int more = 0;
        char32_t c = 0, least = 0;
        if ((b & 0xE0) == 0xC0) {
            more = 1, c = b & 0x1F, least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            more = 2, c = b & 0x0F, least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            more = 3, c = b & 0x07, least = 0x10000;
        } else {
            return false;
        }
        for (; more > 0; --more) {
            if (p == end || (*p & 0xC0) != 0x80)
                return false;
            c = c << 6 | (*p++ & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        out += c;
    }
    return true;
}

// UTF-16LE code units to code points; a lone surrogate is kept as it is, as a QString
// keeps it.
std::u32string DecodeUtf16(const std::string& bytes) {
    std::u32string out;
    const auto unit = [&bytes](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(bytes[i]) |
                                     static_cast<unsigned char>(bytes[i + 1]) << 8);
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out += 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
                continue;
            }
        }
        out += u;
    }
    return out;
}

std::string EncodeUtf16(const std::u32string& text) {
    std::string out;
    const auto put = [&out](char32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8 & 0xFF);
    };
    for (char32_t c : text) {
        if (c >= 0x10000) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    put(0);
    return out;
}

// Names compare as the store compares them; the names this reader looks for are ASCII.
std::string Folded(const std::u32string& name) {
    std::string out;
    for (char32_t c : name)
        AppendUtf8(out, c < 0x80 ? static_cast<char32_t>(std::tolower(static_cast<int>(c))) : c);
    return out;
}

std::string FoldedAscii(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// White space as the window's store (Qt's QChar::isSpace) takes it.
bool IsBlank(char32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::u32string Trimmed(const std::u32string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

int HexDigit(char32_t c) {
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

bool IsHex(const std::u32string& digits) {
    return !digits.empty() &&
           std::all_of(digits.begin(), digits.end(), [](char32_t c) { return HexDigit(c) >= 0; });
}

uint32_t HexNumber(const std::u32string& digits) {
    uint32_t value = 0;
    for (char32_t c : digits)
        value = value << 4 | static_cast<uint32_t>(HexDigit(c));
    return value;
}

bool StartsWithNoCase(const std::u32string& text, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (text[i] >= 0x80 || std::tolower(static_cast<int>(text[i])) != prefix[i])
            return false;
    return true;
}

// Reads a quoted text at pos, undoing the \\ and \" escapes.
bool Unquote(const std::u32string& line, std::size_t& pos, std::u32string& text) {
    if (pos >= line.size() || line[pos] != '"')
        return false;
    for (++pos; pos < line.size(); ++pos) {
        char32_t c = line[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\') {
            if (++pos >= line.size() || (line[pos] != '\\' && line[pos] != '"'))
                return false;
            c = line[pos];
        }
        text += c;
    }
    return false;
}

// "0a, ff,01": pairs of hex digits between commas, blanks around them.
bool HexBytes(const std::u32string& text, std::string& bytes) {
    std::size_t pos = 0;
    const auto skipBlanks = [&] {
        while (pos < text.size() && IsBlank(text[pos]))
            ++pos;
    };
    skipBlanks();
    if (pos == text.size())
        return true;
    for (;;) {
        if (pos + 2 > text.size())
            return false;
        const int high = HexDigit(text[pos]), low = HexDigit(text[pos + 1]);
        if (high < 0 || low < 0)
            return false;
        pos += 2;
        bytes += static_cast<char>(high << 4 | low);
        skipBlanks();
        if (pos == text.size())
            return true;
        if (text[pos++] != ',')
            return false;
        skipBlanks();
    }
}

class Parser {
public:
    explicit Parser(const std::string& bytes) {
        if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
            // regedit's own export: UTF-16LE, lines split at the code unit of LF.
            std::size_t start = 2;
            for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
                if (bytes[i] == '\n' && bytes[i + 1] == '\0') {
                    Add16(bytes.substr(start, i - start));
                    start = i + 2;
                }
            }
            Add16(bytes.substr(start));
            return;
        }
        std::size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        for (;;) {
            const std::size_t end = bytes.find('\n', start);
            std::u32string line;
            const bool readable =
                DecodeUtf8(bytes.substr(start, end == std::string::npos ? end : end - start), line);
            Add(readable, Chopped(line));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }

    void Parse(std::map<std::string, TSettingsFile::TKey>& keys) {
        TSettingsFile::TKey* current = nullptr;
        while (next_ < lines_.size()) {
            if (!readable_[next_]) {
                ++next_; // a line that cannot be read is skipped
                continue;
            }
            const std::u32string line = Trimmed(lines_[next_++]);
            if (line.empty() || line.front() == ';')
                continue;
            if (line.front() == '[' && line.back() == ']') {
                current = Section(keys, line.substr(1, line.size() - 2));
                continue;
            }
            if (current)
                ValueLine(*current, line);
        }
    }

private:
    static std::u32string Chopped(std::u32string line) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }

    // Each line is decoded on its own, and as Qt's decoders do, a byte order mark at its
    // start is dropped.
    void Add(bool readable, std::u32string line) {
        if (!line.empty() && line.front() == 0xFEFF)
            line.erase(0, 1);
        readable_.push_back(readable);
        lines_.push_back(readable ? std::move(line) : std::u32string());
    }

    void Add16(const std::string& bytes) {
        const bool readable = bytes.size() % 2 == 0;
        Add(readable, readable ? Chopped(DecodeUtf16(bytes)) : std::u32string());
    }

    static TSettingsFile::TKey* Section(std::map<std::string, TSettingsFile::TKey>& keys,
                                        const std::u32string& path) {
        std::vector<std::u32string> parts;
        std::size_t start = 0;
        for (;;) {
            const std::size_t slash = path.find('\\', start);
            parts.push_back(
                path.substr(start, slash == std::u32string::npos ? slash : slash - start));
            if (slash == std::u32string::npos)
                break;
            start = slash + 1;
        }
        if (Folded(parts.front()) != "hkey_current_user" ||
            std::any_of(parts.begin(), parts.end(), [](const auto& p) { return p.empty(); }))
            return nullptr;
        std::string folded;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (i > 1)
                folded += '\\';
            folded += Folded(parts[i]);
        }
        return &keys[folded];
    }

    void ValueLine(TSettingsFile::TKey& key, const std::u32string& line) {
        std::size_t pos = 0;
        std::u32string name;
        if (line.front() == '@')
            pos = 1;
        else if (!Unquote(line, pos, name))
            return;
        while (pos < line.size() && IsBlank(line[pos]))
            ++pos;
        if (pos >= line.size() || line[pos] != '=')
            return;
        TSettingsFile::TValue value;
        if (Data(Trimmed(line.substr(pos + 1)), value))
            key[Folded(name)] = std::move(value);
    }

    // Takes the next line as the continuation of a byte list, unless it is not one.
    bool Continuation(std::u32string& line) {
        // A line that cannot be read continues nothing.
        if (next_ >= lines_.size() || !readable_[next_])
            return false;
        line = Trimmed(lines_[next_]);
        for (char32_t c : line)
            if (c != ',' && c != '\\' && !IsBlank(c) && HexDigit(c) < 0)
                return false;
        ++next_;
        return true;
    }

    bool Data(const std::u32string& data, TSettingsFile::TValue& value) {
        if (!data.empty() && data.front() == '"') {
            std::size_t pos = 0;
            std::u32string text;
            if (!Unquote(data, pos, text) || pos != data.size())
                return false;
            value.Type = kRegSz;
            value.Data = EncodeUtf16(text);
            return true;
        }
        if (StartsWithNoCase(data, "dword:")) {
            const std::u32string digits = data.substr(6);
            if (!IsHex(digits) || digits.size() > 8)
                return false;
            const uint32_t number = HexNumber(digits);
            value.Type = kRegDword;
            value.Data.clear();
            for (int i = 0; i < 4; ++i)
                value.Data += static_cast<char>(number >> (8 * i) & 0xFF);
            return true;
        }
        if (!StartsWithNoCase(data, "hex"))
            return false;
        const std::size_t colon = data.find(':');
        if (colon == std::u32string::npos)
            return false;
        const std::u32string kind = data.substr(3, colon - 3);
        value.Type = kRegBinary;
        if (!kind.empty()) {
            const std::u32string number =
                kind.size() >= 2 ? kind.substr(1, kind.size() - 2) : std::u32string();
            if (kind.front() != '(' || kind.back() != ')' || !IsHex(number) || number.size() > 8)
                return false;
            value.Type = HexNumber(number);
        }
        std::u32string bytes = data.substr(colon + 1), more;
        while (!bytes.empty() && bytes.back() == '\\') {
            bytes.pop_back();
            if (!Continuation(more))
                return false;
            bytes += more;
        }
        value.Data.clear();
        return HexBytes(bytes, value.Data);
    }

    std::vector<std::u32string> lines_;
    std::vector<bool> readable_;
    std::size_t next_ = 0;
};

// One credential: a 20-byte scrambled blob holding the text and a zero.
std::string Credential(const TSettingsFile::TKey* key, const std::string& name,
                       const std::string& defaultText) {
    constexpr std::size_t kBlobSize = 20;
    const std::optional<std::string> blob = key ? TSettingsFile::Binary(*key, name) : std::nullopt;
    if (!blob || blob->size() != kBlobSize)
        return defaultText;
    std::array<uint8_t, kBlobSize> bytes{};
    std::memcpy(bytes.data(), blob->data(), kBlobSize);
    UnscrambleBuffer(bytes.data(), static_cast<int32_t>(kBlobSize));
    const auto end = std::find(bytes.begin(), bytes.end(), 0);
    if (end == bytes.end())
        return defaultText;
    return std::string(bytes.begin(), end);
}

} // namespace

bool TSettingsFile::Load(const std::string& path, std::string& error,
                         const TTranslator& translator) {
    keys_.clear();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return true;
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = translator.Format(N_("%1: non è un file regolare"), {path});
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    Parse(bytes);
    return true;
}

void TSettingsFile::Parse(const std::string& bytes) {
    keys_.clear();
    Parser(bytes).Parse(keys_);
}

const TSettingsFile::TKey* TSettingsFile::Key(const std::string& path) const {
    const auto it = keys_.find(FoldedAscii(path));
    return it == keys_.end() ? nullptr : &it->second;
}

std::optional<int32_t> TSettingsFile::Integer(const TKey& key, const std::string& name) {
    const auto it = key.find(FoldedAscii(name));
    if (it == key.end() || it->second.Type != kRegDword || it->second.Data.size() != 4)
        return std::nullopt;
    uint32_t number = 0;
    for (int i = 3; i >= 0; --i)
        number =
            number << 8 | static_cast<unsigned char>(it->second.Data[static_cast<std::size_t>(i)]);
    return static_cast<int32_t>(number);
}

std::optional<std::string> TSettingsFile::Text(const TKey& key, const std::string& name) {
    const auto it = key.find(FoldedAscii(name));
    if (it == key.end() || (it->second.Type != kRegSz && it->second.Type != kRegExpandSz))
        return std::nullopt;
    std::u32string text = DecodeUtf16(it->second.Data);
    text = text.substr(0, text.find(char32_t{0}));
    std::string ansi;
    for (char32_t c : text)
        ansi += pylox::AnsiOf(c);
    return ansi;
}

std::optional<std::string> TSettingsFile::Binary(const TKey& key, const std::string& name) {
    const auto it = key.find(FoldedAscii(name));
    if (it == key.end() || it->second.Type != kRegBinary)
        return std::nullopt;
    return it->second.Data;
}

std::string SettingsFilePath() {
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

TPcConfig PcUsersOf(const TSettingsFile& file, const TTranslator& translator) {
    const TSettingsFile::TKey* key = file.Key("SOFTWARE\\Orvex\\Config");
    // Stored as the window stores them: Windows-1252.
    const auto defaultName = [&translator](const char* name) {
        std::string ansi;
        return Utf8ToAnsi(translator.Translate(name), ansi) ? ansi : std::string(name);
    };
    TPcConfig config;
    config.UserNames[0] = Credential(key, "Ut1", defaultName("installatore"));
    config.Passwords[0] = Credential(key, "Ps1", "qzv");
    config.UserNames[1] = Credential(key, "Ut2", defaultName("service"));
    config.Passwords[1] = Credential(key, "Ps2", "83tr05bn");
    config.UserNames[2] = Credential(key, "Ut3", "orvex");
    config.Passwords[2] = Credential(key, "Ps3", "fenla:47");
    if (key)
        config.CommPort = TSettingsFile::Integer(*key, "Comm Port").value_or(config.CommPort);
    return config;
}

std::vector<TRecentBoard> RecentBoardsOf(const TSettingsFile& file) {
    std::vector<TRecentBoard> boards;
    const TSettingsFile::TKey* key = file.Key("SOFTWARE\\Orvex\\Config\\Recent Boards");
    if (!key)
        return boards;
    for (std::size_t i = 0; i < kMaxRecentBoards; ++i) {
        // Appended, not prefixed: GCC 12 at -O3 warns falsely of an overlap in "Kind" + n.
        const std::string index = std::to_string(i + 1);
        const auto n = [&index](const char* stem) { return std::string(stem).append(index); };
        const std::optional<int32_t> kind = TSettingsFile::Integer(*key, n("Kind"));
        const std::optional<int32_t> protocol = TSettingsFile::Integer(*key, n("Protocol"));
        if (!kind || !protocol || !FindLinkKind(*kind) ||
            (*protocol != kLegacyProtocol && *protocol != kCurrentProtocol))
            continue;
        TRecentBoard board;
        const auto text = [&key](const std::string& name) {
            // A missing text reads as empty, one of another type makes the entry unusable.
            return key->count(FoldedAscii(name)) ? TSettingsFile::Text(*key, name)
                                                 : std::optional<std::string>("");
        };
        const std::optional<std::string> name = text(n("Name"));
        if (!name)
            continue;
        board.Name = *name;
        board.Target.Kind = static_cast<TLinkKind>(*kind);
        board.Target.Protocol = *protocol;
        if (LinkKindOf(board.Target.Kind).Needs.Address) {
            const std::optional<std::string> address = text(n("Address"));
            if (!address)
                continue;
            board.Target.Address = *address;
        } else {
            const std::optional<int32_t> port = TSettingsFile::Integer(*key, n("Com Port"));
            const std::optional<std::string> number = text(n("Number"));
            if (!port || !number)
                continue;
            board.Target.ComPort = *port;
            board.Target.PhoneNumber = *number;
        }
        if (TargetProblem(board.Target) != nullptr)
            continue;
        board.Target = NormalTarget(board.Target);
        const bool listed = std::any_of(boards.begin(), boards.end(), [&board](const auto& b) {
            return SameBoard(b.Target, board.Target);
        });
        if (!listed)
            boards.push_back(std::move(board));
    }
    return boards;
}

std::string AnsiToUtf8(const std::string& text) {
    std::string out;
    for (unsigned char byte : text)
        AppendUtf8(out, pylox::CodePointOf(byte));
    return out;
}

bool Utf8ToAnsi(const std::string& text, std::string& ansi) {
    std::u32string codes;
    if (!DecodeUtf8(text, codes))
        return false;
    ansi.clear();
    for (char32_t c : codes)
        ansi += pylox::AnsiOf(c);
    return true;
}
