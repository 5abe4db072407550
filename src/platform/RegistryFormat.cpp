/*
 * Converts a TRegKey tree to and from the text of a regedit export rooted at HKEY_CURRENT_USER.
 * FormatRegistryFile writes the header and then every key depth-first as a [path] section with its
 * values. Each value is written as a quoted text, a dword, or a hex byte list wrapped at 80
 * columns, and the output is always UTF-8. ParseRegistryFile hands the bytes to Parser, which
 * reads UTF-8 (with or without BOM) or regedit's UTF-16LE line by line, creates a key for each
 * section and sets values on the last good section. A line it cannot decode or understand is
 * skipped and only raises the damaged flag, so the rest of the file still loads.
 */
#include "platform/RegistryFormat.h"

#include <QStringDecoder>

#include <cctype>
#include <utility>

namespace {

const QString kHeader = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kRootName = QStringLiteral("HKEY_CURRENT_USER");

// The 0x7F check keeps the test to ASCII, whatever isxdigit makes of other characters in the
// current locale.
bool IsHex(const QString& digits) {
    for (QChar c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 0x7F)
            return false;
    }
    return !digits.isEmpty();
}

// Escapes only the backslash and the double quote, the two escapes Unquote undoes, so Unquote
// gives back exactly the text quoted here.
QString Quote(const QString& text) {
    QString quoted = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == QChar('\\') || c == QChar('"'))
            quoted.append(QChar('\\'));
        quoted.append(c);
    }
    quoted.append(QChar('"'));
    return quoted;
}

// A REG_SZ that reads back the same from a quoted text: one terminator at the end,
// no other zero, no line break.
bool QuotableString(const TRegValue& value, QString* text) {
    // Example: the text ab is stored as 61 00 62 00 00 00: six bytes, an even count, ending in a
    // zero unit, so it is written quoted. An odd size, a missing terminator, an inner zero, a CR
    // or LF, or a lone surrogate sends the value to the hex(1) byte list instead.
    if (value.Type != REG_SZ || value.Data.size() < 2 || value.Data.size() % 2 != 0)
        return false;
    QString units = DecodeUtf16(value.Data);
    if (units.back() != QChar(0))
        return false;
    units.chop(1);
    if (!ValidRegistryName(units) || !units.isValidUtf16())
        return false;
    *text = units;
    return true;
}

QString FormatData(const QString& prefix, const TRegValue& value) {
    QString text;
    if (QuotableString(value, &text))
        return prefix + Quote(text);
    // Only a REG_DWORD of exactly 4 bytes is read, little-endian: bytes 78 56 34 12 give
    // 0x12345678, written as dword:12345678, padded to eight digits. Any other size falls through
    // to the byte list.
    if (value.Type == REG_DWORD && value.Data.size() == 4) {
        std::uint32_t number = 0;
        for (int i = 3; i >= 0; --i)
            number = number << 8 | static_cast<unsigned char>(value.Data[i]);
        return prefix + QStringLiteral("dword:%1").arg(number, 8, 16, QChar('0'));
    }
    // Bytes as regedit writes them: lines of at most 80 characters, continued with
    // a backslash and two blanks of indent.
    QString line =
        prefix + (value.Type == REG_BINARY ? QStringLiteral("hex:")
                                           : QStringLiteral("hex(%1):").arg(value.Type, 0, 16));
    static constexpr char kDigits[] = "0123456789abcdef";
    QString out;
    // Capacity hint only; the loop's output does not depend on it.
    out.reserve(value.Data.size() * 3 + value.Data.size() / 20 * 4 + line.size());
    qsizetype column = line.size();
    out += line;
    for (qsizetype i = 0; i < value.Data.size(); ++i) {
        const bool last = i + 1 == value.Data.size();
        // Each byte takes three columns (0a,) and the last takes two; the extra 1 leaves room for
        // the trailing backslash. With the 8-column prefix "x"=hex: the first line wraps after 23
        // bytes at column 77, and continuation lines wrap after 25 bytes. The i > 0 test keeps at
        // least one byte after the prefix.
        if (i > 0 && column + (last ? 2 : 3) + 1 > 80) {
            out += QStringLiteral("\\\n  ");
            column = 2;
        }
        const auto byte = static_cast<unsigned char>(value.Data[i]);
        out += QChar(kDigits[byte >> 4]);
        out += QChar(kDigits[byte & 0xF]);
        if (!last)
            out += QChar(',');
        column += last ? 2 : 3;
    }
    return out;
}

void FormatKey(const TRegKey& key, const QString& path, QString& out) {
    // Every key gets a section, even one without values, so empty keys survive a round trip. The
    // blank line separates sections.
    out += QChar('[') + path + QStringLiteral("]\n");
    // The unnamed default value is written as @; other names are quoted with the same escapes as
    // texts.
    for (const auto& [name, value] : key.Values())
        out +=
            FormatData((name.isEmpty() ? QStringLiteral("@") : Quote(name)) + QChar('='), value) +
            QChar('\n');
    out += QChar('\n');
    // Subkeys come after the parent's values, and their paths are joined with backslashes, which
    // Section splits again on reading.
    for (const auto& [name, subkey] : key.SubKeys())
        FormatKey(*subkey, path + QChar('\\') + name, out);
}

