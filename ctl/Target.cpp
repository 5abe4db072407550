/*
 * Turns the target argument of a command into a board. ParseTargetUri reads a URI into a
 * connection target, checks it with TargetProblem and puts it in normal form, and TargetUri writes
 * the target back, so one target always has one URI text. LoadInventory reads an inventory file
 * line by line into boards, each holding the parsed target and its normal URI. A bad line is
 * recorded as a problem and does not fail the load. ResolveTarget tries the argument as a URI,
 * then as an inventory name, then as a recent board from the window's settings, and both
 * TInventory lookups compare exact strings.
 */
#include "Target.h"

#include "Text.h"

#include "link/Settingsfile.h"
#include "link/StoreSchema.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace ctl {

namespace {

// Each byte goes to tolower through unsigned char, so bytes above 127 never reach it as negative
// values.
std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// %XX escapes of a query value; false for a broken one.
bool PercentDecoded(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two hex digits must follow every '%': "%4" at the end or "%G1" makes the whole value
        // broken, and the parameter is then refused rather than kept literally.
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return false;
        // Two hex digits give one byte from 0 to 255; "%41" yields 'A'.
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return true;
}

std::string PercentEncoded(const std::string& text) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Letters, digits and these marks pass unchanged; every other byte, UTF-8 bytes included,
        // becomes %XX in upper-case hex, so a space (0x20) becomes "%20", which PercentDecoded
        // reads back.
        if (std::isalnum(c) || std::strchr("-._~+*#,", c) != nullptr) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 0xF];
        }
    }
    return out;
}

// "COM7" (any letter case) as 7.
std::optional<int32_t> ComPort(const std::string& text) {
    // At least one character must follow "com", so "COM" alone is refused before ParseInteger sees
    // an empty text.
    if (text.size() < 4 || Lower(text.substr(0, 3)) != "com")
        return std::nullopt;
    const std::optional<int32_t> n = ParseInteger(text.substr(3));
    // An explicit plus sign ("COM+7") and numbers below 1 ("COM0") are refused.
    if (!n || text[3] == '+' || *n < 1)
        return std::nullopt;
    return n;
}

// A name heads the backup's summary and names a file: a few dozen characters say it.
constexpr std::size_t kMaxNameLength = 64;
// Every text a line's problem quotes comes from the line, so this bounds the problem too.
constexpr std::size_t kMaxLineLength = 4096;

// No ':' is allowed, so an inventory name never passes LooksLikeUri and ResolveTarget cannot take
// it for a URI; a leading '.' keeps out "." and "..", as the name also names a file.
bool ValidName(const std::string& name) {
    return !name.empty() && name.front() != '.' &&
           std::all_of(name.begin(), name.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '.' || c == '_' || c == '-';
           });
}

} // namespace

bool LooksLikeUri(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                       [](unsigned char c) { return std::isalpha(c) || c == '-'; });
}

