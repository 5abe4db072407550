// Choosing the language and its catalogues, the language table and list, and the
// stored language choice.
#include "Catalogues.h"
#include "TestEnvironment.h"
#include "link/Codepage.h"
#include "localization/Zelklocalize.h"
#include "platform/Gettext.h"
#include "platform/Registry.h"
#include "settings/StoredLanguage.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

using pylox::test::MakeCatalogue;
using pylox::test::TempDir;

namespace {

// The four variables the fixture clears before each test and puts back afterwards. LANGUAGE is
// among them because the list-of-languages test sets it, and a value left over from the shell
// would outrank the locale in every other test.
const char* const kLocaleVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// Catalogues in a folder of the test's own, and a clean locale environment.
class Translation : public testing::Test {
protected:
    // Any value a variable has is recorded in saved_ before it is unset, so TearDown can tell "was
    // unset" from "was set" and restore each case exactly. Catalogue lookup is then pointed at the
    // fixture's own folder alone, so catalogues installed elsewhere cannot answer.
    void SetUp() override {
        for (const char* name : kLocaleVariables) {
            // getenv gives null for an unset variable; only set variables are recorded, so a name
            // missing from saved_ means it was unset.
            if (const char* value = std::getenv(name))
                saved_[name] = value;
            unsetenv(name);
        }
        SetCatalogueFolders({QString::fromStdString(locale_.path().string())});
    }
    // Restores each variable as SetUp found it. It then switches to "C" so the language a test
    // chose does not carry into the next test.
    void TearDown() override {
        for (const char* name : kLocaleVariables) {
            // std::map::contains needs C++20.
            if (saved_.contains(name))
                setenv(name, saved_[name].c_str(), 1);
            else
                unsetenv(name);
        }
        UseLanguage(QStringLiteral("C"));
    }
    // The root under which every test of the fixture makes its catalogues with MakeCatalogue.
    const std::filesystem::path& Locale() const { return locale_.path(); }

    // A member, so it is constructed before SetUp runs and its path is valid there.
    TempDir locale_;
    // Variable name to the value it had before the test; only variables that were set appear.
    std::map<std::string, std::string> saved_;
};

} // namespace

// The catalogue for the full code wins. A code without its own catalogue falls back to the one
// named by its first two letters. With neither, texts come back unchanged.
TEST_F(Translation, FullCodeFirstThenItsFirstTwoLetters) {
    MakeCatalogue(Locale(), "de", "default", {{"Opzioni", "Optionen"}, {"Chiudi", "Schliessen"}});
    MakeCatalogue(Locale(), "de_AT", "default", {{"Opzioni", "Einstellungen"}});

    UseLanguage(QStringLiteral("de_AT"));
    EXPECT_EQ(GetCurrentLanguage(), QStringLiteral("de_AT"));
    EXPECT_EQ(_("Opzioni"), QStringLiteral("Einstellungen"));
    // The full code's catalogue is the only one used, even for what it lacks.
    EXPECT_EQ(_("Chiudi"), QStringLiteral("Chiudi"));

    // There is no de_CH catalogue, so "de" is taken from the first two letters.
    UseLanguage(QStringLiteral("de_CH"));
    EXPECT_EQ(_("Opzioni"), QStringLiteral("Optionen"));

    // Neither fr_FR nor fr has a catalogue, so the text passes through untranslated.
    UseLanguage(QStringLiteral("fr_FR"));
    EXPECT_EQ(_("Opzioni"), QStringLiteral("Opzioni"));
    // The empty text gives an empty string, not anything the catalogue holds for it.
    EXPECT_EQ(_(""), QString());
}

