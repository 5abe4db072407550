/*
 * Finds a .mo catalogue for a language and translates msgids through it. GettextLanguage reads the
 * environment in gettext's order, CatalogueFile looks for <folder>/<code>/LC_MESSAGES/<domain>.mo,
 * and TTranslator::Use combines the two to load one catalogue. Translate and Format then consult
 * that catalogue, and without one they return the msgid's own text.
 */
#include "link/Language.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

const std::string kDefaultDomain = "default";

bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

std::vector<std::string> CatalogueFoldersOf(const std::string& exeFolder) {
    // PYLOX_INSTALL_DATADIR must expand to a string literal, which is joined to the literals
    // around it at compile time.
    return {exeFolder + "/locale", exeFolder + "/../" PYLOX_INSTALL_DATADIR "/locale"};
}

std::string CatalogueFile(const std::vector<std::string>& folders, const std::string& language,
                          const std::string& domain) {
    if (language.empty())
        return {};
    std::vector<std::string> codes{language};
    // "it_IT" also tries "it", but every folder is searched for the full code before the short
    // one.
    if (language.size() > 2)
        codes.push_back(language.substr(0, 2));
    for (const std::string& code : codes)
        for (const std::string& folder : folders) {
            const std::string path = folder + "/" + code + "/LC_MESSAGES/" + domain + ".mo";
            if (IsFile(path))
                return path;
        }
    return {};
}

std::string WithoutCodeset(std::string code) {
    if (const std::size_t dot = code.find('.'); dot != std::string::npos)
        code.resize(dot);
    return code;
}

std::string GettextLanguage(const std::vector<std::string>& folders) {
    std::string locale = "C";
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            locale = WithoutCodeset(value);
            break;
        }
    }
    // Under C or POSIX, LANGUAGE is ignored, as gettext does.
    if (locale == "C" || locale == "POSIX")
        return locale;
    std::vector<std::string> languages;
    const char* list = std::getenv("LANGUAGE");
    // Splits on ':' and skips empty items: "it::de" gives "it" then "de".
    for (std::string rest = list ? list : ""; !rest.empty();) {
        const std::size_t colon = rest.find(':');
        if (colon != 0)
            languages.push_back(WithoutCodeset(rest.substr(0, colon)));
        rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    }
    for (const std::string& language : languages)
        if (!CatalogueFile(folders, language, kDefaultDomain).empty())
            return language;
    // When no listed language has a catalogue, the result is LANGUAGE's first entry, or else the
    // locale; LANG=de_DE.UTF-8 with no LANGUAGE gives "de_DE".
    return languages.empty() ? locale : languages.front();
}

bool TTranslator::Use(const std::string& language, const std::vector<std::string>& folders,
                      std::string& problem) {
    // Reset first, so that a call that fails leaves no earlier catalogue in use.
    catalogue_.reset();
    const std::string path = CatalogueFile(
        folders, WithoutCodeset(language.empty() ? GettextLanguage(folders) : language),
        kDefaultDomain);
    // A language with no catalogue is no error: the texts simply stay as the msgids.
    if (path.empty())
        return true;
    catalogue_ = TMoCatalogue::Load(path);
    if (catalogue_ && catalogue_->IsUtf8())
        return true;
    catalogue_.reset();
    problem = path;
    return false;
}

std::string TTranslator::Translate(const char* msgid) const {
    // An empty msgid is returned without a lookup; in a .mo file the empty msgid holds the
    // catalogue's header.
    if (catalogue_ && *msgid)
        if (const std::optional<std::string_view> found = catalogue_->Find(msgid))
            return std::string(*found);
    return msgid;
}

std::string TTranslator::Format(const char* msgid, std::initializer_list<std::string> args) const {
    const std::string text = Translate(msgid);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        const auto n = static_cast<std::size_t>(next - '0');
        // "%1 of %2" with {a, b} gives "a of b". A %0, a number beyond the arguments, or a
        // trailing % is copied unchanged. Only one digit is read, so "%12" is argument 1 followed
        // by "2".
        if (text[i] == '%' && next >= '1' && next <= '9' && n <= args.size()) {
            out += *(args.begin() + (n - 1));
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}
