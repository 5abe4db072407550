// The exporter over HTTP: a probe's metrics, the scrape timeout that bounds it, the
// inventory-only switch, its own counters and a port already in use.
#include "BoardProcess.h"
#include "CtlRun.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <regex>

namespace {

using namespace pylox::test;
using namespace std::chrono_literals;

// The value of one sample of the exposition text, NAN when it is missing.
double Sample(const std::string& text, const std::string& sample) {
    const auto at = text.find("\n" + sample + " ");
    return at == std::string::npos ? NAN : std::stod(text.substr(at + sample.size() + 2));
}

class Exporter {
public:
    explicit Exporter(std::vector<std::string> extra = {}) : port_(FreePort()) {
        std::vector<std::string> args{"exporter", "--listen", "127.0.0.1:" + std::to_string(port_)};
        args.insert(args.end(), extra.begin(), extra.end());
        process_ = std::make_unique<CtlProcess>(args);
        // Up when it answers.
        httplib::Client client("127.0.0.1", port_);
        for (int i = 0; i < 200 && !client.Get("/metrics"); ++i)
            std::this_thread::sleep_for(25ms);
    }
    httplib::Result Get(const std::string& path, const httplib::Headers& headers = {}) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(30, 0);
        return client.Get(path, headers);
    }
    // A probe, the target written into the query as Prometheus writes it.
    httplib::Result Probe(const std::string& target, const httplib::Headers& headers = {}) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(30, 0);
        return client.Get("/probe", {{"target", target}}, headers);
    }
    int Port() const { return port_; }
    CtlProcess& Process() { return *process_; }

private:
    int port_;
    std::unique_ptr<CtlProcess> process_;
};

TEST(CtlExporter, AProbeGivesTheBoardsMetrics) {
    BoardProcess board({"--tcp", "0"});
    // Inputs 2 and 4, low battery, both outputs; alarm on balanced input 1, tamper and
    // cable cut on 2, cable cut on 3.
    for (const char* command :
         {"status 0 10", "status 1 1", "status 2 3", "status 12 2", "status 13 5", "status 14 4"})
        ASSERT_EQ(board.Control(command), "ok");
    ASSERT_EQ(board.Control("firmware 1.0.2.0"), "ok");
    Exporter exporter;
    const std::string target = "tcp://127.0.0.1:" + std::to_string(board.TcpPort());
    const auto res = exporter.Get("/probe?target=" + target);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const std::string& m = res->body;
    EXPECT_EQ(Sample(m, "pylox_up"), 1) << m;
    EXPECT_EQ(Sample(m, "pylox_firmware_info{version=\"1.0.2.0\",board=\"12.345.678.9AB.CDE\"}"), 1)
        << m;
    // The signals' families byte for byte, as dashboards and alert rules know them: each
    // family's samples right after its HELP and TYPE, one per input or output.
    const std::string signalFamilies =
        "# HELP pylox_input_active Whether a digital input is active.\n"
        "# TYPE pylox_input_active gauge\n"
        "pylox_input_active{input=\"1\"} 0\n"
        "pylox_input_active{input=\"2\"} 1\n"
        "pylox_input_active{input=\"3\"} 0\n"
        "pylox_input_active{input=\"4\"} 1\n"
        "# HELP pylox_balanced_input_alarm Whether a balanced input is in alarm.\n"
        "# TYPE pylox_balanced_input_alarm gauge\n"
        "pylox_balanced_input_alarm{input=\"1\"} 1\n"
        "pylox_balanced_input_alarm{input=\"2\"} 0\n"
        "pylox_balanced_input_alarm{input=\"3\"} 0\n"
        "pylox_balanced_input_alarm{input=\"4\"} 0\n"
        "# HELP pylox_balanced_input_tamper Whether a balanced input reports tamper.\n"
        "# TYPE pylox_balanced_input_tamper gauge\n"
        "pylox_balanced_input_tamper{input=\"1\"} 0\n"
        "pylox_balanced_input_tamper{input=\"2\"} 1\n"
        "pylox_balanced_input_tamper{input=\"3\"} 0\n"
        "pylox_balanced_input_tamper{input=\"4\"} 0\n"
        "# HELP pylox_balanced_input_cable_cut Whether a balanced input reports its cable cut.\n"
        "# TYPE pylox_balanced_input_cable_cut gauge\n"
        "pylox_balanced_input_cable_cut{input=\"1\"} 0\n"
        "pylox_balanced_input_cable_cut{input=\"2\"} 1\n"
        "pylox_balanced_input_cable_cut{input=\"3\"} 1\n"
        "pylox_balanced_input_cable_cut{input=\"4\"} 0\n"
        "# HELP pylox_output_active Whether an output is switched on.\n"
        "# TYPE pylox_output_active gauge\n"
        "pylox_output_active{output=\"1\"} 1\n"
        "pylox_output_active{output=\"2\"} 1\n"
        "# HELP pylox_low_battery Whether the board reports a low battery.\n"
        "# TYPE pylox_low_battery gauge\n"
        "pylox_low_battery 1\n";
    const auto families = m.find("# HELP pylox_input_active ");
    ASSERT_NE(families, std::string::npos) << m;
    EXPECT_EQ(m.substr(families), signalFamilies);
    EXPECT_GT(Sample(m, "pylox_probe_duration_seconds"), 0);
    // Every family is described, names as the exposition format allows.
    EXPECT_TRUE(std::regex_search(m, std::regex("# TYPE pylox_up gauge\n")));
    const std::regex sampleLine{"^[a-z_]+(\\{[^}]*\\})? [0-9.e+-]+$"};
    std::stringstream lines(m);
    for (std::string l; std::getline(lines, l);) {
        if (!l.empty() && l[0] != '#') {
            EXPECT_TRUE(std::regex_match(l, sampleLine)) << l;
        }
    }

    // A board that does not answer: down with its reason, within the scrape's time.
    ASSERT_EQ(board.Control("silent 30"), "ok");
    const auto start = std::chrono::steady_clock::now();
    const auto down =
        exporter.Get("/probe?target=" + target, {{"X-Prometheus-Scrape-Timeout-Seconds", "2"}});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(down);
    EXPECT_EQ(Sample(down->body, "pylox_up"), 0) << down->body;
    EXPECT_EQ(Sample(down->body, "pylox_probe_failure_info{reason=\"no-answer\"}"), 1);
    EXPECT_LT(took, 2s) << "the probe ends before Prometheus gives up";
    EXPECT_GT(took, 1s);
    ASSERT_EQ(board.Control("silent 0"), "ok");
    const auto again = exporter.Get("/probe?target=" + target);
    ASSERT_TRUE(again);
    EXPECT_EQ(Sample(again->body, "pylox_up"), 1) << again->body;

    const auto own = exporter.Get("/metrics");
    ASSERT_TRUE(own);
    EXPECT_EQ(Sample(own->body, "pylox_exporter_probes_total{result=\"success\"}"), 2);
    EXPECT_EQ(Sample(own->body, "pylox_exporter_probes_total{result=\"failure\"}"), 1);
    EXPECT_EQ(Sample(own->body, "pylox_exporter_connections"), 1) << "one kept connection";
    EXPECT_GT(Sample(own->body, "process_resident_memory_bytes"), 0);
    EXPECT_EQ(exporter.Process().Stop(SIGTERM), 0) << exporter.Process().Err();
}

