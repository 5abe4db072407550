/*
 * Checks the loader that opens the link library at run time and resolves its entry points by name
 * into function pointers. LoadOrvexLib tries candidate paths in order and keeps the first that
 * loads. It lists the names it could not resolve, and FreeOrvexLib closes the library and resets
 * the pointers to null. A candidate that is absent is passed over, while one that exists but fails
 * to load ends the search, with the dynamic loader's reason kept in LoadError. The fixture frees
 * the library after each test, so each test starts with nothing loaded.
 */
#include "link/Orvexcominterfacelib.h"

#include <gtest/gtest.h>

#include "TestEnvironment.h"

#include <fstream>

namespace {

class Loader : public testing::Test {
protected:
    void TearDown() override { orvex::FreeOrvexLib(); }
};

TEST_F(Loader, ResolvesEveryEntryPointByName) {
    ASSERT_EQ(orvex::LoadOrvexLib({TEST_LINK_LIBRARY}), 0);
    EXPECT_TRUE(orvex::MissingEntryPoints().empty());
    EXPECT_EQ(orvex::LoadedLinkLibrary(), TEST_LINK_LIBRARY);
    // Each of the 23 required entry points must be non-null after a successful load.
    const void* points[] = {
        reinterpret_cast<void*>(orvex::ociCreateNewConnection),
        reinterpret_cast<void*>(orvex::ociDeleteConnection),
        reinterpret_cast<void*>(orvex::ociSetProtocol),
        reinterpret_cast<void*>(orvex::ociIsValid),
        reinterpret_cast<void*>(orvex::ociIsBusy),
        reinterpret_cast<void*>(orvex::ociIsConnected),
        reinterpret_cast<void*>(orvex::ociWaitToConnect),
        reinterpret_cast<void*>(orvex::ociConnectedRequest),
        reinterpret_cast<void*>(orvex::ociDatagramRequest),
        reinterpret_cast<void*>(orvex::ociRequest),
        reinterpret_cast<void*>(orvex::ociSuspendConnection),
        reinterpret_cast<void*>(orvex::ociResumeConnection),
        reinterpret_cast<void*>(orvex::ociSetNotifyError),
        reinterpret_cast<void*>(orvex::ociSetNotifyRx),
        reinterpret_cast<void*>(orvex::ociGetNotifyError),
        reinterpret_cast<void*>(orvex::ociGetNotifyRx),
        reinterpret_cast<void*>(orvex::ociSetTxTimeout),
        reinterpret_cast<void*>(orvex::ociGetTxTimeout),
        reinterpret_cast<void*>(orvex::ociSetLog),
        reinterpret_cast<void*>(orvex::ociLog),
        reinterpret_cast<void*>(orvex::ociSetUnsyncNotifyError),
        reinterpret_cast<void*>(orvex::ociSetUnsyncNotifyRx),
        reinterpret_cast<void*>(orvex::ociCheckSynchronize),
    };
    for (const void* point : points)
        EXPECT_NE(point, nullptr);

    // Freeing nulls the pointers and forgets the loaded path.
    orvex::FreeOrvexLib();
    EXPECT_EQ(orvex::ociConnectedRequest, nullptr);
    EXPECT_EQ(orvex::LoadedLinkLibrary(), "");
}

TEST_F(Loader, DoesWithoutAnOptionalEntryPointALibraryLacks) {
    ASSERT_EQ(orvex::LoadOrvexLib({TEST_LINK_LIBRARY}), 0); // the 23 alone
    EXPECT_TRUE(orvex::MissingEntryPoints().empty());
    EXPECT_EQ(orvex::ociHangUpResult, nullptr);
    EXPECT_EQ(orvex::ociLastFailure, nullptr);
    // Loading again over the first library fills in ociHangUpResult and ociLastFailure where the
    // library has them; their absence above was not counted as missing.
    ASSERT_EQ(orvex::LoadOrvexLib({pylox::test::BuiltLinkLibrary()}), 0);
    EXPECT_NE(orvex::ociHangUpResult, nullptr);
    EXPECT_NE(orvex::ociLastFailure, nullptr);
    orvex::FreeOrvexLib();
    EXPECT_EQ(orvex::ociHangUpResult, nullptr);
    EXPECT_EQ(orvex::ociLastFailure, nullptr);
}

TEST_F(Loader, NamesTheEntryPointsALibraryLacks) {
    ASSERT_EQ(orvex::LoadOrvexLib({TEST_LINK_LIBRARY_INCOMPLETE}), 0);
    // The incomplete library lacks only ociCheckSynchronize, yet the load still returned 0: a
    // required name that is absent is listed, not fatal.
    EXPECT_EQ(orvex::MissingEntryPoints(), std::vector<std::string>{"ociCheckSynchronize"});
}

TEST_F(Loader, TakesTheFirstCandidateThatLoads) {
    // A path that does not exist is skipped, and the next candidate is tried.
    ASSERT_EQ(orvex::LoadOrvexLib({"/nonexistent/libOrvexLink.so", TEST_LINK_LIBRARY}), 0);
    EXPECT_EQ(orvex::LoadedLinkLibrary(), TEST_LINK_LIBRARY);
}

TEST_F(Loader, FailsWhenNoCandidateExists) {
    // The result is -1 when no candidate loads, and files that are absent leave LoadError empty.
    EXPECT_EQ(orvex::LoadOrvexLib({"/nonexistent/libOrvexLink.so", "libNoSuchLink.so"}), -1);
    EXPECT_EQ(orvex::LoadError(), "");
    EXPECT_TRUE(orvex::MissingEntryPoints().empty());
    orvex::FreeOrvexLib(); // freeing what never loaded is harmless
}

TEST_F(Loader, ADamagedLibraryEndsTheSearchWithTheLoadersReason) {
    pylox::test::TempDir dir;
    const std::string damaged = (dir.path() / "libOrvexLink.so").string();
    // Three damaged files are tried: an empty one, a text one, and 4096 bytes of one repeated
    // value. Each must stop the search before the good library is reached, leaving nothing loaded.
    for (const std::string& content :
         {std::string(), std::string("not a library\n", 14), std::string(4096, '\x7f')}) {
        std::ofstream(damaged, std::ios::binary) << content;
        EXPECT_EQ(orvex::LoadOrvexLib({"/nonexistent/libOrvexLink.so", damaged, TEST_LINK_LIBRARY}),
                  -1);
        EXPECT_EQ(orvex::LoadedLinkLibrary(), "");
        // dlerror: the file, then why it cannot be loaded.
        const std::string reason = orvex::LoadError();
        // rfind at position 0 checks that the reason starts with the path and ": "; the size check
        // then requires some text after it.
        EXPECT_EQ(reason.rfind(damaged + ": ", 0), 0u) << reason;
        EXPECT_GT(reason.size(), damaged.size() + 2) << reason;
    }
    // A successful load clears the reason of an earlier failure.
    ASSERT_EQ(orvex::LoadOrvexLib({TEST_LINK_LIBRARY}), 0);
    EXPECT_EQ(orvex::LoadError(), "");
}

TEST_F(Loader, LooksInTheExecutablesFolderThenTheInstalledLibraryFolder) {
    // The candidates, in order, are the executable's folder, the install library folder beside it,
    // and then the bare name for the system's own search. An empty folder gives the bare name
    // alone.
    EXPECT_EQ(orvex::LinkLibraryCandidates("/opt/pylox/bin"),
              (std::vector<std::string>{"/opt/pylox/bin/libOrvexLink.so",
                                        "/opt/pylox/" PYLOX_INSTALL_LIBDIR "/libOrvexLink.so",
                                        "libOrvexLink.so"}));
    EXPECT_EQ(orvex::LinkLibraryCandidates(""), std::vector<std::string>{"libOrvexLink.so"});
}

} // namespace
