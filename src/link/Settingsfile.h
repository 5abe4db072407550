// The tool's settings file (registry.reg, see platform/Registry.h) read without Qt,
// for pylox-ctl: the PC users that guard the window guard the command line too, and
// the window's recent boards name targets there. Read only: pylox-ctl never writes
// the window's settings.
//
// It reads what the window's store reads: UTF-8 (with or without a byte order mark,
// LF or CR LF) or regedit's UTF-16LE export; key and value names compare without
// regard to letter case; a line that cannot be read is skipped, so a damaged file
// reads as if the affected values were missing.
#pragma once

#include "link/Pcsettings.h"

#include "link/Language.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The hidden master logon, outside the PC settings.
extern const std::string MasterUser;
extern const std::string MasterPassword;

// The number of the PC user that the name and password log on: 1 to 3 for the
// first matching entry of the settings, 99 for the master logon, 0 for none.
int32_t CheckLogon(const TPcConfig& config, const std::string& user, const std::string& password);

class TSettingsFile {
public:
    struct TValue {
        uint32_t Type = 0; // REG_SZ 1, REG_EXPAND_SZ 2, REG_BINARY 3, REG_DWORD 4, ...
        std::string Data;  // as the registry holds it: texts UTF-16LE with their zero
    };
    using TKey = std::map<std::string, TValue>; // by the case-folded value name

    // The file at path; a missing file is an empty store. False, with the reason in
    // error (in the translator's language), when it exists but cannot be read (not a
    // regular file, no permission).
    bool Load(const std::string& path, std::string& error, const TTranslator& translator);
    // Parses the file's bytes; never fails.
    void Parse(const std::string& bytes);

    // The values of a key below HKEY_CURRENT_USER ("SOFTWARE\\Orvex\\Config"), or null.
    const TKey* Key(const std::string& path) const;
    // Every key, by its case-folded path.
    const std::map<std::string, TKey>& Keys() const { return keys_; }

    // Typed reads of one value, empty when it is missing or of another type.
    static std::optional<int32_t> Integer(const TKey& key, const std::string& name);
    // A REG_SZ or REG_EXPAND_SZ up to its first zero, as 8-bit Windows-1252 text.
    static std::optional<std::string> Text(const TKey& key, const std::string& name);
    static std::optional<std::string> Binary(const TKey& key, const std::string& name);

private:
    std::map<std::string, TKey> keys_; // by the case-folded path below the root
};

// $XDG_CONFIG_HOME/Orvex/registry.reg (an absolute XDG_CONFIG_HOME), else
// ~/.config/Orvex/registry.reg: where the window keeps its settings.
std::string SettingsFilePath();

// The three PC users as the window reads them: a credential that is missing or
// unreadable takes its default. As in the window, the default names of users 1 and 2
// are the catalogue's names translated into the language in use (the window stores
// the names of the language it first ran in; until then, each language has its own).
TPcConfig PcUsersOf(const TSettingsFile& file, const TTranslator& translator);
// The recent boards of the window's connect dialog, with the window's own rules: an
// entry missing a value, of another type or out of range is left out, and so is a
// second entry for a board already listed.
std::vector<TRecentBoard> RecentBoardsOf(const TSettingsFile& file);

// Windows-1252 text as UTF-8 and back ('?' for a character Windows-1252 lacks);
// false from FromUtf8 for bytes that are not UTF-8.
std::string AnsiToUtf8(const std::string& text);
bool Utf8ToAnsi(const std::string& text, std::string& ansi);
