// A settings file of any content through the store's one parser. What it reads,
// written out, reads back without damage as the same tree (every key and value with
// its spelling, place, type and bytes) and gives the same text once more, so no value
// is lost or altered by a rewrite; only a name holding a lone surrogate, which UTF-8
// cannot spell, comes back changed. A text that is valid UTF-8 must read the same
// when regedit's UTF-16LE spells it. The PC users, recent boards and stored language
// read from whatever it found never fail.
#include "link/Codepage.h"
#include "link/StoreFormat.h"
#include "link/StoreSchema.h"

#include <cstdlib>
#include <string>

namespace {

bool Spellable(const std::u16string& name) {
    return Utf16OfUtf8(Utf8OfUtf16(name)) == name;
}

bool AllSpellable(const TRegKey& key) {
    for (const auto& [name, value] : key.Values())
        if (!Spellable(name))
            return false;
    for (const auto& [name, subkey] : key.SubKeys())
        if (!Spellable(name) || !AllSpellable(*subkey))
            return false;
    return true;
}

bool Same(const TRegKey& a, const TRegKey& b) {
    if (a.Values() != b.Values() || a.SubKeys().size() != b.SubKeys().size())
        return false;
    for (std::size_t i = 0; i < a.SubKeys().size(); ++i)
        if (a.SubKeys()[i].first != b.SubKeys()[i].first ||
            !Same(*a.SubKeys()[i].second, *b.SubKeys()[i].second))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    bool damaged = false;
    const TRegKey tree = ParseStoreText(input, &damaged);
    const std::string text = FormatStoreText(tree);
    bool damagedAgain = false;
    const TRegKey again = ParseStoreText(text, &damagedAgain);
    if (damagedAgain || FormatStoreText(again) != text ||
        (AllSpellable(tree) && !Same(tree, again)))
        std::abort();

    StoredPcConfig(tree, {"installatore", "service"}, TPcConfig());
    StoredRecentBoards(tree);
    StoredLanguageOf(tree);

    const std::optional<std::u16string> decoded = Utf16OfUtf8(input);
    if (!decoded || input.starts_with("\xEF\xBB\xBF") || input.starts_with("\xFF\xFE"))
        return 0;
    std::string wide("\xFF\xFE");
    for (char16_t c : *decoded) {
        wide += static_cast<char>(c & 0xFF);
        wide += static_cast<char>(c >> 8);
    }
    bool damagedWide = false;
    if (FormatStoreText(ParseStoreText(wide, &damagedWide)) != text || damagedWide != damaged)
        std::abort();
    return 0;
}
