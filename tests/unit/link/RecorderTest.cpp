// The event recorder of a connection: what the session file holds, against the
// connection thread driven by a scripted link.
#include "ScriptedLink.h"
#include "TestEnvironment.h"
#include "link/Teventrecorder.h"
#include "link/Tpylox.h"
#include "link/Tsessionfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using pylox::test::TempDir;
using pylox::test::WaitUntil;

// One data row of a session file. The time column is dropped; seconds is its offset from the
// start.
struct Line {
    double seconds;
    std::string event, name, value;
};

// A session file split into its header comment lines, its column-name line and its data rows, in
// file order.
struct Session {
    std::vector<std::string> header; // the lines that begin with "#"
    std::string columns;
    std::vector<Line> lines;

    // An empty name matches every name, so Of("link") gives all link rows in the order they were
    // written.
    std::vector<Line> Of(const std::string& event, const std::string& name = {}) const {
        std::vector<Line> found;
        for (const auto& line : lines)
            if (line.event == event && (name.empty() || line.name == name))
                found.push_back(line);
        return found;
    }
};

// Any line starting with "#" goes to the header, wherever it appears. The first other line becomes
// the column names, and each later line is split on commas. std::stod throws if the seconds field
// is not a number.
Session Parse(const std::filesystem::path& file) {
    Session session;
    std::istringstream in(pylox::test::ReadFile(file));
    std::string text;
    while (std::getline(in, text)) {
        if (text.starts_with("#")) {
            session.header.push_back(text);
            continue;
        }
        if (session.columns.empty()) {
            session.columns = text;
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream row(text);
        for (std::string field; std::getline(row, field, ',');)
            fields.push_back(field);
        // getline gives no trailing empty field, so "x,0.000000,link,start," yields four fields.
        // resize adds the empty value, and drops any fields past the fifth.
        fields.resize(5);
        session.lines.push_back({std::stod(fields[1]), fields[2], fields[3], fields[4]});
    }
    return session;
}

// With the error_code overload, a folder that does not exist gives an empty list instead of
// throwing.
std::vector<std::filesystem::path> Files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        files.push_back(entry.path());
    return files;
}

TConnParams TcpParams() {
    TConnParams params{};
    params.Kind = 3;
    std::strcpy(params.HostAddress, "192.0.2.7");
    params.Port = 3000;
    return params;
}

// Each test gets a new scripted link and a temporary home. The sessions folder under it is not
// created beforehand, so the recorder has to create it.
class Recorder : public testing::Test {
protected:
    // Resume starts the connection thread. Tests reset the returned object before reading the
    // session file, because the "end" row is written on teardown.
    std::unique_ptr<TPylox> Start(const std::string& site = {}) {
        auto pylox = std::make_unique<TPylox>(TcpParams(), "480917", folder, site);
        pylox->Resume();
        return pylox;
    }
    // Waits until the thread has polled a few more times.
    void Polls(int count) {
        // Counts requests of every command, not only status polls, from the number seen at the
        // call. ASSERT_TRUE here returns from Polls alone, not from the test.
        const std::size_t seen = link.Requests().size();
        ASSERT_TRUE(WaitUntil([&] { return link.Requests().size() >= seen + count; }));
    }
    ScriptedLink link;
    TempDir home;
    std::filesystem::path folder = home.path() / "state" / "pylox-service" / "sessions";
};

