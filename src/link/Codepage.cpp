/*
 * Converts between Windows-1252 bytes, UTF-16 and UTF-8. Bytes below 0x80 and in 0xA0-0xFF map to
 * the code point of the same value, and only 0x80-0x9F go through a 32-entry table, which is
 * searched linearly for the reverse direction. The UTF-8 steps are done by ICU into a buffer sized
 * for the worst case, then shrunk to the length ICU reports. AnsiToUtf8 and Utf8ToAnsi chain two
 * steps through UTF-16.
 */
#include "link/Codepage.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace pylox {
namespace {

// Code points of the bytes 0x80-0x9F; the five unassigned bytes stand for the C1
// controls of the same value, as Windows' own conversion does.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

char AnsiOf(char32_t code) {
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF))
        return static_cast<char>(code);
    // Reverse lookup by position: U+20AC is found at index 0 and gives byte 0x80.
    for (std::size_t i = 0; i < kHighControls.size(); ++i)
        if (kHighControls[i] == code)
            return static_cast<char>(0x80 + i);
    return '?';
}

char32_t CodePointOf(unsigned char byte) {
    // Byte 0x80 gives kHighControls[0], U+20AC, while 0x41 stays 0x41.
    return byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : byte;
}

} // namespace pylox

std::u16string Utf16OfAnsi(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    // Every character of the code page is in the Basic Multilingual Plane.
    for (unsigned char byte : text)
        out += static_cast<char16_t>(pylox::CodePointOf(byte));
    return out;
}

std::string AnsiOfUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (int32_t i = 0; i < static_cast<int32_t>(text.size());) {
        UChar32 c = 0;
        // U16_NEXT advances i by one or two code units, so a surrogate pair yields one code point;
        // AnsiOf turns it into a single '?'.
        U16_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
        out += pylox::AnsiOf(static_cast<char32_t>(c));
    }
    return out;
}

std::optional<std::u16string> Utf16OfUtf8(std::string_view bytes) {
    if (bytes.empty())
        return std::u16string();
    // Never more code units than bytes.
    std::u16string out(bytes.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // On bytes that are not UTF-8, ICU sets a failure status and the function returns nullopt.
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, bytes.data(),
                  static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    // length counts the UTF-16 units written: "abc" gives 3, and one four-byte UTF-8 character
    // gives 2.
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string Utf8OfUtf16(std::u16string_view text) {
    if (text.empty())
        return {};
    // Never more than three bytes a code unit.
    std::string out(text.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // With '?' as the substitute, a lone surrogate is written as '?' and the conversion goes on.
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), '?', nullptr, &status);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string AnsiToUtf8(const std::string& text) {
    return Utf8OfUtf16(Utf16OfAnsi(text));
}

bool Utf8ToAnsi(const std::string& text, std::string& ansi) {
    const std::optional<std::u16string> wide = Utf16OfUtf8(text);
    if (!wide)
        return false;
    // ansi is assigned only after decoding succeeds, so on false it keeps its earlier content.
    ansi = AnsiOfUtf16(*wide);
    return true;
}
