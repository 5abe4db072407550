// The whole program on an X server: the time from starting pylox-service to its start
// window being mapped, and its CPU time (in all, and thread by thread with their
// wake-ups) and resident memory while it monitors the emulator. Needs a display:
// scripts/run-benchmarks runs it under scripts/with-x-server.
#include "BenchSupport.h"
#include "BoardProcess.h"
#include "TestEnvironment.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace pylox::bench;
using pylox::test::BoardProcess;

// Watches the X server for top-level windows being mapped.
class MapWatch {
public:
    // xcb_connect with null arguments uses the display named in the environment and always returns
    // a connection object, so failure shows only through xcb_connection_has_error.
    MapWatch() : x_(xcb_connect(nullptr, nullptr)) {
        Check(!xcb_connection_has_error(x_), "no X display (run under scripts/with-x-server)");
        root_ = xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root;
        // Substructure notify on the root window delivers MapNotify for its children, that is, for
        // top-level windows.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(x_, root_, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "_NET_WM_NAME";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(x_, xcb_intern_atom(x_, 0, sizeof name - 1, name), nullptr);
        Check(atom != nullptr, "_NET_WM_NAME");
        netWmName_ = atom->atom;
        std::free(atom);
        // The flush sends the event-mask change, so windows mapped after construction are
        // reported.
        xcb_flush(x_);
    }
    ~MapWatch() { xcb_disconnect(x_); }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    // Waits until a window with this title is mapped; false when the limit passes.
    bool WaitMapped(const std::string& title, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(x_)) {
                // The mask clears the top bit, which marks events sent by another client.
                const bool map = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                const xcb_window_t window =
                    map ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
                std::free(event);
                if (map && Title(window) == title)
                    return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The check for a broken connection stops the wait from spinning on a dead file
            // descriptor until the deadline.
            if (left.count() <= 0 || xcb_connection_has_error(x_))
                return false;
            pollfd ready{xcb_get_file_descriptor(x_), POLLIN, 0};
            // Blocks until the server has something to read or the time is up; the loop then
            // drains the events again.
            poll(&ready, 1, static_cast<int>(left.count()));
        }
    }

private:
    std::string Title(xcb_window_t window) {
        // Asks for at most 256 four-byte units (1024 bytes) of _NET_WM_NAME, of any type. A window
        // without the property yields an empty title.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            x_, xcb_get_property(x_, 0, window, netWmName_, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr);
        std::string title;
        if (reply) {
            title.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));
            std::free(reply);
        }
        return title;
    }

    xcb_connection_t* x_;
    xcb_window_t root_;
    xcb_atom_t netWmName_;
};

pid_t Start(const std::vector<std::string>& args) {
    const std::string program = (pylox::test::BinDir() / "pylox-service").string();
    // posix_spawn takes non-const strings, so the pointers refer into program and args, which
    // outlive the call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Passing environ gives the program the HOME and variables the bench has set up.
    Check(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0,
          "start " + program);
    return pid;
}

void Stop(pid_t pid) {
    // waitpid blocks until the program has exited and reaps it, so the next start does not overlap
    // it.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

const std::vector<std::string> kLogon{"-usrorvex", "-pwrfenla:47"};

// One thread of a process as the kernel counts it.
struct ThreadTimes {
    std::string name;
    double cpuSeconds = 0; // on a processor
    long switches = 0;     // taken off one, asked or not: each one a wake-up later
};

std::map<pid_t, ThreadTimes> Threads(pid_t pid) {
    std::map<pid_t, ThreadTimes> threads;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    // The error_code form yields no entries instead of throwing when the process or its task
    // directory is already gone.
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
        ThreadTimes times;
        std::ifstream(entry.path() / "comm") >> times.name;
        long long ns = 0;
        // The first number in schedstat is the thread's time on a processor in nanoseconds.
        std::ifstream(entry.path() / "schedstat") >> ns;
        times.cpuSeconds = static_cast<double>(ns) / 1e9;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:") ||
                line.starts_with("nonvoluntary_ctxt_switches:"))
                times.switches += std::atol(line.c_str() + line.find(':') + 1);
        // Each task directory is named by its thread id.
        threads[static_cast<pid_t>(std::atol(entry.path().filename().c_str()))] = times;
    }
    return threads;
}

