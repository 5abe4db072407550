// The settings store's keys and values, as the Windows registry holds them, without
// Qt: the window's store and pylox-ctl's reader of its file hold the same tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Value types, numbered as in the Windows registry.
constexpr std::uint32_t REG_NONE = 0;
constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_EXPAND_SZ = 2;
constexpr std::uint32_t REG_BINARY = 3;
constexpr std::uint32_t REG_DWORD = 4;

// Names of keys and values are UTF-16, as the registry keeps them; a path names the
// keys from the root down.
using TRegPath = std::vector<std::u16string>;

// One value as the Windows registry holds it: texts are UTF-16LE with their
// terminating zero, a REG_DWORD is 4 bytes little-endian.
struct TRegValue {
    std::uint32_t Type = REG_NONE;
    std::string Data;

    static TRegValue String(std::u16string_view text);
    static TRegValue Dword(std::uint32_t value);
    static TRegValue Binary(std::string bytes);
    bool operator==(const TRegValue&) const = default;
};

// The UTF-16LE code units of a value's data as a text, its zeros kept (an odd last
// byte is left out).
std::u16string DecodeUtf16(std::string_view data);
// The number of a REG_DWORD of 4 bytes; empty for any other value.
std::optional<std::int32_t> IntegerOf(const TRegValue& value);
// The text of a REG_SZ or REG_EXPAND_SZ up to its first zero; empty for another type.
std::optional<std::u16string> TextOf(const TRegValue& value);

// Whether two names are one: they compare without regard to case, each character
// folded alone, as the registry compares them.
bool SameName(std::u16string_view a, std::u16string_view b);

// A path of backslash-separated names ("\SOFTWARE\Orvex\Config") in 8-bit
// Windows-1252 text; empty names (a leading or doubled backslash) are left out.
TRegPath PathOf(std::string_view ansiPath);

// A key of a registry tree. Names compare as SameName and keep the spelling they
// were created with; values and subkeys enumerate in creation order. A name is found
// without going through the others, so large keys stay fast.
class TRegKey {
public:
    TRegKey() = default;
    TRegKey(TRegKey&&) = default;
    TRegKey& operator=(TRegKey&&) = default;
    // A deep copy.
    TRegKey Clone() const;

    const TRegKey* SubKey(std::u16string_view name) const;
    TRegKey* SubKey(std::u16string_view name);
    // The subkey of that name, created when missing.
    TRegKey& AddSubKey(std::u16string_view name);
    // Follows a path of subkey names; nullptr when a key on the way is missing.
    const TRegKey* Find(const TRegPath& path) const;
    TRegKey* Find(const TRegPath& path);
    // Follows a path, creating the missing keys.
    TRegKey& Create(const TRegPath& path);

    const TRegValue* Value(std::u16string_view name) const;
    // Replaces a value in place (keeping its spelling) or adds it at the end.
    void SetValue(std::u16string_view name, TRegValue value);
    bool RemoveValue(std::u16string_view name);

    const std::vector<std::pair<std::u16string, TRegValue>>& Values() const { return values_; }
    const std::vector<std::pair<std::u16string, std::unique_ptr<TRegKey>>>& SubKeys() const {
        return subkeys_;
    }

private:
    std::vector<std::pair<std::u16string, TRegValue>> values_;
    std::vector<std::pair<std::u16string, std::unique_ptr<TRegKey>>> subkeys_;
    // Case-folded name to position in values_ and subkeys_.
    std::unordered_map<std::u16string, std::size_t> valueIndex_;
    std::unordered_map<std::u16string, std::size_t> subkeyIndex_;
};