std::optional<TConnectionTarget> ParseTargetUri(const std::string& uri, std::string& error) {
    const std::size_t colon = uri.find(':');
    if (!LooksLikeUri(uri)) {
        error = _("non è l'URI di un obiettivo");
        return std::nullopt;
    }
    const std::string scheme = Lower(uri.substr(0, colon));
    std::string rest = uri.substr(colon + 1);
    std::string query;
    // Only the first '?' splits; any later '?' stays in the query and ends up inside a parameter's
    // value.
    if (const std::size_t mark = rest.find('?'); mark != std::string::npos) {
        query = rest.substr(mark + 1);
        rest.resize(mark);
    }
    const TLinkKindInfo* kind = FindLinkKindByScheme(scheme);
    if (!kind) {
        error = Format(N_("tipo di obiettivo sconosciuto \"%1\" (tcp, tcp-broadcast, "
                          "udp-broadcast, serial o modem)"),
                       {scheme});
        return std::nullopt;
    }
    TConnectionTarget target;
    target.Kind = kind->Kind;
    if (kind->Needs.Address) {
        if (rest.compare(0, 2, "//") != 0) {
            error = Format(N_("scrivere %1://HOST:PORTA"), {scheme});
            return std::nullopt;
        }
        target.Address = rest.substr(2);
        if (!target.Address.empty() && target.Address.back() == '/')
            target.Address.pop_back();
    } else {
        const std::optional<int32_t> port = ComPort(rest);
        if (!port) {
            error = Format(N_("scrivere %1:COMn con n da 1 (ad esempio %1:COM7)"), {scheme});
            return std::nullopt;
        }
        target.ComPort = *port;
    }
    std::stringstream parameters(query);
    std::string parameter;
    while (!query.empty() && std::getline(parameters, parameter, '&')) {
        const std::size_t equals = parameter.find('=');
        const std::string key = parameter.substr(0, equals);
        std::string value;
        if (equals == std::string::npos || !PercentDecoded(parameter.substr(equals + 1), value)) {
            error = Format(N_("il parametro \"%1\" non è scritto CHIAVE=VALORE"), {parameter});
            return std::nullopt;
        }
        // Only lower-case "old" and "new" are accepted, and "number" is a key only for kinds that
        // need a phone number; anything else is an unknown parameter.
        if (key == "protocol" && (value == "old" || value == "new")) {
            target.Protocol = value == "old" ? kLegacyProtocol : kCurrentProtocol;
        } else if (key == "number" && kind->Needs.PhoneNumber) {
            target.PhoneNumber = value;
        } else {
            error = Format(kind->Needs.PhoneNumber
                               ? N_("parametro sconosciuto \"%1\" (protocol=old|new, number=...)")
                               : N_("parametro sconosciuto \"%1\" (protocol=old|new)"),
                           {parameter});
            return std::nullopt;
        }
    }
    if (const char* problem = TargetProblem(target)) {
        // The connect dialog's own checks, in the catalogue's words; the dialog's
        // line breaks do not belong on one line of a terminal.
        error = _(problem);
        std::replace(error.begin(), error.end(), '\n', ' ');
        return std::nullopt;
    }
    // The normal form lets different spellings of one target give the same TargetUri text, which
    // is what FindUri compares.
    return NormalTarget(target);
}

std::string TargetUri(const TConnectionTarget& target) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely of an overlap in "tcp://" + text.
    const TLinkKindInfo& kind = LinkKindOf(target.Kind);
    std::string uri(kind.Scheme);
    if (kind.Needs.Address)
        uri.append("://").append(target.Address);
    else
        uri.append(":COM").append(std::to_string(target.ComPort));
    if (kind.Needs.PhoneNumber)
        uri.append("?number=").append(PercentEncoded(target.PhoneNumber));
    // The default protocol is left out; after "?number=" the separator is '&', so a modem target
    // reads "modem:COM3?number=...&protocol=old".
    if (target.Protocol == kLegacyProtocol)
        uri.append(kind.Needs.PhoneNumber ? "&" : "?").append("protocol=old");
    return uri;
}

const TBoard* TInventory::Find(const std::string& name) const {
    for (const TBoard& board : Boards)
        if (board.Name == name)
            return &board;
    return nullptr;
}

// The comparison is exact, so uri must already be in normal form. LoadInventory checks only names
// for duplicates, so two boards may share a URI, and the first listed wins.
const TBoard* TInventory::FindUri(const std::string& uri) const {
    for (const TBoard& board : Boards)
        if (board.Uri == uri)
            return &board;
    return nullptr;
}

