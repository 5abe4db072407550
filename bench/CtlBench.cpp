// pylox-ctl with a fleet: backup of BOARDS emulated boards with 1, 8 and 32 jobs
// against the ideal (boards x one board's time / jobs), then the exporter probing every
// board once per scrape interval as Prometheus would, with the probes' latency and
// the exporter's memory and CPU (its own and its workers').
//
// Usage: pylox-bench-ctl [SECONDS [BOARDS [DELAY_MS]]]
//   SECONDS   how long the exporter is scraped (default 60: four 15 s intervals)
//   BOARDS    emulated boards (default 100)
//   DELAY_MS  network delay each way of every board for the backup (default 20)
#include "BenchSupport.h"
#include "CtlRun.h"
#include "TestEnvironment.h"

#include <httplib.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace pylox::bench;
using pylox::test::BoardProcess;
using pylox::test::CtlProcess;
using pylox::test::CtlResult;
using pylox::test::FreePort;
using pylox::test::RunCtl;

// The children of a process (the exporter's workers), started from any of its threads.
std::vector<pid_t> Children(pid_t parent) {
    std::vector<pid_t> children;
    const std::filesystem::path tasks = "/proc/" + std::to_string(parent) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "children");
        for (pid_t pid; in >> pid;)
            children.push_back(pid);
    }
    return children;
}

// CPU seconds of the children this process has waited for, and of theirs.
double ChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Proportional set size in kB: shared pages counted once over the processes sharing them.
long PssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value;
            return value;
        }
        in.ignore(256, '\n');
    }
    return 0;
}

