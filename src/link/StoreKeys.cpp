/*
 * Implements registry-style values and a case-insensitive key tree. Helpers turn UTF-16LE value
 * bytes into texts and numbers, and SameName compares names by folding each code point through
 * ICU. TRegKey keeps values and subkeys in vectors in creation order; every lookup goes through
 * Position, which scans below kIndexed entries and otherwise consults a map from folded name to
 * vector position. Reindex must follow each append or erase, so that the map matches the vectors.
 * Subkeys sit behind unique_ptr, so a key's address stays fixed while its parent's vector grows.
 */
#include "link/StoreKeys.h"

#include "link/Codepage.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>

namespace {

// The character at i, folded as the registry compares names; i moves past it.
UChar32 NextFolded(std::u16string_view text, int32_t& i) {
    UChar32 c = 0;
    // U16_NEXT returns an unpaired surrogate as its own code point, so damaged names still compare
    // unit by unit.
    U16_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    // Simple per-code-point folding: 'A' matches 'a', but "ß" never matches "ss".
    return u_foldCase(c, U_FOLD_CASE_DEFAULT);
}

// The key under which a name is indexed: its characters folded.
std::u16string Folded(std::u16string_view name) {
    std::u16string folded;
    folded.reserve(name.size());
    for (int32_t i = 0; i < static_cast<int32_t>(name.size());) {
        const UChar32 c = NextFolded(name, i);
        // Folded code points go back to UTF-16, with supplementary ones as surrogate pairs.
        if (U_IS_BMP(c)) {
            folded += static_cast<char16_t>(c);
        } else {
            folded += static_cast<char16_t>(U16_LEAD(c));
            folded += static_cast<char16_t>(U16_TRAIL(c));
        }
    }
    return folded;
}

// Keys with few entries are searched in order; from kIndexed entries on, a hash of
// the case-folded names finds them (a key of many thousands stays fast, the many
// small keys stay small).
constexpr std::size_t kIndexed = 16;

template <typename Entries>
std::optional<std::size_t> Position(const Entries& entries,
                                    const std::unordered_map<std::u16string, std::size_t>& index,
                                    std::u16string_view name) {
    // Below the threshold the index is kept empty, so names are compared one by one with SameName.
    if (entries.size() < kIndexed) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (SameName(entries[i].first, name))
                return i;
        }
        return std::nullopt;
    }
    // "Config" and "CONFIG" both fold to "config" and find the same position.
    const auto it = index.find(Folded(name));
    return it == index.end() ? std::nullopt : std::optional<std::size_t>(it->second);
}

// Brings the index up to date with the entries from position from on.
template <typename Entries>
void Reindex(const Entries& entries, std::unordered_map<std::u16string, std::size_t>& index,
             std::size_t from) {
    // Dropping below the threshold clears the index, so a shrinking key goes back to scanning.
    if (entries.size() < kIndexed) {
        index.clear();
        return;
    }
    // An empty index means the entries have just reached kIndexed; appending the 16th entry gives
    // from = 15, reset here so positions 0 to 15 are indexed.
    if (index.empty())
        from = 0;
    for (std::size_t i = from; i < entries.size(); ++i)
        index.insert_or_assign(Folded(entries[i].first), i);
}

} // namespace

std::u16string DecodeUtf16(std::string_view data) {
    std::u16string text;
    text.reserve(data.size() / 2);
    // The low byte comes first; i + 1 < size leaves out an odd last byte.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(data[i]) |
                                      static_cast<unsigned char>(data[i + 1]) << 8);
    return text;
}

