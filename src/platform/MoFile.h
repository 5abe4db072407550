// Reader of GNU gettext binary catalogues (.mo files), in either byte order.
// Every offset and length is checked against the size of the data, so a damaged
// or truncated file is rejected as a whole and never read beyond its end. The
// strings are looked at where they lie in the data, and a file whose strings
// overlap (which msgfmt never writes) is rejected too, so memory and time of
// reading stay proportional to the file's size whatever its descriptors say.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <optional>

class TMoFile {
public:
    // The catalogue held in data, or nothing when data is not a .mo catalogue.
    static std::optional<TMoFile> Parse(const QByteArray& data);
    // The catalogue in the file at path, or nothing when it cannot be read or parsed.
    static std::optional<TMoFile> Load(const QString& path);

    // The translation of msgid as stored (the first form of a plural entry), or
    // nothing when the catalogue has none. The empty msgid is the header.
    std::optional<QByteArray> Find(QByteArrayView msgid) const;

    // The catalogue header: the translation of the empty message identifier.
    QByteArray Header() const;
    // Whether the header's Content-Type declares charset=UTF-8 (any letter case).
    bool IsUtf8() const;

    qsizetype Count() const { return messages_.size(); }

private:
    // The file's bytes, shared and never changed: the views below point into them.
    QByteArray data_;
    // Each message identifier (up to its first NUL) to its translation (whole).
    QHash<QByteArrayView, QByteArrayView> messages_;
};
