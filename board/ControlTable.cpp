/*
 * Runs one control line by splitting it into a name and blank-separated words and handing the
 * words to the first table entry with that name. A handler that returns nullopt gets the entry's
 * usage error. The file also holds the strict parsers that handlers use for numbers, percentages
 * and dotted versions.
 */
#include "ControlTable.h"

#include <charconv>
#include <cstdio>
#include <sstream>
#include <utility>

ControlTable::ControlTable(std::vector<ControlCommand> commands) : commands_(std::move(commands)) {}

std::string ControlTable::Run(std::string_view line) const {
    std::istringstream in{std::string(line)};
    std::string name;
    in >> name;
    ControlArgs args;
    for (std::string word; in >> word;)
        args.push_back(word);
    // The first entry with a name wins; a later duplicate is never reached.
    for (const auto& command : commands_) {
        if (command.name != name)
            continue;
        auto reply = command.handler(args);
        return reply ? *reply : Malformed(command.usage);
    }
    // A blank line gives an empty name, which is reported as unknown unless an entry has that
    // name.
    return "error unknown command: " + std::string(line);
}

std::string ControlTable::Help() const {
    std::string list;
    for (const auto& command : commands_)
        list += (list.empty() ? "" : ", ") + command.usage;
    return list;
}

std::string ControlTable::Malformed(std::string_view usage) {
    return "error usage: " + std::string(usage);
}

bool ParseNumber(const std::string& text, long low, long high, long& value) {
    // "0x" alone is not taken as hex: it is parsed as decimal and fails at the 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    long parsed = 0;
    const auto [end, error] = std::from_chars(first, last, parsed, hex ? 16 : 10);
    // The whole text must be used: "12a" fails, and the bounds are inclusive.
    if (first == last || error != std::errc() || end != last || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

bool ParsePercent(const std::string& text, double& value) {
    double parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // !(parsed >= 0) also rejects NaN.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !(parsed >= 0) || parsed > 100)
        return false;
    value = parsed;
    return true;
}

bool ParseDottedVersion(const std::string& text, uint32_t& version) {
    unsigned a, b, c, d;
    char extra;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 255 ||
        b > 255 || c > 255 || d > 255)
        return false;
    version = a << 24 | b << 16 | c << 8 | d;
    return true;
}
