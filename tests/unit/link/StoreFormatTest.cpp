// The settings store's tree and its text, without a file: every value survives the
// text, and names compare without case however many a key holds.
#include "link/StoreFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every value is set on one subkey, written to text, parsed back, and compared by name spelling,
// type and bytes.
TEST(StoreFormat, EveryValueSurvivesTheTextUnchanged) {
    // 200 bytes stepping by 7 with wrap-around, starting at zero, so the long binary value has to
    // span several lines of text.
    std::string wide(200, '\0');
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char>(i * 7);
    // Entries given as a type and raw bytes bypass the String and Dword helpers, so odd lengths
    // and missing terminators must come back byte for byte.
    const std::vector<std::pair<std::u16string, TRegValue>> values = {
        {u"text", TRegValue::String(u"plain")},
        {u"empty text", TRegValue::String(u"")},
        {u"line breaks", TRegValue::String(u"one\r\ntwo")},
        {u"no terminator", {REG_SZ, std::string("a\0", 2)}},
        {u"inner zero", {REG_SZ, std::string("a\0\0\0b\0\0\0", 8)}},
        {u"lone surrogate", {REG_SZ, std::string("\x00\xD8\0\0", 4)}},
        {u"expandable", {REG_EXPAND_SZ, TRegValue::String(u"%PATH%").Data}},
        {u"number", TRegValue::Dword(0xdeadbeef)},
        {u"short dword", {REG_DWORD, std::string("\x01\x02", 2)}},
        {u"no bytes", TRegValue::Binary({})},
        {u"long bytes", TRegValue::Binary(wide)},
        {u"multi", {7, std::string("a\0\0\0\0\0", 6)}},
        {u"qword", {0xb, std::string(8, '\x11')}},
        {u"", TRegValue::String(u"default value")},
        {u"quote \" and \\ in a name", TRegValue::Dword(1)},
        {u"Caf\u00e9 \u20ac \U0001F600", TRegValue::String(u"\u00e8\u0081 \U0001F600")},
    };
    TRegKey root;
    // Brackets and an equals sign in a key name must not be mistaken for the text's own syntax.
    TRegKey& key = root.Create({u"Software", u"Key with ] and = in it"});
    for (const auto& [name, value] : values)
        key.SetValue(name, value);

    const std::string text = FormatStoreText(root);
    // Every line, the wrapped binary value included, stays within 80 characters, and the text is
    // expected to end in a newline.
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
    }
    // Starts true so that a passing test shows the parser cleared it.
    bool damaged = true;
    const TRegKey back = ParseStoreText(text, &damaged);
    EXPECT_FALSE(damaged) << text;
    // Both path parts are looked up in another case than they were created with.
    const TRegKey* found = back.Find({u"SOFTWARE", u"key with ] and = in it"});
    ASSERT_NE(found, nullptr) << text;
    ASSERT_EQ(found->Values().size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        // Names come back in insertion order and in the exact spelling they were set with.
        EXPECT_TRUE(found->Values()[i].first == values[i].first);
        EXPECT_EQ(found->Values()[i].second, values[i].second);
    }
}

// Small keys are searched in order, large ones through an index: both find a name in
// any case, also past a removal.
TEST(StoreFormat, NamesCompareWithoutCaseInSmallAndLargeKeys) {
    // One key small enough for an in-order search and one large enough for the index.
    for (const int count : {3, 40}) {
        SCOPED_TRACE(count);
        TRegKey key;
        // The two spellings differ only in the case of the accented prefix; the two-letter suffix
        // stays lower case. For example, i = 27 gives "été bb" and "ÉTÉ bb".
        const auto name = [](int i, bool upper) {
            const std::u16string n = std::u16string(upper ? u"\u00c9T\u00c9 " : u"\u00e9t\u00e9 ") +
                                     static_cast<char16_t>(u'a' + i % 26) +
                                     static_cast<char16_t>(u'a' + i / 26);
            return n;
        };
        for (int i = 0; i < count; ++i)
            key.SetValue(name(i, false), TRegValue::Dword(static_cast<std::uint32_t>(i)));
        // Removal in the other case succeeds once; the lower-case retry then finds nothing.
        EXPECT_TRUE(key.RemoveValue(name(1, true)));
        EXPECT_FALSE(key.RemoveValue(name(1, false)));
        // Setting an existing name in another case replaces its value instead of adding an entry.
        key.SetValue(name(0, true), TRegValue::Dword(100));
        ASSERT_EQ(key.Values().size(), static_cast<std::size_t>(count - 1));
        // The entry keeps the spelling it was first set with, not the upper-case one.
        EXPECT_TRUE(key.Values().front().first == name(0, false)) << "the first spelling stays";
        EXPECT_EQ(IntegerOf(*key.Value(name(0, false))), 100);
        for (int i = 2; i < count; ++i)
            EXPECT_EQ(IntegerOf(*key.Value(name(i, true))), i);
        EXPECT_EQ(key.Value(name(1, false)), nullptr);
        // Folded, not merely lowered: the micro sign is the Greek mu.
        key.AddSubKey(u"\u00b5");
        EXPECT_NE(key.SubKey(u"\u039c"), nullptr);
    }
}

} // namespace
