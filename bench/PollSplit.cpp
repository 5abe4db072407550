/*
 * Splits the connection thread's status polls into timed parts by wrapping the library's request
 * entry point. TracePolls puts TracingRequest in front of orvex::ociConnectedRequest. While
 * MeasureSplit has set gTraced, the tracer records each '@' request into gCalls and publishes it
 * by advancing gCount. MeasureSplit meanwhile collects the emulator's per-exchange timing, then
 * pairs each recorded call with the exchange read during it and averages the parts into a
 * PollSplit. Times from both processes are nanoseconds of the shared steady clock, so they compare
 * directly.
 */
#include "PollSplit.h"

#include "link/Orvexcominterfacelib.h"
#include "link/Tpylox.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <thread>
#include <vector>

namespace pylox::bench {

namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;

// One status request of the connection thread, in nanoseconds of the steady clock.
struct Call {
    int64_t start, end;
    int64_t pauseStart, pauseUntil, pauseWoke; // the pause before its step
    int64_t cpu;                               // the thread's CPU time at its start
    long switches;                             // the thread's context switches at its start
    bool ok;
};

// The emulator's record of one exchange, absolute.
struct Exchange {
    int64_t read, arrived, heard, due, sent;
};

// A fixed buffer of 65536 calls: at a 20 ms poll that is over 20 minutes. Once it is full,
// requests pass through untraced.
constexpr std::size_t kCalls = 1 << 16;
std::array<Call, kCalls> gCalls;
// Written by the connection thread alone, after the call it counts.
std::atomic<std::size_t> gCount{0};
// Set only for the span MeasureSplit measures; while it is null every request passes straight
// through.
std::atomic<const TPylox*> gTraced{nullptr};
// True while a traced request is under way, so MeasureSplit can wait for the last one to finish
// before it reads gCalls.
std::atomic<bool> gInCall{false};
// The library's own entry point, saved by TracePolls; every request, traced or not, ends up here.
TociConnectedRequest gNext = nullptr;

int64_t Ns(Clock::time_point t) {
    return duration_cast<nanoseconds>(t.time_since_epoch()).count();
}

bool TracingRequest(TZelkBasicMsg* request, TZelkBasicMsg* answer) {
    // Only status requests ('@') are traced; other commands through the same entry point would add
    // entries that are not polls.
    const TPylox* pylox = request->Command == '@' ? gTraced.load() : nullptr;
    const std::size_t n = gCount.load(std::memory_order_relaxed);
    // Reading gCount relaxed is enough here because only this thread writes it while tracing.
    if (!pylox || n >= kCalls)
        return gNext(request, answer);
    gInCall = true;
    Call& call = gCalls[n];
    // The thread's counts first: what reading them costs falls before the request.
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    call.switches = usage.ru_nvcsw + usage.ru_nivcsw;
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    call.cpu = cpu.tv_sec * 1'000'000'000LL + cpu.tv_nsec;
    // The connection thread's own record, read on its own thread.
    const TPylox::TPause& pause = pylox->LastPause();
    call.pauseStart = Ns(pause.Start);
    call.pauseUntil = Ns(pause.Until);
    call.pauseWoke = Ns(pause.Woke);
    call.start = Ns(Clock::now());
    call.ok = gNext(request, answer);
    call.end = Ns(Clock::now());
    // Release pairs with MeasureSplit's acquire load, so every field of this call is visible there
    // once the count includes it.
    gCount.store(n + 1, std::memory_order_release);
    gInCall = false;
    return call.ok;
}

// Expects a reply of the form "timing N" followed by N words, each five comma-separated numbers: a
// read time and four offsets from it. For example "1000,5,7,9,12" becomes read 1000, arrived 1005,
// heard 1007, due 1009, sent 1012.
void Fetch(test::BoardProcess& board, std::vector<Exchange>& into) {
    std::istringstream reply(board.Control("timing"));
    std::string word;
    long count = 0;
    Check(reply >> word >> count && word == "timing", "the emulator's timing");
    // Stops early if the reply holds fewer words than its count.
    for (long i = 0; i < count && reply >> word; ++i) {
        int64_t v[5] = {};
        std::istringstream fields(word);
        char comma = 0;
        fields >> v[0];
        for (int f = 1; f < 5; ++f)
            fields >> comma >> v[f];
        Check(!fields.fail(), "an exchange of the emulator's timing: " + word);
        into.push_back({v[0], v[0] + v[1], v[0] + v[2], v[0] + v[3], v[0] + v[4]});
    }
}

double MsOf(double ns) {
    return ns / 1e6;
}

} // namespace

void TracePolls() {
    // Wrapping only once keeps gNext from being set to the tracer itself, which would make every
    // request call itself without end.
    if (orvex::ociConnectedRequest != &TracingRequest) {
        gNext = orvex::ociConnectedRequest;
        orvex::ociConnectedRequest = &TracingRequest;
    }
}

