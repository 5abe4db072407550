// Private files of a folder opened once: the user's alone whatever the umask, never
// reached through a link, never half written.
#include "PrivateFiles.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>

namespace {

using namespace ctl;
namespace fs = std::filesystem;

// Uses lstat, so a link reports its own mode rather than its target's, and keeps the permission,
// setuid, setgid and sticky bits; a path that cannot be statted gives 0, which no expectation here
// equals, so a missing file fails the checks instead of passing.
unsigned Mode(const fs::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The folder's entry names as a set, so the checks ignore order and any leftover temporary file
// shows up as an extra name.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Each test runs under umask 022 unless it sets another, and the process's own umask is put back
// in TearDown.
class PrivateFolder : public testing::Test {
protected:
    void TearDown() override { umask(previous_); }
    // The umask of the test, put back after it.
    void Umask(mode_t mask) { umask(mask); }

    // A temporary folder for the fixture; the tests build everything they touch under it.
    pylox::test::TempDir dir_;

private:
    // Initialised as the fixture is built, so umask(022) takes effect before any test body runs,
    // and the mask it replaces is kept for TearDown.
    mode_t previous_ = umask(022);
};

TEST_F(PrivateFolder, FilesAreTheUsersAloneAndLinksAreReplacedNotFollowed) {
    // A folder made with its parents, and one of the user's open to all.
    const fs::path made = dir_.path() / "nightly" / "out";
    // Given mode 0777 before Open, so Open has to tighten a folder that already exists, not only
    // create one with the right mode.
    const fs::path open = dir_.path() / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms(0777));
    for (const fs::path& path : {made, open}) {
        SCOPED_TRACE(path);
        TPrivateFolder folder;
        std::string error;
        // The trailing slash is given on purpose: Path() is expected to return the folder without
        // it.
        ASSERT_TRUE(folder.Open(path.string() + "/", error)) << error;
        EXPECT_EQ(folder.Path(), path.string());
        // 0700 under umask 022, which by itself would leave a new folder at 0755.
        EXPECT_EQ(Mode(path), 0700u);

        const fs::path victim = dir_.path() / "victim.txt";
        std::ofstream(victim) << "precious\n";
        // kept.cfg points at a real file outside the folder and dangling.cfg at one that does not
        // exist; Write must replace each link with a regular file rather than write through it.
        fs::create_symlink(victim, path / "kept.cfg");
        fs::create_symlink(dir_.path() / "outside.cfg", path / "dangling.cfg");
        for (const char* name : {"new.cfg", "kept.cfg", "dangling.cfg"}) {
            // The length 9 is given so the embedded NUL stays in the string, showing that Write
            // stores bytes, not a C string.
            ASSERT_TRUE(folder.Write(name, std::string("bytes\0of ", 9) + name)) << name;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path / name))) << name;
            EXPECT_EQ(Mode(path / name), 0600u) << name;
            EXPECT_EQ(pylox::test::ReadFile(path / name), std::string("bytes\0of ", 9) + name);
        }
        // The link targets are untouched: victim.txt keeps its text and outside.cfg was never
        // created.
        EXPECT_EQ(pylox::test::ReadFile(victim), "precious\n");
        EXPECT_FALSE(fs::exists(dir_.path() / "outside.cfg"));
        EXPECT_EQ(Names(path), (std::set<std::string>{"new.cfg", "kept.cfg", "dangling.cfg"}));

        // What cannot be replaced stays as it was, and no temporary file is left.
        fs::create_directory(path / "folder.cfg");
        // A directory at the name cannot be replaced by a file, so Write reports failure.
        EXPECT_FALSE(folder.Write("folder.cfg", "bytes"));
        EXPECT_TRUE(fs::is_directory(path / "folder.cfg"));
        // Four names, the three files and folder.cfg, so the failed write left no temporary file
        // behind.
        EXPECT_EQ(Names(path).size(), 4u);
    }
    // Open also made the missing parent nightly, and gave it the same 0700 mode.
    EXPECT_EQ(Mode(made.parent_path()), 0700u);
}

TEST_F(PrivateFolder, OnlyRegularFilesAreReadOrMadePrivateNeverThroughALink) {
    TPrivateFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Open(dir_.path().string(), error)) << error;
    std::ofstream(dir_.path() / "state.json") << "{}";
    fs::permissions(dir_.path() / "state.json", fs::perms(0644));
    fs::create_symlink(dir_.path() / "state.json", dir_.path() / "link.json");
    fs::create_directory(dir_.path() / "folder.json");
    ASSERT_EQ(mkfifo((dir_.path() / "fifo.json").c_str(), 0600), 0);

    EXPECT_EQ(folder.Read("state.json"), "{}");
    EXPECT_TRUE(folder.MakePrivate("state.json"));
    EXPECT_EQ(Mode(dir_.path() / "state.json"), 0600u);
    const struct {
        const char* name;
        int error;
    } refused[] = {
        {"none.json", ENOENT},
        {"link.json", ELOOP},
        {"folder.json", EINVAL},
        {"fifo.json", EINVAL}, // and without waiting for a writer
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        errno = 0;
        EXPECT_FALSE(folder.Read(r.name));
        EXPECT_EQ(errno, r.error);
        EXPECT_FALSE(folder.MakePrivate(r.name));
    }
    // Set aside as it is: the link itself, not what it names.
    ASSERT_TRUE(folder.Rename("link.json", folder, "link.json.damaged"));
    EXPECT_TRUE(fs::is_symlink(dir_.path() / "link.json.damaged"));
    EXPECT_EQ(pylox::test::ReadFile(dir_.path() / "state.json"), "{}");
}

TEST_F(PrivateFolder, ATemporaryFolderIsPrivateAndGoesWithItsFiles) {
    Umask(0277);
    TPrivateFolder folder, first, second;
    std::string error;
    ASSERT_TRUE(folder.Open(dir_.path().string(), error)) << error;
    ASSERT_TRUE(folder.MakeTemporary(".partial-", first));
    ASSERT_TRUE(folder.MakeTemporary(".partial-", second));
    EXPECT_NE(first.Path(), second.Path());
    EXPECT_EQ(fs::path(first.Path()).parent_path(), dir_.path());
    EXPECT_EQ(fs::path(first.Path()).filename().string().rfind(".partial-", 0), 0u);
    EXPECT_EQ(Mode(first.Path()), 0700u);
    ASSERT_TRUE(first.Write("b0.cfg", "bytes"));
    std::ofstream(fs::path(first.Path()) / "b1.cfg.1234abcd") << "left by a worker";
    ASSERT_TRUE(first.Rename("b0.cfg", folder, "b0.cfg"));
    EXPECT_TRUE(folder.RemoveTemporary(first));
    EXPECT_TRUE(folder.RemoveTemporary(second));
    EXPECT_EQ(Names(dir_.path()), std::set<std::string>{"b0.cfg"});
}

} // namespace
