// A whole decimal number as people type one: digits with an optional sign, nothing
// around them. Shared by the link library's users (the tool, pylox-ctl and the board
// emulator), so that a port, a COM number or a count is read alike everywhere.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvexlink {

// The number, or nothing for empty text, anything but the digits or a value past
// 32 bits.
inline std::optional<int32_t> ParseInteger(std::string_view text) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (last - first > 1 && *first == '+' && first[1] >= '0' && first[1] <= '9')
        ++first;
    int32_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (first == last || error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

} // namespace orvexlink
