// The exporter over HTTP: a probe's metrics, the scrape timeout that bounds it from the
// request's arrival, the inventory that bounds what it reaches (and who gets the board
// password), its own counters, the files it may open, and clients that are slow, silent,
// many or send what it never reads.
#include "BoardProcess.h"
#include "CtlRun.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <memory>
#include <regex>

namespace {

using namespace pylox::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kTimeoutHeader = "X-Prometheus-Scrape-Timeout-Seconds";

// The value of one sample of the exposition text, NAN when it is missing.
double Sample(const std::string& text, const std::string& sample) {
    const auto at = text.find("\n" + sample + " ");
    return at == std::string::npos ? NAN : std::stod(text.substr(at + sample.size() + 2));
}

std::string Loopback(int port, const char* host = "127.0.0.1") {
    return std::string("tcp://") + host + ":" + std::to_string(port);
}

// An inventory file in the folder, one "NAME TARGET" line each; its path.
std::string Inventory(const TempDir& dir,
                      const std::vector<std::pair<std::string, std::string>>& boards) {
    const auto path = dir.path() / "boards.txt";
    std::ofstream file(path);
    for (const auto& [name, target] : boards)
        file << name << " " << target << "\n";
    return path.string();
}

class Exporter {
public:
    // The exporter with the arguments after "exporter --listen ..."; launcher, when
    // given, runs it (as prlimit does).
    explicit Exporter(std::vector<std::string> extra = {}, std::vector<std::string> launcher = {})
        : port_(FreePort()) {
        std::vector<std::string> args = launcher;
        if (!launcher.empty())
            args.push_back(CtlBinary().string());
        for (const std::string& a : {std::string("exporter"), std::string("--listen"),
                                     "127.0.0.1:" + std::to_string(port_)})
            args.push_back(a);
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
    // One of the exporter's own samples, NAN when it cannot be had.
    double Own(const std::string& sample) {
        const auto res = Get("/metrics");
        return res ? Sample(res->body, sample) : NAN;
    }
    int Port() const { return port_; }
    CtlProcess& Process() { return *process_; }

private:
    int port_;
    std::unique_ptr<CtlProcess> process_;
};

// A socket connected to the port on loopback, or -1.
int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What the peer sends until it closes or the time is up.
std::string ReadUntilClosed(int fd, std::chrono::milliseconds limit, bool* closed = nullptr) {
    std::string text;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) {
            if (closed)
                *closed = true;
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

// A TCP port on loopback that takes connections and records what each sends, never
// answering: what a board would be told.
class Listener {
public:
    Listener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("listener");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!done_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                const int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer < 0)
                    continue;
                const std::string text = ReadUntilClosed(peer, 3s);
                close(peer);
                std::lock_guard lock(lock_);
                heard_ += text;
            }
        });
    }
    ~Listener() {
        done_ = true;
        thread_.join();
        close(fd_);
    }
    int Port() const { return port_; }
    std::string Heard() {
        std::lock_guard lock(lock_);
        return heard_;
    }

private:
    int fd_;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::mutex lock_;
    std::string heard_;
    std::thread thread_;
};