// Reads one line of the file after another; a line that cannot be read sets damaged.
class Parser {
public:
    // Only splitting happens here; each line is decoded later, so a bad line costs just that line.
    // UTF-16LE lines are cut at LF code units on even offsets after the BOM.
    Parser(const QByteArray& text, bool* damaged) : damaged_(damaged) {
        if (text.startsWith("\xFF\xFE")) {
            // regedit's own export: UTF-16LE, lines split at the code unit of LF.
            utf16_ = true;
            qsizetype start = 2;
            for (qsizetype i = 2; i + 1 < text.size(); i += 2) {
                if (text[i] == '\n' && text[i + 1] == '\0') {
                    lines_.append(text.mid(start, i - start));
                    start = i + 2;
                }
            }
            // The piece after the last LF is kept too, even if empty. An odd trailing byte makes
            // it fail Decode and count as damaged.
            lines_.append(text.mid(start));
            return;
        }
        QByteArray bytes = text;
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        lines_ = bytes.split('\n');
    }

    TRegKey Parse() {
        TRegKey root;
        TRegKey* current = nullptr;
        bool first = true;
        QString line;
        while (NextLine(line)) {
            line = line.trimmed();
            if (line.isEmpty() || line.startsWith(QChar(';')))
                continue;
            // The first readable line that is not a comment must be the header. Any other first
            // line marks the file damaged but is still read below as a section or a value.
            if (first) {
                first = false;
                if (line == kHeader)
                    continue;
                Damaged();
            }
            // When Section rejects a path, current becomes null, so every value line up to the
            // next good section is damaged and dropped rather than put into the wrong key.
            if (line.startsWith(QChar('[')) && line.endsWith(QChar(']')))
                current = Section(root, line.mid(1, line.size() - 2));
            else if (!current || !ValueLine(*current, line))
                Damaged();
        }
        return root;
    }

private:
    void Damaged() {
        if (damaged_)
            *damaged_ = true;
    }

    bool Decode(qsizetype index, QString& line) const {
        const QByteArray& bytes = lines_[index];
        // A UTF-16 line of odd length, a UTF-16 decoding error or invalid UTF-8 makes the line
        // unreadable. A CR left before the LF is dropped after decoding, so CRLF files read like
        // LF files.
        if (utf16_ && bytes.size() % 2 != 0)
            return false;
        if (utf16_) {
            QStringDecoder decoder(QStringDecoder::Utf16LE);
            line = decoder(bytes);
            if (decoder.hasError())
                return false;
        } else {
            if (!QByteArrayView(bytes).isValidUtf8())
                return false;
            line = QString::fromUtf8(bytes);
        }
        if (line.endsWith(QChar('\r')))
            line.chop(1);
        return true;
    }

    bool NextLine(QString& line) {
        while (next_ < lines_.size()) {
            // Undecodable lines are consumed and reported here, so Parse only sees decoded text.
            if (Decode(next_++, line))
                return true;
            Damaged();
        }
        return false;
    }

    // Takes the next line as the continuation of a byte list, unless it is not one
    // (a file cut short): then it is left to be read on its own.
    bool Continuation(QString& line) {
        // next_ advances only on success, so a rejected line stays for NextLine. A blank line
        // passes the test.
        if (next_ >= lines_.size() || !Decode(next_, line))
            return false;
        line = line.trimmed();
        for (QChar c : line) {
            if (c != QChar(',') && c != QChar('\\') && !c.isSpace() && !IsHex(QString(c)))
                return false;
        }
        ++next_;
        return true;
    }

    // Example: A\B under HKEY_CURRENT_USER gives key B inside A inside root, and the bare root
    // name gives root itself. The root name matches in any case. An empty part (from a doubled or
    // trailing backslash) or any other root, such as a leading minus, counts as damaged.
    TRegKey* Section(TRegKey& root, const QString& path) {
        QStringList parts = path.split(QChar('\\'));
        if (parts.front().compare(kRootName, Qt::CaseInsensitive) != 0 ||
            parts.contains(QString())) {
            Damaged();
            return nullptr;
        }
        parts.removeFirst();
        // Create reuses existing keys, so a section repeated later in the file adds to the same
        // key.
        return &root.Create(parts);
    }

    // Reads a quoted text at pos, undoing the \\ and \" escapes.
    static bool Unquote(const QString& line, qsizetype& pos, QString& text) {
        if (pos >= line.size() || line[pos] != QChar('"'))
            return false;
        for (++pos; pos < line.size(); ++pos) {
            QChar c = line[pos];
            if (c == QChar('"')) {
                ++pos;
                return true;
            }
            if (c == QChar('\\')) {
                if (++pos >= line.size() || (line[pos] != QChar('\\') && line[pos] != QChar('"')))
                    return false;
                c = line[pos];
            }
            text.append(c);
        }
        return false;
    }

