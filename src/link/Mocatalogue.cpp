#include "link/Mocatalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kMagicSwapped = 0xde120495;
constexpr std::size_t kHeaderSize = 28;
// No catalogue of this tool comes near this; a bigger file is no catalogue of ours.
constexpr off_t kMaxFileSize = off_t{64} << 20;

struct Span {
    std::uint64_t offset;
    std::uint64_t length;
};

class Reader {
public:
    Reader(std::string_view data, bool bigEndian) : data_(data), bigEndian_(bigEndian) {}

    // The 32-bit word at offset; the caller has checked that it lies inside the data.
    std::uint32_t Word(std::uint64_t offset) const {
        const auto* p = reinterpret_cast<const unsigned char*>(data_.data()) + offset;
        if (bigEndian_)
            return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                   std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
        return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 |
               std::uint32_t(p[0]);
    }

    // The (length, offset) descriptor at descriptor; nothing when the string lies
    // outside the data. The caller has checked that the descriptor lies inside.
    std::optional<Span> Descriptor(std::uint64_t descriptor) const {
        const auto size = std::uint64_t(data_.size());
        const Span span{Word(descriptor + 4), Word(descriptor)};
        if (span.offset > size || span.length > size - span.offset)
            return std::nullopt;
        return span;
    }

private:
    std::string_view data_;
    bool bigEndian_;
};

// Whether two strings share a byte; the same string described twice is allowed.
bool Overlap(std::vector<Span> spans) {
    std::erase_if(spans, [](const Span& span) { return span.length == 0; });
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.length < b.length;
    });
    for (std::size_t i = 1; i < spans.size(); ++i) {
        const Span& before = spans[i - 1];
        const bool same = before.offset == spans[i].offset && before.length == spans[i].length;
        if (!same && before.offset + before.length > spans[i].offset)
            return true;
    }
    return false;
}

// The string up to its first NUL.
std::string_view UpToNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

} // namespace

std::optional<TMoCatalogue> TMoCatalogue::Parse(std::string data) {
    if (data.size() < kHeaderSize)
        return std::nullopt;
    const Reader little(data, false);
    bool bigEndian = false;
    if (little.Word(0) == kMagicSwapped)
        bigEndian = true;
    else if (little.Word(0) != kMagic)
        return std::nullopt;
    const Reader reader(data, bigEndian);
    // Major revisions 0 and 1 share the layout read here; later ones may not.
    if ((reader.Word(4) >> 16) > 1)
        return std::nullopt;
    const std::uint64_t count = reader.Word(8);
    const std::uint64_t originals = reader.Word(12);
    const std::uint64_t translations = reader.Word(16);
    const auto size = std::uint64_t(data.size());
    if (originals > size || translations > size || count > (size - originals) / 8 ||
        count > (size - translations) / 8)
        return std::nullopt;

    // Originals at even, translations at odd positions.
    std::vector<Span> spans;
    spans.reserve(std::size_t(2 * count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::optional<Span> original = reader.Descriptor(originals + 8 * i);
        const std::optional<Span> translation = reader.Descriptor(translations + 8 * i);
        if (!original || !translation)
            return std::nullopt;
        spans.push_back(*original);
        spans.push_back(*translation);
    }
    // Strings that do not overlap add up to at most the file's size, so looking
    // at each of them once stays within it.
    if (Overlap(spans))
        return std::nullopt;

    TMoCatalogue catalogue;
    catalogue.data_ = std::make_shared<const std::string>(std::move(data));
    const std::string_view bytes(*catalogue.data_);
    catalogue.messages_.reserve(std::size_t(count));
    // An original described again is looked at once (its first description wins):
    // hashing it anew for every copy of its descriptor would take time of the
    // string's length times the copies.
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    for (std::size_t i = 0; i < spans.size(); i += 2) {
        if (!seen.insert({spans[i].offset, spans[i].length}).second)
            continue;
        const std::string_view original = UpToNul(bytes.substr(spans[i].offset, spans[i].length));
        catalogue.messages_.emplace(original,
                                    bytes.substr(spans[i + 1].offset, spans[i + 1].length));
    }
    return catalogue;
}

std::optional<TMoCatalogue> TMoCatalogue::Load(const std::string& path) {
    // Non-blocking, so that a FIFO put where a catalogue belongs never holds us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::string data;
    bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxFileSize;
    if (read)
        data.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    while (read) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || data.size() > static_cast<std::size_t>(kMaxFileSize))
            read = false;
        if (n <= 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!read)
        return std::nullopt;
    return Parse(std::move(data));
}

std::optional<std::string_view> TMoCatalogue::Find(std::string_view msgid) const {
    const auto found = messages_.find(msgid);
    if (found == messages_.end())
        return std::nullopt;
    const std::string_view translation = UpToNul(found->second);
    if (translation.empty())
        return std::nullopt;
    return translation;
}

std::string_view TMoCatalogue::Header() const {
    const auto found = messages_.find(std::string_view());
    return found == messages_.end() ? std::string_view() : UpToNul(found->second);
}

bool TMoCatalogue::IsUtf8() const {
    std::string_view rest = Header();
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string line(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        std::transform(line.begin(), line.end(), line.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::size_t start = line.find_first_not_of(" \t\r\v\f");
        if (start != std::string::npos && line.compare(start, 13, "content-type:") == 0)
            return line.find("charset=utf-8") != std::string::npos;
    }
    return false;
}
