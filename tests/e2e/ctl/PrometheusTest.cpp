// Debian's real Prometheus, configured with the shipped example, scrapes several
// emulated boards through the exporter; an input changed through the emulator's
// control channel comes back through Prometheus's HTTP query API.
#include "BoardProcess.h"
#include "CtlRun.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>

namespace {

using namespace pylox::test;
using namespace std::chrono_literals;

constexpr const char* kPrometheus = "/usr/bin/prometheus";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("the example no longer holds \"" + from + "\"");
    return text.replace(at, from.size(), to);
}

// The value of an instant query with one result; nullopt while there is none.
std::optional<double> Query(int port, const std::string& query) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(5, 0);
    const auto res = client.Get("/api/v1/query", {{"query", query}}, httplib::Headers{});
    if (!res || res->status != 200)
        return std::nullopt;
    const nlohmann::json body = nlohmann::json::parse(res->body, nullptr, false);
    if (!body.is_object() || body.value("status", "") != "success")
        return std::nullopt;
    const nlohmann::json& result = body["data"]["result"];
    if (!result.is_array() || result.size() != 1)
        return std::nullopt;
    return std::stod(result[0]["value"][1].get<std::string>());
}

bool WaitForValue(int port, const std::string& query, double value, CtlProcess& prometheus,
                  std::chrono::seconds limit = 40s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Query(port, query) == value)
            return true;
        prometheus.Err(); // its log is read, so that it never waits on a full pipe
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

TEST(CtlPrometheus, ARealPrometheusScrapesEveryBoardThroughTheExporter) {
    if (access(kPrometheus, X_OK) != 0)
        GTEST_SKIP() << kPrometheus << " is not installed (Debian package prometheus, "
                     << "installed by scripts/install-deps): the end-to-end scrape is not run";
    std::vector<std::unique_ptr<BoardProcess>> boards;
    for (int i = 0; i < 3; ++i)
        boards.push_back(std::make_unique<BoardProcess>(std::vector<std::string>{"--tcp", "0"}));
    // Prometheus's files under the build folder, where the check for processes left
    // behind finds it should it outlive the test.
    const auto folder =
        BinDir().parent_path() / "tests" / ("prometheus-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The boards, and one that is not there, named by their URIs in the targets file.
    std::vector<std::string> targets;
    for (const auto& board : boards)
        targets.push_back("tcp://127.0.0.1:" + std::to_string(board->TcpPort()));
    const std::string absent = "tcp://127.0.0.1:1";
    {
        std::ofstream inventory(folder / "inventory.txt");
        for (std::size_t i = 0; i < targets.size(); ++i)
            inventory << "board" << i << " " << targets[i] << "\n";
        inventory << "absent " << absent << "\n";
    }
    const int exporterPort = FreePort();
    const std::string exporterAddress = "127.0.0.1:" + std::to_string(exporterPort);
    CtlProcess exporter({"exporter", "--listen", exporterAddress, "--inventory",
                         (folder / "inventory.txt").string()});
    const std::filesystem::path examples =
        std::filesystem::path(PYLOX_SOURCE_DIR) / "packaging/fleet";
    std::string config = ReadFile(examples / "prometheus.yml");
    // Scraped every second rather than every 15, for a short test.
    config = Replaced(config, "scrape_interval: 15s", "scrape_interval: 1s");
    config = Replaced(config, "scrape_timeout: 10s", "scrape_timeout: 1s");
    config = Replaced(config, "evaluation_interval: 15s", "evaluation_interval: 1s");
    config = std::regex_replace(config, std::regex("127\\.0\\.0\\.1:9680"), exporterAddress);
    std::ofstream(folder / "prometheus.yml") << config;
    std::filesystem::copy_file(examples / "pylox-alerts.yml", folder / "pylox-alerts.yml");
    {
        std::ofstream file(folder / "pylox-targets.yml");
        file << "- targets:\n";
        for (const std::string& target : targets)
            file << "    - " << target << "\n";
        file << "    - " << absent << "\n  labels:\n    site: test\n";
    }
    const int port = FreePort();
    CtlProcess prometheus({kPrometheus, "--config.file=" + (folder / "prometheus.yml").string(),
                           "--storage.tsdb.path=" + (folder / "data").string(),
                           "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                          {});

    const std::string input2 = "pylox_input_active{instance=\"" + targets[1] + "\",input=\"2\"}";
    ASSERT_TRUE(WaitForValue(port, input2, 0, prometheus)) << prometheus.Err() << exporter.Err();
    for (const std::string& target : targets)
        EXPECT_TRUE(WaitForValue(port, "pylox_up{instance=\"" + target + "\"}", 1, prometheus));
    EXPECT_TRUE(
        WaitForValue(port, "pylox_up{instance=\"" + absent + "\",site=\"test\"}", 0, prometheus));
    EXPECT_TRUE(WaitForValue(port, "up{job=\"pylox_exporter\"}", 1, prometheus));

    // Input 2 of the second board goes active: Prometheus has it at the next scrapes.
    ASSERT_EQ(boards[1]->Control("status 0 2"), "ok");
    EXPECT_TRUE(WaitForValue(port, input2, 1, prometheus)) << prometheus.Err();
    EXPECT_TRUE(WaitForValue(
        port, "pylox_input_active{instance=\"" + targets[0] + "\",input=\"2\"}", 0, prometheus));

    EXPECT_EQ(prometheus.Stop(SIGTERM, 20s), 0);
    EXPECT_EQ(exporter.Stop(SIGTERM), 0);
    std::filesystem::remove_all(folder);
}

} // namespace
