/*
 * Keeps one translator for the whole tool and wraps it. ChooseLanguage sets its language from the
 * window's settings, and _, Format and Translator all read that same instance. Width and Padded
 * line up table columns by UTF-8 characters rather than bytes.
 */
#include "Text.h"

#include "link/Settingsfile.h"
#include "link/StoreSchema.h"

#include <cstdio>
#include <cstring>

namespace ctl {

namespace {

// A function-local static is built on the first call of any of these functions, and its
// initialisation is thread-safe.
TTranslator& Chosen() {
    static TTranslator translator;
    return translator;
}

} // namespace

void ChooseLanguage(const std::vector<std::string>& folders) {
    TSettingsFile settings;
    int unreadable = 0;
    // A settings file that cannot be read is told where the users are needed.
    const std::string stored =
        settings.Load(SettingsFilePath(), unreadable)
            ? AnsiToUtf8(StoredLanguageOf(settings.Tree()).value_or(std::string()))
            : std::string();
    // stored is empty both when the settings cannot be read and when they hold no language, so Use
    // sees the same text in either case.
    std::string problem;
    if (!Chosen().Use(stored, folders, problem))
        // Not a text of the catalogues: the catalogue it would come from is the problem.
        std::fprintf(stderr,
                     "pylox-ctl: the catalogue %s cannot be read or does not declare "
                     "charset=UTF-8; the texts stay untranslated\n",
                     problem.c_str());
}

const TTranslator& Translator() {
    return Chosen();
}

std::string _(const char* msgid) {
    return Translator().Translate(msgid);
}

std::string Format(const char* text, std::initializer_list<std::string> args) {
    return Chosen().Format(text, args);
}

std::string Unreadable(const std::string& path, int systemError) {
    return systemError != 0 ? path + ": " + std::strerror(systemError)
                            : Format(N_("%1: non è un file regolare"), {path});
}

std::size_t Width(const std::string& text) {
    std::size_t width = 0;
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). "è" is two bytes, only
    // one of them counted, so "età" has width 3.
    for (const char c : text)
        width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return width;
}

std::string Padded(const std::string& text, std::size_t width) {
    const std::size_t have = Width(text);
    // Never truncates: text already at width or wider comes back as is, and "età" padded to 5 gets
    // two spaces.
    return have >= width ? text : text + std::string(width - have, ' ');
}

} // namespace ctl
