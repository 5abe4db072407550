/*
 * Helpers the benchmarks share: they point the XDG folders at a scratch home, load the link
 * library, turn steady-clock spans into milliseconds, wait on conditions, take percentiles, time
 * the library's status request, and read CPU time and resident memory from the kernel. Failures
 * surface through Check as exceptions. CountPolls swaps the loaded library's ociConnectedRequest
 * pointer for CountingRequest, which forwards to the saved original and updates atomic counters
 * that Polls reads. LoadLinkLibrary has to run first, since the swap wraps whatever pointer the
 * load left.
 */
#include "BenchSupport.h"
#include "TestEnvironment.h"

#include "link/Orvexcominterfacelib.h"
#include "link/Tpyloxmsg.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pylox::bench {

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void Check(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error(what + (errno ? std::string(": ") + std::strerror(errno) : ""));
}

void UseHome(const std::filesystem::path& home) {
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    // Session files of the event recorder go there too, not into the user's folder.
    setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    // Qt wants the runtime folder private to the user.
    const std::filesystem::path runtime = home / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

void LoadLinkLibrary() {
    Check(orvex::LoadOrvexLib({test::BuiltLinkLibrary()}) == 0, "load");
    orvex::ociSetProtocol(1);
}

double MsUntil(const std::function<bool()>& done, double limitMs) {
    const auto start = Clock::now();
    // done is tried before the limit, so a condition already true returns about 0 and never -1;
    // the 1 ms sleep bounds the resolution of the result.
    while (!done()) {
        if (Ms(Clock::now() - start) > limitMs)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Ms(Clock::now() - start);
}

double Percentile(std::vector<double>& samples, double q) {
    Check(!samples.empty(), "no samples");
    std::sort(samples.begin(), samples.end());
    // Nearest rank with rounding: for 5 samples q = 0.5 gives 0.5·4 + 0.5 = 2.5, so index 2, the
    // middle, and q = 0.99 gives 4.46, so index 4, the largest; for 4 samples q = 0.5 gives index
    // 2, the upper middle. The min keeps q above 1 inside the vector.
    const auto at = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(at, samples.size() - 1)];
}

double LibraryRoundTrip(const TConnParams& params, int rounds) {
    Check(orvex::ociCreateNewConnection(&params) && orvex::ociWaitToConnect(10000),
          "library connect");
    std::vector<double> times;
    TPyloxMsg request, answer;
    for (int i = 0; i < rounds; ++i) {
        request.BuildStatusRequest();
        const auto start = Clock::now();
        Check(orvex::ociConnectedRequest(request.Frame(), answer.Frame()), "library request");
        times.push_back(Ms(Clock::now() - start));
    }
    orvex::ociDeleteConnection();
    return Percentile(times, 0.5);
}

long StatusRequests(test::BoardProcess& board) {
    const std::string stats = board.Control("stats");
    const auto at = stats.find(" 40=");
    // The number after the first " 40=" in the emulator's stats reply: at + 4 skips those four
    // characters, stol stops at the first non-digit, and a reply without the key counts as 0.
    return at == std::string::npos ? 0 : std::stol(stats.substr(at + 4));
}

namespace {

TociConnectedRequest gLibraryRequest = nullptr;
std::atomic<long> gPolls{0}, gFailedPolls{0};
// Nanoseconds of the steady clock; the connection thread alone writes the last start.
std::atomic<int64_t> gLastPollStart{0}, gLongestPollGap{0};

bool CountingRequest(TZelkBasicMsg* request, TZelkBasicMsg* answer) {
    if (request->Command == '@') {
        const int64_t now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                .count();
        // exchange stores this poll's start and hands back the previous one; 0 means no earlier
        // poll, so the first poll records no gap.
        const int64_t last = gLastPollStart.exchange(now);
        if (last != 0 && now - last > gLongestPollGap.load())
            gLongestPollGap = now - last;
    }
    const bool ok = gLibraryRequest(request, answer);
    if (request->Command == '@') {
        gPolls.fetch_add(1, std::memory_order_relaxed);
        if (!ok)
            gFailedPolls.fetch_add(1, std::memory_order_relaxed);
    }
    return ok;
}

std::string ProcFile(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

void CountPolls() {
    // Installing only when the pointer is not already CountingRequest keeps gLibraryRequest from
    // being set to CountingRequest itself, which would make every request call itself without end.
    if (orvex::ociConnectedRequest != &CountingRequest) {
        gLibraryRequest = orvex::ociConnectedRequest;
        orvex::ociConnectedRequest = &CountingRequest;
    }
}

PollCount Polls() {
    // The counts are cumulative, so callers subtract two readings, but exchange(0) resets the
    // longest gap at every call, making it the gap since the previous Polls; nanoseconds / 1e6
    // gives milliseconds.
    return {gPolls.load(), gFailedPolls.load(),
            static_cast<double>(gLongestPollGap.exchange(0)) / 1e6};
}

double CpuSeconds(pid_t pid) {
    // The process's CPU clock counts in nanoseconds, where /proc's clock ticks count in
    // hundredths of a second: a share of one per cent over a minute would move by a tenth.
    clockid_t clock = CLOCK_PROCESS_CPUTIME_ID;
    if (pid != 0)
        Check(clock_getcpuclockid(pid, &clock) == 0,
              "no CPU clock of process " + std::to_string(pid));
    timespec t{};
    Check(clock_gettime(clock, &t) == 0, "CPU clock");
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long ResidentKb(pid_t pid) {
    const std::string status = ProcFile(pid, "status");
    const auto at = status.find("VmRSS:");
    // "VmRSS:" is six characters; stol skips the spaces after it and stops at the " kB" unit, so
    // "VmRSS:   1234 kB" gives 1234, and a status without the line gives 0.
    return at == std::string::npos ? 0 : std::stol(status.substr(at + 6));
}

} // namespace pylox::bench