TEST(CtlExporter, AProbeGivesTheBoardsMetrics) {
    BoardProcess board({"--tcp", "0"});
    // Inputs 2 and 4, low battery, both outputs; alarm on balanced input 1, tamper and
    // cable cut on 2, cable cut on 3.
    for (const char* command :
         {"status 0 10", "status 1 1", "status 2 3", "status 12 2", "status 13 5", "status 14 4"})
        ASSERT_EQ(board.Control(command), "ok");
    ASSERT_EQ(board.Control("firmware 1.0.2.0"), "ok");
    TempDir dir;
    const std::string target = Loopback(board.TcpPort());
    Exporter exporter({"--inventory", Inventory(dir, {{"hall", target}})});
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
    const auto start = Clock::now();
    const auto down = exporter.Get("/probe?target=" + target, {{kTimeoutHeader, "2"}});
    const auto took = Clock::now() - start;
    ASSERT_TRUE(down);
    EXPECT_EQ(Sample(down->body, "pylox_up"), 0) << down->body;
    EXPECT_EQ(Sample(down->body, "pylox_probe_failure_info{reason=\"no-answer\"}"), 1);
    EXPECT_LT(took, 2s) << "the probe ends before Prometheus gives up";
    EXPECT_GT(took, 1s);
    ASSERT_EQ(board.Control("silent 0"), "ok");
    const auto again = exporter.Get("/probe?target=hall");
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

TEST(CtlExporter, OnlyInventoryBoardsUnlessToldAndBadRequestsRefused) {
    BoardProcess board({"--tcp", "0"});
    TempDir dir;
    const std::string target = Loopback(board.TcpPort());
    const std::string inventory = Inventory(dir, {{"hall", target}});
    Exporter exporter({"--inventory", inventory});
    for (const std::string& listed : {std::string("hall"), target}) {
        const auto res = exporter.Get("/probe?target=" + listed);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(Sample(res->body, "pylox_up"), 1) << res->body;
    }
    const std::string port = std::to_string(board.TcpPort());
    const struct {
        std::string path;
        httplib::Headers headers;
        int status;
        const char* message;
    } refused[] = {
        {"/probe?target=tcp://127.0.0.1:1", {}, 403, "is not in the inventory"},
        {"/probe?target=cellar", {}, 403, "is not in the inventory"},
        {"/probe", {}, 400, "the target parameter is missing"},
        // Cut at the NUL, the target would be the inventory's board.
        {"/probe?target=tcp://127.0.0.1%00.example:" + port, {}, 400, "control character"},
        {"/probe?target=hall%0A", {}, 400, "control character"},
        {"/probe?target=hall%7F", {}, 400, "control character"},
        {"/probe?target=hall", {{kTimeoutHeader, "nan"}}, 400, kTimeoutHeader},
        {"/probe?target=hall", {{kTimeoutHeader, "inf"}}, 400, kTimeoutHeader},
        {"/probe?target=hall", {{kTimeoutHeader, "-1"}}, 400, kTimeoutHeader},
        {"/probe?target=hall", {{kTimeoutHeader, "0"}}, 400, kTimeoutHeader},
        {"/probe?target=hall", {{kTimeoutHeader, "1e999"}}, 400, kTimeoutHeader},
        {"/probe?target=hall", {{kTimeoutHeader, "ten"}}, 400, kTimeoutHeader},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.path);
        const auto res = exporter.Get(r.path, r.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, r.status);
        EXPECT_NE(res->body.find(r.message), std::string::npos) << res->body;
    }
    EXPECT_EQ(exporter.Own("pylox_exporter_probes_refused_total"), std::size(refused));
    // None of it ended the board's kept connection.
    EXPECT_EQ(exporter.Own("pylox_exporter_workers_started_total"), 1);
    EXPECT_EQ(Sample(exporter.Probe("hall", {{kTimeoutHeader, "10"}})->body, "pylox_up"), 1);

    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } commandLines[] = {
        // Nothing to probe.
        {{}, 64, "--inventory"},
        {{"--inventory", inventory, "--inventory-only", "--allow-unlisted-targets"},
         64,
         "--allow-unlisted-targets"},
        // A second exporter on the same port is told so.
        {{"--inventory", inventory}, 7, "Address already in use"},
    };
    for (const auto& c : commandLines) {
        std::vector<std::string> args{"exporter", "--listen",
                                      "127.0.0.1:" + std::to_string(exporter.Port())};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CtlResult result = RunCtl(args, CtlEnvironment(), 10s);
        EXPECT_EQ(result.Status, c.status) << result.Err;
        EXPECT_NE(result.Err.find(c.message), std::string::npos) << result.Err;
    }
    EXPECT_EQ(exporter.Process().Stop(SIGTERM), 0);
}

