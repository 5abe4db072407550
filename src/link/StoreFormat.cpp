/*
 * Writes a TRegKey tree as regedit export text and parses such text back into a tree.
 * FormatStoreText emits the header, then FormatKey walks the tree depth-first, writing each key's
 * section and values before its subkeys, and converts the result to UTF-8. ParseStoreText hands
 * the bytes to Parser, which splits them into raw lines up front and decodes each line only when
 * it is read. Section lines pick the key that later value lines fill; a byte list may pull further
 * lines in through Continuation. Any line that fails is skipped and reported through the damaged
 * flag.
 */
#include "link/StoreFormat.h"

#include "link/Codepage.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

// Expected as the first line that is not blank or a comment; a different first line is flagged but
// still parsed.
constexpr std::u16string_view kHeader = u"Windows Registry Editor Version 5.00";
// Every section path must start with this name, compared by SameName; it is dropped, so the tree's
// root stands for it.
constexpr std::u16string_view kRootName = u"HKEY_CURRENT_USER";

// White space around lines, names and bytes: the space separators and the controls
// that space text (tab to carriage return, next line).
bool IsBlank(char16_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Returns a view into the argument, so the caller must keep that text alive while it uses the
// result.
std::u16string_view Trimmed(std::u16string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

int HexDigit(char16_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Up to eight hex digits, as a number; empty for anything else.
std::optional<std::uint32_t> HexNumber(std::u16string_view digits) {
    // At most eight digits, so the value fits in 32 bits without overflow; "dword:" followed by
    // nine digits is rejected.
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char16_t c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0)
            return std::nullopt;
        // Each digit shifts the earlier ones up one nibble: "1f" gives 0x1, then 0x1 << 4 | 0xF =
        // 0x1F.
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// Whether text starts with the ASCII prefix, regardless of its case.
bool StartsWithNoCase(std::u16string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char16_t c = text[i];
        // Only the text side is lowered, so the prefix must be given in lower case.
        const char16_t lower = c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c - 'A' + 'a') : c;
        if (lower != static_cast<char16_t>(prefix[i]))
            return false;
    }
    return true;
}

std::u16string Ascii(std::string_view text) {
    return std::u16string(text.begin(), text.end());
}

// Escapes exactly the two characters Unquote undoes, so quoting and unquoting round-trip.
void Quote(std::u16string_view text, std::u16string& out) {
    out += u'"';
    for (char16_t c : text) {
        if (c == u'\\' || c == u'"')
            out += u'\\';
        out += c;
    }
    out += u'"';
}

// Whether the code units pair every surrogate.
bool ValidUtf16(std::u16string_view text) {
    // A text with a lone surrogate fails here, so FormatValue writes it as hex(1) bytes, which
    // keep the raw code units.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xDC00 && c <= 0xDFFF)
            return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            ++i;
        }
    }
    return true;
}

// A REG_SZ that reads back the same from a quoted text: one terminator at the end,
// no other zero, no line break.
std::optional<std::u16string> QuotableString(const TRegValue& value) {
    // The data must be whole code units with at least the terminator: "A" is 41 00 00 00, and an
    // empty text is 00 00, which quotes as "".
    if (value.Type != REG_SZ || value.Data.size() < 2 || value.Data.size() % 2 != 0)
        return std::nullopt;
    std::u16string units = DecodeUtf16(value.Data);
    if (units.back() != u'\0')
        return std::nullopt;
    // After the terminator is removed, any remaining zero, CR or LF makes ValidStoreName fail, and
    // the text goes out as hex(1).
    units.pop_back();
    if (!ValidStoreName(units) || !ValidUtf16(units))
        return std::nullopt;
    return units;
}

