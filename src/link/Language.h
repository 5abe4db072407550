// The tool's texts in the tool's language without Qt, for pylox-ctl: the catalogues
// of the domain "default" that the window reads (<folder>/<code>/LC_MESSAGES/
// default.mo), in the language the window would choose. The .mo files are read by
// link/Mocatalogue rather than by glibc's dgettext, which would need the chosen
// language installed as a system locale (setlocale) and ignores LANGUAGE under "C".
#pragma once

#include "link/Mocatalogue.h"
#include "link/Msgid.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

// Where catalogues lie for a program in exeFolder: "locale" next to it (the build
// tree), then the installed data folder's "locale" found from it.
std::vector<std::string> CatalogueFoldersOf(const std::string& exeFolder);
// The file of the catalogue of domain for language: the full code first, then its
// first two letters, each in every folder in turn; empty when none exists.
std::string CatalogueFile(const std::vector<std::string>& folders, const std::string& language,
                          const std::string& domain);
// Anything from a "." on cut off ("it_IT.UTF-8" is "it_IT").
std::string WithoutCodeset(std::string code);
// The language of the environment as GNU gettext takes it: the locale is LC_ALL,
// else LC_MESSAGES, else LANG, else "C"; unless it is "C" or "POSIX", the
// colon-separated list in LANGUAGE goes before it, and its first language with a
// "default" catalogue in folders is taken (its first language when none has one).
std::string GettextLanguage(const std::vector<std::string>& folders);

// The translations of one language; one never told a language keeps the Italian texts.
class TTranslator {
public:
    // Takes language (the environment's, see GettextLanguage, when empty) and its
    // "default" catalogue from folders. False, with the file in problem, when a
    // catalogue exists but cannot be read or does not declare charset=UTF-8: the
    // texts then stay untranslated, as the window keeps them.
    bool Use(const std::string& language, const std::vector<std::string>& folders,
             std::string& problem);
    // The translation of msgid; msgid itself when there is none.
    std::string Translate(const char* msgid) const;
    // The translation of msgid with %1, %2, ... replaced by the arguments in turn.
    std::string Format(const char* msgid, std::initializer_list<std::string> args) const;

private:
    std::optional<TMoCatalogue> catalogue_;
};
