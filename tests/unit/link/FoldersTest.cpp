// The folders of the settings store and of the session files: made private, and a
// file in the way is said, not passed over.
#include "link/Folders.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sys/stat.h>

namespace {

using pylox::test::TempDir;

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(MakePrivateFolders, EveryMissingFolderIsMadeForTheUserAlone) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const auto deep = dir.path() / "a" / "b" / "c";
    ASSERT_TRUE(MakePrivateFolders(deep.string()));
    for (const auto& folder : {dir.path() / "a", dir.path() / "a" / "b", deep})
        EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    // Made already: nothing to do, and a folder that was there keeps its mode.
    EXPECT_TRUE(MakePrivateFolders(deep.string()));
    EXPECT_TRUE(MakePrivateFolders(dir.path().string()));
    EXPECT_EQ(ModeOf(dir.path()), 0755u);
}

TEST(MakePrivateFolders, AFileInThePathIsNoFolder) {
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    for (const auto& path : {dir.path() / "file", dir.path() / "file" / "below"}) {
        errno = 0;
        EXPECT_FALSE(MakePrivateFolders(path.string())) << path;
        EXPECT_EQ(errno, ENOTDIR) << path;
    }
}

} // namespace