PollSplit MeasureSplit(const TPylox& pylox, test::BoardProcess& board, double seconds) {
    std::vector<Exchange> exchanges;
    board.Control("timing"); // what came before is not measured
    // Resetting the count before gTraced is set means the first traced call lands in gCalls[0].
    gCount = 0;
    gTraced = &pylox;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    // Fetched every two seconds: the emulator keeps the latest few hundred.
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        // The last sleep is cut to what is left, so the loop ends at the deadline and fetches once
        // more after it.
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::seconds(2)));
        Fetch(board, exchanges);
    }
    gTraced = nullptr;
    // A request under way ends within its time-out.
    Check(MsUntil([] { return !gInCall.load(); }, 5000) >= 0, "a traced request did not end");
    Fetch(board, exchanges);
    const std::size_t count = gCount.load(std::memory_order_acquire);
    // lower_bound below needs the exchanges ordered by read time.
    std::sort(exchanges.begin(), exchanges.end(),
              [](const Exchange& a, const Exchange& b) { return a.read < b.read; });

    PollSplit s;
    double sum[10] = {};
    // Starts at 1 because the period and the hand-over are measured from the previous call. A pair
    // in which either call failed is skipped.
    for (std::size_t i = 1; i < count; ++i) {
        const Call& prev = gCalls[i - 1];
        const Call& cur = gCalls[i];
        if (!prev.ok || !cur.ok)
            continue;
        // The exchange this request brought about: read after it started, sent before it
        // returned.
        const auto at =
            std::lower_bound(exchanges.begin(), exchanges.end(), cur.start,
                             [](const Exchange& e, int64_t start) { return e.read < start; });
        // With no exchange read inside the call, or one that was sent after the call returned, the
        // request has no matching record. Such a call is counted as unmatched, not averaged.
        if (at == exchanges.end() || at->read > cur.end || at->sent > cur.end) {
            ++s.unmatched;
            continue;
        }
        const Exchange& e = *at;
        // The emulator's lateness: how long it took to hear the request after its arrival, plus
        // how far its send went past the due time.
        const double late = static_cast<double>((e.heard - e.arrived) + (e.sent - e.due));
        const double overshoot = static_cast<double>(cur.pauseWoke - cur.pauseUntil);
        const double parts[10] = {static_cast<double>(cur.start - prev.start),
                                  static_cast<double>(cur.pauseUntil - cur.pauseStart),
                                  static_cast<double>(cur.pauseWoke - cur.pauseStart),
                                  overshoot,
                                  static_cast<double>(cur.pauseStart - prev.end),
                                  static_cast<double>(cur.start - cur.pauseWoke),
                                  static_cast<double>(e.read - cur.start),
                                  static_cast<double>((e.arrived - e.read) + (e.due - e.heard)),
                                  late,
                                  static_cast<double>(cur.end - e.sent)};
        for (int p = 0; p < 10; ++p)
            sum[p] += parts[p];
        s.worstLateMs = std::max(s.worstLateMs, MsOf(late));
        s.worstOvershootMs = std::max(s.worstOvershootMs, MsOf(overshoot));
        ++s.polls;
    }
    // At least one poll means count was at least 2, so gCalls[count - 1] exists and the divisor
    // calls below is nonzero.
    Check(s.polls > 0, "no poll measured");
    const double n = static_cast<double>(s.polls);
    s.periodMs = MsOf(sum[0] / n);
    s.askedMs = MsOf(sum[1] / n);
    s.sleptMs = MsOf(sum[2] / n);
    s.overshootMs = MsOf(sum[3] / n);
    s.handOverMs = MsOf(sum[4] / n);
    s.toRequestMs = MsOf(sum[5] / n);
    s.writeMs = MsOf(sum[6] / n);
    s.lineMs = MsOf(sum[7] / n);
    s.lateMs = MsOf(sum[8] / n);
    s.returnMs = MsOf(sum[9] / n);
    s.limitMs = s.askedMs + s.lineMs;
    const Call& first = gCalls[0];
    const Call& last = gCalls[count - 1];
    const double calls = static_cast<double>(count - 1);
    // The counts were taken at each call's start, so first to last spans count - 1 whole poll
    // cycles. These cycles include failed and unmatched calls.
    s.wakeUps = static_cast<double>(last.switches - first.switches) / calls;
    s.cpuUs = static_cast<double>(last.cpu - first.cpu) / calls / 1e3;
    return s;
}

void PrintSplitHeading() {
    std::printf("each poll's time, ms (mean over the polls; limit: the pause asked + the line's "
                "own time)\n");
    std::printf("%-20s %7s %7s %6s | %6s %6s %6s %6s %6s | %6s %7s %6s %6s %6s | %6s %6s\n", "line",
                "poll", "limit", "ratio", "asked", "slept", "over", "handov", "to-req", "write",
                "line", "late", "worst", "return", "wakes", "CPU us");
}

void PrintSplit(const char* line, const PollSplit& s) {
    std::printf("%-20s %7.3f %7.3f %6.3f | %6.3f %6.3f %6.3f %6.3f %6.3f | %6.3f %7.3f %6.3f "
                "%6.3f %6.3f | %6.1f %6.0f %s\n",
                line, s.periodMs, s.limitMs, s.Ratio(), s.askedMs, s.sleptMs, s.overshootMs,
                s.handOverMs, s.toRequestMs, s.writeMs, s.lineMs, s.lateMs, s.worstLateMs,
                s.returnMs, s.wakeUps, s.cpuUs, s.Ratio() >= 0.97 ? "within" : "UNDER 0.97");
    if (s.unmatched > 0)
        std::printf("%-20s %ld polls without the emulator's record left out\n", "", s.unmatched);
}

} // namespace pylox::bench