// The share of one core and the wake-ups per second of the program's threads between
// two readings, grouped by what they do; a thread is told by its name, the windows'
// thread by being the first.
void PrintThreads(pid_t pid, const std::map<pid_t, ThreadTimes>& before,
                  const std::map<pid_t, ThreadTimes>& after, double wall) {
    const char* const kGroups[] = {"windows' thread", "connection thread", "recorder's writer",
                                   "others"};
    double cpu[4] = {};
    long switches[4] = {};
    int count[4] = {};
    for (const auto& [tid, end] : after) {
        const auto start = before.find(tid);
        // A thread that appeared after the first reading counts from zero, so all of its time
        // falls in the span.
        const ThreadTimes first = start == before.end() ? ThreadTimes{} : start->second;
        const int group = tid == pid                     ? 0
                          : end.name == "pylox-link"     ? 1
                          : end.name == "pylox-recorder" ? 2
                                                         : 3;
        // For example, 0.3 s of CPU over a 60 s wall gives 0.5 % of one core.
        cpu[group] += end.cpuSeconds - first.cpuSeconds;
        switches[group] += end.switches - first.switches;
        ++count[group];
    }
    std::string line = "  by thread:";
    for (int g = 0; g < 4; ++g) {
        char figure[160];
        if (count[g] == 0) // a thread not named yet is among the others
            std::snprintf(figure, sizeof figure, "%s no %s by name", g ? ";" : "", kGroups[g]);
        else
            std::snprintf(figure, sizeof figure, "%s %s %.3f %% (%.1f wake-ups/s)%s", g ? ";" : "",
                          kGroups[g], 100.0 * cpu[g] / wall,
                          static_cast<double>(switches[g]) / wall,
                          g == 3 ? (" in " + std::to_string(count[g]) + " threads").c_str() : "");
        line += figure;
    }
    std::printf("%s\n", line.c_str());
}

// Start to the start window, with the user given on the command line.
void StartUp(MapWatch& x, int runs) {
    std::vector<double> times;
    double first = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const pid_t pid = Start(kLogon);
        const bool shown = x.WaitMapped("PYLOX Service", std::chrono::seconds(20));
        const double ms = Ms(Clock::now() - start);
        // Stopping before the check keeps a run whose window never showed from leaving the program
        // running.
        Stop(pid);
        Check(shown, "the start window did not show");
        // The first start is kept apart because it runs before any of the later, repeated starts.
        if (i == 0)
            first = ms;
        times.push_back(ms);
    }
    const double median = Percentile(times, 0.5);
    std::printf("start to start window over %d starts: first %.0f ms, median %.0f ms, "
                "max %.0f ms (target 500 ms)\n",
                runs, first, median, times.back());
}

// The program connected to the emulator, whose demo changes every lamp over time.
void Monitoring(MapWatch& x, double seconds) {
    BoardProcess board({"--tcp", "0", "--demo"});
    std::vector<std::string> args = kLogon;
    args.insert(args.end(), {"-brdpsw480917", "-connect",
                             "-tcpip127.0.0.1:" + std::to_string(board.TcpPort())});
    const pid_t pid = Start(args);
    // The monitoring window is told by its exact title "PYLOX", distinct from the start window's
    // "PYLOX Service".
    if (!x.WaitMapped("PYLOX", std::chrono::seconds(20))) {
        Stop(pid);
        Check(false, "the monitoring window did not show");
    }
    std::this_thread::sleep_for(std::chrono::seconds(2)); // past the start
    const auto threadsBefore = Threads(pid);
    const double cpuBefore = CpuSeconds(pid);
    // The emulator's count before and after the span gives the polls per second.
    const long pollsBefore = StatusRequests(board);
    const long rssStart = ResidentKb(pid);
    long rssMax = rssStart;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    // Resident memory is sampled once a second for its peak; CPU and thread counts are taken only
    // at the two ends.
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        rssMax = std::max(rssMax, ResidentKb(pid));
    }
    // wall is in seconds, the unit the CPU share and the per-second figures divide by.
    const double wall = Ms(Clock::now() - start) / 1000.0;
    const double cpu = CpuSeconds(pid) - cpuBefore;
    const long polls = StatusRequests(board) - pollsBefore;
    const auto threadsAfter = Threads(pid);
    const long rssEnd = ResidentKb(pid);
    Stop(pid);
    const double share = 100.0 * cpu / wall;
    std::printf("pylox-service monitoring for %.0f s: CPU %.2f %% of one core (<= 1 %% of one "
                "core: %s), %.2f polls/s, resident %ld kB at the start, %ld kB at the end, %ld "
                "kB at most\n",
                wall, share, share <= 1.0 ? "within" : "OVER", static_cast<double>(polls) / wall,
                rssStart, rssEnd, rssMax);
    PrintThreads(pid, threadsBefore, threadsAfter, wall);
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as it is measured
    try {
        // The temporary home lives for the whole try block, so every spawned program sees the same
        // empty home.
        pylox::test::TempDir home;
        UseHome(home.path());
        // Removing the variable keeps the spawned programs from inheriting a platform choice, so
        // they draw on the X display being watched.
        unsetenv("QT_QPA_PLATFORM");
        // The watch is set up before any start, so no window is mapped before the event mask is in
        // place.
        MapWatch x;
        StartUp(x, runs);
        Monitoring(x, seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pylox-bench-program: %s\n", e.what());
        return 1;
    }
    return 0;
}
