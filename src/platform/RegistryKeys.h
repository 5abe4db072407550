// The settings store's keys and values, as the Windows registry holds them.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Value types, numbered as in the Windows registry.
constexpr std::uint32_t REG_NONE = 0;
constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_EXPAND_SZ = 2;
constexpr std::uint32_t REG_BINARY = 3;
constexpr std::uint32_t REG_DWORD = 4;

// One value as the Windows registry holds it: texts are UTF-16LE with their
// terminating zero, a REG_DWORD is 4 bytes little-endian.
struct TRegValue {
    std::uint32_t Type = REG_NONE;
    QByteArray Data;

    static TRegValue String(const QString& text);
    static TRegValue Dword(std::uint32_t value);
    static TRegValue Binary(const QByteArray& bytes);
};

// The UTF-16LE code units of a value's data as a text, its zeros kept (an odd last
// byte is left out).
QString DecodeUtf16(const QByteArray& data);

// A key of a registry tree. Names compare without regard to case and keep the
// spelling they were created with; values and subkeys enumerate in creation order.
// A name is found without going through the others, so large keys stay fast.
class TRegKey {
public:
    TRegKey() = default;
    TRegKey(TRegKey&&) = default;
    TRegKey& operator=(TRegKey&&) = default;
    // A deep copy.
    TRegKey Clone() const;

    const TRegKey* SubKey(const QString& name) const;
    TRegKey* SubKey(const QString& name);
    // The subkey of that name, created when missing.
    TRegKey& AddSubKey(const QString& name);
    // Follows a path of subkey names; nullptr when a key on the way is missing.
    const TRegKey* Find(const QStringList& path) const;
    TRegKey* Find(const QStringList& path);
    // Follows a path, creating the missing keys.
    TRegKey& Create(const QStringList& path);

    const TRegValue* Value(const QString& name) const;
    // Replaces a value in place (keeping its spelling) or adds it at the end.
    void SetValue(const QString& name, TRegValue value);
    bool RemoveValue(const QString& name);

    const std::vector<std::pair<QString, TRegValue>>& Values() const { return values_; }
    const std::vector<std::pair<QString, std::unique_ptr<TRegKey>>>& SubKeys() const {
        return subkeys_;
    }

private:
    std::vector<std::pair<QString, TRegValue>> values_;
    std::vector<std::pair<QString, std::unique_ptr<TRegKey>>> subkeys_;
    // Case-folded name to position in values_ and subkeys_.
    QHash<QString, std::size_t> valueIndex_;
    QHash<QString, std::size_t> subkeyIndex_;
};