bool LoadInventory(const std::string& path, TInventory& inventory, std::string& error) {
    // Cleared first, so a failed load leaves no boards from an earlier one.
    inventory = {};
    struct stat info {};
    // stat runs before opening, so a directory or device is reported as no regular file (error 0)
    // instead of being read.
    if (::stat(path.c_str(), &info) != 0) {
        error = Unreadable(path, errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = Unreadable(path, 0);
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Editors on Windows start a UTF-8 file with a byte order mark.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::stringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        // A line is blank when it has no words. It is a comment when its first word starts with
        // '#', so "  # x" is skipped but "a #x" is not.
        if (fields.empty() || fields.front().front() == '#')
            continue;
        // number counts every line of the file, blank and comment lines included, so a problem
        // points at the line in an editor.
        const auto problem = [&](const std::string& text) {
            inventory.Problems.push_back({number, text});
        };
        // This is measured after the comment check, so an overlong comment is still skipped. The
        // checks run in this order, and the first one that fails is the line's only problem.
        if (line.size() > kMaxLineLength) {
            problem(Format(N_("riga più lunga di %1 byte"), {std::to_string(kMaxLineLength)}));
            continue;
        }
        TBoard board;
        board.Name = fields[0];
        if (!ValidName(board.Name)) {
            problem(Format(N_("\"%1\" non è un nome di scheda (lettere, cifre, '.', '_', '-')"),
                           {board.Name}));
            continue;
        }
        if (board.Name.size() > kMaxNameLength) {
            problem(Format(N_("nome di scheda più lungo di %1 caratteri"),
                           {std::to_string(kMaxNameLength)}));
            continue;
        }
        if (fields.size() < 2) {
            problem(Format(N_("la scheda \"%1\" non ha obiettivo"), {board.Name}));
            continue;
        }
        // Only boards already accepted count: a later line with the same name is dropped even if
        // it is otherwise valid.
        if (inventory.Find(board.Name)) {
            problem(Format(N_("la scheda \"%1\" è elencata due volte"), {board.Name}));
            continue;
        }
        std::string why;
        const std::optional<TConnectionTarget> target = ParseTargetUri(fields[1], why);
        if (!target) {
            problem(Format(N_("scheda \"%1\": %2: %3"), {board.Name, fields[1], why}));
            continue;
        }
        board.Target = *target;
        board.Uri = TargetUri(*target);
        bool usable = true;
        for (std::size_t i = 2; i < fields.size() && usable; ++i) {
            // A non-empty path must follow the 14-character "password-file=" prefix, so a bare
            // "password-file=" is an unknown field. Any unknown field drops the whole board, not
            // only that field.
            if (fields[i].rfind("password-file=", 0) == 0 && fields[i].size() > 14) {
                board.PasswordFile = fields[i].substr(14);
            } else {
                problem(
                    Format(N_("scheda \"%1\": campo sconosciuto \"%2\""), {board.Name, fields[i]}));
                usable = false;
            }
        }
        if (usable)
            inventory.Boards.push_back(std::move(board));
    }
    // getline also ends the loop at end of file; only bad() marks a failed read, and that fails
    // the whole load.
    if (in.bad()) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::optional<TBoard> ResolveTarget(const std::string& text, const TInventory* inventory,
                                    std::string& error) {
    // A URI is tried first; because ValidName forbids ':', no inventory name can be shadowed here.
    if (LooksLikeUri(text)) {
        std::string why;
        const std::optional<TConnectionTarget> target = ParseTargetUri(text, why);
        if (!target) {
            error = Format(N_("obiettivo non valido \"%1\": %2"), {text, why});
            return std::nullopt;
        }
        TBoard board;
        board.Target = *target;
        board.Uri = TargetUri(*target);
        board.Name = board.Uri;
        // The lookup is by normal URI, so a URI that matches an inventory board returns that
        // board, with its name and password file.
        if (inventory) {
            if (const TBoard* listed = inventory->FindUri(board.Uri))
                return *listed;
        }
        return board;
    }
    if (inventory) {
        if (const TBoard* listed = inventory->Find(text))
            return *listed;
    }
    TSettingsFile settings;
    const std::string settingsPath = SettingsFilePath();
    int systemError = 0;
    const bool read = settings.Load(settingsPath, systemError);
    if (read) {
        // Stored names pass through AnsiToUtf8 before being compared with the UTF-8 argument. The
        // first matching recent board wins, and it has no password file.
        for (const TRecentBoard& recent : StoredRecentBoards(settings.Tree())) {
            if (AnsiToUtf8(recent.Name) != text)
                continue;
            TBoard board;
            board.Name = text;
            board.Target = recent.Target;
            board.Uri = TargetUri(recent.Target);
            return board;
        }
    }
    // The settings file's read failure is added only when it could not be loaded, as a possible
    // reason the name was not found.
    error = Format(inventory ? N_("obiettivo sconosciuto \"%1\": non è un URI (tcp://HOST:PORTA, "
                                  "serial:COM7, ...), non è nell'inventario, non è una scheda "
                                  "recente della finestra")
                             : N_("obiettivo sconosciuto \"%1\": non è un URI (tcp://HOST:PORTA, "
                                  "serial:COM7, ...), non è una scheda recente della finestra"),
                   {text}) +
            (read ? "" : " (" + Unreadable(settingsPath, systemError) + ")");
    return std::nullopt;
}

} // namespace ctl
