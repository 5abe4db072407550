// Target URIs and inventory files as pylox-ctl reads them, and the configuration rules
// it checks before a write.
#include "Target.h"
#include "Text.h"

#include "TestEnvironment.h"
#include "link/Configfile.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace ctl;

// The messages in English from the build's catalogues, whatever the machine's
// language; set up once the test's own settings folder is in place.
class English : public testing::Environment {
public:
    // Sets both locale variables before ChooseLanguage loads the build's catalogues, so the
    // reasons the tests search for are found in English.
    void SetUp() override {
        setenv("LC_ALL", "en_US.UTF-8", 1);
        setenv("LANGUAGE", "en", 1);
        ChooseLanguage({(pylox::test::BinDir() / "locale").string()});
    }
};
// The constant exists so registration runs at static initialisation; gtest then calls SetUp once
// before the first test and owns the environment.
testing::Environment* const kEnglish = testing::AddGlobalTestEnvironment(new English);

// Each row gives a URI, what it parses to, its normal form and the link block fields. The rows
// show the defaults: port 3000 when none is given, ComPort 1 for every network kind, protocol 1
// unless protocol=old gives 0. The normal form lowers the scheme, drops a trailing slash and
// protocol=new, brackets an IPv6 host and upper-cases COM.
TEST(TargetUri, EachKindReadsToItsBlockAndBackToItsNormalForm) {
    const struct {
        const char* uri;
        TLinkKind kind;
        const char* normal;
        const char* host;
        int32_t port;
        int32_t comPort;
        const char* number;
        int32_t protocol;
    } cases[] = {
        {"tcp://10.0.0.5", TLinkKind::TcpIp, "tcp://10.0.0.5:3000", "10.0.0.5", 3000, 1, "", 1},
        {"TCP://board.example:3100/", TLinkKind::TcpIp, "tcp://board.example:3100", "board.example",
         3100, 1, "", 1},
        {"tcp://[::1]:3000?protocol=old", TLinkKind::TcpIp, "tcp://[::1]:3000?protocol=old", "::1",
         3000, 1, "", 0},
        {"tcp-broadcast://hub:4000", TLinkKind::TcpBroadcast, "tcp-broadcast://hub:4000", "hub",
         4000, 1, "", 1},
        {"udp-broadcast://127.255.255.255:3001?protocol=new", TLinkKind::UdpBroadcast,
         "udp-broadcast://127.255.255.255:3001", "127.255.255.255", 3001, 1, "", 1},
        {"serial:com7", TLinkKind::Serial, "serial:COM7", "", 0, 7, "", 1},
        {"modem:COM3?number=0432%20987654&protocol=old", TLinkKind::Modem,
         "modem:COM3?number=0432%20987654&protocol=old", "", 0, 3, "0432 987654", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        std::string error;
        const std::optional<TConnectionTarget> target = ParseTargetUri(c.uri, error);
        ASSERT_TRUE(target) << error;
        EXPECT_EQ(target->Kind, c.kind);
        EXPECT_EQ(target->Protocol, c.protocol);
        EXPECT_EQ(TargetUri(*target), c.normal);
        // Parsing the normal form again must name the same board as the original parse.
        EXPECT_TRUE(SameBoard(*ParseTargetUri(TargetUri(*target), error), *target));
        TConnParams params{};
        ASSERT_TRUE(FillLinkParams(*target, params));
        EXPECT_EQ(params.Kind, static_cast<uint8_t>(c.kind));
        EXPECT_STREQ(params.HostAddress, c.host);
        // The block is packed: its integers are read by value, never bound unaligned.
        EXPECT_EQ(int32_t{params.Port}, c.port);
        EXPECT_EQ(int32_t{params.ComPort}, c.comPort);
        // The modem number is stored with %20 decoded to a space.
        EXPECT_STREQ(params.PhoneNumber, c.number);
    }
}

// Each reason is only a piece of the error text, found with find, so only that piece is pinned
// down.
TEST(TargetUri, WhatIsNoTargetIsToldWhy) {
    const struct {
        const char* uri;
        const char* reason;
    } cases[] = {
        {"http://host", "unknown kind of target"},
        {"tcp:host:3000", "write tcp://HOST:PORT"},
        {"tcp://", "The board's address is missing"},
        {"tcp://host:0", "The port must be a number from 1 to 65535"},
        {"udp-broadcast://127.255.255.255", "The port is missing"},
        {"tcp://2001:db8::7", "Invalid IPv6 address"},
        {"tcp://127.0.0.1:3000:4000", "too many colons"},
        {"serial:7", "write serial:COMn"},
        {"serial:COM0", "write serial:COMn"},
        {"modem:COM3", "The telephone number is missing"},
        {"modem:COM3?number=0212%3BH0", "may hold only digits"},
        {"modem:COM3?number=12%4", "is not written KEY=VALUE"},
        {"tcp://host?protocol=2", "unknown parameter"},
        {"serial:COM1?number=5", "unknown parameter"},
        {"tcp://a123456789.b123456789.c123456789.d123456789.e123456789.f123456789.g123456789."
         "h123456789.i123456789.j",
         "The address is too long"},
    };
    // The rows show that tcp needs // after the colon, that udp-broadcast has no default port
    // while tcp has 3000, that an unbracketed IPv6 host and a third colon get different reasons,
    // that a bare number and COM0 are not serial ports, and that an escape cut short as in %4 is
    // reported as a parameter not written KEY=VALUE.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        std::string error;
        // A failed parse returns an empty optional and leaves the reason in error.
        EXPECT_FALSE(ParseTargetUri(c.uri, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(Inventory, UnreadableLinesAreToldAndTheOthersKept) {
    pylox::test::TempDir dir;
    const auto path = dir.path() / "boards.txt";
    std::ofstream(path) << "# comment\n\n"
                        << "hall tcp://10.0.0.1\r\n"
                        << "gate   serial:COM2   password-file=/etc/gate.pw\n"
                        << "bad/name tcp://10.0.0.2\n"
                        << "lonely\n"
                        << "hall tcp://10.0.0.3\n"
                        << "far modem:COM3\n"
                        << "odd tcp://10.0.0.4 colour=blue\n"
                        << "last tcp://10.0.0.5:3001?protocol=old\n";
    TInventory inventory;
    std::string error;
    ASSERT_TRUE(LoadInventory(path.string(), inventory, error)) << error;
    ASSERT_EQ(inventory.Boards.size(), 3u);
    // The URI is kept in normal form, with the default port added.
    EXPECT_EQ(inventory.Boards[0].Uri, "tcp://10.0.0.1:3000");
    EXPECT_EQ(inventory.Boards[1].PasswordFile, "/etc/gate.pw");
    EXPECT_EQ(inventory.Boards[2].Name, "last");
    const std::vector<std::pair<int, const char*>> problems = {
        {5, "no board name"}, {6, "has no target"},
        {7, "listed twice"},  {8, "telephone number is missing"},
        {9, "unknown field"},
    };
    ASSERT_EQ(inventory.Problems.size(), problems.size());
    for (std::size_t i = 0; i < problems.size(); ++i) {
        EXPECT_EQ(inventory.Problems[i].Line, problems[i].first);
        EXPECT_NE(inventory.Problems[i].Text.find(problems[i].second), std::string::npos)
            << inventory.Problems[i].Text;
    }
    // A name resolves to its board's target; gate was listed as serial:COM2, hence ComPort 2.
    EXPECT_EQ(ResolveTarget("gate", &inventory, error)->Target.ComPort, 2);
    // A URI of a listed board is that board, with its password file.
    EXPECT_EQ(ResolveTarget("serial:COM2", &inventory, error)->Name, "gate");
    // cellar is neither a listed name nor a URI, and the error says it is not in the inventory.
    EXPECT_FALSE(ResolveTarget("cellar", &inventory, error));
    EXPECT_NE(error.find("not in the inventory"), std::string::npos) << error;
    // A missing file and a folder both fail the whole load; for the folder the error says it is
    // not a regular file.
    EXPECT_FALSE(LoadInventory((dir.path() / "none").string(), inventory, error));
    EXPECT_FALSE(LoadInventory(dir.path().string(), inventory, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos);
}

TEST(Inventory, AByteOrderMarkIsSkippedAndLongNamesAndLinesAreRefusedBriefly) {
    pylox::test::TempDir dir;
    const auto path = dir.path() / "boards.txt";
    const std::string longest(64, 'n');
    std::ofstream(path) << "\xEF\xBB\xBF"
                        << "first tcp://10.0.0.1\n"
                        << longest << " tcp://10.0.0.2\n"
                        << longest << "x tcp://10.0.0.3\n"
                        << "huge tcp://10.0.0.4 password-file=/" << std::string(5000, 'p') << "\n"
                        << "\xEF\xBB\xBF"
                        << "second tcp://10.0.0.5\n"
                        << "# " << std::string(5000, 'c') << "\n";
    TInventory inventory;
    std::string error;
    ASSERT_TRUE(LoadInventory(path.string(), inventory, error)) << error;
    ASSERT_EQ(inventory.Boards.size(), 2u);
    EXPECT_EQ(inventory.Boards[0].Name, "first");
    EXPECT_EQ(inventory.Boards[1].Name, longest);
    // Only at the start of the file is the mark no part of the text.
    const std::vector<std::pair<int, const char*>> problems = {
        {3, "board name longer than 64 characters"},
        {4, "line longer than 4096 bytes"},
        {5, "no board name"},
    };
    ASSERT_EQ(inventory.Problems.size(), problems.size());
    for (std::size_t i = 0; i < problems.size(); ++i) {
        EXPECT_EQ(inventory.Problems[i].Line, problems[i].first);
        EXPECT_NE(inventory.Problems[i].Text.find(problems[i].second), std::string::npos)
            << inventory.Problems[i].Text;
        // What cannot be read is told, not repeated.
        EXPECT_LT(inventory.Problems[i].Text.size(), 100u) << inventory.Problems[i].Text;
    }
}

TEST(ConfigRules, TheConfigurationWindowsRules) {
    // Starts from DefaultConfig and overwrites the first inputs in order, leaving the others at
    // their defaults.
    const auto with = [](std::initializer_list<TInputConfig> inputs) {
        TPyloxConfig config;
        DefaultConfig(config);
        int n = 0;
        for (const TInputConfig& input : inputs)
            config.Inputs[n++] = input;
        return config;
    };
    const struct {
        TPyloxConfig config;
        uint32_t firmware;
        std::vector<std::string> problems;
    } cases[] = {
        {with({}), 0x01000108, {}},
        {with({{stAllarme, 15, 1}, {stAtmPioggia, 0, 0}, {stAtmVento, 3, 0}}), 0x01000106, {}},
        {with({{6, 1, 0}}), 0x01000108, {"input 1: type 6 is outside 0-5"}},
        {with({{stTamper, 0, 0}, {stIO, 16, 0}}),
         0x01000108,
         {"input 1: level 0 is outside 1-15", "input 2: level 16 is above 15"}},
        {with({{stAtmPioggia, 0, 0}, {stAtmPioggia, 0, 0}, {stAtmVento, 0, 0}, {stAtmVento, 0, 0}}),
         0x01000108,
         {"more than one input is a rain sensor (type 4)",
          "more than one input is a wind sensor (type 5)"}},
        {with({{stAtmVento, 0, 0}}),
         0x01000105,
         {"input 1: rain and wind sensors need firmware 1.0.1.6 or later (1.0.1.5)"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConfigRuleProblems(c.config, c.firmware, Translator()), c.problems);
}

} // namespace
