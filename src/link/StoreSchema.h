// What the window keeps in its settings store, written once for the window's settings
// and for pylox-ctl: the keys and value names, the default PC users, the rules by
// which the recent boards and the stored language read back. It reads a tree of the
// store (link/StoreKeys.h) however it was loaded, and takes no translator: whoever
// reads the users passes in the default names, translated.
#pragma once

#include "link/Msgid.h"
#include "link/Pcsettings.h"
#include "link/StoreKeys.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The keys, below HKEY_CURRENT_USER.
inline constexpr const char* kConfigKey = "\\SOFTWARE\\Orvex\\Config";
inline constexpr const char* kRecentBoardsKey = "\\SOFTWARE\\Orvex\\Config\\Recent Boards";
inline constexpr const char* kLanguageKey = "\\SOFTWARE\\Orvex\\Config\\Pylox V2";

// The PC settings under kConfigKey: the serial port, the program's path, and the
// credentials of users 1 to 3, each a scrambled blob of kCredentialSize bytes that
// holds the text and a zero.
inline constexpr const char* kCommPortValue = "Comm Port";
inline constexpr const char* kProgramValue = "PYLOX_Little-Service";
inline constexpr std::array<const char*, 3> kUserNameValues = {"Ut1", "Ut2", "Ut3"};
inline constexpr std::array<const char*, 3> kPasswordValues = {"Ps1", "Ps2", "Ps3"};
inline constexpr std::size_t kCredentialSize = 20;

// The default names of users 1 and 2 are catalogue messages: until the window stores
// the users (in the language it first ran in), each language has its own. User 3's
// name and the passwords are the same in every language.
inline constexpr std::array<const char*, 2> kDefaultUserNameMsgids = {N_("installatore"),
                                                                      N_("service")};
inline constexpr const char* kDefaultUser3Name = "orvex";
inline constexpr std::array<const char*, 3> kDefaultPasswords = {"qzv", "83tr05bn", "fenla:47"};

// The language the options chose, a text under kLanguageKey.
inline constexpr const char* kLanguageValue = "Language";

// The text of a credential as its blob holds it; empty for a blob of another size or
// without a zero in it.
std::optional<std::string> CredentialText(const std::string& blob);
// The blob of a credential: the text (cut at a zero, and to kCredentialSize - 1
// bytes), a zero and fresh filler (FillRandomBytes), scrambled.
std::string CredentialBlob(const std::string& text);

// The PC users and port as stored under root: a credential that is missing or
// unreadable takes its default, the names of users 1 and 2 from defaultNames (the
// catalogue's names translated into the language in use, Windows-1252); a missing or
// unreadable port leaves config's as it is.
TPcConfig StoredPcConfig(const TRegKey& root, const std::array<std::string, 2>& defaultNames,
                         TPcConfig config);

// The value names of the recent board at index (from 0), numbered from 1.
struct TRecentBoardNames {
    explicit TRecentBoardNames(std::size_t index);
    std::string Name, Kind, Address, Number, ComPort, Protocol;
};

// The recent boards as stored under root, most recent first. An entry whose values
// are missing, of another type or out of range (a kind without a table entry, a
// protocol other than 0 or 1, a target the connect dialog would refuse) is left out,
// and so is a second entry for a board already listed; a missing text reads as empty;
// a name is cut to kMaxBoardNameLength.
std::vector<TRecentBoard> StoredRecentBoards(const TRegKey& root);

// The stored language code (Windows-1252), empty when none is stored; nothing when
// the value is of another type than text.
std::optional<std::string> StoredLanguageOf(const TRegKey& root);
