// Boards as pylox-ctl names them: a target URI (tcp://host:port, tcp-broadcast://,
// udp-broadcast://, serial:COM7, modem:COM3?number=..., each with ?protocol=old or
// new), or a name from an inventory file or from the window's recent boards.
#pragma once

#include "link/Linktarget.h"

#include <optional>
#include <string>
#include <vector>

namespace ctl {

// A board to reach: how, and under which name it is reported and saved.
struct TBoard {
    std::string Name;         // the inventory or recent-board name; the URI otherwise
    std::string Uri;          // the target as a URI, in its normal form
    TConnectionTarget Target; // what fills the connection block
    std::string PasswordFile; // a board password file of the inventory line, or empty
};

// Parses a target URI. nullopt with the reason in error for anything else.
std::optional<TConnectionTarget> ParseTargetUri(const std::string& uri, std::string& error);
// The URI of a target: what ParseTargetUri reads back to the same target.
std::string TargetUri(const TConnectionTarget& target);
// Whether the text is written as a URI (has a scheme) rather than as a name.
bool LooksLikeUri(const std::string& text);

// One line of an inventory file that could not be read.
struct TInventoryProblem {
    int Line = 0;
    std::string Text; // the reason
};

// An inventory file: one board a line, "NAME TARGET [password-file=PATH]", blank
// lines and lines starting with '#' ignored, a byte order mark at the start skipped.
// A name is letters, digits, '.', '_' and '-', at most 64 of them (it names the
// board's backup file and heads its line of the summary), and is used once; a line
// holds at most 4096 bytes.
struct TInventory {
    std::vector<TBoard> Boards;
    std::vector<TInventoryProblem> Problems;

    const TBoard* Find(const std::string& name) const;
    // The board with this normal URI, or null.
    const TBoard* FindUri(const std::string& uri) const;
};

// Reads the inventory; false with the reason in error when the file cannot be read
// at all. A line that cannot be read is a problem of its own, the others still count.
bool LoadInventory(const std::string& path, TInventory& inventory, std::string& error);

// What a target argument names: a URI, else a name of the inventory (when given),
// else a name of the window's recent boards. nullopt with the reason in error.
std::optional<TBoard> ResolveTarget(const std::string& text, const TInventory* inventory,
                                    std::string& error);

} // namespace ctl
