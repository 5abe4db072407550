// The window's view of a GNU gettext binary catalogue (.mo file): the Qt-free reader
// of link/Mocatalogue (which pylox-ctl reads the same files with) in Qt's types.
#pragma once

#include "link/Mocatalogue.h"

#include <QByteArray>
#include <QByteArrayView>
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
    bool IsUtf8() const { return catalogue_.IsUtf8(); }

    qsizetype Count() const { return qsizetype(catalogue_.Count()); }

private:
    explicit TMoFile(TMoCatalogue catalogue) : catalogue_(std::move(catalogue)) {}

    TMoCatalogue catalogue_;
};