// The file must hold each signal's first value, the input 1 pulse, the cable cut, the link's loss
// and recovery, and a config write with a new password, with times never going backwards.
TEST_F(Recorder, KeepsEveryChangeAndLinkEventOfASession) {
    link.SetStatusByte(2, 0x02); // output 2 on from the start
    // These two status bytes supply the board id that the file name and the "# board" header line
    // are checked against below.
    link.SetStatusByte(64, 0x44);
    link.SetStatusByte(70, 0x01);
    auto pylox = Start();
    ASSERT_TRUE(WaitUntil([&] { return pylox->IsLinkUp(); }));

    // A pulse shorter than the lamps' refresh on input 1, then a balanced cable cut.
    link.SetStatusByte(0, 0x01);
    std::this_thread::sleep_for(60ms);
    link.SetStatusByte(0, 0x00);
    // Input 1 must end with three rows, its first value then 1 then 0, so the 60 ms pulse has to
    // be recorded.
    Polls(3);
    // Together with the input 1 pulse, this makes the three signal changes counted below.
    link.SetStatusByte(12, 0x04);
    Polls(3);
    // Failing status polls make the link go down and then come back, which gives the "lost" and
    // "recovered" rows.
    link.failStatus = true;
    ASSERT_TRUE(WaitUntil([&] { return !pylox->IsLinkOk(); }));
    link.failStatus = false;
    ASSERT_TRUE(WaitUntil([&] { return pylox->IsLinkOk(); }));
    {
        // A new password in the copy makes WriteConfig record both "config-written" and
        // "password-changed".
        TZelkLock lock(pylox->StateLock);
        pylox->ConfigCopy.SetPassword("112233");
    }
    TLinkFailure why = TLinkFailure::Unknown;
    ASSERT_TRUE(pylox->WriteConfig(why));
    // The writer creates the file on its own thread, so its name may be empty for a while.
    ASSERT_TRUE(WaitUntil([&] { return !pylox->SessionFile().empty(); }));
    const auto file = pylox->SessionFile();
    pylox.reset();

    // One file, private to the user, in a folder private to the user, named by the
    // start and the board.
    ASSERT_EQ(Files(folder), std::vector<std::filesystem::path>{file});
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The file must be readable by its owner only (0600), and its folder open to its owner only
    // (0700).
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(file.filename().string().ends_with("-01.000.000.000.044.csv")) << file;

    const Session session = Parse(file);
    const std::vector<std::string> header{"# Pylox event session", "# board,01.000.000.000.044",
                                          "# firmware,1.0.1.8", "# connection,tcpip,192.0.2.7,3000",
                                          "# program," PYLOX_VERSION};
    // Needs at least six header lines, so that header[5], the start time, can be indexed.
    ASSERT_GE(session.header.size(), header.size() + 1);
    EXPECT_EQ(std::vector<std::string>(session.header.begin(), session.header.begin() + 5), header);
    EXPECT_TRUE(session.header[5].starts_with("# started,"));
    EXPECT_EQ(session.columns, "time,seconds,event,name,value");

    // Every signal's first value, then the changes alone.
    EXPECT_EQ(session.Of("signal").size(), kRecordedSignals + 3u);
    const auto input1 = session.Of("signal", "input1");
    ASSERT_EQ(input1.size(), 3u);
    EXPECT_EQ(input1[1].value, "1");
    EXPECT_EQ(input1[2].value, "0");
    EXPECT_GT(input1[2].seconds, input1[1].seconds);
    // Output 2 was on before the link came up, so its first recorded value is already 1.
    EXPECT_EQ(session.Of("signal", "output2")[0].value, "1");
    EXPECT_EQ(session.Of("signal", "cable1").back().value, "1");

    std::vector<std::string> links;
    for (const auto& line : session.Of("link"))
        links.push_back(line.name);
    EXPECT_EQ(links, (std::vector<std::string>{"start", "up", "lost", "recovered", "config-written",
                                               "password-changed", "end"}));
    // Only the value column is searched for the new password.
    for (const auto& line : session.lines)
        EXPECT_EQ(line.value.find("112233"), std::string::npos) << "the password is never kept";
    double last = 0;
    for (const auto& line : session.lines) {
        EXPECT_GE(line.seconds, last) << line.event << " " << line.name;
        last = line.seconds;
    }
}

