/*
 * Checks the control-command table on its own and then through the board. A line is split into a
 * name and whitespace-separated arguments, the name picks an entry, and that entry's handler
 * answers with text, with nothing (a usage error) or with a Malformed message. The number, percent
 * and dotted-version parsers are run at their edges, and each refusal must leave the output
 * variable as it was. The last test reads the board's help back into names and runs each one, so
 * the help and the dispatch stay in step.
 */
#include "ControlTable.h"
#include "BoardServer.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

// A table of two commands that write down what they were given.
struct Recorder {
    // heard collects the arguments of every call, so a test can tell a handler that ran and failed
    // from one that was never reached.
    std::vector<ControlArgs> heard;
    // The handlers capture this, so a Recorder must stay where it was built; a copy's table would
    // still record into the original.
    ControlTable table{{
        {"set", "set NAME VALUE",
         [this](const ControlArgs& args) -> std::optional<std::string> {
             heard.push_back(args);
             // Returning nullopt makes the table answer with error usage and the entry's usage
             // text, as the cases below expect.
             if (args.size() != 2)
                 return std::nullopt;
             return "ok";
         }},
        {"pick", "pick one|two",
         [this](const ControlArgs& args) -> std::optional<std::string> {
             heard.push_back(args);
             if (args.size() == 1 && args[0] == "three")
                 return ControlTable::Malformed("pick one|two (not three)");
             return "picked " + args.at(0);
         }},
    }};
};

TEST(ControlTable, DispatchesByNameAndAnswersMalformedAndUnknownCommands) {
    // Names match by case and as whole words, runs of spaces and tabs collapse, a handler runs
    // even with the wrong argument count, and an unknown line is echoed back whole, even when
    // empty.
    struct Case {
        std::string line;
        std::string reply;
        ControlArgs args; // what the handler was given
        bool ran;         // whether a handler ran at all
    } cases[] = {
        {"set a 1", "ok", {"a", "1"}, true},
        {"  set\ta   1  ", "ok", {"a", "1"}, true},
        {"set a", "error usage: set NAME VALUE", {"a"}, true},
        {"set", "error usage: set NAME VALUE", {}, true},
        {"pick two", "picked two", {"two"}, true},
        {"pick three", "error usage: pick one|two (not three)", {"three"}, true},
        {"Set a 1", "error unknown command: Set a 1", {}, false},
        {"settle a 1", "error unknown command: settle a 1", {}, false},
        {"", "error unknown command: ", {}, false},
    };
    // A fresh Recorder for each case keeps heard to that one line.
    for (const auto& c : cases) {
        Recorder recorder;
        EXPECT_EQ(recorder.table.Run(c.line), c.reply) << c.line;
        ASSERT_EQ(recorder.heard.size(), c.ran ? 1u : 0u) << c.line;
        if (c.ran) {
            EXPECT_EQ(recorder.heard[0], c.args) << c.line;
        }
    }
}

TEST(ControlTable, HelpListsEveryUsageInTheTablesOrder) {
    Recorder recorder;
    // Usages are joined with a comma and a space, in the order the entries were given.
    EXPECT_EQ(recorder.table.Help(), "set NAME VALUE, pick one|two");
}

TEST(ControlTable, ParsesNumbersSharesAndVersions) {
    // Limits are inclusive and a 0x or 0X prefix reads hex. -1 is refused only when it is below
    // the low limit. Leading spaces, trailing text, a bare prefix and values too large for long
    // are refused.
    struct NumberCase {
        std::string text;
        long low, high;
        std::optional<long> value;
    } numbers[] = {
        {"0", 0, 10, 0},
        {"10", 0, 10, 10},
        {"11", 0, 10, std::nullopt},
        {"0x1F", 0, 255, 31},
        {"0X1f", 0, 255, 31},
        {"0x", 0, 255, std::nullopt},
        {"-1", 0, 10, std::nullopt},
        {"-1", -5, 10, -1},
        {"", 0, 10, std::nullopt},
        {"1x", 0, 10, std::nullopt},
        {" 1", 0, 10, std::nullopt},
        {"99999999999999999999", 0, 10, std::nullopt},
    };
    for (const auto& c : numbers) {
        // 1234 is a marker: any refusal must leave it in place.
        long value = 1234;
        EXPECT_EQ(ParseNumber(c.text, c.low, c.high, value), c.value.has_value()) << c.text;
        EXPECT_EQ(value, c.value.value_or(1234)) << c.text; // untouched when refused
    }
    // Shares run from 0 to 100 inclusive, written as a plain number without a percent sign; nan is
    // refused.
    struct ShareCase {
        std::string text;
        std::optional<double> value;
    } shares[] = {{"0", 0.0},
                  {"2.5", 2.5},
                  {"100", 100.0},
                  {"100.1", std::nullopt},
                  {"-0.5", std::nullopt},
                  {"nan", std::nullopt},
                  {"5%", std::nullopt},
                  {"", std::nullopt}};
    for (const auto& c : shares) {
        double value = -7;
        EXPECT_EQ(ParsePercent(c.text, value), c.value.has_value()) << c.text;
        EXPECT_EQ(value, c.value.value_or(-7)) << c.text;
    }
    struct VersionCase {
        std::string text;
        std::optional<uint32_t> value;
    } versions[] = {{"1.0.1.8", 0x01000108u},   {"255.255.255.255", 0xFFFFFFFFu},
                    {"1.0.1", std::nullopt},    {"1.0.1.256", std::nullopt},
                    {"1.0.1.8x", std::nullopt}, {"1.0.1.8.9", std::nullopt}};
    for (const auto& c : versions) {
        uint32_t value = 7;
        EXPECT_EQ(ParseDottedVersion(c.text, value), c.value.has_value()) << c.text;
        EXPECT_EQ(value, c.value.value_or(7)) << c.text;
    }
}

// Every command the board's help lists is one it knows: a new entry shows in the help
// by itself, and nothing listed answers "unknown command".
TEST(ControlTable, TheBoardsHelpNamesOnlyCommandsItKnows) {
    // A BoardServer with default options answers control lines through Control.
    BoardServer board(BoardOptions{});
    std::string help = board.Control("help");
    ASSERT_TRUE(help.starts_with("ok commands: ")) << help;
    // The hints in parentheses hold commas of their own.
    for (std::size_t open; (open = help.find('(')) != std::string::npos;)
        help.erase(open, help.find(')', open) + 1 - open);
    std::set<std::string> names;
    // 13 is the length of the ok commands: prefix.
    std::istringstream items(help.substr(13));
    for (std::string item; std::getline(items, item, ',');) {
        std::istringstream words(item);
        std::string name;
        words >> name;
        names.insert(name);
        // quit is only collected. Every other name is run with no arguments, where a usage error
        // passes and only unknown command fails.
        if (name != "quit") {
            EXPECT_FALSE(board.Control(name).starts_with("error unknown command")) << name;
        }
    }
    // All of these names must be in the help, so dropping one from the table shows up here.
    for (const char* name :
         {"status", "status-hex", "firmware", "drop", "pulse", "modem", "net", "orphan",
          "blackhole", "station", "get", "clear", "close", "stats", "quit", "help"})
        EXPECT_TRUE(names.count(name)) << name;
}

} // namespace