    bool ValueLine(TRegKey& key, const QString& line) {
        qsizetype pos = 0;
        QString name;
        // Example: "a\"b" = dword:1 sets the value a"b to 1. Blanks may stand before the =, and @
        // names the default value with an empty name.
        if (line.startsWith(QChar('@')))
            pos = 1;
        else if (!Unquote(line, pos, name))
            return false;
        while (pos < line.size() && line[pos].isSpace())
            ++pos;
        if (pos >= line.size() || line[pos] != QChar('='))
            return false;
        QString data = line.mid(pos + 1).trimmed();
        TRegValue value;
        if (!Data(data, value))
            return false;
        // SetValue replaces a value of the same name in any case, so among duplicate lines the
        // last one wins.
        key.SetValue(name, std::move(value));
        return true;
    }

    bool Data(QString data, TRegValue& value) {
        if (data.startsWith(QChar('"'))) {
            qsizetype pos = 0;
            QString text;
            // The closing quote must end the data; anything after it makes the line damaged.
            if (!Unquote(data, pos, text) || pos != data.size())
                return false;
            value = TRegValue::String(text);
            return true;
        }
        if (data.startsWith(QStringLiteral("dword:"), Qt::CaseInsensitive)) {
            QString digits = data.mid(6);
            // Allows one to eight hex digits, so the number always fits 32 bits.
            if (!IsHex(digits) || digits.size() > 8)
                return false;
            value = TRegValue::Dword(digits.toUInt(nullptr, 16));
            return true;
        }
        if (!data.startsWith(QStringLiteral("hex"), Qt::CaseInsensitive))
            return false;
        qsizetype colon = data.indexOf(QChar(':'));
        if (colon < 0)
            return false;
        // kind is the text between hex and the colon: empty for REG_BINARY, or (N) with one to
        // eight hex digits giving the type, as hex(2): gives type 2.
        QString kind = data.left(colon).mid(3);
        value.Type = REG_BINARY;
        if (!kind.isEmpty()) {
            QString number = kind.mid(1, kind.size() - 2);
            if (!kind.startsWith(QChar('(')) || !kind.endsWith(QChar(')')) || !IsHex(number) ||
                number.size() > 8)
                return false;
            value.Type = number.toUInt(nullptr, 16);
        }
        QString bytes = data.mid(colon + 1);
        QString more;
        // A continued line ends with a backslash.
        while (bytes.endsWith(QChar('\\'))) {
            bytes.chop(1);
            if (!Continuation(more))
                return false;
            bytes += more;
        }
        return HexBytes(bytes, value.Data);
    }

    // "0a, ff,01": pairs of hex digits between commas, blanks around them; nothing
    // at all is no byte.
    static bool HexBytes(const QString& text, QByteArray& bytes) {
        // Example: " 0a, ff,01" gives 0A FF 01. A single digit, a trailing or doubled comma, or
        // any character that is not an ASCII hex digit fails the whole list.
        const qsizetype end = text.size();
        qsizetype pos = 0;
        const auto skipBlanks = [&] {
            while (pos < end && text[pos].isSpace())
                ++pos;
        };
        const auto digit = [&](int& value) {
            if (pos >= end)
                return false;
            const char16_t c = text[pos++].unicode();
            if (c >= '0' && c <= '9')
                value = c - '0';
            else if (c >= 'a' && c <= 'f')
                value = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                value = c - 'A' + 10;
            else
                return false;
            return true;
        };
        skipBlanks();
        if (pos == end)
            return true;
        bytes.reserve(end / 3 + 1);
        for (;;) {
            int high = 0;
            int low = 0;
            if (!digit(high) || !digit(low))
                return false;
            bytes.append(static_cast<char>(high << 4 | low));
            skipBlanks();
            if (pos == end)
                return true;
            if (text[pos++] != QChar(','))
                return false;
            skipBlanks();
        }
    }

    // May be null; Damaged() writes through it only when it is set.
    bool* damaged_;
    // Set when the file began with FF FE; Decode then reads lines_ as UTF-16LE instead of UTF-8.
    bool utf16_ = false;
    QList<QByteArray> lines_;
    // Index in lines_ of the next line to decode.
    qsizetype next_ = 0;
};

} // namespace

bool ValidRegistryName(const QString& name) {
    // NUL, LF and CR cannot survive a line-based file, so a text holding any of them is written as
    // bytes instead.
    return !name.contains(QChar(0)) && !name.contains(QChar('\n')) && !name.contains(QChar('\r'));
}

QByteArray FormatRegistryFile(const TRegKey& root) {
    // Always UTF-8 without a BOM, whatever encoding the file was read in.
    QString out = kHeader + QStringLiteral("\n\n");
    FormatKey(root, kRootName, out);
    return out.toUtf8();
}

TRegKey ParseRegistryFile(const QByteArray& text, bool* damaged) {
    // Cleared first so that it reports only this parse; a null pointer skips the report.
    if (damaged)
        *damaged = false;
    return Parser(text, damaged).Parse();
}
