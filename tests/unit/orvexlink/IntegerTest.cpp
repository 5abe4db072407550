#include "Integer.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Ports, COM numbers and counts are typed by people and read by three programs:
// one sign at most, digits only, and nothing past 32 bits.
TEST(ParseInteger, DigitsWithOneOptionalSignAndNothingElse) {
    const struct {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {
        {"0", 0},
        {"3000", 3000},
        {"+7", 7},
        {"-7", -7},
        {"0042", 42},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-7", std::nullopt},
        {"++7", std::nullopt},
        {" 7", std::nullopt},
        {"7 ", std::nullopt},
        {"0x1F", std::nullopt},
        {"$1F", std::nullopt},
        {"12a", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvexlink::ParseInteger(c.text), c.value) << '"' << c.text << '"';
}

} // namespace
