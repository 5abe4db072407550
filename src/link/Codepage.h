// Windows-1252, the code page of the 8-bit texts of the board, the settings and the
// configuration files, without Qt: shared by the window's conversions and the
// settings reader of the command line.
#pragma once

namespace pylox {

// The byte of a code point, '?' for one the code page lacks.
char AnsiOf(char32_t code);
// The code point of a byte.
char32_t CodePointOf(unsigned char byte);

} // namespace pylox
