/*
 * Drives a BoardServer in-process, with no link, through its Control strings. The first test sends
 * a table of commands in order. Later queries such as "get faults" or "get net" report what
 * earlier commands set, and malformed commands are refused. It then checks byte positions in the
 * status hex, what "clear" resets, and "status-hex". The second test writes a state file holding a
 * config and checks that "get config" reports the same bytes.
 */
#include "BoardServer.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// The control commands, without any link: each answers one line and takes effect
// in what the queries report.
TEST(BoardControl, CommandsTakeEffectAndMalformedOnesAreRefused) {
    // Default options give no ports, so "blackhole" and "station" report that they need --tcp or
    // --udp.
    BoardServer board(BoardOptions{});
    struct Case {
        std::string command;
        std::string reply; // exact, or the beginning of an error
    } cases[] = {
        {"status 12 7", "ok"},
        {"status 0x46 0xff", "ok"},
        {"status 71 1", "error usage:"},
        {"status 12 256", "error usage:"},
        {"status 12", "error usage:"},
        {"status 12 7 8", "error usage:"},
        {"status -1 7", "error usage:"},
        {"status 1x 7", "error usage:"},
        {"firmware 1.0.1.7", "ok"},
        {"firmware 1.0.1", "error usage:"},
        {"firmware 1.0.1.256", "error usage:"},
        {"firmware 1.0.1.7x", "error usage:"},
        {"n-answer 13", "ok"},
        {"n-answer 300", "error usage:"},
        {"demo maybe", "error usage:"},
        {"refuse-login on", "ok"},
        {"store forget", "ok"},
        {"store maybe", "error usage:"},
        {"drop 3", "ok"},
        {"wrong-length", "ok"},
        {"wrong-command 2", "ok"},
        {"garbage 4", "ok"},
        {"garbage many", "error usage:"},
        {"delay 250 2", "ok"},
        {"delay", "error usage:"},
        {"silent x", "error usage:"},
        {"get nothing", "error usage:"},
        {"fly away", "error unknown command: fly away"},
        {"get firmware", "firmware 1.0.1.7"},
        {"twice 25", "ok"},
        {"twice sometimes", "error usage:"},
        {"get faults",
         "faults drop=3 delay=2/250ms wrong-length=1 wrong-command=2 garbage=4 twice=25ms"},
        // The line models, each with its query.
        {"modem dial 500", "ok"},
        {"modem guard 200", "ok"},
        {"modem guard 6000", "error usage:"},
        {"modem split 3 40", "ok"},
        {"modem split 0 40", "error usage:"},
        {"modem busy 2", "ok"},
        {"modem lose", "ok"},
        {"modem echo on", "ok"},
        {"modem echo loud", "error usage:"},
        {"modem results numeric", "ok"},
        {"modem results terse", "error usage:"},
        {"modem fly", "error usage:"},
        {"get modem", "modem command call=down dtr=2 echo=on dial=500ms guard=200ms "
                      "split=3/40ms busy=2 results=numeric lose=1"},
        {"net delay 50", "ok"},
        {"net jitter 10", "ok"},
        {"net loss 2.5", "ok"},
        {"net duplicate 101", "error usage:"},
        {"net reorder -1", "error usage:"},
        {"net seed 7", "ok"},
        {"net copy-delay 150", "ok"},
        {"net copy-delay soon", "error usage:"},
        {"get net",
         "net delay=50ms jitter=10ms loss=2.5% duplicate=0% copy-delay=150ms reorder=0%"},
        // Streams the board forgets, and the other hosts (which need the ports).
        {"orphan", "ok"},
        {"orphan after 500", "ok"},
        {"orphan after", "error usage:"},
        {"orphan before 5", "error usage:"},
        {"get streams", "streams open=0 orphaned=0 orphan-after=500ms blackhole=off"},
        {"blackhole ::1", "error blackhole needs the board's --tcp port"},
        {"station 127.0.0.2", "error station needs the board's --udp port"},
        {"station", "error usage:"},
        {"get station", "station off"},
        {"baud 9600", "ok"},
        {"baud 20", "error usage:"},
        {"trickle 30", "ok"},
        {"flood marks", "ok"},
        {"flood rain", "error usage:"},
        {"pulse 13 5 60", "ok"},
        {"pulse 13 5 60 3", "error usage:"},
        {"pulse 71 5 60", "error usage:"},
        {"get line", "line baud=9600 flood=marks trickle=30ms pulses=1"},
        {"get staged", "staged none"},
        {"stats", "stats"},
        // No exchange yet, and none kept by the asking.
        {"timing", "timing 0"},
        {"timing now", "error usage:"},
    };
    // Usage errors are matched by prefix because text follows it; every other reply, other errors
    // included, must match exactly. The order matters: "get faults" shows drop=3 from "drop 3",
    // delay=2/250ms from "delay 250 2", and twice=25ms from "twice 25".
    for (const auto& c : cases) {
        const std::string reply = board.Control(c.command);
        if (c.reply.starts_with("error usage:"))
            EXPECT_TRUE(reply.starts_with(c.reply)) << c.command << " -> " << reply;
        else
            EXPECT_EQ(reply, c.reply) << c.command;
    }
    const std::string status = board.Control("get status");
    // "status " is 7 characters, followed by 71 bytes as 142 hex digits. Byte k starts at 7 + 2k,
    // so byte 12 is at 31, and byte 70 (0x46 in "status 0x46 0xff") is at 147. Byte 71 was
    // refused.
    ASSERT_EQ(status.size(), 7 + 142u);
    // The refused "status 12 256" left the 7 from "status 12 7" in place.
    EXPECT_EQ(status.substr(7 + 24, 2), "07");             // byte 12
    EXPECT_EQ(status.substr(7 + 140, 2), "ff");            // byte 70
    // Bytes 64 to 69, which no command set.
    EXPECT_EQ(status.substr(7 + 128, 12), "debc9a785634"); // identity untouched

    // A clear ends every fault and impairment and puts a pulsed byte back; the line's
    // settings (speed, modem) stay.
    EXPECT_EQ(board.Control("clear"), "ok");
    EXPECT_EQ(board.Control("get faults"),
              "faults drop=0 delay=0/0ms wrong-length=0 wrong-command=0 garbage=0 twice=off");
    EXPECT_EQ(board.Control("get net"),
              "net delay=0ms jitter=0ms loss=0% duplicate=0% copy-delay=0ms reorder=0%");
    EXPECT_EQ(board.Control("get streams"),
              "streams open=0 orphaned=0 orphan-after=off blackhole=off");
    // Flood, trickle and pulses reset, while baud keeps the 9600 set earlier.
    EXPECT_EQ(board.Control("get line"), "line baud=9600 flood=off trickle=0ms pulses=0");
    // Byte 13, which "pulse 13 5 60" had targeted.
    EXPECT_EQ(board.Control("get status").substr(7 + 26, 2), "00"); // byte 13
    // 142 digits fill all 71 bytes. One digit fewer is refused, and the status stays as it was.
    const std::string hex(142, 'a');
    EXPECT_EQ(board.Control("status-hex " + hex), "ok");
    EXPECT_EQ(board.Control("get status"), "status " + hex);
    EXPECT_TRUE(board.Control("status-hex " + hex.substr(1)).starts_with("error usage:"));
    EXPECT_EQ(board.Control("get status"), "status " + hex);
}

TEST(BoardControl, ReportsTheConfigurationOfTheStateFile) {
    pylox::test::TempDir dir;
    TPyloxConfig config;
    DefaultConfig(config);
    config.SetPassword("999");
    config.Tail = 0x42;
    const auto state = dir.path() / "state";
    // The temporary stream is flushed and closed at the end of this statement, before the board
    // reads the file.
    std::ofstream(state) << "config " << ToHex(config.Bytes(), kConfigSize) << "\n";
    BoardOptions options;
    options.stateFile = state.string();
    BoardServer board(options);
    // The changed password and tail read back as the same hex that was written.
    EXPECT_EQ(board.Control("get config"), "config " + ToHex(config.Bytes(), kConfigSize));
}

} // namespace
