// The tool's look at the log file before a connection: it names what the link
// library would refuse, since the library tells of a refusal on standard error alone.
#include "TestEnvironment.h"
#include "link/Tzelklog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each case puts one kind of entry at the log path and expects the verdict for it. Here only an
// absent file in a folder that exists and a regular file of the user's own are accepted.
TEST(LinkLogCheck, NamesWhatTheLibraryWouldRefuse) {
    pylox::test::TempDir dir;
    const fs::path log = dir.path() / "log.txt";
    const fs::path mine = dir.path() / "mine.txt";
    std::ofstream(mine) << "mine\n";
    struct Case {
        const char* what;
        std::function<void()> make;
        TLinkLogRefusal::TKind kind;
        fs::path name;
    } cases[] = {
        {"absent, in a folder that takes it", [] {}, TLinkLogRefusal::None, log},
        {"a regular file of the user's own", [&] { std::ofstream(log) << "older\n"; },
         TLinkLogRefusal::None, log},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); }, TLinkLogRefusal::Fifo, log},
        {"a symbolic link to a file of the user's own", [&] { fs::create_symlink(mine, log); },
         TLinkLogRefusal::SymbolicLink, log},
        {"a folder", [&] { fs::create_directory(log); }, TLinkLogRefusal::Folder, log},
        {"a device", [] {}, TLinkLogRefusal::NotRegular, "/dev/null"},
        {"absent, in a folder that is not there", [] {}, TLinkLogRefusal::Unwritable,
         dir.path() / "gone" / "log.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all also deletes a folder, FIFO or link left by the case before, so the cases do
        // not carry over into one another.
        fs::remove_all(log);
        c.make();
        EXPECT_EQ(CheckLinkLog(c.name).Kind, c.kind);
    }
    // A refusal also carries the errno of the failed check, here ENOENT for the missing parent
    // folder.
    EXPECT_EQ(CheckLinkLog(dir.path() / "gone" / "log.txt").Error, ENOENT);
}

TEST(LinkLogCheck, AFileOfAnotherUserIsRefused) {
    pylox::test::TempDir dir;
    const fs::path log = dir.path() / "log.txt";
    std::ofstream(log) << "theirs\n";
    // Giving the file to another uid needs root, so any other user skips after the file is
    // written.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
    EXPECT_EQ(CheckLinkLog(log).Kind, TLinkLogRefusal::OtherUser);
}

} // namespace
