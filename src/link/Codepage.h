// The texts' code pages without Qt: Windows-1252, the code page of the 8-bit texts of
// the board, the settings and the configuration files, and the UTF-8 and UTF-16 that
// the settings store writes and keeps; shared by the window's conversions, its
// settings store and pylox-ctl.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pylox {

// The byte of a code point, '?' for one the code page lacks.
char AnsiOf(char32_t code);
// The code point of a byte.
char32_t CodePointOf(unsigned char byte);

} // namespace pylox

// 8-bit Windows-1252 text as UTF-16 and back: a character Windows-1252 lacks becomes
// '?' (a surrogate pair is one character).
std::u16string Utf16OfAnsi(std::string_view text);
std::string AnsiOfUtf16(std::u16string_view text);
// UTF-8 as UTF-16; empty for bytes that are not UTF-8 (an overlong form, a surrogate
// or a code point above U+10FFFF among them).
std::optional<std::u16string> Utf16OfUtf8(std::string_view bytes);
// UTF-16 as UTF-8; a lone surrogate becomes '?'.
std::string Utf8OfUtf16(std::u16string_view text);
// Windows-1252 text as UTF-8 and back ('?' for a character Windows-1252 lacks);
// false from Utf8ToAnsi for bytes that are not UTF-8.
std::string AnsiToUtf8(const std::string& text);
bool Utf8ToAnsi(const std::string& text, std::string& ansi);