// The site header must survive its comma, quotes and line end. The config read at connect and the
// one written are both recorded, with the password field emptied.
TEST_F(Recorder, KeepsTheSiteAndTheConfigurationReadAndWrittenWithoutThePassword) {
    // Gives input 1 a non-default record, so that the config read back can be told apart from the
    // default.
    link.config.Inputs[1] = {stGuasto, 6, 0x01};
    link.config.SetPassword("480917");
    // A name with a separator, a quote and a pasted line end.
    auto pylox = Start("Cantiere \"Rossi\", ala B\nscala 2");
    ASSERT_TRUE(WaitUntil([&] { return pylox->IsLinkUp(); }));
    TPyloxConfig written;
    {
        TZelkLock lock(pylox->StateLock);
        pylox->ConfigCopy.Inputs[1].Level = 9;
        pylox->ConfigCopy.SetPassword("112233");
        // Copied under the lock, to compare with what the file says was written.
        written = pylox->ConfigCopy;
    }
    TPyloxConfig read;
    {
        // The board's record before the write, which is what the "read" event must hold.
        std::lock_guard lock(link.mutex);
        read = link.config;
    }
    TLinkFailure why = TLinkFailure::Unknown;
    ASSERT_TRUE(pylox->WriteConfig(why));
    ASSERT_TRUE(WaitUntil([&] { return !pylox->SessionFile().empty(); }));
    const auto path = pylox->SessionFile();
    pylox.reset();

    TSessionFile file;
    ASSERT_TRUE(file.Open(path));
    // The line end becomes a space, while the quotes and comma come back intact through the
    // header's field parsing.
    EXPECT_EQ(file.HeaderFields("site"),
              std::vector<std::string>{"Cantiere \"Rossi\", ala B scala 2"});
    const std::string text = pylox::test::ReadFile(path);
    EXPECT_EQ(text.find("480917"), std::string::npos) << "no password is recorded";
    EXPECT_EQ(text.find("112233"), std::string::npos) << "no password is recorded";
    std::vector<std::pair<uint8_t, TPyloxConfig>> configs;
    for (const TSessionEvent& event : file.Events()) {
        if (event.Kind != TEventKind::Config)
            continue;
        TPyloxConfig config{};
        // Field 4 is the value column, which holds the config as hex.
        ASSERT_TRUE(RecordedConfigFromHex(file.Field(event, 4), config));
        configs.emplace_back(event.Code, config);
    }
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(configs[0].first, static_cast<uint8_t>(TConfigEvent::Read));
    EXPECT_EQ(configs[1].first, static_cast<uint8_t>(TConfigEvent::Written));
    // Recorded configs carry an empty password field, so both expected copies are cleared before
    // comparing.
    read.SetPassword({});
    written.SetPassword({});
    EXPECT_EQ(configs[0].second, read);
    EXPECT_EQ(configs[1].second, written);
    // Shows that the written event holds the edited copy, not the board's record.
    EXPECT_EQ(configs[1].second.Inputs[1].Level, 9);
}

// Two failed writes must each record a refusal with its reason and what the board still holds, and
// must not record a write or a password change.
TEST_F(Recorder, KeepsARefusedWriteWithItsReasonAndWhatTheBoardKeeps) {
    auto pylox = Start();
    ASSERT_TRUE(WaitUntil([&] { return pylox->IsLinkUp(); }));
    // Both writes fail, so this record is still on the board at the end.
    TPyloxConfig kept;
    {
        std::lock_guard lock(link.mutex);
        kept = link.config;
    }
    {
        TZelkLock lock(pylox->StateLock);
        pylox->ConfigCopy.Inputs[2].Type = stAllarme;
        pylox->ConfigCopy.SetPassword("112233");
    }
    TLinkFailure why = TLinkFailure::Unknown;
    // The board answers the staging request with 0, which WriteConfig reports as WriteRefused.
    link.refuseWrite = true;
    EXPECT_FALSE(pylox->WriteConfig(why));
    EXPECT_EQ(why, TLinkFailure::WriteRefused);
    link.refuseWrite = false;
    // The board accepts and confirms, but keeps its old record, which WriteConfig reports as
    // NotKept.
    link.forgetWrite = true;
    EXPECT_FALSE(pylox->WriteConfig(why));
    EXPECT_EQ(why, TLinkFailure::NotKept);
    {
        // The edited record stays for the next attempt.
        TZelkLock lock(pylox->StateLock);
        EXPECT_EQ(pylox->ConfigCopy.Inputs[2].Type, stAllarme);
    }
    ASSERT_TRUE(WaitUntil([&] { return !pylox->SessionFile().empty(); }));
    const auto path = pylox->SessionFile();
    pylox.reset();

    const Session session = Parse(path);
    std::vector<std::string> refusals;
    for (const auto& line : session.Of("link")) {
        EXPECT_NE(line.name, "config-written");
        EXPECT_NE(line.name, "password-changed") << "the board kept its password";
        if (line.name == "config-refused")
            refusals.push_back(line.value);
    }
    EXPECT_EQ(refusals, (std::vector<std::string>{"write-refused", "not-kept"}));
    std::vector<std::string> configs;
    for (const auto& line : session.Of("config"))
        configs.push_back(line.name);
    // First the read at connect, then a "refused" and a "kept" pair for each of the two attempts.
    EXPECT_EQ(configs, (std::vector<std::string>{"read", "refused", "kept", "refused", "kept"}));
    TPyloxConfig recorded{};
    ASSERT_TRUE(RecordedConfigFromHex(session.Of("config", "kept").back().value, recorded));
    kept.SetPassword({});
    EXPECT_EQ(recorded, kept);
}

