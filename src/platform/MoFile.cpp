#include "platform/MoFile.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kMagicSwapped = 0xde120495;
constexpr qsizetype kHeaderSize = 28;

struct Span {
    std::uint64_t offset;
    std::uint64_t length;
};

class Reader {
public:
    Reader(const QByteArray& data, bool bigEndian) : data_(data), bigEndian_(bigEndian) {}

    // The 32-bit word at offset; the caller has checked that it lies inside the data.
    std::uint32_t Word(std::uint64_t offset) const {
        const auto* p = reinterpret_cast<const unsigned char*>(data_.constData()) + offset;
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
    const QByteArray& data_;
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
QByteArrayView UpToNul(QByteArrayView text) {
    if (text.isEmpty())
        return text; // an empty view may have no data at all, which memchr must not get
    const void* nul = std::memchr(text.data(), 0, std::size_t(text.size()));
    return nul == nullptr ? text : text.first(static_cast<const char*>(nul) - text.data());
}

} // namespace

std::optional<TMoFile> TMoFile::Parse(const QByteArray& data) {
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

    TMoFile file;
    file.data_ = data;
    const QByteArrayView bytes(std::as_const(file.data_));
    file.messages_.reserve(qsizetype(count));
    // An original described again is looked at once (its first description wins):
    // hashing it anew for every copy of its descriptor would take time of the
    // string's length times the copies.
    QSet<std::pair<std::uint64_t, std::uint64_t>> seen;
    for (std::size_t i = 0; i < spans.size(); i += 2) {
        const std::pair<std::uint64_t, std::uint64_t> where{spans[i].offset, spans[i].length};
        if (seen.contains(where))
            continue;
        seen.insert(where);
        const QByteArrayView original =
            UpToNul(bytes.sliced(qsizetype(spans[i].offset), qsizetype(spans[i].length)));
        file.messages_.insert(
            original, bytes.sliced(qsizetype(spans[i + 1].offset), qsizetype(spans[i + 1].length)));
    }
    return file;
}

std::optional<TMoFile> TMoFile::Load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return Parse(file.readAll());
}

std::optional<QByteArray> TMoFile::Find(QByteArrayView msgid) const {
    const auto found = messages_.constFind(msgid);
    if (found == messages_.constEnd())
        return std::nullopt;
    const QByteArrayView translation = UpToNul(*found);
    if (translation.isEmpty())
        return std::nullopt;
    return translation.toByteArray();
}

QByteArray TMoFile::Header() const {
    return UpToNul(messages_.value(QByteArrayView())).toByteArray();
}

bool TMoFile::IsUtf8() const {
    for (const QByteArray& line : Header().split('\n')) {
        const QByteArray lower = line.trimmed().toLower();
        if (lower.startsWith("content-type:"))
            return lower.contains("charset=utf-8");
    }
    return false;
}