std::optional<std::int32_t> IntegerOf(const TRegValue& value) {
    if (value.Type != REG_DWORD || value.Data.size() != 4)
        return std::nullopt;
    std::uint32_t number = 0;
    for (int i = 3; i >= 0; --i)
        number = number << 8 | static_cast<unsigned char>(value.Data[static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(number);
}

std::optional<std::u16string> TextOf(const TRegValue& value) {
    if (value.Type != REG_SZ && value.Type != REG_EXPAND_SZ)
        return std::nullopt;
    std::u16string text = DecodeUtf16(value.Data);
    // With no zero, find returns npos and min keeps the whole text; otherwise the text stops at
    // its first zero.
    text.resize(std::min(text.size(), text.find(u'\0')));
    return text;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    int32_t i = 0, j = 0;
    const auto sizeA = static_cast<int32_t>(a.size()), sizeB = static_cast<int32_t>(b.size());
    while (i < sizeA && j < sizeB) {
        if (NextFolded(a, i) != NextFolded(b, j))
            return false;
    }
    // Both names must run out together, so "ab" and "abc" differ.
    return i == sizeA && j == sizeB;
}

TRegPath PathOf(std::string_view ansiPath) {
    TRegPath path;
    while (!ansiPath.empty()) {
        // min turns npos into the remaining length, so a last name without a backslash is taken
        // whole.
        const std::size_t slash = std::min(ansiPath.find('\\'), ansiPath.size());
        // "\SOFTWARE\\X\" yields just SOFTWARE and X.
        if (slash > 0)
            path.push_back(Utf16OfAnsi(ansiPath.substr(0, slash)));
        ansiPath.remove_prefix(std::min(slash + 1, ansiPath.size()));
    }
    return path;
}

TRegValue TRegValue::String(std::u16string_view text) {
    TRegValue value;
    value.Type = REG_SZ;
    value.Data.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        // Each unit goes out low byte first, then two zero bytes end the text: "A" gives 41 00 00
        // 00.
        value.Data += static_cast<char>(c & 0xFF);
        value.Data += static_cast<char>(c >> 8);
    }
    value.Data.append(2, '\0');
    return value;
}

TRegValue TRegValue::Dword(std::uint32_t number) {
    TRegValue value;
    value.Type = REG_DWORD;
    for (int i = 0; i < 4; ++i)
        value.Data += static_cast<char>(number >> (8 * i) & 0xFF);
    return value;
}

TRegValue TRegValue::Binary(std::string bytes) {
    TRegValue value;
    value.Type = REG_BINARY;
    value.Data = std::move(bytes);
    return value;
}

TRegKey TRegKey::Clone() const {
    TRegKey copy;
    copy.values_ = values_;
    // The indexes copy unchanged because the copy keeps the same positions; subkeys need a deep
    // copy, since a unique_ptr cannot be shared.
    copy.valueIndex_ = valueIndex_;
    copy.subkeyIndex_ = subkeyIndex_;
    copy.subkeys_.reserve(subkeys_.size());
    for (const auto& [name, key] : subkeys_)
        copy.subkeys_.emplace_back(name, std::make_unique<TRegKey>(key->Clone()));
    return copy;
}

const TRegKey* TRegKey::SubKey(std::u16string_view name) const {
    const std::optional<std::size_t> at = Position(subkeys_, subkeyIndex_, name);
    return at ? subkeys_[*at].second.get() : nullptr;
}

TRegKey* TRegKey::SubKey(std::u16string_view name) {
    return const_cast<TRegKey*>(std::as_const(*this).SubKey(name));
}

TRegKey& TRegKey::AddSubKey(std::u16string_view name) {
    // A name that compares the same returns the existing key with its first spelling.
    if (TRegKey* existing = SubKey(name))
        return *existing;
    subkeys_.emplace_back(name, std::make_unique<TRegKey>());
    // Indexes only the new entry, or the whole vector when this append reaches kIndexed.
    Reindex(subkeys_, subkeyIndex_, subkeys_.size() - 1);
    return *subkeys_.back().second;
}

const TRegKey* TRegKey::Find(const TRegPath& path) const {
    const TRegKey* key = this;
    for (const std::u16string& name : path) {
        // An empty path returns this key itself.
        key = key->SubKey(name);
        if (!key)
            return nullptr;
    }
    return key;
}

TRegKey* TRegKey::Find(const TRegPath& path) {
    return const_cast<TRegKey*>(std::as_const(*this).Find(path));
}

TRegKey& TRegKey::Create(const TRegPath& path) {
    TRegKey* key = this;
    for (const std::u16string& name : path)
        key = &key->AddSubKey(name);
    return *key;
}

const TRegValue* TRegKey::Value(std::u16string_view name) const {
    const std::optional<std::size_t> at = Position(values_, valueIndex_, name);
    return at ? &values_[*at].second : nullptr;
}

void TRegKey::SetValue(std::u16string_view name, TRegValue value) {
    if (const std::optional<std::size_t> at = Position(values_, valueIndex_, name)) {
        values_[*at].second = std::move(value);
        return;
    }
    values_.emplace_back(name, std::move(value));
    Reindex(values_, valueIndex_, values_.size() - 1);
}

bool TRegKey::RemoveValue(std::u16string_view name) {
    const std::optional<std::size_t> at = Position(values_, valueIndex_, name);
    if (!at)
        return false;
    // The name is taken out of the index before the shift. Reindex then rewrites the later
    // entries: removing position 5 of 20 moves 6 to 19 down to 5 to 18. If fewer than kIndexed
    // remain, the index is cleared.
    valueIndex_.erase(Folded(name));
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(*at));
    Reindex(values_, valueIndex_, *at);
    return true;
}
