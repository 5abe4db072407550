// The session file read back: small session texts and what the reader takes from
// them, damaged lines passed over, files of an older version, a session that grows.
#include "TestEnvironment.h"
#include "link/Tsessionfile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <vector>

namespace {

using pylox::test::TempDir;

// One event reduced to the four values the cases check, so whole event lists compare with the
// defaulted equality.
struct Event {
    TEventKind kind;
    int code; // the signal (0 input1, 7 cable1, 18 output2) or the link or configuration event
    bool high;
    double seconds;

    bool operator==(const Event&) const = default;
};

// Copies each event's kind, code, level and seconds in the order the file gives them; the reader's
// other fields are left out so that expected lists need no line positions.
std::vector<Event> Read(const TSessionFile& file) {
    std::vector<Event> events;
    for (const TSessionEvent& event : file.Events())
        events.push_back({event.Kind, event.Code, event.High, event.Seconds});
    return events;
}

// Found by Google Test through argument lookup, so that a failed comparison prints each event
// readably rather than as raw bytes.
void PrintTo(const Event& event, std::ostream* out) {
    *out << "{kind " << static_cast<int>(event.kind) << ", code " << event.code << ", high "
         << event.high << ", " << event.seconds << " s}";
}

// The site field is quoted and holds a comma, so the header test can check that splitting keeps it
// as one field.
const std::string kHeader =
    "# Pylox event session\n# board,01.000.000.000.044\n# firmware,1.0.1.8\n"
    "# connection,tcpip,192.0.2.7,3000\n# program,1.0.4.1\n"
    "# started,2026-12-12 15:30:05.118 +0100\n# site,\"Rossi, ala B\"\n"
    "time,seconds,event,name,value\n";
// The wall-clock column and its comma; each line's time as read comes from the seconds column that
// follows.
const std::string kAt = "2026-12-12 15:30:05.402,";

constexpr auto kSignal = TEventKind::Signal;
constexpr auto kLink = TEventKind::Link;

TEST(SessionFile, ReadsEveryKindOfLineAndPassesOverDamagedOnes) {
    TempDir folder;
    const std::string hex(146, '0');
    // In the first case, link start, lost, password-changed and end read as codes 0, 2, 7 and 8, a
    // configuration read and written as 0 and 1, and the board, firmware and lost lines as code 0;
    // the third case's 4.0 s after 5.0 s reads as 5.0 s.
    struct Case {
        const char* what;
        std::string text;
        std::vector<Event> events;
    } cases[] = {
        {"one line of each kind",
         kHeader + kAt + "0.000000,link,start,\n" + kAt + "0.284113,board,,01.000.000.000.044\n" +
             kAt + "0.284113,firmware,,1.0.1.8\n" + kAt + "0.284113,signal,input1,0\n" + kAt +
             "0.284113,signal,output2,1\n" + kAt + "0.300000,config,read," + hex + "\n" + kAt +
             "1.500000,link,lost,\n" + kAt + "1.700000,lost,,12\n" + kAt +
             "2.000000,config,written," + hex + "\n" + kAt + "2.500000,link,password-changed,\n" +
             kAt + "3.000000,link,end,\n",
         {{kLink, 0, false, 0.0},
          {TEventKind::Board, 0, false, 0.284113},
          {TEventKind::Firmware, 0, false, 0.284113},
          {kSignal, 0, false, 0.284113},
          {kSignal, 18, true, 0.284113},
          {TEventKind::Config, 0, false, 0.3},
          {kLink, 2, false, 1.5},
          {TEventKind::Lost, 0, false, 1.7},
          {TEventKind::Config, 1, false, 2.0},
          {kLink, 7, false, 2.5},
          {kLink, 8, false, 3.0}}},
        {"damaged lines between good ones",
         kHeader + kAt + "1.000000,signal,cable1,1\n" +                         // good
             kAt + "x,signal,cable1,0\n" +                                      // no time
             kAt + ",signal,cable1,0\n" +                                       // an empty time
             kAt + "nan,signal,cable1,0\n" +                                    // not a number
             kAt + "inf,signal,cable1,0\n" +                                    // not a time either
             kAt + "-1.000000,signal,cable1,0\n" +                              // before the start
             kAt + "3e14,signal,cable1,0\n" +                                   // decades after it
             kAt + "1.050000,signal,cable1," + std::string(70000, '1') + "\n" + // endless
             kAt + "1.100000,signal,cable9,0\n" +                               // no such signal
             kAt + "1.200000,link,exploded,\n" +               // no such link event
             kAt + "1.300000,config,forgotten," + hex +        // no such configuration event
             "\n" + kAt + "1.400000,weather,rain,1\n" +        // no such kind
             kAt + "1.500000\n" +                              // fields missing
             "\n" +                                            // empty
             "garbage\n" + kAt + "2.000000,signal,cable1,0\n", // good
         {{kSignal, 7, true, 1.0}, {kSignal, 7, false, 2.0}}},
        {"a time that goes back is taken as the time before it",
         kHeader + kAt + "5.000000,link,up,\n" + kAt + "4.000000,signal,input1,1\n",
         {{kLink, 1, false, 5.0}, {kSignal, 0, true, 5.0}}},
        {"CR LF line ends, and a last line without its end not yet taken",
         "# Pylox event session\r\ntime,seconds,event,name,value\r\n" + kAt +
             "0.500000,signal,input1,1\r\n" + kAt + "0.600000,signal,input1,0",
         {{kSignal, 0, true, 0.5}}},
    };
    // Every case rewrites the same path from scratch and opens it with a fresh reader, so nothing
    // read in one case carries into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = folder.path() / "session.csv";
        std::ofstream(path, std::ios::trunc) << c.text;
        TSessionFile file;
        ASSERT_TRUE(file.Open(path));
        EXPECT_EQ(Read(file), c.events);
    }
}