// A connection that never ran leaves no file. One whose login was refused leaves a file of three
// link rows: start, failed and end.
TEST_F(Recorder, KeepsAConnectionThatFailedAndNoneThatNeverRan) {
    // Without Resume the thread never starts, so destroying the object must not create a file.
    std::make_unique<TPylox>(TcpParams(), "480917", folder).reset();
    EXPECT_TRUE(Files(folder).empty());

    // The login answer becomes 0, so the connection fails.
    link.acceptLogin = false;
    auto pylox = Start();
    ASSERT_TRUE(WaitUntil([&] { return pylox->HasFailed(); }));
    pylox.reset();
    const auto files = Files(folder);
    ASSERT_EQ(files.size(), 1u);
    // No board id was read, so the name ends in "unknown".
    EXPECT_TRUE(files[0].filename().string().ends_with("-unknown.csv")) << files[0];
    const Session session = Parse(files[0]);
    ASSERT_EQ(session.Of("link").size(), 3u);
    EXPECT_EQ(session.Of("link")[1].name, "failed");
    EXPECT_EQ(session.Of("link")[1].value, "password"); // the board refused the login
}

TEST(SessionSummary, ReadsTheSiteTargetLengthAndMarksOfNewAndOlderFiles) {
    TempDir folder;
    const std::string columns = "time,seconds,event,name,value\n";
    // A session of the running connection, started 40 s ago and lost at 9 s: its length
    // reaches to now.
    const auto now = std::chrono::system_clock::now();
    // The start time is now minus 40 s, written as UTC in milliseconds, so the running case's
    // length should be 40.
    const auto startedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>((now - 40s).time_since_epoch())
            .count();
    const time_t startedAt = startedMs / 1000;
    tm utc{};
    gmtime_r(&startedAt, &utc);
    char started[40];
    // strftime fills exactly 19 characters, and snprintf appends the milliseconds and offset after
    // them. For example, 118 ms gives ".118 +0000".
    std::strftime(started, sizeof(started), "%Y-%m-%d %H:%M:%S", &utc);
    std::snprintf(started + 19, sizeof(started) - 19, ".%03d +0000",
                  static_cast<int>(startedMs % 1000));
    // Case 1 failed ("refused") and lasts until its end row at 3.002 s. Case 2 was cancelled,
    // which is not a failure. Case 3 has two "lost" rows and no end, so its length is the last
    // row's 65.5. Case 4 ends at 127.367 s, long after its last change at 9. Case 5 is running, so
    // it lasts until now, 40 s. Targets bracket IPv6 hosts and put the modem port in parentheses.
    struct Case {
        const char* what;
        std::string text;
        TSessionSummary expected;
        std::string target;
        bool running = false;
    } cases[] = {
        {"a failed session over IPv6, with a site",
         "# Pylox event session\n# board,\n# firmware,\n# connection,udp-broadcast,::1,34171\n"
         "# program,1.0.4.2\n# started,2026-12-12 15:30:05.118 +0100\n"
         "# site,\"Rossi, ala B\"\n" +
             columns +
             "2026-12-12 15:30:05.118,0.000000,link,start,\n"
             "2026-12-12 15:30:08.118,3.000000,link,failed,refused\n"
             "2026-12-12 15:30:08.120,3.002000,link,end,\n",
         {"Rossi, ala B",
          "",
          "2026-12-12 15:30:05.118 +0100",
          {"udp-broadcast", "::1", "34171"},
          3.002,
          true,
          false,
          0},
         "[::1]:34171"},
        {"an attempt the user cancelled: no failure",
         "# connection,serial,COM7\n" + columns +
             "2026-12-12 15:30:05.118,0.000000,link,start,\n"
             "2026-12-12 15:30:07.118,2.000000,link,failed,cancelled\n"
             "2026-12-12 15:30:07.119,2.001000,link,end,\n",
         {"", "", "", {"serial", "COM7"}, 2.001, false, true, 0},
         "COM7"},
        {"an older file: no site, two outages, no end",
         "# Pylox event session\n# board,01.000.000.000.044\n# firmware,1.0.1.8\n"
         "# connection,modem,\"0123,45\",COM3\n# program,1.0.4.1\n"
         "# started,2026-12-12 15:30:05.118 +0100\n" +
             columns +
             "2026-12-12 15:30:05.118,0.000000,link,start,\n"
             "2026-12-12 15:30:05.402,0.284113,link,up,\n"
             "2026-12-12 15:30:06.000,1.000000,link,lost,\n"
             "2026-12-12 15:30:07.000,2.000000,link,recovered,\n"
             "2026-12-12 15:30:08.000,3.000000,link,lost,\n"
             "2026-12-12 15:30:09.000,4.000000,link,recovered,\n"
             "2026-12-12 15:30:10.000,65.500000,signal,input1,1\n",
         {"",
          "01.000.000.000.044",
          "2026-12-12 15:30:05.118 +0100",
          {"modem", "0123,45", "COM3"},
          65.5,
          false,
          false,
          2},
         "0123,45 (COM3)"},
        {"closed long after its last change",
         "# connection,tcpip,192.0.2.7,3000\n" + columns +
             "2026-12-12 15:30:05.118,0.000000,link,start,\n"
             "2026-12-12 15:30:05.402,0.284113,link,up,\n"
             "2026-12-12 15:30:05.402,9.000000,signal,input1,1\n"
             "2026-12-12 15:32:12.485,127.367000,link,end,\n",
         {"", "", "", {"tcpip", "192.0.2.7", "3000"}, 127.367, false, false, 0},
         "192.0.2.7:3000"},
        {"the running connection's",
         "# connection,tcpip,192.0.2.7,3000\n# started," + std::string(started) + "\n" + columns +
             "x,0.000000,link,start,\nx,0.284113,link,up,\nx,9.000000,link,lost,\n",
         {"", "", started, {"tcpip", "192.0.2.7", "3000"}, 40, false, false, 1},
         "192.0.2.7:3000",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = folder.path() / "session.csv";
        std::ofstream(path, std::ios::trunc) << c.text;
        TSessionSummary summary;
        // The current time is passed only for the running case, and it stretches that case's
        // length to now.
        ASSERT_TRUE(SummarizeSession(path, summary, c.running ? std::optional(now) : std::nullopt));
        EXPECT_EQ(summary.Site, c.expected.Site);
        EXPECT_EQ(summary.Board, c.expected.Board);
        EXPECT_EQ(summary.Started, c.expected.Started);
        EXPECT_EQ(summary.Connection, c.expected.Connection);
        // A tolerance of 0.001 allows for values such as 3.002 that are not exact in binary.
        EXPECT_NEAR(summary.Seconds, c.expected.Seconds, 0.001);
        EXPECT_EQ(summary.Failed, c.expected.Failed);
        EXPECT_EQ(summary.Cancelled, c.expected.Cancelled);
        EXPECT_EQ(summary.Outages, c.expected.Outages);
        EXPECT_EQ(TargetText(summary.Connection), c.target);
        // The viewer's own reading of the open session tells the same.
        TSessionFile file;
        ASSERT_TRUE(file.Open(path));
        // Follow(now) in the viewer matches passing now to SummarizeSession, so both readings must
        // agree exactly.
        TSessionLanes lanes(file);
        if (c.running)
            lanes.Follow(now);
        const TSessionSummary open = file.Summary(lanes);
        EXPECT_EQ(open.Site, summary.Site);
        EXPECT_EQ(open.Connection, summary.Connection);
        EXPECT_EQ(open.Failed, summary.Failed);
        EXPECT_EQ(open.Cancelled, summary.Cancelled);
        EXPECT_EQ(open.Outages, summary.Outages);
        EXPECT_DOUBLE_EQ(open.Seconds, summary.Seconds);
    }
    // Not a session: no column names.
    std::ofstream(folder.path() / "notes.csv") << "a,b\n1,2\n";
    TSessionSummary none;
    EXPECT_FALSE(SummarizeSession(folder.path() / "notes.csv", none));
}

// The list follows the running connection's session as it grows, reading only what
// was appended: its outages and its end come in, its length is now's until the end.
TEST(SessionSummary, AScanFollowsTheRunningSessionAsItGrows) {
    TempDir folder;
    const auto path = folder.path() / "session.csv";
    std::ofstream(path) << "# started,2026-12-12 15:30:05.118 +0000\n"
                           "time,seconds,event,name,value\n"
                           "x,0.000000,link,start,\nx,0.284113,link,up,\n";
    TSessionScan scan;
    ASSERT_TRUE(scan.Read(path));
    // The same instant as the "# started" header: 15:30 plus 5118 ms.
    const auto started = std::chrono::sys_days(std::chrono::year(2026) / 12 / 12) +
                         std::chrono::hours(15) + std::chrono::minutes(30) +
                         std::chrono::milliseconds(5118);
    // With no end row yet, the length is now minus the start: 20 s.
    scan.Follow(started + 20s);
    EXPECT_DOUBLE_EQ(scan.Summary().Seconds, 20);
    std::ofstream(path, std::ios::app) << "x,21.000000,link,lost,\nx,23.000000,link,recovered,\n"
                                       << "x,24.0"; // half a line
    // Only the two complete rows are taken. The half line "x,24.0" waits for the rest.
    ASSERT_TRUE(scan.Read(path));
    scan.Follow(started + 30s);
    EXPECT_EQ(scan.Summary().Outages, 1);
    EXPECT_DOUBLE_EQ(scan.Summary().Seconds, 30);
    // This completes the held line as "x,24.000000,link,end,". The length then becomes 24 s, even
    // though now is 40 s.
    std::ofstream(path, std::ios::app) << "00000,link,end,\n";
    ASSERT_TRUE(scan.Read(path));
    scan.Follow(started + 40s);
    EXPECT_DOUBLE_EQ(scan.Summary().Seconds, 24);
    EXPECT_FALSE(scan.Summary().Failed);
}

TEST(RecorderQueue, CountsAndWritesWhatAFullQueueCouldNotTake) {
    TempDir folder;
    // Twice the queue's capacity, so that half the events cannot fit.
    const int statuses = 2 * static_cast<int>(TEventQueue::kCapacity);
    std::filesystem::path file;
    {
        // Without Start the writer never runs, so every event stays queued until the recorder is
        // destroyed.
        TEventRecorder recorder(TcpParams(), folder.path());
        TPyloxStatus status{};
        for (int i = 0; i < statuses; ++i) { // the writer is not started: nothing drains
            // The value alternates 0, 1, 0, ..., so each status after the first is a change of
            // input 1.
            status.DigitalInputs = static_cast<uint8_t>(i & 1);
            recorder.Status(status);
        }
    }
    const auto files = Files(folder.path());
    ASSERT_EQ(files.size(), 1u);
    const Session session = Parse(files[0]);
    // The start, the board, 19 first values and one change per later status.
    const std::size_t pushed = 1 + 1 + kRecordedSignals + (statuses - 1);
    ASSERT_EQ(session.Of("lost").size(), 1u);
    const auto lost = std::stoul(session.Of("lost")[0].value);
    // The queue holds exactly kCapacity events, and everything beyond that must be counted as
    // lost.
    EXPECT_EQ(lost, pushed - TEventQueue::kCapacity);
    // The "lost" row is not in this sum. The end row is added after the drain, so it is not
    // limited by the queue.
    EXPECT_EQ(session.Of("link").size() + session.Of("board").size() + session.Of("signal").size(),
              TEventQueue::kCapacity + 1) // and the end, after the drain
        << "every event is either written or counted";
    EXPECT_EQ(session.Of("link").back().name, "end");
}

// The writer sleeps while no event comes: each event queued after it has gone idle,
// from either thread's queue, wakes it and is written while the recorder runs on.
TEST(RecorderWriter, AnEventAfterAQuietSpellIsWrittenWithoutTheRecorderEnding) {
    TempDir folder;
    TEventRecorder recorder(TcpParams(), folder.path());
    // Starts the writer thread, so events are written while the recorder lives.
    recorder.Start();
    TPyloxStatus status{};
    recorder.Status(status);
    ASSERT_TRUE(WaitUntil([&] { return !recorder.File().empty(); }));
    // Parses the whole file again on each call.
    const auto written = [&](const std::string& event, const std::string& name) {
        return Parse(recorder.File()).Of(event, name).size();
    };
    // Quiet spells of different lengths, so that events also come while the writer
    // is about to fall asleep.
    for (int round = 1; round <= 12; ++round) {
        // Sleeps 40, 80, 120, then 0 ms, and repeats, so some events arrive just as the writer
        // goes idle.
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 * 40));
        if (round % 2) {
            // Rounds 1, 5 and 9 set input 1 to 1, and rounds 3, 7 and 11 set it to 0, so every odd
            // round is a change.
            status.DigitalInputs = static_cast<uint8_t>(round / 2 % 2 == 0);
            recorder.Status(status);
            // Round 1 expects 2 rows (first value plus one change), round 3 expects 3, and so on.
            const std::size_t changes = 1 + static_cast<std::size_t>(round + 1) / 2;
            ASSERT_TRUE(WaitUntil([&] { return written("signal", "input1") == changes; }))
                << "round " << round;
        } else {
            // This event comes through the other thread's queue. Round 2 expects 1 such row, round
            // 4 expects 2.
            recorder.WindowLink(TLinkEvent::ConfigWritten);
            const std::size_t writes = static_cast<std::size_t>(round) / 2;
            ASSERT_TRUE(WaitUntil([&] { return written("link", "config-written") == writes; }))
                << "round " << round;
        }
    }
}