TEST(CtlExporter, ATargetOutsideTheInventoryIsNeverGivenTheBoardPassword) {
    Listener listed, unlisted;
    BoardProcess board({"--tcp", "0"});
    TempDir dir;
    Exporter exporter({"--inventory", Inventory(dir, {{"listed", Loopback(listed.Port())}}),
                       "--allow-unlisted-targets"});
    const httplib::Headers scrape{{kTimeoutHeader, "1.5"}};
    for (Listener* listener : {&listed, &unlisted}) {
        const auto res = exporter.Probe(Loopback(listener->Port()), scrape);
        ASSERT_TRUE(res);
        EXPECT_EQ(Sample(res->body, "pylox_probe_failure_info{reason=\"no-answer\"}"), 1)
            << res->body;
    }
    // The listed board's logon carries the password; the other was asked with none.
    EXPECT_TRUE(WaitUntil([&] { return listed.Heard().find("480917") != std::string::npos; }));
    EXPECT_FALSE(unlisted.Heard().empty()) << "the target was reached";
    EXPECT_EQ(unlisted.Heard().find("480917"), std::string::npos);

    // A board outside the inventory is reached but not logged on to: not its fault.
    const auto res = exporter.Probe(Loopback(board.TcpPort()), scrape);
    ASSERT_TRUE(res);
    EXPECT_EQ(Sample(res->body, "pylox_probe_failure_info{reason=\"unlisted-target\"}"), 1)
        << res->body;

    // No call and no serial line that the inventory does not name.
    for (const char* target : {"modem:COM3?number=0432987654", "serial:COM7"}) {
        SCOPED_TRACE(target);
        const auto refused = exporter.Probe(target);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 403) << refused->body;
    }

    // Ever new targets keep only a few workers.
    std::vector<std::future<bool>> probes;
    for (int i = 0; i < 24; ++i)
        probes.push_back(std::async(std::launch::async, [&exporter, port = FreePort()] {
            return static_cast<bool>(exporter.Probe(Loopback(port), {{kTimeoutHeader, "1"}}));
        }));
    for (auto& probe : probes)
        EXPECT_TRUE(probe.get());
    EXPECT_LE(exporter.Own("pylox_exporter_connections"), 1 + 16) << "the listed and 16 others";
    EXPECT_EQ(exporter.Process().Stop(SIGTERM), 0) << exporter.Process().Err();
}

TEST(CtlExporter, BoardsOnOneModemPortAreProbedOneAfterTheOther) {
    // Two numbers dialled through one modem: the port carries one call, so the worker
    // holding it hangs up before the other board's probe dials.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    BoardProcess modem({"--modem", "--dial-time", "200", "--pty-link",
                        std::string(config) + "/Orvex/dosdevices/com9"});
    TempDir dir;
    Exporter exporter({"--inventory", Inventory(dir, {{"one", "modem:COM9?number=1"},
                                                      {"two", "modem:COM9?number=2"}})});
    const httplib::Headers scrape{{kTimeoutHeader, "10"}};
    for (const char* target : {"one", "two", "one"}) {
        SCOPED_TRACE(target);
        const auto res = exporter.Probe(target, scrape);
        ASSERT_TRUE(res);
        EXPECT_EQ(Sample(res->body, "pylox_up"), 1) << res->body;
    }
    EXPECT_EQ(exporter.Own("pylox_exporter_connections"), 1);
    EXPECT_EQ(exporter.Process().Stop(SIGTERM), 0);
}

// Whether the emulator holds a TCP connection open.
bool Connected(BoardProcess& board) {
    return board.Control("get streams").find(" open=0 ") == std::string::npos;
}

