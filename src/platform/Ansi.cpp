/*
 * Converts between QString and single-byte strings through the pylox code page mapping, one byte
 * per code point in each direction.
 */
#include "platform/Ansi.h"

#include "link/Codepage.h"

#include <QList>

std::string ToAnsi(const QString& text) {
    std::string result;
    result.reserve(static_cast<std::size_t>(text.size()));
    for (char32_t code : text.toUcs4())
        result.push_back(pylox::AnsiOf(code));
    return result;
}

QString FromAnsi(const std::string& text) {
    QString result;
    result.reserve(static_cast<qsizetype>(text.size()));
    for (unsigned char byte : text)
        result.append(QChar(char16_t(pylox::CodePointOf(byte))));
    return result;
}