TEST(RecorderFolder, KeepsSessionsUpToTheirSizeTheOldestGoingFirst) {
    TempDir folder;
    const auto now = std::filesystem::file_time_type::clock::now();
    // Three 1000-byte sessions, aged 3, 2 and 1 hours.
    for (int age : {3, 2, 1}) {
        const auto old = folder.path() / ("old-" + std::to_string(age) + ".csv");
        std::ofstream(old) << std::string(1000, 'x');
        std::filesystem::last_write_time(old, now - std::chrono::hours(age));
    }
    // Not a .csv file, so it must be kept despite being larger than the limit.
    const auto other = folder.path() / "notes.txt";
    std::ofstream(other) << std::string(5000, 'x');
    {
        // The third argument is the size limit of 2500 bytes. Only old-3, the oldest, is expected
        // to go.
        TEventRecorder recorder(TcpParams(), folder.path(), 2500);
        recorder.Status(TPyloxStatus{});
    }
    std::vector<std::string> names;
    for (const auto& file : Files(folder.path()))
        names.push_back(file.filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 4u);
    // The new session's name starts with a digit, so it sorts before "notes.txt" and the "old-"
    // files.
    EXPECT_TRUE(names[0].ends_with(".csv") &&
                std::isdigit(static_cast<unsigned char>(names[0][0])));
    EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()),
              (std::vector<std::string>{"notes.txt", "old-1.csv", "old-2.csv"}));
}

