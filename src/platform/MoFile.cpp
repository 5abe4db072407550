/*
 * Adapts the Qt-free catalogue reader to Qt types: each factory turns its input into a standard
 * string, hands it to TMoCatalogue and wraps a successful result, and each lookup turns the
 * returned view into a QByteArray.
 */
#include "platform/MoFile.h"

#include <QFile>

#include <string>
#include <utility>

namespace {

// Copies the viewed bytes into a new array, passing the size explicitly so embedded zero bytes are
// kept.
QByteArray Bytes(std::string_view text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

std::optional<TMoFile> TMoFile::Parse(const QByteArray& data) {
    std::optional<TMoCatalogue> catalogue =
        TMoCatalogue::Parse(std::string(data.constData(), std::size_t(data.size())));
    if (!catalogue)
        return std::nullopt;
    return TMoFile(std::move(*catalogue));
}

std::optional<TMoFile> TMoFile::Load(const QString& path) {
    std::optional<TMoCatalogue> catalogue =
        TMoCatalogue::Load(QFile::encodeName(path).toStdString());
    if (!catalogue)
        return std::nullopt;
    return TMoFile(std::move(*catalogue));
}

std::optional<QByteArray> TMoFile::Find(QByteArrayView msgid) const {
    const std::optional<std::string_view> translation =
        catalogue_.Find(std::string_view(msgid.data(), std::size_t(msgid.size())));
    if (!translation)
        return std::nullopt;
    return Bytes(*translation);
}

QByteArray TMoFile::Header() const {
    return Bytes(catalogue_.Header());
}
