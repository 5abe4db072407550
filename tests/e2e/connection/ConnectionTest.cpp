// The connection thread with the real link library against the real emulator.
#include "BoardProcess.h"
#include "RealLink.h"
#include "TestEnvironment.h"
#include "link/Orvexcominterfacelib.h"
#include "link/Tpylox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using pylox::test::BoardProcess;
using pylox::test::LoopbackParams;
using pylox::test::WaitUntil;

using RealConnection = pylox::test::RealLink;

TEST_F(RealConnection, MonitorsWritesAndRecoversAgainstTheEmulator) {
    pylox::test::TempDir dir;
    BoardProcess board({"--tcp", "0", "--state", (dir.path() / "state").string()});
    TPylox pylox(LoopbackParams(3, board.TcpPort()), "480917");
    pylox.Resume();
    ASSERT_TRUE(WaitUntil([&] { return pylox.IsLinkUp(); }));
    EXPECT_EQ(pylox.GetFirmwareVersion(), 0x01000108u);

    // A status change at the board reaches the copy.
    ASSERT_EQ(board.Control("status 12 7"), "ok");
    ASSERT_TRUE(WaitUntil([&] {
        TZelkLock lock(pylox.StateLock);
        return pylox.StatusCopy.Balanced[0] == 7;
    }));

    // A configuration write lands in the board's committed state.
    TPyloxConfig edited;
    {
        TZelkLock lock(pylox.StateLock);
        pylox.ConfigCopy.Inputs[3] = {stAtmVento, 1, 0x00};
        edited = pylox.ConfigCopy;
    }
    TLinkFailure why = TLinkFailure::Unknown;
    ASSERT_TRUE(pylox.WriteConfig(why));
    TPyloxConfig expected = edited;
    expected.Tail = 0;
    char hex[3];
    std::string text = "config ";
    for (std::size_t i = 0; i < kConfigSize; ++i) {
        std::snprintf(hex, sizeof(hex), "%02x", expected.Bytes()[i]);
        text += hex;
    }
    EXPECT_EQ(board.Control("get config"), text);

    // The board goes away: the link is lost, the last status kept; it comes back.
    board.Kill();
    ASSERT_TRUE(WaitUntil([&] { return !pylox.IsLinkOk(); }));
    {
        TZelkLock lock(pylox.StateLock);
        EXPECT_EQ(pylox.StatusCopy.Balanced[0], 7);
    }
    board.Restart();
    ASSERT_TRUE(WaitUntil([&] { return pylox.IsLinkOk() && pylox.IsLinkUp(); }));
    // The restarted board reads its state file: the written configuration is there.
    EXPECT_EQ(board.Control("get config"), text);
}

TEST_F(RealConnection, TheLinkComesBackAfterTheBoardLeftItsStreamSilent) {
    // A board restarted behind a router: the old stream stays open and silent, a new
    // one is answered at once. The lamp goes red and comes back green by itself.
    BoardProcess board({"--tcp", "0"});
    TPylox pylox(LoopbackParams(3, board.TcpPort()), "480917");
    pylox.Resume();
    ASSERT_TRUE(WaitUntil([&] { return pylox.IsLinkUp(); }));
    ASSERT_EQ(board.Control("orphan"), "ok");
    ASSERT_TRUE(WaitUntil([&] { return !pylox.IsLinkOk(); }));
    ASSERT_TRUE(WaitUntil([&] { return pylox.IsLinkOk() && pylox.IsLinkUp(); }));
    // Still polling on the new stream.
    ASSERT_EQ(board.Control("status 12 7"), "ok");
    EXPECT_TRUE(WaitUntil([&] {
        TZelkLock lock(pylox.StateLock);
        return pylox.StatusCopy.Balanced[0] == 7;
    }));
}

TEST_F(RealConnection, ARefusedLoginFails) {
    BoardProcess board({"--tcp", "0"});
    TPylox pylox(LoopbackParams(3, board.TcpPort()), "wrong");
    pylox.Resume();
    ASSERT_TRUE(WaitUntil([&] { return pylox.HasFailed(); }));
    EXPECT_FALSE(pylox.IsLinkUp());
}

// The reason of a failure, from the real library or the board's own answer, reaches
// the windows and the session file; a library without ociLastFailure tells none.
TEST_F(RealConnection, EachFailureIsToldAndRecordedWithItsReason) {
    pylox::test::ScopedConfigHome home; // no COM port links of the machine's
    BoardProcess board({"--tcp", "0"});
    TConnParams unresolvable = LoopbackParams(3, 3000);
    std::strcpy(unresolvable.HostAddress, "nonexistent.invalid");
    TConnParams serial = LoopbackParams(1, 0);
    serial.ComPort = 9;
    const TConnParams tcp = LoopbackParams(3, board.TcpPort());
    const struct {
        const char* what;
        TConnParams params;
        const char* password;
        bool olderLibrary;
        TLinkFailure failure;
        const char* recorded;
    } cases[] = {
        {"a wrong board password", tcp, "wrong", false, TLinkFailure::Password, "password"},
        {"a host name that does not resolve", unresolvable, "480917", false,
         TLinkFailure::HostNotFound, "host-not-found"},
        {"a COM port without a device", serial, "480917", false, TLinkFailure::PortMissing,
         "port-missing"},
        {"the same with an older library", serial, "480917", true, TLinkFailure::Unknown, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pylox::test::TempDir sessions;
        const TociLastFailure lastFailure = orvex::ociLastFailure;
        if (c.olderLibrary)
            orvex::ociLastFailure = nullptr;
        {
            TPylox pylox(c.params, c.password, sessions.path());
            pylox.Resume();
            EXPECT_TRUE(WaitUntil([&] { return pylox.HasFailed(); }));
            EXPECT_EQ(pylox.GetFailure(), c.failure);
        }
        orvex::ociLastFailure = lastFailure;
        std::string failed = "none";
        for (const auto& file : std::filesystem::directory_iterator(sessions.path())) {
            const std::string text = pylox::test::ReadFile(file.path());
            if (const auto at = text.find(",link,failed,"); at != std::string::npos)
                failed = text.substr(at + 13, text.find('\n', at) - at - 13);
        }
        EXPECT_EQ(failed, c.recorded);
    }
}

} // namespace
