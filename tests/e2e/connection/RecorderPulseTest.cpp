// A short fault at the board reaches the session file: the real connection thread,
// link library, event recorder and emulator.
#include "BoardProcess.h"
#include "RealLink.h"
#include "TestEnvironment.h"
#include "link/Orvexcominterfacelib.h"
#include "link/Tpylox.h"
#include "link/Tsessionfile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using pylox::test::BoardProcess;
using pylox::test::LoopbackParams;
using pylox::test::WaitUntil;
using Clock = std::chrono::steady_clock;

long StatusRequests(BoardProcess& board) {
    const std::string stats = board.Control("stats");
    const auto at = stats.find(" 40=");
    return at == std::string::npos ? 0 : std::stol(stats.substr(at + 4));
}

// The input 1 edges of a session file, in seconds.
std::vector<std::pair<double, bool>> Input1(const std::filesystem::path& file) {
    TSessionFile session;
    std::vector<std::pair<double, bool>> edges;
    if (!session.Open(file))
        return edges;
    for (const TSessionEvent& event : session.Events())
        if (event.Kind == TEventKind::Signal && event.Code == 0)
            edges.emplace_back(event.Seconds, event.High);
    return edges;
}

using RecorderPulse = pylox::test::RealLink;

// The length of a recorded pulse is off by at most the time between the two polls
// around each of its edges: one poll period (20 ms and a round trip) for the rise
// and the fall together, since the error of each edge lies within one period and
// both edges are late, not early. The period is measured as the mean poll interval
// of this run. 10 ms more for the emulator's pulse timer and the wake-ups of two
// processes. A poll thread descheduled for longer on a loaded machine stretches
// one period or hides the pulse; the pulse is then made again, up to five times,
// and one recorded within the bound is enough: what is tested is the recorder's
// accuracy, not the machine's scheduler.
TEST_F(RecorderPulse, A60MsPulseIsRecordedWithItsLengthWithinOnePollAndRoundTrip) {
    pylox::test::TempDir folder;
    BoardProcess board({"--tcp", "0"});
    auto pylox =
        std::make_unique<TPylox>(LoopbackParams(3, board.TcpPort()), "480917", folder.path());
    pylox->Resume();
    ASSERT_TRUE(WaitUntil([&] { return pylox->IsLinkUp() && !pylox->SessionFile().empty(); }));
    const auto file = pylox->SessionFile();

    const long polls0 = StatusRequests(board);
    const auto start = Clock::now();
    std::this_thread::sleep_for(500ms);
    std::ostringstream seen;
    bool within = false;
    for (int attempt = 0; attempt < 5 && !within; ++attempt) {
        const std::size_t before = Input1(file).size();
        ASSERT_EQ(board.Control("pulse 0 1 60"), "ok");
        // The writer flushes every 100 ms. A pulse that no poll saw (the thread held
        // off for its whole length) is one more attempt, as a stretched period is.
        if (!WaitUntil([&] { return Input1(file).size() >= before + 2; }, 3s)) {
            seen << "not seen; ";
            continue;
        }
        const double period =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
            static_cast<double>(StatusRequests(board) - polls0);
        const auto edges = Input1(file);
        ASSERT_EQ(edges.size(), before + 2);
        const auto& rise = edges[before];
        const auto& fall = edges[before + 1];
        ASSERT_TRUE(rise.second && !fall.second);
        const double length = (fall.first - rise.first) * 1000.0;
        seen << length << " ms (bound 60 ± " << period + 10 << " ms); ";
        within = std::abs(length - 60.0) <= period + 10.0;
    }
    EXPECT_TRUE(within) << seen.str();
    pylox.reset();
}

} // namespace