// Seconds of the backup, and the CPU seconds it took with its workers.
std::pair<double, double> Backup(const std::filesystem::path& inventory,
                                 const std::filesystem::path& out, int jobs) {
    std::filesystem::remove_all(out);
    const double cpu = ChildrenCpuSeconds();
    const auto start = Clock::now();
    const CtlResult result = RunCtl({"backup", "--inventory", inventory.string(), "--out",
                                     out.string(), "--jobs", std::to_string(jobs)},
                                    pylox::test::CtlEnvironment(), std::chrono::minutes(30));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Check(result.Status == 0, "backup with " + std::to_string(jobs) + " jobs: " + result.Err +
                                  result.Out.substr(0, 2000));
    return {seconds, ChildrenCpuSeconds() - cpu};
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const int boardCount = argc > 2 ? std::atoi(argv[2]) : 100;
    const int delayMs = argc > 3 ? std::atoi(argv[3]) : 20;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        pylox::test::TempDir home;
        UseHome(home.path());
        std::vector<std::unique_ptr<BoardProcess>> boards;
        for (int i = 0; i < boardCount; ++i)
            boards.push_back(std::make_unique<BoardProcess>(
                std::vector<std::string>{"--tcp", "0", "--net-delay", std::to_string(delayMs)}));
        const auto inventory = home.path() / "boards.txt";
        {
            std::ofstream file(inventory);
            for (int i = 0; i < boardCount; ++i)
                file << "board" << i << " tcp://127.0.0.1:" << boards[i]->TcpPort() << "\n";
        }

        std::printf("backup of %d boards, %d ms network delay each way, %u cores\n", boardCount,
                    delayMs, std::thread::hardware_concurrency());
        // The ideal: one board's time shared by the jobs, but never less than the CPU
        // the work needs spread over every core of the machine.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        std::printf("%6s %10s %10s %12s %10s %10s\n", "jobs", "seconds", "CPU (s)", "ideal (s)",
                    "speed-up", "of ideal");
        double one = 0;
        for (int jobs : {1, 8, 32}) {
            const auto [took, cpu] = Backup(inventory, home.path() / "out", jobs);
            if (jobs == 1)
                one = took;
            const double ideal = std::max(one / jobs, cpu / cores);
            std::printf("%6d %10.2f %10.2f %12.2f %10.1f %9.0f%%\n", jobs, took, cpu, ideal,
                        one / took, 100.0 * ideal / took);
        }
        std::printf("one board: %.0f ms (process start, link, log-in, version, check, read)\n",
                    1000.0 * one / boardCount);

        // The exporter: the boards without the delay, so that its own cost shows.
        for (auto& board : boards)
            Check(board->Control("net delay 0") == "ok", "net delay");
        const int port = FreePort();
        CtlProcess exporter({"exporter", "--listen", "127.0.0.1:" + std::to_string(port),
                             "--inventory", inventory.string()});
        httplib::Client probe("127.0.0.1", port);
        for (int i = 0; i < 200 && !probe.Get("/metrics"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        // Each board once per 15 s interval, spread over it as Prometheus spreads its
        // targets; the first interval opens the connections.
        constexpr double kInterval = 15.0;
        const int rounds = std::max(2, static_cast<int>(seconds / kInterval + 0.5));
        std::vector<double> cold, warm;
        std::mutex lock;
        std::atomic<int> failures{0};
        double cpuStart = 0;
        std::vector<std::thread> scrapers;
        const auto begin = Clock::now();
        for (int i = 0; i < boardCount; ++i) {
            scrapers.emplace_back([&, i] {
                httplib::Client client("127.0.0.1", port);
                client.set_read_timeout(15, 0);
                const std::string target =
                    "tcp://127.0.0.1:" + std::to_string(boards[i]->TcpPort());
                for (int round = 0; round < rounds; ++round) {
                    const auto at = begin + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(
                                                    kInterval * (round + double(i) / boardCount)));
                    std::this_thread::sleep_until(at);
                    const auto start = Clock::now();
                    const auto res = client.Get("/probe", {{"target", target}},
                                                {{"X-Prometheus-Scrape-Timeout-Seconds", "10"}});
                    const double ms = Ms(Clock::now() - start);
                    std::lock_guard guard(lock);
                    if (!res || res->body.find("\npylox_up 1\n") == std::string::npos)
                        ++failures;
                    (round == 0 ? cold : warm).push_back(ms);
                }
            });
        }
        // CPU and memory are measured from the second interval on: connections kept.
        std::this_thread::sleep_until(begin + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(kInterval)));
        const auto cpuOf = [&exporter] {
            double cpu = CpuSeconds(exporter.Pid());
            for (pid_t worker : Children(exporter.Pid()))
                cpu += CpuSeconds(worker);
            return cpu;
        };
        cpuStart = cpuOf();
        const auto measured = Clock::now();
        for (auto& t : scrapers)
            t.join();
        const double window = std::chrono::duration<double>(Clock::now() - measured).count();
        const double cpu = cpuOf() - cpuStart;
        const std::vector<pid_t> workers = Children(exporter.Pid());
        long workerRss = 0, workerPss = 0;
        for (pid_t worker : workers) {
            workerRss += ResidentKb(worker);
            workerPss += PssKb(worker);
        }
        std::printf("\nexporter: %d boards probed every %.0f s for %d intervals, %d failed\n",
                    boardCount, kInterval, rounds, failures.load());
        std::printf("%-34s %8s %8s %8s\n", "probe latency (ms)", "p50", "p99", "max");
        std::printf("%-34s %8.2f %8.2f %8.2f\n", "first interval (opens the link)",
                    Percentile(cold, 0.5), Percentile(cold, 0.99), Percentile(cold, 1.0));
        std::printf("%-34s %8.2f %8.2f %8.2f\n", "later intervals (kept link)",
                    Percentile(warm, 0.5), Percentile(warm, 0.99), Percentile(warm, 1.0));
        std::printf("CPU of exporter and workers: %.2f%% of one core (%.2f s in %.0f s)\n",
                    100.0 * cpu / window, cpu, window);
        std::printf("memory: exporter %ld kB resident; %zu workers %ld kB resident, %ld kB "
                    "proportional (PSS), %.0f kB each\n",
                    ResidentKb(exporter.Pid()), workers.size(), workerRss, workerPss,
                    workers.empty() ? 0.0 : double(workerPss) / double(workers.size()));
        exporter.Stop(SIGTERM);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pylox-bench-ctl: %s\n", error.what());
        return 1;
    }
    return 0;
}