TEST(CtlExporter, TheLeastRecentlyProbedConnectionIsEndedFirst) {
    std::vector<std::unique_ptr<BoardProcess>> boards;
    std::vector<std::pair<std::string, std::string>> listed;
    for (int i = 0; i < 3; ++i) {
        boards.push_back(std::make_unique<BoardProcess>(std::vector<std::string>{"--tcp", "0"}));
        listed.emplace_back("board" + std::to_string(i), Loopback(boards.back()->TcpPort()));
    }
    TempDir dir;
    Exporter exporter({"--inventory", Inventory(dir, listed), "--max-connections", "2"});
    // Each step: the board probed, the workers started, the connections ended to make
    // room and the log-ons so far, the boards whose connection is kept afterwards.
    const struct {
        int probed;
        double started, evictions, logons;
        std::vector<bool> kept;
    } steps[] = {
        {0, 1, 0, 1, {true, false, false}}, {1, 2, 0, 2, {true, true, false}},
        {2, 3, 1, 3, {false, true, true}}, // 0 the least recently probed
        {1, 3, 1, 3, {false, true, true}}, // kept: no new worker, no log-on
        {0, 4, 2, 4, {true, true, false}}, // 2 probed longer ago than 1
        {1, 4, 2, 4, {true, true, false}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.probed);
        const auto res = exporter.Probe("board" + std::to_string(step.probed));
        ASSERT_TRUE(res);
        EXPECT_EQ(Sample(res->body, "pylox_up"), 1) << res->body;
        EXPECT_EQ(exporter.Own("pylox_exporter_workers_started_total"), step.started);
        EXPECT_EQ(exporter.Own("pylox_exporter_evictions_total"), step.evictions);
        EXPECT_EQ(exporter.Own("pylox_exporter_logons_total"), step.logons);
        EXPECT_EQ(exporter.Own("pylox_exporter_connections"),
                  std::count(step.kept.begin(), step.kept.end(), true));
        // The ended worker's connection goes with it.
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(WaitUntil([&] { return Connected(*boards[i]) == step.kept[i]; }, 10s))
                << "board " << i;
    }
    // Connections ended faster than they were used: the bound is too small, and said so.
    EXPECT_EQ(exporter.Process().Stop(SIGTERM), 0);
    EXPECT_NE(exporter.Process().Err().find("--max-connections"), std::string::npos)
        << exporter.Process().Err();
}

TEST(CtlExporter, AConnectionNoProbeUsesEndsAfterItsIdleTime) {
    BoardProcess board({"--tcp", "0"});
    TempDir dir;
    const std::string target = Loopback(board.TcpPort());
    Exporter exporter({"--inventory", Inventory(dir, {{"hall", target}}), "--idle-seconds", "1"});
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const auto res = exporter.Probe(target);
        ASSERT_TRUE(res);
        EXPECT_EQ(Sample(res->body, "pylox_up"), 1) << res->body;
        // Left alone, the worker ends, and the board's connection with it.
        EXPECT_TRUE(
            WaitUntil([&] { return exporter.Own("pylox_exporter_connections") == 0; }, 20s));
        EXPECT_TRUE(WaitUntil([&] { return !Connected(board); }, 10s));
    }
    // The next probe after each ending starts a worker afresh.
    EXPECT_EQ(exporter.Own("pylox_exporter_workers_started_total"), 2);
    EXPECT_EQ(exporter.Process().Stop(SIGTERM), 0) << exporter.Process().Err();
}