// A value's line: the prefix that names it, then its data.
void FormatValue(std::u16string line, const TRegValue& value, std::u16string& out) {
    // Tried in order: a quotable text, then a 4-byte REG_DWORD, then hex bytes for everything
    // else, including a REG_DWORD of another size.
    if (const std::optional<std::u16string> text = QuotableString(value)) {
        Quote(*text, line);
        out += line;
        return;
    }
    char kind[16];
    if (const std::optional<std::int32_t> number = IntegerOf(value)) {
        // Eight lowercase digits through the unsigned cast, so 3 gives dword:00000003 and -1 gives
        // dword:ffffffff.
        std::snprintf(kind, sizeof kind, "dword:%08x", static_cast<std::uint32_t>(*number));
        out += line + Ascii(kind);
        return;
    }
    // Bytes as regedit writes them: lines of at most 80 characters, continued with
    // a backslash and two blanks of indent.
    if (value.Type == REG_BINARY)
        std::snprintf(kind, sizeof kind, "hex:");
    else
        std::snprintf(kind, sizeof kind, "hex(%x):", value.Type);
    line += Ascii(kind);
    // Reserves three characters per byte plus a four-character break for roughly every 20 bytes.
    out.reserve(out.size() + line.size() + value.Data.size() * 3 + value.Data.size() / 20 * 4);
    out += line;
    std::size_t column = line.size();
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    for (std::size_t i = 0; i < value.Data.size(); ++i) {
        const bool last = i + 1 == value.Data.size();
        // A byte is followed by its comma (three characters, two for the last), and a following
        // backslash must still fit in 80 columns. With the prefix "Ut1"=hex: at 10 columns, 23
        // bytes fit on the first line (column 79); later lines start at column 2 and hold 25. No
        // break is made before the first byte, however long the prefix.
        if (i > 0 && column + (last ? 2 : 3) + 1 > 80) {
            out += u"\\\n  ";
            column = 2;
        }
        const auto byte = static_cast<unsigned char>(value.Data[i]);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
        if (!last)
            out += u',';
        column += last ? 2 : 3;
    }
}

// Every key gets its section, even one without values, so empty keys survive a rewrite; an empty
// value name is written as @.
void FormatKey(const TRegKey& key, const std::u16string& path, std::u16string& out) {
    out += u'[';
    out += path;
    out += u"]\n";
    for (const auto& [name, value] : key.Values()) {
        std::u16string prefix;
        if (name.empty())
            prefix = u"@";
        else
            Quote(name, prefix);
        FormatValue(prefix + u'=', value, out);
        out += u'\n';
    }
    out += u'\n';
    for (const auto& [name, subkey] : key.SubKeys())
        FormatKey(*subkey, path + u'\\' + name, out);
}