// A program killed in the middle of a session loses at most the last second.
TEST(RecorderCrash, AKilledProgramLeavesAReadableFileMissingAtMostTheLastSecond) {
    TempDir folder;
    int reports[2];
    // The child writes one byte per toggle to this pipe, so the parent knows when each toggle
    // happened.
    ASSERT_EQ(pipe(reports), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(reports[0]);
        ScriptedLink link;
        TPylox pylox(TcpParams(), "480917", folder.path());
        pylox.Resume();
        // _exit leaves the forked copy without running the test framework's exit handling.
        if (!WaitUntil([&] { return pylox.IsLinkUp(); }))
            _exit(1);
        // Runs until killed. Only the low bit is used, so the wrap of the counter at 256 does not
        // matter.
        for (uint8_t toggle = 1;; ++toggle) {
            link.SetStatusByte(0, toggle & 1);
            // Reported once the thread has surely polled it.
            std::this_thread::sleep_for(100ms);
            (void)!write(reports[1], &toggle, 1);
        }
    }
    close(reports[1]);
    std::vector<std::chrono::steady_clock::time_point> reported;
    const auto until = std::chrono::steady_clock::now() + 2500ms;
    uint8_t toggle;
    // read blocks, so the loop can run past the deadline by at most one report.
    while (std::chrono::steady_clock::now() < until && read(reports[0], &toggle, 1) == 1)
        reported.push_back(std::chrono::steady_clock::now());
    // SIGKILL gives the child no chance to flush or to write an end row.
    kill(child, SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    waitpid(child, nullptr, 0);
    close(reports[0]);

    // Counts the toggles reported more than a second before the kill, which must all be in the
    // file.
    const std::size_t olderThanASecond = static_cast<std::size_t>(
        std::count_if(reported.begin(), reported.end(), [&](auto at) { return at < killed - 1s; }));
    ASSERT_GT(olderThanASecond, 3u) << "the session ran too briefly to tell";
    const auto files = Files(folder.path());
    ASSERT_EQ(files.size(), 1u);
    const Session session = Parse(files[0]);
    EXPECT_EQ(session.columns, "time,seconds,event,name,value");
    // The first value of input 1 and one change per toggle.
    EXPECT_GE(session.Of("signal", "input1").size(), 1 + olderThanASecond);
}

} // namespace