// With an empty code the language comes from LC_ALL, then LC_MESSAGES, then LANG; an empty value
// counts as unset. The part from the dot on is cut, and no locale or a C locale gives "C" with no
// translation. Example: case three has LC_MESSAGES en_GB.utf8 and LANG it_IT.UTF-8, so the
// language is en_GB and the en catalogue translates.
TEST_F(Translation, EmptyCodeTakesTheLanguageOfTheEnvironment) {
    MakeCatalogue(Locale(), "it", "default", {{"Opzioni", "Opzioni (it)"}});
    MakeCatalogue(Locale(), "en", "default", {{"Opzioni", "Options"}});
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* language;
        const char* options;
    };
    const Case cases[] = {
        {nullptr, nullptr, "it_IT", "it_IT", "Opzioni (it)"},
        {nullptr, nullptr, "it_IT.UTF-8", "it_IT", "Opzioni (it)"},
        {nullptr, "en_GB.utf8", "it_IT.UTF-8", "en_GB", "Options"},
        {"en_US.UTF-8", "it_IT", "it_IT", "en_US", "Options"},
        {"", "", "en.ISO-8859-1", "en", "Options"},
        {nullptr, nullptr, nullptr, "C", "Opzioni"},
        {nullptr, nullptr, "C.UTF-8", "C", "Opzioni"},
    };
    // Each case sets or unsets all three variables, so nothing carries over from the previous
    // case. LANGUAGE stays unset from SetUp.
    for (const Case& c : cases) {
        const std::pair<const char*, const char*> values[] = {
            {"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}};
        for (const auto& [name, value] : values) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        // An empty QString asks UseLanguage to take the language from the environment.
        UseLanguage({});
        EXPECT_EQ(GetCurrentLanguage().toStdString(), c.language) << c.lang;
        EXPECT_EQ(_("Opzioni").toStdString(), c.options) << c.lang;
    }
}

// Desktops set LANGUAGE to the user's list of languages; it goes before the locale
// but for the "C" locale, and its first language with a catalogue wins.
TEST_F(Translation, EmptyCodeHonoursTheListOfLanguages) {
    MakeCatalogue(Locale(), "de", "default", {{"Opzioni", "Optionen"}});
    MakeCatalogue(Locale(), "en", "default", {{"Opzioni", "Options"}});
    struct Case {
        const char* languageList;
        const char* lang;
        const char* language;
    };
    // Traces: "fr:en:de" skips fr, which has no catalogue, and takes en. "::en:" passes over the
    // empty entries. "" falls back to LANG, cut at the dot to de_DE. A C locale, or LANG unset,
    // gives "C" whatever the list says. "POSIX" is kept as it stands.
    const Case cases[] = {
        {"de_AT:en", "it_IT.UTF-8", "de_AT"}, // found through its two letters
        {"fr:en:de", "it_IT.UTF-8", "en"},
        {"fr.UTF-8:pt", "de_DE", "fr"}, // none has a catalogue: the first
        {"::en:", "de_DE", "en"},
        {"", "de_DE.UTF-8", "de_DE"},
        {"en", "C.UTF-8", "C"},
        {"en", nullptr, "C"},
        {"en", "POSIX", "POSIX"},
    };
    // LANGUAGE is set in every case and LANG is set or unset; LC_ALL and LC_MESSAGES stay unset
    // from SetUp.
    for (const Case& c : cases) {
        setenv("LANGUAGE", c.languageList, 1);
        if (c.lang)
            setenv("LANG", c.lang, 1);
        else
            unsetenv("LANG");
        UseLanguage({});
        EXPECT_EQ(GetCurrentLanguage().toStdString(), c.language) << c.languageList;
    }
    // fr has no catalogue and de has one; the list outranks LANG, so German texts are expected
    // even though LANG is en_US.
    setenv("LANGUAGE", "fr:de", 1);
    setenv("LANG", "en_US", 1);
    UseLanguage({});
    EXPECT_EQ(_("Opzioni"), QStringLiteral("Optionen"));
}

// An explicit code loses its part from the dot on, just as one from the environment does.
TEST_F(Translation, ExplicitCodeIsCutAtTheDotToo) {
    MakeCatalogue(Locale(), "en", "default", {{"Opzioni", "Options"}});
    UseLanguage(QStringLiteral("en.UTF-8"));
    EXPECT_EQ(GetCurrentLanguage(), QStringLiteral("en"));
    EXPECT_EQ(_("Opzioni"), QStringLiteral("Options"));
}

// A catalogue answers only for its own domain. _ and DGettext with an empty domain both use
// "default", so "Cancel" from the "quil" catalogue is not found through them.
TEST_F(Translation, DomainsAreSeparate) {
    MakeCatalogue(Locale(), "de", "default", {{"Opzioni", "Optionen"}});
    MakeCatalogue(Locale(), "de", "quil", {{"Cancel", "Abbrechen"}});
    UseLanguage(QStringLiteral("de"));
    EXPECT_EQ(DGettext(QStringLiteral("quil"), QStringLiteral("Cancel")),
              QStringLiteral("Abbrechen"));
    EXPECT_EQ(_("Cancel"), QStringLiteral("Cancel"));
    EXPECT_EQ(DGettext({}, QStringLiteral("Opzioni")), QStringLiteral("Optionen"));
    EXPECT_EQ(DGettext(QStringLiteral("quil"), QStringLiteral("Opzioni")),
              QStringLiteral("Opzioni"));
}

// The default-domain catalogue declares ISO-8859-1 and is not used at all. The "quil" catalogue of
// the same language still translates, so the rejection is per catalogue, not per language.
TEST_F(Translation, CatalogueWithoutUtf8IsTurnedOff) {
    pylox::test::CatalogueOptions latin1;
    latin1.contentType = "text/plain; charset=ISO-8859-1";
    MakeCatalogue(Locale(), "de", "default", {{"Opzioni", "Optionen"}}, latin1);
    MakeCatalogue(Locale(), "de", "quil", {{"Cancel", "Abbrechen"}});
    UseLanguage(QStringLiteral("de"));
    EXPECT_EQ(_("Opzioni"), QStringLiteral("Opzioni"));
    EXPECT_EQ(DGettext(QStringLiteral("quil"), QStringLiteral("Cancel")),
              QStringLiteral("Abbrechen"));
}

TEST_F(Translation, DamagedCatalogueLeavesTextsUntranslated) {
    // MakeCatalogue returns the path of the file it wrote; cutting it to 40 bytes leaves a
    // catalogue that cannot be read whole.
    const auto path = MakeCatalogue(Locale(), "de", "default", {{"Opzioni", "Optionen"}});
    std::filesystem::resize_file(path, 40);
    // Must not fail; the damaged catalogue simply yields no translations.
    UseLanguage(QStringLiteral("de"));
    EXPECT_EQ(_("Opzioni"), QStringLiteral("Opzioni"));
}

// Each language is the name of a folder that holds the given domain's catalogue, taken from every
// catalogue folder. Names are lower-cased, sorted, and merged across folders, so "EN" and "en"
// give one entry. es has a folder but no catalogue and is left out; fr has only "quil" and appears
// only for that domain.
TEST_F(Translation, ListOfLanguagesNamesFoldersWithTheDomainsCatalogue) {
    MakeCatalogue(Locale(), "it", "default", {});
    MakeCatalogue(Locale(), "en", "default", {});
    MakeCatalogue(Locale(), "de_AT", "default", {});
    MakeCatalogue(Locale(), "fr", "quil", {});
    std::filesystem::create_directories(Locale() / "es" / "LC_MESSAGES");
    // A second folder; SetCatalogueFolders replaces the fixture's single folder with both.
    const TempDir second;
    MakeCatalogue(second.path(), "EN", "default", {});
    MakeCatalogue(second.path(), "nl", "default", {});
    SetCatalogueFolders({QString::fromStdString(Locale().string()),
                         QString::fromStdString(second.path().string())});

    EXPECT_EQ(GetListOfLanguages(QStringLiteral("default")),
              QStringList({"de_at", "en", "it", "nl"}));
    EXPECT_EQ(GetListOfLanguages(QStringLiteral("quil")), QStringList({"fr"}));
}

// The match is exact and case-sensitive, with no trimming. "de_at" and "EN" miss although "de_AT"
// and "en" are rows, and a miss gives -1. Row 94 is kw and row 95 is kv, out of alphabetical
// order, so the lookup cannot assume sorted codes.
TEST(LanguageNames, FindLanguageComparesExactly) {
    const std::pair<const char*, int> cases[] = {
        {"de_AT", 32}, {"de_at", -1}, {"kw", 94}, {"kv", 95}, {"en", 38}, {"it", 78},
        {"aa", 0},     {"zu", 192},   {"", -1},   {"EN", -1}, {"en_", -1}};
    for (const auto& [code, row] : cases)
        EXPECT_EQ(FindLanguage(code), row) << code;
}

// Checks some fixed rows, then the whole table: every code is unique, because FindLanguage finds
// each code at its own row. Every code that is not two letters sits below its two-letter base,
// with nine such regional rows in all.
TEST(LanguageNames, TableRows) {
    EXPECT_STREQ(LanguageNames[32].name, "Austrian German");
    EXPECT_STREQ(LanguageNames[53].code, "fr_BE");
    EXPECT_STREQ(LanguageNames[53].name, "Walloon");
    EXPECT_STREQ(LanguageNames[191].code, "zh");
    int regional = 0;
    for (int row = 0; row < LanguageNameCount; ++row) {
        const std::string code = LanguageNames[std::size_t(row)].code;
        EXPECT_EQ(FindLanguage(code), row) << "codes are unique: " << code;
        if (code.size() != 2) {
            ++regional;
            // Walks up to the nearest two-letter row. Only regional rows get here, and row 0
            // ("aa") is two letters, so the walk stays inside the table.
            std::size_t base = std::size_t(row) - 1;
            while (std::string(LanguageNames[base].code).size() != 2)
                --base;
            EXPECT_EQ(code.substr(0, 2), LanguageNames[base].code)
                << "a regional row follows its base language: " << code;
        }
    }
    EXPECT_EQ(regional, 9);
}

// Objects holds a table row for each item in Strings. LanguageCodeOfItem gives that row's code, or
// "" for an index outside the list or a row outside the table (193, -1, NoRow). IndexOfLanguage
// finds the item whose row has exactly that code, so "en_GB" does not match "en" and "aa", absent
// from the list, gives -1.
TEST(LanguageList, CodeOfItemAndIndexOfLanguage) {
    TLanguageList list;
    list.Strings = {"Deutsch", "English", "broken", "beyond", "xx"};
    list.Objects = {31, 38, 193, -1, TLanguageList::NoRow};
    EXPECT_EQ(LanguageCodeOfItem(list, 0), "de");
    EXPECT_EQ(LanguageCodeOfItem(list, 1), "en");
    EXPECT_EQ(LanguageCodeOfItem(list, 2), "");
    EXPECT_EQ(LanguageCodeOfItem(list, 3), "");
    EXPECT_EQ(LanguageCodeOfItem(list, 5), "");
    EXPECT_EQ(LanguageCodeOfItem(list, -1), "");
    EXPECT_EQ(IndexOfLanguage(list, "en"), 1);
    EXPECT_EQ(IndexOfLanguage(list, "de"), 0);
    EXPECT_EQ(IndexOfLanguage(list, "aa"), -1);
    EXPECT_EQ(IndexOfLanguage(list, "en_GB"), -1);
    EXPECT_EQ(IndexOfLanguage(list, ""), -1);
}

// FillLanguageList replaces what the list held, so the stale item goes. It makes one item per
// catalogue folder and translates each English language name through the current language's
// catalogue. The "it" catalogue is empty, so the names stay English, with rows 38 and 78.
TEST_F(Translation, LanguageListForCataloguesEnAndItOnly) {
    MakeCatalogue(Locale(), "en", "default", {{"English", "English"}, {"Italian", "Italian"}});
    MakeCatalogue(Locale(), "it", "default", {});

    UseLanguage(QStringLiteral("it"));
    TLanguageList list;
    list.Strings = {"stale"};
    list.Objects = {5};
    FillLanguageList(list);
    EXPECT_EQ(list.Strings, QStringList({"English", "Italian"}));
    EXPECT_EQ(list.Objects, QList<int>({38, 78}));
    EXPECT_EQ(LanguageCodeOfItem(list, 1), "it");
    EXPECT_EQ(IndexOfLanguage(list, "en"), 0);

    // The catalogue is rewritten; once "en" is the language, its entries become the names shown.
    MakeCatalogue(Locale(), "en", "default", {{"English", "Inglese?"}, {"Italian", "Italiano?"}});
    UseLanguage(QStringLiteral("en"));
    FillLanguageList(list);
    EXPECT_EQ(list.Strings, QStringList({"Inglese?", "Italiano?"}));
}

// Folder names come lower-cased, so "de_AT" is seen as "de_at", which is no exact table code. From
// that item on, every item is its raw code with row -1, even "en", which is a table code. Only
// "de", before it, gets its row 31 and name.
TEST_F(Translation, LanguageListStopsAtAFolderThatIsNoTableCode) {
    for (const char* code : {"de", "de_AT", "en", "xx"})
        MakeCatalogue(Locale(), code, "default", {});
    UseLanguage(QStringLiteral("C"));
    TLanguageList list;
    FillLanguageList(list);
    EXPECT_EQ(list.Strings, QStringList({"German", "de_at", "en", "xx"}));
    EXPECT_EQ(list.Objects, QList<int>({31, -1, -1, -1}));
    // Item 2 carries row -1, so it has no code, and no item carries the row of "en".
    EXPECT_EQ(LanguageCodeOfItem(list, 2), "");
    EXPECT_EQ(IndexOfLanguage(list, "en"), -1);
}

namespace {

// Reads the stored language straight from the registry, apart from ReadLanguage. The result is
// nullopt when the key cannot be opened, and a default TRegValue, of type REG_NONE, when the value
// is absent. Otherwise it is the value as a string, or a value marked REG_DWORD when ReadString
// throws because the value is of another type.
std::optional<TRegValue> StoredLanguageValue() {
    TRegistry registry(KEY_READ);
    if (!registry.OpenKeyReadOnly("\\SOFTWARE\\Orvex\\Config\\Pylox V2"))
        return std::nullopt;
    if (!registry.ValueExists("Language"))
        return TRegValue{};
    TRegValue value;
    try {
        value = TRegValue::String(Utf16OfAnsi(registry.ReadString("Language")));
    } catch (const ERegistryException&) {
        value.Type = REG_DWORD;
    }
    return value;
}

} // namespace

// A fresh configuration has no key. ReadLanguage returns "" and creates the key, but it writes no
// value.
TEST(StoredLanguage, FirstReadCreatesTheKeyButNoValue) {
    const pylox::test::ScopedConfigHome home;
    EXPECT_FALSE(StoredLanguageValue());
    EXPECT_EQ(ReadLanguage(), "");
    const std::optional<TRegValue> value = StoredLanguageValue();
    ASSERT_TRUE(value) << "the key exists after the first read";
    EXPECT_EQ(value->Type, REG_NONE) << "no value was written";
}

TEST(StoredLanguage, WrittenCodeReadsBack) {
    const pylox::test::ScopedConfigHome home;
    // The empty code is included: writing "" must read back as "", not as a missing value.
    for (const std::string code : {"en", "de_AT", ""}) {
        WriteLanguage(code);
        EXPECT_EQ(ReadLanguage(), code);
    }
}

// An integer under "Language" reads as "" and is rewritten as an empty string value (REG_SZ), so
// later reads no longer meet the wrong type.
TEST(StoredLanguage, ValueOfAnotherTypeIsReplacedByAnEmptyText) {
    const pylox::test::ScopedConfigHome home;
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\Orvex\\Config\\Pylox V2", true));
        registry.WriteInteger("Language", 7);
    }
    ASSERT_EQ(StoredLanguageValue()->Type, REG_DWORD);
    EXPECT_EQ(ReadLanguage(), "");
    const std::optional<TRegValue> value = StoredLanguageValue();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->Type, REG_SZ);
    EXPECT_EQ(ReadLanguage(), "");
}

