/*
 * Reads the window's settings back from a loaded tree of the settings store, and builds the
 * scrambled credential blobs written into it. Small helpers look a value up by name under a key
 * that may be absent. They turn a missing or mistyped value into a default, an empty text or
 * nothing, and the public readers combine them for each setting. A recent board is accepted only
 * after the link-kind table and the target checks pass it. CredentialText reads back the layout
 * that CredentialBlob writes.
 */
#include "link/StoreSchema.h"

#include "link/Codepage.h"
#include "link/Cript.h"
#include "link/LinkKinds.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

// A null key stands for a key absent from the tree, so the readers below treat a missing key like
// a missing value.
const TRegValue* ValueOf(const TRegKey* key, const std::string& name) {
    return key ? key->Value(Utf16OfAnsi(name)) : nullptr;
}

std::optional<std::int32_t> IntegerIn(const TRegKey* key, const std::string& name) {
    const TRegValue* value = ValueOf(key, name);
    return value ? IntegerOf(*value) : std::nullopt;
}

// A text as Windows-1252: a missing one reads as empty, one of another type as nothing.
std::optional<std::string> TextIn(const TRegKey* key, const std::string& name) {
    const TRegValue* value = ValueOf(key, name);
    if (!value)
        return std::string();
    const std::optional<std::u16string> text = TextOf(*value);
    return text ? std::optional<std::string>(AnsiOfUtf16(*text)) : std::nullopt;
}

// Only a REG_BINARY value counts as a credential. A missing value, a value of another type or a
// blob CredentialText refuses all fall back to defaultText.
std::string Credential(const TRegKey* key, const std::string& name,
                       const std::string& defaultText) {
    const TRegValue* value = ValueOf(key, name);
    if (!value || value->Type != REG_BINARY)
        return defaultText;
    return CredentialText(value->Data).value_or(defaultText);
}

// The board stored under these names; nothing when it is missing or unusable.
std::optional<TRecentBoard> StoredBoard(const TRegKey& key, const TRecentBoardNames& names) {
    // Kind and protocol are checked first because the kind decides which other values are read.
    const std::optional<std::int32_t> kind = IntegerIn(&key, names.Kind);
    const std::optional<std::int32_t> protocol = IntegerIn(&key, names.Protocol);
    if (!kind || !protocol || !FindLinkKind(*kind) ||
        (*protocol != kLegacyProtocol && *protocol != kCurrentProtocol))
        return std::nullopt;
    const std::optional<std::string> name = TextIn(&key, names.Name);
    if (!name)
        return std::nullopt;
    TRecentBoard board;
    board.Name = name->substr(0, kMaxBoardNameLength);
    board.Target.Kind = static_cast<TLinkKind>(*kind);
    board.Target.Protocol = *protocol;
    // A kind that needs an address reads only Address. The others need both the serial port and
    // the number, and either set must be present and of the right type.
    if (LinkKindOf(board.Target.Kind).Needs.Address) {
        const std::optional<std::string> address = TextIn(&key, names.Address);
        if (!address)
            return std::nullopt;
        board.Target.Address = *address;
    } else {
        const std::optional<std::int32_t> port = IntegerIn(&key, names.ComPort);
        const std::optional<std::string> number = TextIn(&key, names.Number);
        if (!port || !number)
            return std::nullopt;
        board.Target.ComPort = *port;
        board.Target.PhoneNumber = *number;
    }
    if (TargetProblem(board.Target) != nullptr)
        return std::nullopt;
    // The entry is kept in normal form, the form SameBoard compares in StoredRecentBoards.
    board.Target = NormalTarget(board.Target);
    return board;
}

} // namespace

std::optional<std::string> CredentialText(const std::string& blob) {
    // A blob of any other size is refused before it is unscrambled.
    if (blob.size() != kCredentialSize)
        return std::nullopt;
    std::array<std::uint8_t, kCredentialSize> bytes{};
    std::copy(blob.begin(), blob.end(), bytes.begin());
    UnscrambleBuffer(bytes.data(), static_cast<std::int32_t>(kCredentialSize));
    // The window always writes a zero inside the blob; one without is not ours.
    const auto end = std::find(bytes.begin(), bytes.end(), 0);
    if (end == bytes.end())
        return std::nullopt;
    // The text ends at the first zero, and the filler after it is dropped.
    return std::string(bytes.begin(), end);
}

std::string CredentialBlob(const std::string& text) {
    constexpr std::size_t kMaxText = kCredentialSize - 1;
    std::array<std::uint8_t, kCredentialSize> blob{};
    // The copy stops at a zero inside the text, as the reader would.
    const std::size_t length = std::min({text.size(), kMaxText, text.find('\0')});
    std::copy_n(text.begin(), length, blob.begin());
    // The byte at length stays zero from the array's initialiser. For "abc", length is 3, byte 3
    // is zero and bytes 4 to 19 get 16 random bytes. A text of 19 bytes or more keeps only the
    // final zero and gets no filler.
    if (length < kMaxText)
        FillRandomBytes(blob.data() + length + 1, static_cast<std::int32_t>(kMaxText - length));
    ScrambleBuffer(blob.data(), static_cast<std::int32_t>(kCredentialSize));
    return std::string(blob.begin(), blob.end());
}

TPcConfig StoredPcConfig(const TRegKey& root, const std::array<std::string, 2>& defaultNames,
                         TPcConfig config) {
    const TRegKey* key = root.Find(PathOf(kConfigKey));
    for (std::size_t i = 0; i < 3; ++i) {
        config.UserNames[i] =
            Credential(key, kUserNameValues[i], i < 2 ? defaultNames[i] : kDefaultUser3Name);
        config.Passwords[i] = Credential(key, kPasswordValues[i], kDefaultPasswords[i]);
    }
    // A missing or non-integer port leaves the port already in config.
    config.CommPort = IntegerIn(key, kCommPortValue).value_or(config.CommPort);
    return config;
}

TRecentBoardNames::TRecentBoardNames(std::size_t index) {
    // Appended, not prefixed: GCC 12 at -O3 warns falsely of an overlap in "Kind" + n.
    const std::string n = std::to_string(index + 1);
    // Index 0 gives Name1, Kind1 and Com Port1: the number is the index plus one, appended with no
    // separator.
    const auto named = [&n](const char* stem) { return std::string(stem).append(n); };
    Name = named("Name");
    Kind = named("Kind");
    Address = named("Address");
    Number = named("Number");
    ComPort = named("Com Port");
    Protocol = named("Protocol");
}

std::vector<TRecentBoard> StoredRecentBoards(const TRegKey& root) {
    std::vector<TRecentBoard> boards;
    const TRegKey* key = root.Find(PathOf(kRecentBoardsKey));
    if (!key)
        return boards;
    // Every slot is tried, so an unusable entry does not hide the later ones.
    for (std::size_t i = 0; i < kMaxRecentBoards; ++i) {
        std::optional<TRecentBoard> board = StoredBoard(*key, TRecentBoardNames(i));
        if (!board)
            continue;
        // A board already listed is dropped, so the lowest-numbered entry for a board wins and the
        // slot order is kept.
        const bool listed = std::any_of(boards.begin(), boards.end(), [&board](const auto& b) {
            return SameBoard(b.Target, board->Target);
        });
        if (!listed)
            boards.push_back(std::move(*board));
    }
    return boards;
}

std::optional<std::string> StoredLanguageOf(const TRegKey& root) {
    // A missing key gives a null pointer, which TextIn reads as a missing value: an empty code,
    // not nothing.
    return TextIn(root.Find(PathOf(kLanguageKey)), kLanguageValue);
}