TEST(CtlExporter, AWorkerThatCannotSpeakToItsBoardTellsWhy) {
    BoardProcess board({"--tcp", "0"});
    TempDir dir;
    const auto shared = dir.path() / "shared.password";
    std::ofstream(shared) << "480917\n";
    chmod(shared.c_str(), 0644);
    const std::string target = Loopback(board.TcpPort());
    std::ofstream(dir.path() / "boards.txt")
        << "open " << target << " password-file=" << shared.string() << "\n"
        << "lost " << target << "?protocol=old password-file=" << (dir.path() / "none").string()
        << "\n";
    // --inventory-only, now what the exporter does anyway, is still taken.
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

// Probes the targets together, each with the scrape timeout; how long each answer took
// and its body (empty when there was none).
std::vector<std::pair<Clock::duration, std::string>>
ProbeTogether(Exporter& exporter, const std::vector<std::string>& targets, const char* timeout) {
    std::vector<std::future<std::pair<Clock::duration, std::string>>> probes;
    for (const std::string& target : targets)
        probes.push_back(std::async(std::launch::async, [&exporter, target, timeout] {
            const auto start = Clock::now();
            const auto res = exporter.Probe(target, {{kTimeoutHeader, timeout}});
            return std::make_pair(Clock::now() - start, res ? res->body : std::string());
        }));
    std::vector<std::pair<Clock::duration, std::string>> results;
    for (auto& probe : probes)
        results.push_back(probe.get());
    return results;
}

TEST(CtlExporter, AProbeWithoutATurnInItsTimeIsAnsweredBusyAtOnce) {
    // Each board a site of its own.
    std::vector<std::unique_ptr<BoardProcess>> boards;
    std::vector<std::pair<std::string, std::string>> listed;
    for (const char* host : {"127.0.0.3", "127.0.0.4", "127.0.0.1"}) {
        boards.push_back(
            std::make_unique<BoardProcess>(std::vector<std::string>{"--tcp", "0", "--host", host}));
        listed.emplace_back("board" + std::to_string(listed.size()),
                            Loopback(boards.back()->TcpPort(), host));
    }
    TempDir dir;
    Exporter exporter({"--inventory", Inventory(dir, listed), "--threads", "2"});
    // Connections kept, then two boards fall silent and take both turns.
    for (const auto& [name, target] : listed)
        ASSERT_EQ(Sample(exporter.Probe(name)->body, "pylox_up"), 1);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(boards[i]->Control("silent 30"), "ok");
    auto silent = std::async(std::launch::async, [&] {
        return ProbeTogether(exporter, {"board0", "board1"}, "3");
    });
    std::this_thread::sleep_for(300ms);
    // The third's scrape gives up after a second: no turn within half of it.
    const auto [took, body] = ProbeTogether(exporter, {"board2"}, "1").front();
    EXPECT_EQ(Sample(body, "pylox_up"), 0) << body;
    EXPECT_EQ(Sample(body, "pylox_probe_failure_info{reason=\"exporter-busy\"}"), 1) << body;
    EXPECT_LT(took, 1s) << "answered before the scrape gave up";
    for (const auto& [silentTook, silentBody] : silent.get())
        EXPECT_EQ(Sample(silentBody, "pylox_probe_failure_info{reason=\"no-answer\"}"), 1)
            << silentBody;
    // The board itself was never asked: its connection answers as before.
    EXPECT_EQ(Sample(exporter.Probe("board2")->body, "pylox_up"), 1);
    EXPECT_EQ(exporter.Own("pylox_exporter_probes_total{result=\"busy\"}"), 1);
    EXPECT_EQ(exporter.Process().Stop(SIGTERM), 0);
    EXPECT_NE(exporter.Process().Err().find("board2: "), std::string::npos)
        << exporter.Process().Err();
}

TEST(CtlExporter, BoardsOfASiteThatDropsConnectionsLeaveOtherSitesTheirTurn) {
    // Three boards whose address (127.0.0.2) swallows every connection attempt, as a
    // site behind a broken route does, and two that answer (127.0.0.1).
    std::vector<std::unique_ptr<BoardProcess>> boards;
    std::vector<std::pair<std::string, std::string>> listed;
    std::vector<std::string> dropping, answering;
    for (int i = 0; i < 5; ++i) {
        const bool drops = i < 3;
        boards.push_back(std::make_unique<BoardProcess>(
            drops ? std::vector<std::string>{"--tcp", "0", "--tcp-blackhole", "127.0.0.2"}
                  : std::vector<std::string>{"--tcp", "0"}));
        const std::string name = "board" + std::to_string(i);
        listed.emplace_back(name,
                            Loopback(boards.back()->TcpPort(), drops ? "127.0.0.2" : "127.0.0.1"));
        (drops ? dropping : answering).push_back(name);
    }
    TempDir dir;
    // Two probes at once in all, one of them at a site.
    Exporter exporter({"--inventory", Inventory(dir, listed), "--threads", "2"});
    auto silent =
        std::async(std::launch::async, [&] { return ProbeTogether(exporter, dropping, "3"); });
    std::this_thread::sleep_for(300ms);
    for (const auto& [took, body] : ProbeTogether(exporter, answering, "3")) {
        EXPECT_EQ(Sample(body, "pylox_up"), 1) << body;
        EXPECT_LT(took, 2s);
    }
    // One of the site's boards was probed; the others had no turn within their time.
    std::vector<std::string> reasons;
    for (const auto& [took, body] : silent.get()) {
        for (const char* reason : {"no-answer", "exporter-busy"})
            if (Sample(body, "pylox_probe_failure_info{reason=\"" + std::string(reason) + "\"}") ==
                1)
                reasons.push_back(reason);
        EXPECT_LT(took, 3s) << "within the scrape's time";
    }
    std::sort(reasons.begin(), reasons.end());
    EXPECT_EQ(reasons, (std::vector<std::string>{"exporter-busy", "exporter-busy", "no-answer"}));
    EXPECT_EQ(exporter.Process().Stop(SIGTERM), 0);
}

TEST(CtlExporter, ARequestsBodyIsNeverReadWhole) {
    TempDir dir;
    Exporter exporter({"--inventory", Inventory(dir, {{"hall", Loopback(1)}})});
    const int fd = Connect(exporter.Port());
    ASSERT_GE(fd, 0);
    const std::string head = "POST /probe?target=hall HTTP/1.1\r\nHost: test\r\n"
                             "Content-Length: 400000000\r\n\r\n";
    ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    // A megabyte of the body, as much as the exporter takes.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    const std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 16; ++i)
        if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0)
            break;
    fcntl(fd, F_SETFL, 0);
    bool closed = false;
    const std::string answer = ReadUntilClosed(fd, 3s, &closed);
    close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 405", 0), 0u) << answer;
    EXPECT_TRUE(closed) << "the connection ends: the rest of the body is never read";
    EXPECT_LT(exporter.Own("process_resident_memory_bytes"), 64e6);
    EXPECT_EQ(exporter.Process().Stop(SIGTERM), 0);
}

