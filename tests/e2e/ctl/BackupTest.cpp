// backup of an inventory: every board in a worker of its own, the summary, the exit
// status, and a rerun that retries only the boards not saved.
#include "BoardProcess.h"
#include "CtlRun.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>

namespace {

using namespace pylox::test;
using namespace std::chrono_literals;

std::string CfgOf(BoardProcess& board) {
    const std::string reply = board.Control("get config");
    std::string bytes = "\x1A\x01\x4C\x1A";
    for (std::size_t i = 7; i + 1 < reply.size(); i += 2)
        bytes += static_cast<char>(std::stoi(reply.substr(i, 2), nullptr, 16));
    return bytes;
}

// The summary line of a board.
std::string Row(const std::string& out, const std::string& board) {
    const auto at = out.find("\n" + board + " ");
    return at == std::string::npos ? "" : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

std::string Tcp(const BoardProcess& board) {
    return "tcp://127.0.0.1:" + std::to_string(board.TcpPort());
}

std::vector<std::string> BackupArgs(const std::filesystem::path& inventory,
                                    const std::filesystem::path& out) {
    return {"backup", "--inventory", inventory.string(), "--out", out.string(), "--timeout", "2"};
}

unsigned Mode(const std::filesystem::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::set<std::string> Names(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The umask of the test for the life of the object.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
    ~ScopedUmask() { umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

TEST(CtlBackup, EveryBoardSavedFailuresToldAndARerunRetriesOnlyThose) {
    std::vector<std::unique_ptr<BoardProcess>> boards;
    for (int i = 0; i < 3; ++i) {
        boards.push_back(std::make_unique<BoardProcess>(std::vector<std::string>{"--tcp", "0"}));
        // Each board a configuration of its own, to be found in its own file.
        ASSERT_EQ(boards[i]->Control("status 0 1"), "ok");
    }
    TempDir dir;
    // One board has a password file of its own, with the wrong password for now.
    const auto secret = dir.path() / "b2.password";
    std::ofstream(secret) << "000000\n";
    chmod(secret.c_str(), 0600);
    const auto inventory = dir.path() / "boards.txt";
    std::ofstream(inventory) << "# three boards, a dead one and a line that cannot be read\n"
                             << "b0 tcp://127.0.0.1:" << boards[0]->TcpPort() << "\n"
                             << "b1 tcp://127.0.0.1:" << boards[1]->TcpPort() << "?protocol=old\n"
                             << "b2 tcp://127.0.0.1:" << boards[2]->TcpPort()
                             << " password-file=" << secret.string() << "\n"
                             << "bad/name tcp://127.0.0.1:1\n"
                             << "gone tcp://127.0.0.1:1\n";
    const auto out = dir.path() / "2026-12-12";
    const std::vector<std::string> args{"backup", "--inventory", inventory.string(),
                                        "--out",  out.string(),  "--jobs",
                                        "3",      "--timeout",   "2"};
    CtlResult result = RunCtl(args);
    EXPECT_EQ(result.Status, 8) << result.Out << result.Err;
    EXPECT_EQ(result.Err.find('\r'), std::string::npos) << "no progress bar but on a terminal";
    EXPECT_NE(Row(result.Out, "b0").find("saved"), std::string::npos) << result.Out;
    EXPECT_NE(Row(result.Out, "b1").find("saved"), std::string::npos) << result.Out;
    EXPECT_NE(Row(result.Out, "b2").find("Wrong board password"), std::string::npos) << result.Out;
    EXPECT_NE(Row(result.Out, "gone").find("Connection refused: no board listens"),
              std::string::npos)
        << result.Out;
    EXPECT_NE(Row(result.Out, "line").find("line 5"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("2 saved, 0 kept from an earlier run, 3 failed"), std::string::npos)
        << result.Out;
    EXPECT_EQ(ReadFile(out / "b0.cfg"), CfgOf(*boards[0]));
    EXPECT_EQ(ReadFile(out / "b1.cfg"), CfgOf(*boards[1]));
    EXPECT_FALSE(std::filesystem::exists(out / "b2.cfg"));

    // The password put right, the same backup again: only the failed boards are tried.
    const std::string stats0 = boards[0]->Control("stats");
    std::ofstream(secret, std::ios::trunc) << "480917\n";
    result = RunCtl(args);
    EXPECT_EQ(result.Status, 8) << result.Out << result.Err; // "gone" still fails
    EXPECT_NE(Row(result.Out, "b0").find("kept"), std::string::npos) << result.Out;
    EXPECT_NE(Row(result.Out, "b2").find("saved"), std::string::npos) << result.Out;
    EXPECT_EQ(boards[0]->Control("stats"), stats0) << "a board saved before is not asked again";
    EXPECT_EQ(ReadFile(out / "b2.cfg"), CfgOf(*boards[2]));
    EXPECT_NE(result.Out.find("1 saved, 2 kept from an earlier run, 2 failed"), std::string::npos)
        << result.Out;
}

TEST(CtlBackup, ATerminalSeesTheProgressBarCountUpAndClearedBeforeTheSummary) {
    BoardProcess b0({"--tcp", "0"}), b1({"--tcp", "0"});
    TempDir dir;
    const auto inventory = dir.path() / "boards.txt";
    std::ofstream(inventory) << "b0 tcp://127.0.0.1:" << b0.TcpPort() << "\n"
                             << "b1 tcp://127.0.0.1:" << b1.TcpPort() << "\n"
                             << "gone tcp://127.0.0.1:1\n";
    const CtlResult shown =
        RunCtlOnTerminal({"backup", "--inventory", inventory.string(), "--out",
                          (dir.path() / "out").string(), "--jobs", "2", "--timeout", "2"});
    EXPECT_EQ(shown.Status, 8) << shown.Out;
    const std::string& screen = shown.Out;
    // From nothing done to every board done, the bar filled as the boards end.
    EXPECT_NE(screen.find("\r[" + std::string(30, '.') + "] 0/3  saved 0  failed 0"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("\r[" + std::string(30, '#') + "] 3/3  saved 2  failed 1  running 0"),
              std::string::npos)
        << screen;
    // Each state of the bar overwrites the last on one line; the widest of them is blanked
    // out before the summary, which starts on a clean line.
    std::size_t widest = 0;
    for (std::size_t at = screen.find("\r["); at != std::string::npos;
         at = screen.find("\r[", at + 1))
        widest = std::max(widest, screen.find('\r', at + 1) - at - 1);
    const std::size_t heading = screen.find("BOARD ");
    ASSERT_NE(heading, std::string::npos) << screen;
    ASSERT_GT(heading, widest + 1);
    std::string blanked(widest + 2, ' ');
    blanked.front() = blanked.back() = '\r';
    EXPECT_EQ(screen.substr(heading - widest - 2, widest + 2), blanked) << screen;
    EXPECT_EQ(screen.find('#', heading), std::string::npos) << "nothing of the bar after it";
    EXPECT_NE(screen.find("2 saved, 0 kept from an earlier run, 1 failed"), std::string::npos)
        << screen;
}

// A .cfg file holds the board password: the folder and its files are the user's alone,
// whatever the umask, and a link left in the folder is replaced, never followed.
TEST(CtlBackup, TheFolderAndItsFilesArePrivateAndNoLinkInItIsFollowed) {
    const ScopedUmask open(022);
    BoardProcess b0({"--tcp", "0"}), b1({"--tcp", "0"});
    ASSERT_EQ(b1.Control("status 0 1"), "ok");
    TempDir dir;
    const auto inventory = dir.path() / "boards.txt";
    std::ofstream(inventory) << "b0 " << Tcp(b0) << "\nb1 " << Tcp(b1) << "\n";

    const auto made = dir.path() / "nightly" / "2026-12-12";
    CtlResult result = RunCtl(BackupArgs(inventory, made));
    ASSERT_EQ(result.Status, 0) << result.Out << result.Err;
    for (const auto& path : {made.parent_path(), made})
        EXPECT_EQ(Mode(path), 0700u) << path;
    for (const char* name : {"b0.cfg", "b1.cfg", "backup-state.json"})
        EXPECT_EQ(Mode(made / name), 0600u) << name;

    // A folder of one's own, open to all, with links left in it.
    const auto out = dir.path() / "2026-12-13";
    std::filesystem::create_directory(out);
    chmod(out.c_str(), 0777);
    const auto victim = dir.path() / "victim.txt";
    std::ofstream(victim) << "precious\n";
    std::filesystem::create_symlink(victim, out / "b0.cfg");
    std::filesystem::create_symlink(dir.path() / "made-outside.cfg", out / "b1.cfg");
    std::filesystem::create_symlink(dir.path() / "state-outside", out / "backup-state.json.tmp");
    result = RunCtl(BackupArgs(inventory, out));
    ASSERT_EQ(result.Status, 0) << result.Out << result.Err;
    EXPECT_EQ(Mode(out), 0700u);
    EXPECT_EQ(ReadFile(victim), "precious\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "made-outside.cfg"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "state-outside"));
    for (const auto& [name, board] : {std::pair{"b0.cfg", &b0}, std::pair{"b1.cfg", &b1}}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(out / name)))
            << name;
        EXPECT_EQ(Mode(out / name), 0600u) << name;
        EXPECT_EQ(ReadFile(out / name), CfgOf(*board)) << name;
    }
    // Nothing else is left behind: no temporary file, no folder of the workers.
    EXPECT_EQ(Names(out), (std::set<std::string>{"b0.cfg", "b1.cfg", "backup-state.json",
                                                 "backup-state.json.tmp"}));

    // A link put in place of a saved file is no saved file: the board is saved again.
    std::filesystem::remove(out / "b0.cfg");
    std::filesystem::create_symlink(victim, out / "b0.cfg");
    result = RunCtl(BackupArgs(inventory, out));
    ASSERT_EQ(result.Status, 0) << result.Out << result.Err;
    EXPECT_NE(Row(result.Out, "b0").find("saved"), std::string::npos) << result.Out;
    EXPECT_NE(Row(result.Out, "b1").find("kept"), std::string::npos) << result.Out;
    EXPECT_EQ(ReadFile(victim), "precious\n");
    EXPECT_EQ(ReadFile(out / "b0.cfg"), CfgOf(b0));
}

TEST(CtlBackup, AFolderThatIsALinkOrAnotherUsersIsRefused) {
    TempDir dir;
    const auto inventory = dir.path() / "boards.txt";
    std::ofstream(inventory) << "b0 tcp://127.0.0.1:1\n";
    const auto real = dir.path() / "real";
    std::filesystem::create_directory(real);
    std::filesystem::create_symlink(real, dir.path() / "link");
    const auto theirs = dir.path() / "theirs";
    std::filesystem::create_directory(theirs);
    // Only root can give a folder away; anyone else has no folder of another to try.
    const bool given = chown(theirs.c_str(), 65534, 65534) == 0;
    const struct {
        std::filesystem::path out;
        const char* message;
    } cases[] = {
        {dir.path() / "link", "is a symbolic link"},
        {(dir.path() / "link").string() + "/", "is a symbolic link"},
        {theirs, "belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        if (c.out == theirs && !given)
            continue;
        const CtlResult result = RunCtl(BackupArgs(inventory, c.out));
        EXPECT_EQ(result.Status, 1) << result.Out << result.Err;
        EXPECT_NE(result.Err.find(c.message), std::string::npos) << result.Err;
        EXPECT_TRUE(std::filesystem::is_empty(c.out));
    }
    EXPECT_TRUE(std::filesystem::is_empty(real));
}

// A state file that is not what pylox-ctl writes is told, set aside, and the backup goes
// on as if there were none.
TEST(CtlBackup, ADamagedStateFileIsSetAsideAndTheBackupGoesOn) {
    BoardProcess board({"--tcp", "0"});
    TempDir dir;
    const auto inventory = dir.path() / "boards.txt";
    std::ofstream(inventory) << "b0 " << Tcp(board) << "\n";
    const std::string entry = R"("target": ")" + Tcp(board) + R"(", "reason": "", "seconds": 0)";
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Another folder's sound state, which a link in the folder must not bring in.
    const auto elsewhere = dir.path() / "elsewhere.json";
    std::ofstream(elsewhere) << R"({"boards": {"b0": {"result": "saved", )" << entry << "}}}";
    const struct {
        const char* what;
        std::string text; // the state file, or empty for a link to the sound one elsewhere
    } cases[] = {
        {"a null for a text", R"({"boards": {"b0": {"result": null, )" + entry + "}}}"},
        {"a number for a text",
         R"({"boards": {"b0": {"result": "saved", "target": 7, "reason": "", "seconds": 0}}})"},
        {"a deep nesting for a board", R"({"boards": {"old": )" + deep + "}}"},
        {"a deep nesting beside the boards", R"({"boards": {}, "more": )" + deep + "}"},
        {"no JSON", R"({"boards": {"b0": {"result")"},
        {"an array", "[]"},
        {"a link", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = dir.path() / std::to_string(n++);
        std::filesystem::create_directory(out);
        std::ofstream(out / "b0.cfg") << "an earlier file\n";
        if (c.text.empty())
            std::filesystem::create_symlink(elsewhere, out / "backup-state.json");
        else
            std::ofstream(out / "backup-state.json") << c.text;
        const CtlResult result = RunCtl(BackupArgs(inventory, out));
        EXPECT_EQ(result.Status, 0) << result.Out << result.Err;
        EXPECT_NE(Row(result.Out, "b0").find("saved"), std::string::npos) << result.Out;
        EXPECT_EQ(ReadFile(out / "b0.cfg"), CfgOf(board));
        // One line naming the file, and the file kept aside as it was.
        EXPECT_NE(result.Err.find((out / "backup-state.json").string() + " is damaged"),
                  std::string::npos)
            << result.Err;
        EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
        const auto aside = out / "backup-state.json.damaged";
        if (c.text.empty())
            EXPECT_TRUE(std::filesystem::is_symlink(aside));
        else
            EXPECT_EQ(ReadFile(aside), c.text);
        nlohmann::json state =
            nlohmann::json::parse(ReadFile(out / "backup-state.json"), nullptr, false);
        ASSERT_TRUE(state.is_object()) << ReadFile(out / "backup-state.json");
        EXPECT_EQ(state["boards"]["b0"]["result"], "saved");
    }
    EXPECT_NE(ReadFile(elsewhere).find("saved"), std::string::npos);
}

// Asked to stop, a backup starts no more boards, lets the running one end, and keeps
// what it saved: the state and the summary; the same backup again goes on from there.
// The signal comes to the program alone (kill), or to its workers too (Ctrl-C, or
// systemd stopping the service), which then end midway.
TEST(CtlBackup, ABackupAskedToStopKeepsWhatItSavedAndARerunGoesOn) {
    BoardProcess fast({"--tcp", "0"}), slow({"--tcp", "0"});
    TempDir dir;
    const auto inventory = dir.path() / "boards.txt";
    std::ofstream(inventory) << "b0 " << Tcp(fast) << "\n"
                             << "s1 " << Tcp(slow) << "\n"
                             << "s2 " << Tcp(slow) << "?protocol=old\n"
                             << "s3 " << Tcp(slow) << "\n";
    const struct {
        int signal;
        bool group;
        const char* s1; // how the board under way ends
    } cases[] = {
        {SIGTERM, false, "No answer from the board"},
        {SIGINT, true, "worker ended by signal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        const auto out = dir.path() / std::to_string(c.signal);
        ASSERT_EQ(slow.Control("silent 60"), "ok");
        std::vector<std::string> args = BackupArgs(inventory, out);
        args.insert(args.end(), {"--jobs", "1"});
        CtlProcess backup(args);
        // b0 saved, and s1 under way on the silent board.
        ASSERT_TRUE(WaitUntil([&] {
            return std::filesystem::exists(out / "b0.cfg") &&
                   slow.Control("get streams").find("open=1") != std::string::npos;
        }));
        kill(c.group ? -backup.Pid() : backup.Pid(), c.signal);
        std::string summary, line;
        while (backup.ReadLine(line, std::chrono::seconds(30)))
            summary += line + "\n";
        EXPECT_EQ(backup.Stop(SIGKILL), 9) << summary << backup.Err();
        EXPECT_NE(Row(summary, "b0").find("saved"), std::string::npos) << summary;
        EXPECT_NE(Row(summary, "s1").find(c.s1), std::string::npos) << summary;
        EXPECT_EQ(Row(summary, "s2"), "") << summary;
        EXPECT_NE(summary.find("1 saved, 0 kept from an earlier run, 1 failed\nInterrupted by " +
                               std::string(c.signal == SIGINT ? "SIGINT" : "SIGTERM") +
                               ": 2 boards not tried"),
                  std::string::npos)
            << summary;
        // Nothing a worker ended midway left behind.
        EXPECT_EQ(Names(out), (std::set<std::string>{"b0.cfg", "backup-state.json"}));

        const std::string stats = fast.Control("stats");
        ASSERT_EQ(slow.Control("clear"), "ok");
        const CtlResult rerun = RunCtl(BackupArgs(inventory, out));
        EXPECT_EQ(rerun.Status, 0) << rerun.Out << rerun.Err;
        EXPECT_NE(Row(rerun.Out, "b0").find("kept"), std::string::npos) << rerun.Out;
        EXPECT_EQ(fast.Control("stats"), stats) << "a board saved before is not asked again";
        EXPECT_NE(rerun.Out.find("3 saved, 1 kept from an earlier run, 0 failed"),
                  std::string::npos)
            << rerun.Out;
    }
}

// A byte order mark does not hide the first board, and a name of megabytes is refused
// without growing the summary.
TEST(CtlBackup, AByteOrderMarkAndAHugeNameInTheInventory) {
    BoardProcess board({"--tcp", "0"});
    TempDir dir;
    const auto inventory = dir.path() / "boards.txt";
    std::ofstream(inventory) << "\xEF\xBB\xBF"
                             << "b0 " << Tcp(board) << "\n"
                             << std::string(4 << 20, 'n') << " " << Tcp(board) << "\n";
    const CtlResult result = RunCtl(BackupArgs(inventory, dir.path() / "out"));
    EXPECT_EQ(result.Status, 8) << result.Out.substr(0, 2000) << result.Err.substr(0, 2000);
    EXPECT_NE(Row(result.Out, "b0").find("saved"), std::string::npos) << result.Out.substr(0, 2000);
    EXPECT_NE(Row(result.Out, "line 2").find("inventory: line longer than 4096 bytes"),
              std::string::npos)
        << result.Out.substr(0, 2000);
    EXPECT_LT(result.Out.size(), 1000u);
}

TEST(CtlBackup, AnInventoryThatCannotBeReadIsTold) {
    TempDir dir;
    const CtlResult result = RunCtl({"backup", "--inventory", (dir.path() / "none.txt").string(),
                                     "--out", dir.path().string()});
    EXPECT_EQ(result.Status, 66);
    EXPECT_NE(result.Err.find("cannot read the inventory"), std::string::npos) << result.Err;
}

} // namespace