TEST(CtlExporter, OnlyInventoryTargetsWhenToldAndBadRequestsRefused) {
    BoardProcess board({"--tcp", "0"});
    TempDir dir;
    const std::string target = "tcp://127.0.0.1:" + std::to_string(board.TcpPort());
    std::ofstream(dir.path() / "boards.txt") << "hall " << target << "\n";
    Exporter exporter({"--inventory", (dir.path() / "boards.txt").string(), "--inventory-only"});
    for (const std::string& listed : {std::string("hall"), target}) {
        const auto res = exporter.Get("/probe?target=" + listed);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(Sample(res->body, "pylox_up"), 1) << res->body;
    }
    const struct {
        std::string path;
        int status;
        const char* message;
    } refused[] = {
        {"/probe?target=tcp://127.0.0.1:1", 403, "is not in the inventory"},
        {"/probe?target=cellar", 403, "is not in the inventory"},
        {"/probe", 400, "the target parameter is missing"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.path);
        const auto res = exporter.Get(r.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, r.status);
        EXPECT_NE(res->body.find(r.message), std::string::npos) << res->body;
    }
    EXPECT_EQ(Sample(exporter.Get("/metrics")->body, "pylox_exporter_probes_refused_total"), 3);

    // A second exporter on the same port is told so.
    const CtlResult second =
        RunCtl({"exporter", "--listen", "127.0.0.1:" + std::to_string(exporter.Port())},
               CtlEnvironment(), 10s);
    EXPECT_EQ(second.Status, 7);
    EXPECT_NE(second.Err.find("Address already in use"), std::string::npos) << second.Err;
    EXPECT_EQ(exporter.Process().Stop(SIGTERM), 0);
}

TEST(CtlExporter, BoardsOnOneModemPortAreProbedOneAfterTheOther) {
    // Two numbers dialled through one modem: the port carries one call, so the worker
    // holding it hangs up before the other board's probe dials.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    BoardProcess modem({"--modem", "--dial-time", "200", "--pty-link",
                        std::string(config) + "/Orvex/dosdevices/com9"});
    Exporter exporter;
    const httplib::Headers scrape{{"X-Prometheus-Scrape-Timeout-Seconds", "10"}};
    for (const char* target :
         {"modem:COM9?number=1", "modem:COM9?number=2", "modem:COM9?number=1"}) {
        SCOPED_TRACE(target);
        const auto res = exporter.Probe(target, scrape);
        ASSERT_TRUE(res);
        EXPECT_EQ(Sample(res->body, "pylox_up"), 1) << res->body;
    }
    EXPECT_EQ(Sample(exporter.Get("/metrics")->body, "pylox_exporter_connections"), 1);
    EXPECT_EQ(exporter.Process().Stop(SIGTERM), 0);
}