// Connections to the exporter that never send, and connections that send a byte of a
// request every second; closed, and the sending stopped, when the object goes.
class IdleClients {
public:
    IdleClients(int port, int silent, int slow) {
        for (int i = 0; i < silent + slow; ++i)
            (i < silent ? silent_ : slow_).push_back(Connect(port));
        trickle_ = std::thread([this] {
            const std::string request = "GET /metrics HTTP/1.1\r\nHost: test\r\n\r\n";
            for (std::size_t at = 0; !done_ && at < request.size(); ++at) {
                for (int fd : slow_)
                    send(fd, &request[at], 1, MSG_NOSIGNAL);
                for (int i = 0; i < 10 && !done_; ++i)
                    std::this_thread::sleep_for(100ms);
            }
        });
    }
    ~IdleClients() {
        done_ = true;
        trickle_.join();
        for (const auto* fds : {&silent_, &slow_})
            for (int fd : *fds)
                if (fd >= 0)
                    close(fd);
    }
    IdleClients(const IdleClients&) = delete;
    IdleClients& operator=(const IdleClients&) = delete;
    bool AllConnected() const {
        return std::count(silent_.begin(), silent_.end(), -1) +
                   std::count(slow_.begin(), slow_.end(), -1) ==
               0;
    }
    int OneSilent() const { return silent_.front(); }

private:
    std::vector<int> silent_, slow_;
    std::atomic<bool> done_{false};
    std::thread trickle_;
};

