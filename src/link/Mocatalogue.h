// Reader of GNU gettext binary catalogues (.mo files), in either byte order, without
// Qt: the window's catalogues (platform/MoFile wraps it) and pylox-ctl's messages read
// the same files through it. Every offset and length is checked against the size of
// the data, so a damaged or truncated file is rejected as a whole and never read
// beyond its end. The strings are looked at where they lie in the data, and a file
// whose strings overlap (which msgfmt never writes) is rejected too, so memory and
// time of reading stay proportional to the file's size whatever its descriptors say.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

class TMoCatalogue {
public:
    // The catalogue held in data, or nothing when data is not a .mo catalogue.
    static std::optional<TMoCatalogue> Parse(std::string data);
    // The catalogue in the regular file at path, or nothing when it cannot be read or
    // parsed.
    static std::optional<TMoCatalogue> Load(const std::string& path);

    // The translation of msgid as stored (the first form of a plural entry), or
    // nothing when the catalogue has none. The empty msgid is the header.
    std::optional<std::string_view> Find(std::string_view msgid) const;

    // The catalogue header: the translation of the empty message identifier.
    std::string_view Header() const;
    // Whether the header's Content-Type declares charset=UTF-8 (any letter case).
    bool IsUtf8() const;

    std::size_t Count() const { return messages_.size(); }

private:
    // The file's bytes, shared by copies and never changed: the views below point
    // into them.
    std::shared_ptr<const std::string> data_;
    // Each message identifier (up to its first NUL) to its translation (whole).
    std::unordered_map<std::string_view, std::string_view> messages_;
};