// Reads one line of the text after another; a line that cannot be read sets damaged.
class Parser {
public:
    // lines_ holds views into text, so the text must outlive the Parser.
    Parser(std::string_view text, bool* damaged) : damaged_(damaged) {
        if (text.starts_with("\xFF\xFE")) {
            // regedit's own export: UTF-16LE, lines split at the code unit of LF.
            utf16_ = true;
            std::size_t start = 2;
            // Only an LF at an even offset whose high byte is zero ends a line, so a 0x0A that is
            // the high byte of a unit, as in U+0A41, does not split one.
            for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
                if (text[i] == '\n' && text[i + 1] == '\0') {
                    lines_.push_back(text.substr(start, i - start));
                    start = i + 2;
                }
            }
            lines_.push_back(text.substr(start));
            return;
        }
        if (text.starts_with("\xEF\xBB\xBF"))
            text.remove_prefix(3);
        for (;;) {
            const std::size_t end = text.find('\n');
            // The piece after the last LF is pushed too, so a text ending in a newline yields a
            // final empty line, which Parse skips.
            lines_.push_back(text.substr(0, end));
            if (end == std::string_view::npos)
                break;
            text.remove_prefix(end + 1);
        }
    }

    TRegKey Parse() {
        TRegKey root;
        TRegKey* current = nullptr;
        bool first = true;
        std::u16string text;
        while (NextLine(text)) {
            const std::u16string_view line = Trimmed(text);
            if (line.empty() || line.front() == u';')
                continue;
            if (first) {
                first = false;
                if (line == kHeader)
                    continue;
                Damaged();
            }
            // A failed section sets current to null, so the value lines under it are flagged and
            // dropped instead of landing in the previous key.
            if (line.front() == u'[' && line.back() == u']')
                current = Section(root, line.substr(1, line.size() - 2));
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

    // Each line is decoded on its own; a byte order mark at its start is dropped, and
    // so is the carriage return of a CR LF.
    bool Decode(std::size_t index, std::u16string& line) const {
        const std::string_view bytes = lines_[index];
        if (utf16_) {
            // An odd byte count cannot be whole code units; the CR of a CR LF survives the split
            // as 0D 00 and is removed below.
            if (bytes.size() % 2 != 0)
                return false;
            line = DecodeUtf16(bytes);
        } else {
            std::optional<std::u16string> decoded = Utf16OfUtf8(bytes);
            if (!decoded)
                return false;
            line = std::move(*decoded);
        }
        if (!line.empty() && line.front() == u'\uFEFF')
            line.erase(0, 1);
        if (!line.empty() && line.back() == u'\r')
            line.pop_back();
        return true;
    }

    bool NextLine(std::u16string& line) {
        while (next_ < lines_.size()) {
            // next_ moves on even when decoding fails, so a bad line is skipped rather than
            // retried.
            if (Decode(next_++, line))
                return true;
            Damaged();
        }
        return false;
    }

    // Takes the next line as the continuation of a byte list, unless it is not one
    // (a text cut short): then it is left to be read on its own.
    bool Continuation(std::u16string& more) {
        std::u16string line;
        // Only peeks at the line; next_ advances only once the line is accepted.
        if (next_ >= lines_.size() || !Decode(next_, line))
            return false;
        const std::u16string_view trimmed = Trimmed(line);
        // Only hex digits, commas, backslashes and blanks qualify, so a line such as
        // "Name"=dword:1 is left for NextLine.
        for (char16_t c : trimmed) {
            if (c != u',' && c != u'\\' && !IsBlank(c) && HexDigit(c) < 0)
                return false;
        }
        ++next_;
        // The trimmed text drops the indent but keeps a trailing backslash, so Data's loop sees a
        // further continuation.
        more = trimmed;
        return true;
    }

    TRegKey* Section(TRegKey& root, std::u16string_view path) {
        TRegPath parts;
        for (;;) {
            const std::size_t slash = path.find(u'\\');
            // "HKEY_CURRENT_USER\A\B" splits into three parts; a doubled or trailing backslash
            // yields an empty part, which is rejected below.
            parts.emplace_back(path.substr(0, slash));
            if (slash == std::u16string_view::npos)
                break;
            path.remove_prefix(slash + 1);
        }
        if (!SameName(parts.front(), kRootName) ||
            std::any_of(parts.begin(), parts.end(), [](const auto& p) { return p.empty(); })) {
            Damaged();
            return nullptr;
        }
        // "[HKEY_CURRENT_USER]" leaves an empty path, and Create then returns the root itself.
        parts.erase(parts.begin());
        return &root.Create(parts);
    }

    // Reads a quoted text at pos, undoing the \\ and \" escapes.
    static bool Unquote(std::u16string_view line, std::size_t& pos, std::u16string& text) {
        // On success pos sits just past the closing quote; on failure text may hold a partial
        // result, which callers discard.
        if (pos >= line.size() || line[pos] != u'"')
            return false;
        for (++pos; pos < line.size(); ++pos) {
            char16_t c = line[pos];
            if (c == u'"') {
                ++pos;
                return true;
            }
            if (c == u'\\') {
                // Any other escape, such as \n, or a backslash at the end, fails the line.
                if (++pos >= line.size() || (line[pos] != u'\\' && line[pos] != u'"'))
                    return false;
                c = line[pos];
            }
            text += c;
        }
        return false;
    }

    bool ValueLine(TRegKey& key, std::u16string_view line) {
        std::size_t pos = 0;
        std::u16string name;
        // line is never empty here, because Parse skips empty lines; @ names the default value,
        // the empty name.
        if (line.front() == u'@')
            pos = 1;
        else if (!Unquote(line, pos, name))
            return false;
        while (pos < line.size() && IsBlank(line[pos]))
            ++pos;
        if (pos >= line.size() || line[pos] != u'=')
            return false;
        TRegValue value;
        if (!Data(Trimmed(line.substr(pos + 1)), value))
            return false;
        // A later line for a name that compares the same replaces the earlier value.
        key.SetValue(name, std::move(value));
        return true;
    }

    bool Data(std::u16string_view data, TRegValue& value) {
        if (!data.empty() && data.front() == u'"') {
            std::size_t pos = 0;
            std::u16string text;
            // The closing quote must end the data; anything after it fails the line.
            if (!Unquote(data, pos, text) || pos != data.size())
                return false;
            value = TRegValue::String(text);
            return true;
        }
        // Leading zeros are optional: dword:3 reads as 3.
        if (StartsWithNoCase(data, "dword:")) {
            const std::optional<std::uint32_t> number = HexNumber(data.substr(6));
            if (!number)
                return false;
            value = TRegValue::Dword(*number);
            return true;
        }
        if (!StartsWithNoCase(data, "hex"))
            return false;
        // The first colon ends the type: "hex:" leaves an empty kind, meaning REG_BINARY, and
        // "hex(2):" leaves "(2)".
        const std::size_t colon = data.find(u':');
        if (colon == std::u16string_view::npos)
            return false;
        const std::u16string_view kind = data.substr(3, colon - 3);
        value.Type = REG_BINARY;
        if (!kind.empty()) {
            // "(N)": the type's number in hex.
            const std::optional<std::uint32_t> number =
                kind.size() >= 2 ? HexNumber(kind.substr(1, kind.size() - 2)) : std::nullopt;
            if (kind.front() != u'(' || kind.back() != u')' || !number)
                return false;
            value.Type = *number;
        }
        std::u16string bytes(data.substr(colon + 1));
        std::u16string more;
        // A continued line ends with a backslash.
        while (!bytes.empty() && bytes.back() == u'\\') {
            bytes.pop_back();
            // If the next line is no continuation, the whole value fails and that line is read
            // again on its own.
            if (!Continuation(more))
                return false;
            bytes += more;
        }
        return HexBytes(bytes, value.Data);
    }

    // "0a, ff,01": pairs of hex digits between commas, blanks around them; nothing
    // at all is no byte.
    static bool HexBytes(std::u16string_view text, std::string& bytes) {
        std::size_t pos = 0;
        const auto skipBlanks = [&] {
            while (pos < text.size() && IsBlank(text[pos]))
                ++pos;
        };
        skipBlanks();
        if (pos == text.size())
            return true;
        bytes.reserve(text.size() / 3 + 1);
        for (;;) {
            if (pos + 2 > text.size())
                return false;
            const int high = HexDigit(text[pos]), low = HexDigit(text[pos + 1]);
            if (high < 0 || low < 0)
                return false;
            pos += 2;
            bytes += static_cast<char>(high << 4 | low);
            skipBlanks();
            if (pos == text.size())
                return true;
            if (text[pos++] != u',')
                return false;
            skipBlanks();
        }
    }

    // May be null when the caller wants no report.
    bool* damaged_;
    bool utf16_ = false;
    // Raw bytes of each line, not yet decoded; views into the text given to the constructor.
    std::vector<std::string_view> lines_;
    // Index of the next line to decode, shared by NextLine and Continuation.
    std::size_t next_ = 0;
};

} // namespace

bool ValidStoreName(std::u16string_view name) {
    // The length 3 is given so the zero is part of the set; a plain literal would stop at it.
    return name.find_first_of(std::u16string_view(u"\0\n\r", 3)) == std::u16string_view::npos;
}

std::string FormatStoreText(const TRegKey& root) {
    std::u16string out(kHeader);
    out += u"\n\n";
    FormatKey(root, std::u16string(kRootName), out);
    return Utf8OfUtf16(out);
}

TRegKey ParseStoreText(std::string_view text, bool* damaged) {
    // Cleared first, so it reports only this text.
    if (damaged)
        *damaged = false;
    return Parser(text, damaged).Parse();
}