TEST(CtlExporter, SlowSilentAndManyClientsNeitherHoldUpOthersNorItsEnd) {
    BoardProcess board({"--tcp", "0"});
    TempDir dir;
    Exporter exporter({"--inventory", Inventory(dir, {{"hall", Loopback(board.TcpPort())}})});
    // More of each than the exporter once had threads.
    IdleClients clients(exporter.Port(), 300, 80);
    ASSERT_TRUE(clients.AllConnected());
    // A scrape meanwhile is answered as ever.
    const auto start = Clock::now();
    const auto res = exporter.Probe("hall", {{kTimeoutHeader, "3"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(Sample(res->body, "pylox_up"), 1) << res->body;
    EXPECT_LT(Clock::now() - start, 1s);
    // A connection that never sends is closed within the few seconds a header has.
    bool closed = false;
    ReadUntilClosed(clients.OneSilent(), 8s, &closed);
    EXPECT_TRUE(closed);
    // And the exporter ends at once on SIGTERM, however its clients behave.
    const auto stopping = Clock::now();
    EXPECT_EQ(exporter.Process().Stop(SIGTERM, 5s), 0);
    EXPECT_LT(Clock::now() - stopping, 2s);
}

TEST(CtlExporter, AnswersOnAKeptConnectionComeWithoutDelay) {
    TempDir dir;
    Exporter exporter({"--inventory", Inventory(dir, {{"hall", Loopback(1)}})});
    httplib::Client client("127.0.0.1", exporter.Port());
    client.set_keep_alive(true);
    ASSERT_TRUE(client.Get("/metrics"));
    // Without TCP_NODELAY each answer after the first waited 40 ms for the client's
    // delayed acknowledgement of its first piece.
    std::vector<Clock::duration> took;
    for (int i = 0; i < 10; ++i) {
        const auto start = Clock::now();
        ASSERT_TRUE(client.Get("/metrics"));
        took.push_back(Clock::now() - start);
    }
    std::sort(took.begin(), took.end());
    EXPECT_LT(took[took.size() / 2], 30ms);
    EXPECT_EQ(exporter.Own("pylox_exporter_http_connections_dropped_total"), 0);
    EXPECT_EQ(exporter.Process().Stop(SIGTERM), 0);
}

TEST(CtlExporter, TheOpenFileLimitIsRaisedToTheHardOneAndMustHoldTheConnections) {
    if (access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/prlimit (util-linux) is not installed";
    TempDir dir;
    const std::string inventory = Inventory(dir, {{"hall", Loopback(1)}});
    Exporter exporter({"--inventory", inventory}, {"/usr/bin/prlimit", "--nofile=256:4096"});
    const auto own = exporter.Get("/metrics");
    ASSERT_TRUE(own) << exporter.Process().Err();
    EXPECT_EQ(Sample(own->body, "process_max_fds"), 4096);
    EXPECT_GT(Sample(own->body, "process_open_fds"), 2);
    EXPECT_TRUE(std::regex_search(own->body,
                                  std::regex("\npylox_exporter_build_info\\{version=\"[0-9.]+\"\\} "
                                             "1\n")))
        << own->body;
    // What Prometheus's own checker says of the exporter's metrics.
    if (access("/usr/bin/promtool", X_OK) == 0) {
        std::ofstream(dir.path() / "metrics.txt") << own->body;
        const CtlResult check = RunCtl(
            {"/bin/sh", "-c", "promtool check metrics < " + (dir.path() / "metrics.txt").string()},
            {}, 20s);
        EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
    }
    EXPECT_EQ(exporter.Process().Stop(SIGTERM), 0);

    // A limit too small for the connections kept is refused, not met board by board.
    const CtlResult small =
        RunCtl({"/usr/bin/prlimit", "--nofile=200:200", CtlBinary().string(), "exporter",
                "--listen", "127.0.0.1:" + std::to_string(FreePort()), "--inventory", inventory},
               CtlEnvironment(), 10s);
    EXPECT_EQ(small.Status, 64) << small.Err;
    EXPECT_NE(small.Err.find("--max-connections 256"), std::string::npos) << small.Err;
}

// SIGHUP reads the inventory again: a board added is probed, one taken out refused,
// the link of one left as it was kept (no second logon); the log is logfmt, a time,
// a level and the message on each line.
TEST(CtlExporter, SighupReadsTheInventoryAgainAndTheLogIsLogfmt) {
    BoardProcess kept({"--tcp", "0"}), gone({"--tcp", "0"}), added({"--tcp", "0"});
    TempDir dir;
    const std::string path =
        Inventory(dir, {{"kept", Loopback(kept.TcpPort())}, {"gone", Loopback(gone.TcpPort())}});
    Exporter exporter({"--inventory", path});
    for (const char* name : {"kept", "gone"})
        EXPECT_EQ(Sample(exporter.Probe(name)->body, "pylox_up"), 1) << name;
    EXPECT_EQ(exporter.Probe("added")->status, 403);
    Inventory(dir, {{"kept", Loopback(kept.TcpPort())}, {"added", Loopback(added.TcpPort())}});
    kill(exporter.Process().Pid(), SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return exporter.Probe("added")->status == 200; }));
    EXPECT_EQ(Sample(exporter.Probe("added")->body, "pylox_up"), 1);
    EXPECT_EQ(exporter.Probe("gone")->status, 403);
    EXPECT_EQ(Sample(exporter.Probe("kept")->body, "pylox_up"), 1);
    // Two logons before (kept, gone), one after (added): kept's link stayed.
    EXPECT_EQ(exporter.Own("pylox_exporter_logons_total"), 3);
    EXPECT_EQ(exporter.Process().Stop(SIGTERM), 0);
    const std::string log = exporter.Process().Err();
    std::stringstream lines(log);
    const std::regex logfmt(R"(time=\S+ level=(info|warn|error) msg="([^"\\]|\\.)*")");
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(std::regex_match(line, logfmt)) << line;
    EXPECT_GE(count, 2) << "listening, and the inventory read again";
}

} // namespace
