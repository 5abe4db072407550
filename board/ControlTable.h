// The control language of the emulator: one line, one command, one reply line. Each
// command is an entry of a table (its name, its usage, its handler), so a new habit
// of the board is one more entry, and "help" lists whatever the table holds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The words after the command's name.
using ControlArgs = std::vector<std::string>;

struct ControlCommand {
    std::string name;
    // Shown after "error usage: " for a malformed command, and by "help".
    std::string usage;
    // The reply; nullopt for a malformed command.
    std::function<std::optional<std::string>(const ControlArgs&)> handler;
};

class ControlTable {
public:
    explicit ControlTable(std::vector<ControlCommand> commands);

    // The reply to one command line (words apart by blanks).
    std::string Run(std::string_view line) const;
    // Every usage, in the table's order.
    std::string Help() const;

    // The reply to a malformed command whose usage depends on its words.
    static std::string Malformed(std::string_view usage);

private:
    std::vector<ControlCommand> commands_;
};

// Decimal, or hexadecimal after "0x", within [low, high].
bool ParseNumber(const std::string& text, long low, long high, long& value);
// A share in per cent, 0-100, decimals allowed.
bool ParsePercent(const std::string& text, double& value);
// "A.B.C.D", each part 0-255, as one word with A in the high byte.
bool ParseDottedVersion(const std::string& text, uint32_t& version);