// Whether the emulator holds a TCP connection open.
bool Connected(BoardProcess& board) {
    return board.Control("get streams").find(" open=0 ") == std::string::npos;
}

TEST(CtlExporter, TheLeastRecentlyProbedConnectionIsEndedFirst) {
    std::vector<std::unique_ptr<BoardProcess>> boards;
    for (int i = 0; i < 3; ++i)
        boards.push_back(std::make_unique<BoardProcess>(std::vector<std::string>{"--tcp", "0"}));
    Exporter exporter({"--max-connections", "2"});
    const auto probe = [&](int i) {
        const auto res = exporter.Probe("tcp://127.0.0.1:" + std::to_string(boards[i]->TcpPort()));
        return res ? Sample(res->body, "pylox_up") : NAN;
    };
    const auto own = [&](const char* sample) {
        const auto res = exporter.Get("/metrics");
        return res ? Sample(res->body, sample) : NAN;
    };
    // Each step: the board probed, the workers started so far, the boards whose
    // connection is kept afterwards.
    const struct {
        int probed;
        double started;
        std::vector<bool> kept;
    } steps[] = {
        {0, 1, {true, false, false}}, {1, 2, {true, true, false}},
        {2, 3, {false, true, true}}, // 0 the least recently probed
        {1, 3, {false, true, true}}, // kept: no new worker
        {0, 4, {true, true, false}}, // 2 probed longer ago than 1
        {1, 4, {true, true, false}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.probed);
        EXPECT_EQ(probe(step.probed), 1);
        EXPECT_EQ(own("pylox_exporter_workers_started_total"), step.started);
        EXPECT_EQ(own("pylox_exporter_connections"),
                  std::count(step.kept.begin(), step.kept.end(), true));
        // The ended worker's connection goes with it.
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(WaitUntil([&] { return Connected(*boards[i]) == step.kept[i]; }, 10s))
                << "board " << i;
    }
    EXPECT_EQ(exporter.Process().Stop(SIGTERM), 0) << exporter.Process().Err();
}

TEST(CtlExporter, AConnectionNoProbeUsesEndsAfterItsIdleTime) {
    BoardProcess board({"--tcp", "0"});
    Exporter exporter({"--idle-seconds", "1"});
    const std::string target = "tcp://127.0.0.1:" + std::to_string(board.TcpPort());
    const auto connections = [&] {
        const auto res = exporter.Get("/metrics");
        return res ? Sample(res->body, "pylox_exporter_connections") : NAN;
    };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const auto res = exporter.Probe(target);
        ASSERT_TRUE(res);
        EXPECT_EQ(Sample(res->body, "pylox_up"), 1) << res->body;
        // Left alone, the worker ends, and the board's connection with it.
        EXPECT_TRUE(WaitUntil([&] { return connections() == 0; }, 20s));
        EXPECT_TRUE(WaitUntil([&] { return !Connected(board); }, 10s));
    }
    // The next probe after each ending starts a worker afresh.
    EXPECT_EQ(Sample(exporter.Get("/metrics")->body, "pylox_exporter_workers_started_total"), 2);
    EXPECT_EQ(exporter.Process().Stop(SIGTERM), 0) << exporter.Process().Err();
}

TEST(CtlExporter, AWorkerThatCannotSpeakToItsBoardTellsWhy) {
    BoardProcess board({"--tcp", "0"});
    TempDir dir;
    const auto shared = dir.path() / "shared.password";
    std::ofstream(shared) << "480917\n";
    chmod(shared.c_str(), 0644);
    const std::string target = "tcp://127.0.0.1:" + std::to_string(board.TcpPort());
    std::ofstream(dir.path() / "boards.txt")
        << "open " << target << " password-file=" << shared.string() << "\n"
        << "lost " << target << "?protocol=old password-file=" << (dir.path() / "none").string()
        << "\n";
    Exporter exporter({"--inventory", (dir.path() / "boards.txt").string(), "--inventory-only"});
    for (const char* name : {"open", "lost", "open"}) {
        SCOPED_TRACE(name);
        const auto res = exporter.Probe(name);
        ASSERT_TRUE(res);
        EXPECT_EQ(Sample(res->body, "pylox_up"), 0) << res->body;
        EXPECT_EQ(Sample(res->body, "pylox_probe_failure_info{reason=\"no-board-password\"}"), 1)
            << res->body;
    }
    // Each probe tries afresh: a password file put right counts at once.
    chmod(shared.c_str(), 0600);
    const auto mended = exporter.Probe("open");
    ASSERT_TRUE(mended);
    EXPECT_EQ(Sample(mended->body, "pylox_up"), 1) << mended->body;
    EXPECT_EQ(exporter.Process().Stop(SIGTERM), 0) << exporter.Process().Err();
}

} // namespace