// A file larger than any the recorder keeps, a sparse one with a session at its start
// (and one whole line of zeros after it): read as far as the bound, and said so.
TEST(SessionFile, ReadsAHugeFileOnlyAsFarAsItsBound) {
    TempDir folder;
    const auto path = folder.path() / "huge.csv";
    std::ofstream(path) << kHeader << kAt << "1.000000,link,lost,\n";
    // Extends the short session with zeros to 4 GiB; Cut reports that reading stopped at the
    // bound, while the one lost line before it is still read and counted as one outage by the
    // summary.
    std::filesystem::resize_file(path, std::uintmax_t{4} << 30);
    TSessionFile file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_TRUE(file.Cut());
    EXPECT_EQ(Read(file), (std::vector<Event>{{kLink, 2, false, 1.0}}));
    TSessionSummary summary;
    ASSERT_TRUE(SummarizeSession(path, summary));
    EXPECT_EQ(summary.Outages, 1);
}

// Header gives a line's text as written, quotes included; HeaderFields splits it at commas outside
// quotes and drops the quotes, and HeaderText returns every header line through the column line
// exactly.
TEST(SessionFile, ReadsTheHeaderOfNewAndOlderFiles) {
    TempDir folder;
    const auto path = folder.path() / "session.csv";
    std::ofstream(path) << kHeader << kAt << "0.000000,link,start,\n";
    TSessionFile file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_EQ(file.Header("board"), "01.000.000.000.044");
    EXPECT_EQ(file.Header("site"), "\"Rossi, ala B\"");
    EXPECT_EQ(file.HeaderFields("site"), std::vector<std::string>{"Rossi, ala B"});
    EXPECT_EQ(file.HeaderFields("connection"),
              (std::vector<std::string>{"tcpip", "192.0.2.7", "3000"}));
    EXPECT_EQ(file.HeaderText(), kHeader);
    ASSERT_EQ(file.Events().size(), 1u);
    EXPECT_EQ(file.LineOf(file.Events()[0]), kAt + "0.000000,link,start,");
    // Field counts the columns from 0, so 3 is the name column after the wall time, the seconds
    // and the event kind.
    EXPECT_EQ(file.Field(file.Events()[0], 3), "start");

    // Written before the site was kept: no such line, read as without a name.
    const auto older = folder.path() / "older.csv";
    std::ofstream(older) << "# Pylox event session\n# board,01.000.000.000.044\n"
                            "# connection,serial,COM3\ntime,seconds,event,name,value\n"
                         << kAt << "0.000000,link,start,\n";
    // The same reader opened on a second file; the older file has no site line, and every way of
    // asking for the site gives an empty result.
    ASSERT_TRUE(file.Open(older));
    EXPECT_EQ(file.Header("site"), "");
    EXPECT_TRUE(file.HeaderFields("site").empty());
    EXPECT_EQ(file.HeaderFields("connection"), (std::vector<std::string>{"serial", "COM3"}));
    EXPECT_EQ(file.Summary(TSessionLanes(file)).Site, "");
    EXPECT_EQ(Read(file), (std::vector<Event>{{kLink, 0, false, 0.0}}));
}

TEST(SessionFile, RefusesWhatIsNoSessionFileWithoutWaitingOnIt) {
    TempDir folder;
    std::ofstream(folder.path() / "notes.csv") << "a,b\n1,2\n";
    const auto fifo = folder.path() / "fifo.csv";
    // A pipe with no writer, which would block a plain open for reading; Open has to refuse it
    // without waiting.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& path :
         {folder.path() / "notes.csv", folder.path() / "none.csv", folder.path(), fifo}) {
        SCOPED_TRACE(path);
        TSessionFile file;
        EXPECT_FALSE(file.Open(path));
        EXPECT_TRUE(file.Events().empty());
    }
}

TEST(SessionFile, FollowsASessionThatGrowsAndTakesALineOnlyWhenItIsWhole) {
    TempDir folder;
    const auto path = folder.path() / "session.csv";
    // The second line stops at "0.2" with no line end, so only the start is taken until the rest
    // arrives.
    std::ofstream(path) << kHeader << kAt << "0.000000,link,start,\n" << kAt << "0.2";
    TSessionFile file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_EQ(file.Events().size(), 1u);
    EXPECT_FALSE(file.Update()); // nothing new

    // Completes the held line to 0.284113 s; Field then returns the seconds exactly as the file
    // writes them.
    std::ofstream(path, std::ios::app) << "84113,link,up,\n" << kAt << "0.3,signal,input1,1\n";
    EXPECT_TRUE(file.Update());
    EXPECT_EQ(Read(file),
              (std::vector<Event>{
                  {kLink, 0, false, 0.0}, {kLink, 1, false, 0.284113}, {kSignal, 0, true, 0.3}}));
    EXPECT_EQ(file.Field(file.Events()[1], 1), "0.284113");

    // Cut short under the reader (a file replaced by a smaller one): nothing is read.
    std::ofstream(path, std::ios::trunc) << kHeader;
    // Once the file is shorter than what was already read, Update reports nothing new and the
    // three events already taken stay.
    EXPECT_FALSE(file.Update());
    EXPECT_EQ(file.Events().size(), 3u);
}

} // namespace
