// The model of a session's lanes: what each lane shows across outages, where the
// session ends and how it ended, from small session files; the same read whole and
// followed as it grows.
#include "link/SessionLanes.h"
#include "TestEnvironment.h"
#include "link/Tsessionfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

namespace {

using pylox::test::TempDir;

const std::string kHeader = "# Pylox event session\n# board,01.000.000.000.044\n"
                            "# connection,tcpip,192.0.2.7,3000\n"
                            "# started,2026-12-12 15:30:05.118 +0100\n"
                            "time,seconds,event,name,value\n";

// An event line; the wall-clock column plays no part in the lanes.
std::string At(double seconds, const std::string& rest) {
    char time[32];
    std::snprintf(time, sizeof(time), "%.6f", seconds);
    return "2026-12-12 15:30:05.118," + std::string(time) + ',' + rest + '\n';
}

// The first status at 0.284 s: input 4 and the alarm of balanced input 3 on, the
// rest off; with "high", every signal's value as the recorder writes it after a
// recovery.
std::string Status(double seconds, const std::map<std::string, int>& high) {
    std::string text;
    for (const TBoardSignal& signal : kBoardSignals)
        text += At(seconds,
                   std::string("signal,") + signal.Name + ',' +
                       (high.contains(signal.Name) ? std::to_string(high.at(signal.Name)) : "0"));
    return text;
}
std::string Opening() {
    return At(0, "link,start,") + At(0.284, "link,up,") +
           Status(0.284, {{"input4", 1}, {"alarm3", 1}});
}

constexpr int kInput4 = 1 + 3;
constexpr int kAlarm3 = 1 + 11;

// A lane's changes: "seconds:value", the value 0, 1 or ? (unknown), marked ~ when
// known again at a recovery as it was, ! when seen changed at a recovery.
std::string Trace(const TSessionLanes& lanes, int lane) {
    std::string trace;
    for (const TLaneChange& change : lanes.Changes(lane)) {
        char text[48];
        std::snprintf(text, sizeof(text), "%s%.3f:%c%s", trace.empty() ? "" : " ", change.Seconds,
                      change.Level == TLevel::High  ? '1'
                      : change.Level == TLevel::Low ? '0'
                                                    : '?',
                      change.Cause == TLaneCause::Resumed           ? "~"
                      : change.Cause == TLaneCause::SeenAfterOutage ? "!"
                                                                    : "");
        trace += text;
    }
    return trace;
}

std::string Outages(const TSessionLanes& lanes) {
    std::string text;
    for (const TOutage& outage : lanes.Outages()) {
        char span[64];
        std::snprintf(span, sizeof(span), "%s%.3f-%.3f%s", text.empty() ? "" : " ", outage.From,
                      outage.To, outage.Recovered ? "" : " unrecovered");
        text += span;
    }
    return text;
}

TSessionLanes Read(const TempDir& folder, const std::string& events) {
    const auto path = folder.path() / "session.csv";
    std::ofstream(path, std::ios::trunc) << kHeader << events;
    TSessionFile file;
    EXPECT_TRUE(file.Open(path));
    return TSessionLanes(file);
}

TEST(SessionLanes, EachSignalTakesTheValueTheBoardReportsAtARecoveryOnce) {
    TempDir folder;
    // Lost at 50 s, recovered at 80 s; the recorder writes the recovery's status a few
    // microseconds after the recovery itself.
    const std::string lost = Opening() + At(50, "link,lost,") + At(80, "link,recovered,");
    const std::string link = "0.000:0 0.284:1 50.000:0 80.000:1 90.000:0";
    struct Case {
        const char* what;
        std::string events;
        std::string input4, alarm3, link, outages;
        double end;
    } cases[] = {
        {"changed during the outage: one change at the recovery, seen after it; the "
         "unchanged alarm without a line resumes without a change",
         lost + At(80.000060, "signal,input4,0") + At(90, "link,end,"),
         "0.284:1 50.000:? 80.000:0! 90.000:?", "0.284:1 50.000:? 80.000:1~ 90.000:?", link,
         "50.000-80.000", 90},
        {"every value written again after the recovery: only the one that differs is a "
         "change",
         lost + Status(80.000060, {{"input4", 0}, {"alarm3", 1}}) + At(90, "link,end,"),
         "0.284:1 50.000:? 80.000:0! 90.000:?", "0.284:1 50.000:? 80.000:1~ 90.000:?", link,
         "50.000-80.000", 90},
        {"nothing changed during the outage: a change a second later is seen then",
         lost + At(81.5, "signal,input4,0") + At(90, "link,end,"),
         "0.284:1 50.000:? 80.000:1~ 81.500:0 90.000:?", "0.284:1 50.000:? 80.000:1~ 90.000:?",
         link, "50.000-80.000", 90},
        {"the recorder's status and a change in the next poll, 20 ms later",
         lost + At(80.000060, "signal,alarm3,0") + At(80.020100, "signal,input4,0") +
             At(90, "link,end,"),
         "0.284:1 50.000:? 80.000:1~ 80.020:0 90.000:?", "0.284:1 50.000:? 80.000:0! 90.000:?",
         link, "50.000-80.000", 90},
        {"ended while lost: the outage reaches the end, nothing is known after it",
         Opening() + At(50, "link,lost,") + At(60, "link,end,"), "0.284:1 50.000:?",
         "0.284:1 50.000:?", "0.000:0 0.284:1 50.000:0 60.000:0", "50.000-60.000 unrecovered", 60},
        {"two outages, a change during the second only",
         lost + At(85, "link,lost,") + At(86, "link,recovered,") +
             At(86.000050, "signal,alarm3,0") + At(90, "link,end,"),
         "0.284:1 50.000:? 80.000:1~ 85.000:? 86.000:1~ 90.000:?",
         "0.284:1 50.000:? 80.000:1~ 85.000:? 86.000:0! 90.000:?",
         "0.000:0 0.284:1 50.000:0 80.000:1 85.000:0 86.000:1 90.000:0",
         "50.000-80.000 85.000-86.000", 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TSessionLanes lanes = Read(folder, c.events);
        EXPECT_EQ(Trace(lanes, kInput4), c.input4);
        EXPECT_EQ(Trace(lanes, kAlarm3), c.alarm3);
        EXPECT_EQ(Trace(lanes, kLinkLane), c.link);
        EXPECT_EQ(Outages(lanes), c.outages);
        EXPECT_DOUBLE_EQ(lanes.End(), c.end);
        EXPECT_TRUE(lanes.Ended());
        EXPECT_FALSE(lanes.Failed());
        // Never the value from before the outage at the recovery: right after it each
        // lane shows the value reported then.
        for (const TOutage& outage : lanes.Outages())
            EXPECT_TRUE(!outage.Recovered ||
                        lanes.ChangesBetween(outage.To, outage.To + 0.001).empty());
    }
}

// Where a session ends and how: its end line, its failure and whether the user
// cancelled it; without an end, its last event, or now while it is recorded.
TEST(SessionLanes, TheSessionEndsAtItsEndLineOrNowWhileItIsRecorded) {
    TempDir folder;
    struct Case {
        const char* what;
        std::string events;
        double end;
        bool ended, failed, cancelled;
    } cases[] = {
        {"closed, its last event a configuration long before the end",
         Opening() + At(5, "link,config-written,") + At(127.367, "link,end,"), 127.367, true, false,
         false},
        {"failed, then closed",
         At(0, "link,start,") + At(3, "link,failed,refused") + At(3.002, "link,end,"), 3.002, true,
         true, false},
        {"cancelled by the user",
         At(0, "link,start,") + At(2, "link,failed,cancelled") + At(2.001, "link,end,"), 2.001,
         true, true, true},
        {"failed before reasons were recorded", At(0, "link,start,") + At(1, "link,failed,"), 1,
         true, true, false},
        {"the recording program ended unexpectedly", Opening() + At(9.5, "signal,input1,1"), 9.5,
         false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TSessionLanes lanes = Read(folder, c.events);
        EXPECT_DOUBLE_EQ(lanes.End(), c.end);
        EXPECT_EQ(lanes.Ended(), c.ended);
        EXPECT_EQ(lanes.Failed(), c.failed);
        EXPECT_EQ(lanes.Cancelled(), c.cancelled);
    }

    // Still recorded, 40 s after its start and lost since 9.5 s: it reaches to now,
    // the outage too, and its end, once written, ends it whatever the clock says.
    const auto started = std::chrono::system_clock::time_point(
        std::chrono::milliseconds(ParseSessionStart("2026-12-12 15:30:05.118 +0100")->UtcMs));
    const auto path = folder.path() / "running.csv";
    std::ofstream(path, std::ios::trunc) << kHeader << Opening() << At(9.5, "link,lost,");
    TSessionFile file;
    ASSERT_TRUE(file.Open(path));
    TSessionLanes lanes(file);
    lanes.Follow(started + std::chrono::seconds(40));
    EXPECT_DOUBLE_EQ(lanes.End(), 40);
    EXPECT_EQ(Outages(lanes), "9.500-40.000 unrecovered");
    EXPECT_EQ(lanes.LevelAt(kInput4, 39), TLevel::Unknown);
    std::ofstream(path, std::ios::app) << At(41, "link,end,");
    ASSERT_TRUE(file.Update());
    lanes.Take(file);
    lanes.Follow(started + std::chrono::seconds(60));
    EXPECT_DOUBLE_EQ(lanes.End(), 41);
    EXPECT_EQ(Outages(lanes), "9.500-41.000 unrecovered");
}

// A session followed while it is written, the file read in pieces as the viewer's
// timer reads it (one piece ending right after a recovery, before its status), is
// the same session read at once.
TEST(SessionLanes, ASessionFollowedInPiecesReadsAsTheWholeFile) {
    TempDir folder;
    const std::string pieces[] = {
        Opening() + At(50, "link,lost,"),
        At(80, "link,recovered,"),
        At(80.000060, "signal,input4,0") + At(81, "signal,alarm3,0"),
        At(82, "link,lost,") + At(83, "link,recovered,") + At(90, "link,end,"),
    };
    const auto path = folder.path() / "session.csv";
    std::ofstream(path) << kHeader;
    TSessionFile followed;
    ASSERT_TRUE(followed.Open(path));
    TSessionLanes lanes(followed);
    std::string whole;
    for (const std::string& piece : pieces) {
        std::ofstream(path, std::ios::app) << piece;
        whole += piece;
        ASSERT_TRUE(followed.Update());
        lanes.Take(followed);
    }
    const TSessionLanes once = Read(folder, whole);
    for (int lane = 0; lane < kSessionLanes; ++lane)
        EXPECT_EQ(Trace(lanes, lane), Trace(once, lane)) << "lane " << lane;
    EXPECT_EQ(Trace(lanes, kInput4), "0.284:1 50.000:? 80.000:0! 82.000:? 83.000:0~ 90.000:?");
    EXPECT_EQ(Outages(lanes), Outages(once));
}

TEST(SessionLanes, TellsTheRecordingClockInItsOwnZone) {
    TempDir folder;
    const TSessionLanes lanes = Read(folder, Opening());
    EXPECT_EQ(lanes.WallText(0), "2026-12-12 15:30:05.118");
    EXPECT_EQ(lanes.WallText(88.409), "2026-12-12 15:31:33.527");
    EXPECT_EQ(lanes.WallText(8 * 3600 + 29 * 60 + 55), "2026-12-13 00:00:00.118")
        << "past midnight";
    for (const char* damaged : {"", "2026-12-12 15:30:05.118", "2026-13-12 15:30:05.118 +0100",
                                "2026-12-12 15:30:05.118 0100", "yesterday at noon, more or less"})
        EXPECT_FALSE(ParseSessionStart(damaged)) << damaged;
    EXPECT_EQ(ParseSessionStart("2026-12-12 15:30:05.118 -0230")->ZoneSeconds, -9000);
}

} // namespace