// ApplyStoredLanguage uses the stored code, falling back to the en catalogue for en_GB. It also
// makes QLocale's default the same name, which decides Qt's own texts. An empty stored code takes
// the environment's language, cut at the dot, and does not store it.
TEST_F(Translation, StoredLanguageIsAppliedWithTheDomainOfQtsTexts) {
    const pylox::test::ScopedConfigHome home;
    MakeCatalogue(Locale(), "en", "default", {{"Opzioni", "Options"}});
    WriteLanguage("en_GB");
    ApplyStoredLanguage();
    EXPECT_EQ(GetCurrentLanguage(), QStringLiteral("en_GB"));
    EXPECT_EQ(_("Opzioni"), QStringLiteral("Options"));
    EXPECT_EQ(QLocale().name(), QStringLiteral("en_GB")) << "the file dialog's file types";
    // A second call must leave each resource domain listed once, not twice.
    ApplyStoredLanguage();
    EXPECT_EQ(ResourceStringDomains(), QStringList({"default", "quil"}));

    WriteLanguage("");
    // LANGUAGE is still unset from SetUp, so LANG decides.
    setenv("LANG", "it_IT.UTF-8", 1);
    ApplyStoredLanguage();
    EXPECT_EQ(GetCurrentLanguage(), QStringLiteral("it_IT"));
    EXPECT_EQ(QLocale().name(), QStringLiteral("it_IT"));
    EXPECT_EQ(ReadLanguage(), "") << "the environment's language is not stored";
}
