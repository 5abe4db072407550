// pylox-ctl's single-board commands as a user runs them, against the real emulator
// over every kind of link, and what they say and return for bad input.
#include "BoardProcess.h"
#include "CtlRun.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

using namespace pylox::test;
using namespace std::chrono_literals;

std::string Tcp(const BoardProcess& board) {
    return "tcp://127.0.0.1:" + std::to_string(board.TcpPort());
}

// The emulator's committed configuration as the 78 bytes of a .cfg file.
std::string CfgOf(BoardProcess& board) {
    // Appends bytes after a fixed four-byte prefix, each from two hex digits of the reply starting
    // at index 7; the loop stops when fewer than two characters remain.
    const std::string reply = board.Control("get config");
    std::string bytes = "\x1A\x01\x4C\x1A";
    for (std::size_t i = 7; i + 1 < reply.size(); i += 2)
        bytes += static_cast<char>(std::stoi(reply.substr(i, 2), nullptr, 16));
    return bytes;
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    // A temporary binary stream, so the bytes are written unchanged and the file is closed at the
    // end of the statement.
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(CtlStatus, EveryKindOfLinkGivesTheBoardsStatus) {
    // Serial and modem boards are reached through COM port links of the settings folder.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // ASSERT ends the test here if the variable is unset, before the null pointer could reach
    // std::string.
    ASSERT_NE(config, nullptr);
    const std::string dosdevices = std::string(config) + "/Orvex/dosdevices/";
    // Port 0 lets the emulator choose its ports, which are read back with TcpPort and UdpPort.
    BoardProcess network({"--tcp", "0", "--udp", "0"});
    BoardProcess serial({"--pty", "--pty-link", dosdevices + "com7"});
    BoardProcess modem({"--modem", "--dial-time", "200", "--pty-link", dosdevices + "com8"});
    for (BoardProcess* board : {&network, &serial, &modem})
        ASSERT_EQ(board->Control("status 0 5"), "ok"); // inputs 1 and 3
    const std::string port = std::to_string(network.TcpPort());
    // Every link kind must yield the same status JSON; "%20" in the modem target is a URL-encoded
    // space.
    for (const std::string& target :
         {Tcp(network), Tcp(network) + "?protocol=old", "tcp-broadcast://127.0.0.1:" + port,
          "udp-broadcast://127.255.255.255:" + std::to_string(network.UdpPort()),
          std::string("serial:COM7"), std::string("modem:COM8?number=0432%20987654")}) {
        // Tags every failure inside the loop with the target it came from.
        SCOPED_TRACE(target);
        const CtlResult result = RunCtl({"status", "--json", target});
        ASSERT_EQ(result.Status, 0) << result.Err;
        const nlohmann::json status = nlohmann::json::parse(result.Out);
        EXPECT_TRUE(status["answered"]);
        EXPECT_EQ(status["board"], "12.345.678.9AB.CDE");
        EXPECT_EQ(status["firmware"], "1.0.1.8");
        EXPECT_EQ(status["signals"]["input1"], true);
        EXPECT_EQ(status["signals"]["input2"], false);
        EXPECT_EQ(status["signals"]["input3"], true);
    }
    // A board of the window's recent boards is reached by its name.
    const std::string store = std::string(config) + "/Orvex/registry.reg";
    // A registry export in the settings folder names a recent board at the network emulator's
    // port. It is removed right after the run so no later run sees it.
    std::ofstream(store) << "Windows Registry Editor Version 5.00\n\n"
                         << "[HKEY_CURRENT_USER\\SOFTWARE\\Orvex\\Config\\Recent Boards]\n"
                         << "\"Name1\"=\"Magazzino\"\n\"Kind1\"=dword:00000003\n"
                         << "\"Address1\"=\"127.0.0.1:" << port << "\"\n"
                         << "\"Protocol1\"=dword:00000000\n";
    const CtlResult recent = RunCtl({"status", "--json", "Magazzino"});
    std::filesystem::remove(store);
    ASSERT_EQ(recent.Status, 0) << recent.Err;
    EXPECT_EQ(nlohmann::json::parse(recent.Out)["target"], Tcp(network) + "?protocol=old");

    // A person's table shows the same.
    ASSERT_EQ(network.Control("status 12 4"), "ok");
    const CtlResult table = RunCtl({"status", Tcp(network)});
    ASSERT_EQ(table.Status, 0) << table.Err;
    // The exact spacing of the rows is compared, so any change to the table layout fails here.
    EXPECT_NE(table.Out.find("Input 1   ON\nInput 2   off\nInput 3   ON\nInput 4   off\n"),
              std::string::npos)
        << table.Out;
    EXPECT_NE(table.Out.find("Balanced input 1  off    off     ON\n"), std::string::npos)
        << table.Out;
}

// Every case runs against one board, and the final "get staged" check shows that no failing run
// wrote to it.
TEST(CtlStatus, BadInputIsToldWithItsExitStatus) {
    BoardProcess board({"--tcp", "0"});
    TempDir dir;
    const std::string target = Tcp(board);
    const auto fifo = dir.path() / "pipe.cfg";
    // A FIFO has to be refused by its type, because opening one for reading waits for a writer.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The first 50 bytes of a real configuration, too short to be one.
    WriteBytes(dir.path() / "short.cfg", CfgOf(board).substr(0, 50));
    std::string wrongMark = CfgOf(board);
    // A complete configuration with only its first byte changed.
    wrongMark[0] = 'X';
    WriteBytes(dir.path() / "mark.cfg", wrongMark);
    const auto shared = dir.path() / "shared.password";
    WriteBytes(shared, "480917\n");
    // Mode 0644 lets others read the file, which the password-file case expects to be refused.
    chmod(shared.c_str(), 0644);
    // The logon and locale entries without a board password, for the cases that must find none.
    const std::vector<std::string> logon{"PYLOX_USER=orvex", "PYLOX_PASSWORD=fenla:47",
                                         "LC_ALL=en_US.UTF-8", "LANGUAGE=en"};
    // The case's extra entries followed by the logon entries.
    auto with = [&logon](std::vector<std::string> extra) {
        extra.insert(extra.end(), logon.begin(), logon.end());
        return extra;
    };
    // Each case holds a label, the arguments, the whole environment, the expected exit status and
    // a piece expected in stderr.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        const char* message;
    } cases[] = {
        {"unknown target",
         {"status", "nowhere"},
         CtlEnvironment(),
         64,
         "unknown target \"nowhere\""},
        {"unknown kind", {"status", "ftp://host"}, CtlEnvironment(), 64, "unknown kind of target"},
        {"port out of range",
         {"status", "tcp://127.0.0.1:70000"},
         CtlEnvironment(),
         64,
         "The port must be a number from 1 to 65535"},
        {"modem without number",
         {"status", "modem:COM3"},
         CtlEnvironment(),
         64,
         "The telephone number is missing"},
        {"board not answering",
         {"status", "tcp://127.0.0.1:1", "--timeout", "1"},
         CtlEnvironment(),
         3,
         "Connection refused: no board listens on that port"},
        {"wrong board password",
         {"status", target},
         with({"PYLOX_BOARD_PASSWORD=123456"}),
         4,
         "Wrong board password"},
        {"PC logon refused",
         {"status", target},
         {"PYLOX_USER=orvex", "PYLOX_PASSWORD=wrong", "PYLOX_BOARD_PASSWORD=480917",
          "LC_ALL=en_US.UTF-8", "LANGUAGE=en"},
         2,
         "logon refused"},
        {"the window's master logon",
         {"status", target},
         {"PYLOX_USER=KVR", "PYLOX_PASSWORD=pelnox", "PYLOX_BOARD_PASSWORD=480917",
          "LC_ALL=en_US.UTF-8", "LANGUAGE=en"},
         2,
         "logon refused"},
        {"no board password and no terminal", {"status", target}, logon, 64, "no board password"},
        {"password file others may read",
         {"status", target, "--password-file", shared.string()},
         logon,
         66,
         "others may read it"},
        {"damaged .cfg",
         {"config", "set", target, (dir.path() / "short.cfg").string()},
         CtlEnvironment(),
         65,
         "is no configuration file"},
        {".cfg with another mark",
         {"config", "set", target, (dir.path() / "mark.cfg").string()},
         CtlEnvironment(),
         65,
         "is no configuration file"},
        {".cfg that is a FIFO",
         {"config", "set", target, fifo.string()},
         CtlEnvironment(),
         65,
         "is not a regular file"},
        {".cfg that is a folder",
         {"config", "set", target, dir.path().string()},
         CtlEnvironment(),
         65,
         "is not a regular file"},
        {"missing .cfg",
         {"config", "set", target, (dir.path() / "none.cfg").string()},
         CtlEnvironment(),
         66,
         "No such file"},
        {"bad option", {"status", target, "--frobnicate"}, CtlEnvironment(), 64, "frobnicate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A 20 s limit per case; a run killed at the limit has Status -1 and fails the status
        // check.
        const CtlResult result = RunCtl(c.args, c.env, 20s);
        EXPECT_EQ(result.Status, c.status) << result.Err;
        EXPECT_NE(result.Err.find(c.message), std::string::npos) << result.Err;
        // The board password never appears in standard output, even from a failing run.
        EXPECT_EQ(result.Out.find("480917"), std::string::npos);
    }
    // The board was never written to.
    EXPECT_EQ(board.Control("get staged"), "staged none");
}

TEST(CtlWatch, EachChangeIsOneJsonLineAndASignalEndsIt) {
    BoardProcess board({"--tcp", "0"});
    CtlProcess watch({"watch", Tcp(board)});
    std::string line;
    // The start, the firmware, the link up, the board, then every signal once.
    std::vector<nlohmann::json> first;
    // Takes up to 23 lines and stops early if ReadLine times out (10 s each) or the output ends.
    while (first.size() < 23 && watch.ReadLine(line))
        first.push_back(nlohmann::json::parse(line));
    // If fewer lines came, stderr shows what the tool said.
    ASSERT_EQ(first.size(), 23u) << watch.Err();
    EXPECT_EQ(first[0]["name"], "start");
    EXPECT_EQ(first[1]["event"], "firmware");
    EXPECT_EQ(first[2]["name"], "up");
    EXPECT_EQ(first[3]["value"], "12.345.678.9AB.CDE");
    EXPECT_EQ(first[4]["name"], "input1");
    EXPECT_EQ(first[22]["name"], "output2");

    // A cable cut of 300 ms on balanced input 2 is seen coming and going, and nothing else.
    ASSERT_EQ(board.Control("pulse 13 4 300"), "ok");
    ASSERT_TRUE(watch.ReadLine(line)) << watch.Err();
    nlohmann::json event = nlohmann::json::parse(line);
    EXPECT_EQ(event["name"], "cable2");
    EXPECT_EQ(event["value"], 1);
    ASSERT_TRUE(watch.ReadLine(line));
    event = nlohmann::json::parse(line);
    EXPECT_EQ(event["name"], "cable2");
    EXPECT_EQ(event["value"], 0);

    // A board that stops answering is lost, and recovered when it answers again.
    ASSERT_EQ(board.Control("silent 2"), "ok");
    // 15 s, above ReadLine's default, leaves room first for the silence to be noticed and then for
    // the board to answer again.
    ASSERT_TRUE(watch.ReadLine(line, 15s));
    EXPECT_EQ(nlohmann::json::parse(line)["name"], "lost");
    ASSERT_TRUE(watch.ReadLine(line, 15s));
    EXPECT_EQ(nlohmann::json::parse(line)["name"], "recovered");

    // SIGTERM must end watch with status 0, not the -1 of a death by signal.
    EXPECT_EQ(watch.Stop(SIGTERM), 0);
}

TEST(CtlConfig, GetSetWithTheWindowsChecksAndConfirmation) {
    BoardProcess board({"--tcp", "0"});
    TempDir dir;
    const std::string target = Tcp(board);
    const auto saved = dir.path() / "board.cfg";

    // -o writes to a file, which is then compared byte for byte with the emulator's own
    // configuration.
    CtlResult result = RunCtl({"config", "get", target, "-o", saved.string()});
    ASSERT_EQ(result.Status, 0) << result.Err;
    const std::string original = ReadFile(saved);
    EXPECT_EQ(original, CfgOf(board));
    result = RunCtl({"config", "get", target, "--json"});
    ASSERT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(nlohmann::json::parse(result.Out)["telephone"], "0432987654");
    EXPECT_EQ(result.Out.find("480917"), std::string::npos) << "the password is never shown";

    // Copies the saved file with bytes replaced past the four-byte prefix that CfgOf adds; for
    // example, offset 31 writes from index 35.
    const auto changed = [&original](std::size_t offset, const std::string& bytes) {
        std::string copy = original;
        copy.replace(4 + offset, bytes.size(), bytes);
        return copy;
    };
    // Input 2 an alarm input, NC, level 3: written and kept by the board.
    WriteBytes(dir.path() / "alarm.cfg", changed(31, "\x01\x03\x01"));
    result = RunCtl({"config", "set", target, (dir.path() / "alarm.cfg").string()});
    ASSERT_EQ(result.Status, 0) << result.Err;
    EXPECT_NE(result.Out.find("input 2 type: I/O -> Alarm"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("input 2 level: 0 -> 3"), std::string::npos) << result.Out;
    // The board now holds exactly the file that was written.
    EXPECT_EQ(CfgOf(board), ReadFile(dir.path() / "alarm.cfg"));

    // The window's rules: refused with every reason, nothing written.
    const struct {
        std::string bytes;
        const char* message;
    } broken[] = {
        {changed(28, std::string("\x07", 1)), "input 1: type 7 is outside 0-5"},
        {changed(28, std::string("\x04\x00\x00\x04", 4)), "more than one input is a rain sensor"},
        {changed(31, std::string("\x01\x00", 2)), "input 2: level 0 is outside 1-15"},
        {changed(32, std::string("\x10", 1)), "input 2: level 16 is above 15"},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.message);
        WriteBytes(dir.path() / "broken.cfg", b.bytes);
        const std::string before = CfgOf(board);
        result = RunCtl({"config", "set", target, (dir.path() / "broken.cfg").string()});
        // Every broken rule gives status 65, with its reason in stderr.
        EXPECT_EQ(result.Status, 65) << result.Err;
        EXPECT_NE(result.Err.find(b.message), std::string::npos) << result.Err;
        EXPECT_EQ(CfgOf(board), before);
    }

    // A new telephone number and password are written only with --yes.
    std::string secret = changed(0, std::string("0212345\0", 8));
    // 4 + 44 is offset 44 after the prefix, the same index changed would compute.
    secret.replace(4 + 44, 7, std::string("654321\0", 7));
    WriteBytes(dir.path() / "secret.cfg", secret);
    const std::string before = CfgOf(board);
    result = RunCtl({"config", "set", target, (dir.path() / "secret.cfg").string()});
    // Without --yes the run exits 6 and reports that the password changes without showing it; the
    // board is left unchanged.
    EXPECT_EQ(result.Status, 6) << result.Err;
    EXPECT_NE(result.Out.find("board password: changes (not shown)"), std::string::npos);
    EXPECT_EQ(result.Out.find("654321"), std::string::npos);
    EXPECT_EQ(CfgOf(board), before);
    result = RunCtl({"config", "set", target, (dir.path() / "secret.cfg").string(), "--yes"});
    ASSERT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(CfgOf(board), secret);
    // The new password is the board's from now on.
    EXPECT_EQ(RunCtl({"status", target}).Status, 4);
    std::vector<std::string> env = CtlEnvironment();
    // Swaps only the exact board-password entry and keeps the logon and locale entries.
    std::replace(env.begin(), env.end(), std::string("PYLOX_BOARD_PASSWORD=480917"),
                 std::string("PYLOX_BOARD_PASSWORD=654321"));
    EXPECT_EQ(RunCtl({"status", target}, env).Status, 0);
}

// "-" stands for standard output and input: a configuration piped from one board to
// another, and no file named "-" left behind.
TEST(CtlConfig, ADashIsStandardOutputAndInput) {
    // The configuration read from one board with "-o -" goes into the other as standard input with
    // "set -".
    BoardProcess from({"--tcp", "0"}), to({"--tcp", "0"});
    TempDir dir;
    std::string cfg = CfgOf(from);
    cfg[4 + 29] = 7; // input 1 level 7 on the first board
    WriteBytes(dir.path() / "seven.cfg", cfg);
    // The first board takes the change, so "get" returns it.
    ASSERT_EQ(RunCtl({"config", "set", Tcp(from), (dir.path() / "seven.cfg").string()}).Status, 0);
    const CtlResult got = RunCtl({"config", "get", Tcp(from), "-o", "-"});
    ASSERT_EQ(got.Status, 0) << got.Err;
    EXPECT_EQ(got.Out, cfg);
    // got.Out reaches the child through RunCtl's in-memory input file.
    const CtlResult set = RunCtl({"config", "set", Tcp(to), "-"}, CtlEnvironment(),
                                 std::chrono::seconds(60), got.Out);
    EXPECT_EQ(set.Status, 0) << set.Err;
    EXPECT_EQ(CfgOf(to), cfg);
    // Checked in the working directory: no file named "-" may have been created there.
    EXPECT_FALSE(std::filesystem::exists("-"));
}

TEST(CtlConfig, ABoardThatDoesNotKeepTheWriteIsToldNotTakenForSuccess) {
    // The same reasons, in the same words, as the monitoring window gives.
    const struct {
        const char* what;
        const char* control; // how the board takes the write
        bool stateWritable;  // false: the commit cannot be saved, answered 0
        const char* reason;
    } cases[] = {
        {"commit not saved", nullptr, false, "The board refused the configuration"},
        {"record refused", "store refuse", true, "The board refused the configuration"},
        {"answered, not kept", "store forget", true,
         "The board answered but does not keep the configuration written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // An empty path part puts the state file in the folder itself. "gone" names a subfolder
        // that is never created, so the state cannot be saved.
        const auto state = dir.path() / (c.stateWritable ? "" : "gone") / "board.state";
        BoardProcess board({"--tcp", "0", "--state", state.string()});
        // Only the cases with a control command change how the board takes the write.
        if (c.control) {
            ASSERT_EQ(board.Control(c.control), "ok");
        }
        std::string cfg = CfgOf(board);
        cfg[4 + 29] = 9; // input 1 level 9
        WriteBytes(dir.path() / "level.cfg", cfg);
        const CtlResult result =
            RunCtl({"config", "set", Tcp(board), (dir.path() / "level.cfg").string()});
        // Each way of not keeping the write gives status 5, with its reason in stderr.
        EXPECT_EQ(result.Status, 5) << result.Err;
        EXPECT_NE(result.Err.find(c.reason), std::string::npos) << result.Err;
        // No success message may appear in standard output.
        EXPECT_EQ(result.Out.find("configuration written"), std::string::npos) << result.Out;
    }
}

} // namespace
