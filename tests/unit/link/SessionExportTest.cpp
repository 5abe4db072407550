// The exports of a session, written without a window from the file and its lanes: a
// 30 s outage during which the cable cut of balanced input 4 ended, while the alarm
// of balanced input 3 stayed on. The dump gives each wire one value at the recovery,
// the one the board reported then (sigrok-cli reads it back as PulseView would); a
// slice reads on its own from the state its start has in the lanes.
#include "link/SessionExport.h"
#include "TestEnvironment.h"
#include "link/SessionLanes.h"
#include "link/Tsessionfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>

namespace {

using pylox::test::ReadFile;
using pylox::test::ReadVcdBack;
using pylox::test::TempDir;

constexpr int kAlarm3 = 1 + 11, kCable4 = 1 + 16;

std::string Session() {
    std::string text = "# Pylox event session\n# board,01.000.000.000.044\n# firmware,1.0.1.8\n"
                       "# connection,tcpip,::1,3000\n# program,1.0.4.1\n"
                       "# started,2026-12-12 15:30:05.118 +0000\n"
                       "time,seconds,event,name,value\n"
                       "2026-12-12 15:30:05.118,0.000000,link,start,\n"
                       "2026-12-12 15:30:05.402,0.284000,link,up,\n";
    for (const TBoardSignal& signal : kBoardSignals)
        text += std::string("2026-12-12 15:30:05.402,0.284000,signal,") + signal.Name + ",0\n";
    return text + "2026-12-12 15:30:07.618,2.500000,signal,alarm3,1\n"
                  "2026-12-12 15:30:07.700,2.582000,signal,cable4,1\n"
                  "2026-12-12 15:30:55.118,50.000000,link,lost,\n"
                  "2026-12-12 15:31:25.118,80.000000,link,recovered,\n"
                  "2026-12-12 15:31:25.118,80.000060,signal,cable4,0\n"
                  "2026-12-12 15:31:35.118,90.000000,link,end,\n";
}

class SessionExport : public testing::Test {
protected:
    void SetUp() override {
        std::ofstream(path) << Session();
        ASSERT_TRUE(file.Open(path));
        lanes = TSessionLanes(file);
    }
    // Writes an export beside the session and returns its path.
    std::filesystem::path Save(const char* name, const std::string& text) {
        const auto saved = folder.path() / name;
        std::ofstream(saved) << text;
        return saved;
    }

    TempDir folder;
    std::filesystem::path path = folder.path() / "session.csv";
    TSessionFile file;
    TSessionLanes lanes;
};

// The lines of a dump at one time, up to the next time.
std::string AtTime(const std::string& vcd, long long ms) {
    const std::string mark = "\n#" + std::to_string(ms) + "\n";
    const auto at = vcd.find(mark);
    if (at == std::string::npos)
        return {};
    // A time is a line of its own; '#' is a wire's name too.
    const auto from = at + mark.size();
    return vcd.substr(from, vcd.find("\n#", from) + 1 - from);
}

std::string Wire(char value, int lane) {
    return std::string{value, static_cast<char>('!' + lane), '\n'};
}

// Every signal's wire unknown.
std::string NoSignalKnown() {
    std::string wires;
    for (int lane = 1; lane <= kRecordedSignals; ++lane)
        wires += Wire('x', lane);
    return wires;
}

TEST_F(SessionExport, TheDumpGivesEachWireOneValueAtTheRecoveryTheOneReportedThen) {
    const std::string vcd = SessionVcd(file, lanes);
    // Lost: the link down, every signal unknown; recovered: the link up, the cut over
    // (once, never its old value first), the alarm on again.
    EXPECT_EQ(AtTime(vcd, 50000), Wire('0', 0) + NoSignalKnown());
    const std::string recovery = AtTime(vcd, 80000);
    EXPECT_NE(recovery.find(Wire('0', kCable4)), std::string::npos) << recovery;
    EXPECT_NE(recovery.find(Wire('1', kAlarm3)), std::string::npos) << recovery;
    for (int lane = 0; lane < kSessionLanes; ++lane) {
        int values = 0;
        std::istringstream lines(recovery);
        for (std::string line; std::getline(lines, line);)
            values += line.size() == 2 && line[1] == '!' + lane;
        EXPECT_EQ(values, 1) << "lane " << lane << ": one value at the recovery\n" << recovery;
    }
    EXPECT_TRUE(vcd.ends_with("#90000\n" + Wire('0', 0) + NoSignalKnown()))
        << "nothing known after the end";

    const auto samples = ReadVcdBack(Save("whole.vcd", vcd));
    ASSERT_EQ(samples.rows.size(), 90000u);
    ASSERT_EQ(samples.channels.size(), static_cast<std::size_t>(kSessionLanes));
    EXPECT_EQ(samples.channels[kCable4], "cable4");
    EXPECT_EQ(samples.channels[1 + 4], "low_battery");
    for (const auto& [row, lane, value] : {std::tuple{40000, kCable4, '1'},
                                           {40000, kAlarm3, '1'},
                                           {40000, 0, '1'},
                                           {60000, 0, '0'},
                                           {80001, 0, '1'},
                                           {80001, kCable4, '0'},
                                           {80001, kAlarm3, '1'}})
        EXPECT_EQ(samples.At(static_cast<std::size_t>(row), lane), value)
            << "lane " << lane << " at " << row << " ms";
}

TEST_F(SessionExport, ARangeStartsWithTheStateItsStartHasInTheLanes) {
    // A dump of 40 s to 85 s: the cut on at its start, over after the recovery.
    const std::string vcd = SessionVcd(file, lanes, TSessionRange{40, 85});
    EXPECT_NE(vcd.find("#40000\n$dumpvars\n1!\n"), std::string::npos) << vcd;
    const auto part = ReadVcdBack(Save("part.vcd", vcd));
    ASSERT_EQ(part.rows.size(), 45000u);
    EXPECT_EQ(part.At(0, kCable4), '1');
    EXPECT_EQ(part.At(40001, kCable4), '0');

    // A slice tells its range and begins with the state at its start, at that time.
    struct Case {
        const char* what;
        TSessionRange slice;
        const char* from;                 // the start as the lines write it
        std::vector<std::string> opening; // the start's lines, without their times
        std::size_t events;               // the slice's own events after them
    } cases[] = {
        {"after the recovery: the link up and every signal as reported then",
         {85, 89.5},
         "85.000000",
         {"link,up,", "signal,input1,0", "signal,alarm3,1", "signal,cable4,0"},
         0},
        {"within the outage: the link lost, no signal known",
         {60, 85},
         "60.000000",
         {"link,lost,"},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string csv = SessionCsv(file, lanes, c.slice);
        const std::string columns = "time,seconds,event,name,value\n";
        EXPECT_NE(csv.find("\n# slice," + std::string(c.from) + ','), std::string::npos) << csv;
        std::istringstream lines(csv.substr(csv.find(columns) + columns.size()));
        std::vector<std::string> opening;
        std::size_t events = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find(std::string(",") + c.from + ',') == std::string::npos)
                ++events;
            else
                opening.push_back(line.substr(line.find(c.from) + std::strlen(c.from) + 1));
        }
        EXPECT_EQ(opening.size(), c.opening.size() == 1 ? 1u : 1u + kRecordedSignals);
        for (const std::string& expected : c.opening)
            EXPECT_NE(std::find(opening.begin(), opening.end(), expected), opening.end())
                << expected;
        EXPECT_EQ(events, c.events);
    }
    // Whole, the file as it stands.
    EXPECT_EQ(SessionCsv(file, lanes), ReadFile(path));
}

} // namespace
