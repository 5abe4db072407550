/*
 * Implements the registry tree: value constructors that build the Windows byte layout, and
 * TRegKey, which keeps each key's values and subkeys in vectors in creation order. Every lookup by
 * name goes through Position. Position scans small vectors comparing names in any case, and uses a
 * hash of case-folded names once a vector reaches kIndexed entries. Each insertion or removal
 * calls Reindex, so the hash and the vector positions stay in agreement.
 */
#include "platform/RegistryKeys.h"

#include <optional>

namespace {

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
    // Below kIndexed entries the hash is not consulted, since Reindex keeps it empty there.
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
    // Example: adding the 16th value finds the hash empty and indexes positions 0 to 15. After
    // that, only positions from from on are rewritten, which are all an append or a removal
    // changes.
    if (entries.size() < kIndexed) {
        index.clear();
        return;
    }
    if (index.isEmpty())
        from = 0;
    for (std::size_t i = from; i < entries.size(); ++i)
        index.insert(Folded(entries[i].first), i);
}

} // namespace

// Example: bytes 41 00 00 00 give A followed by a zero unit.
QString DecodeUtf16(const QByteArray& data) {
    QString text;
    text.reserve(data.size() / 2);
    for (qsizetype i = 0; i + 1 < data.size(); i += 2)
        text.append(QChar(static_cast<char16_t>(static_cast<unsigned char>(data[i]) |
                                                static_cast<unsigned char>(data[i + 1]) << 8)));
    return text;
}

// Each QChar is one UTF-16 unit, so surrogate pairs pass through as two units. Example: A becomes
// 41 00 00 00, including the terminator.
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

// Example: 0x12345678 is stored as 78 56 34 12, the order FormatData reads back.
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

// The index positions stay valid because the vectors are copied in the same order. Subkeys are
// held by unique_ptr, so each one is cloned on its own.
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
    // Reuses the const lookup through a cast, as this object is itself non-const.
    return const_cast<TRegKey*>(std::as_const(*this).SubKey(name));
}

TRegKey& TRegKey::AddSubKey(const QString& name) {
    // An existing subkey is returned unchanged and keeps its first spelling.
    if (TRegKey* existing = SubKey(name))
        return *existing;
    subkeys_.emplace_back(name, std::make_unique<TRegKey>());
    Reindex(subkeys_, subkeyIndex_, subkeys_.size() - 1);
    return *subkeys_.back().second;
}

const TRegKey* TRegKey::Find(const QStringList& path) const {
    // An empty path yields this key itself, both here and in Create.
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
    // The removed name leaves the hash before the erase. Reindex then rewrites the positions of
    // the entries that shifted down, or clears the hash when fewer than kIndexed remain.
    valueIndex_.remove(Folded(name));
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(*at));
    Reindex(values_, valueIndex_, *at);
    return true;
}
