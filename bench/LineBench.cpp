// The connection thread over lines that behave like real ones, side by side with
// each line's physical limit: the real TPylox, libOrvexLink.so and the emulator's
// line models (serial pacing, network delay and loss, a modem's dial, a flood); and
// the library's modem hang-up against the modem's guard time.
#include "BenchSupport.h"
#include "BoardProcess.h"
#include "PollSplit.h"
#include "TestEnvironment.h"
#include "link/Orvexcominterfacelib.h"
#include "link/Tpylox.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pylox::bench;
using pylox::test::BoardProcess;
using pylox::test::LoopbackParams;
using std::chrono::milliseconds;

// Starts a connection thread and checks every millisecond until the link is up; Check throws once
// the deadline passes or the connection reports failure. The unique_ptr lets callers time the
// teardown by resetting it.
std::unique_ptr<TPylox> Start(const TConnParams& params, std::chrono::seconds within) {
    auto pylox = std::make_unique<TPylox>(params, "480917");
    pylox->Resume();
    const auto deadline = Clock::now() + within;
    while (!pylox->IsLinkUp()) {
        Check(Clock::now() < deadline && !pylox->HasFailed(), "the connection did not come up");
        std::this_thread::sleep_for(milliseconds(1));
    }
    return pylox;
}

struct Watched {
    double pollsPerSecond = 0; // good ones
    long polls = 0, failed = 0;
    double redMs = 0; // link state not ok
    int redSpells = 0;
};

// Watches a running connection for the seconds, from a second after it came up:
// its polls, and its link state sampled every millisecond (what the link lamp
// shows at its next refresh).
Watched Watch(TPylox& pylox, double seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Polls keeps cumulative counts, so the window's figures are the difference between this
    // reading and the one after the loop.
    const PollCount before = Polls();
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Watched w;
    bool red = false;
    auto last = start;
    for (auto now = start; now < end; now = Clock::now()) {
        // Time is charged to red by the previous sample's state: a sample at 10 ms finding the
        // link not ok, then the next at 11.1 ms, adds 1.1 ms.
        if (red)
            w.redMs += Ms(now - last);
        const bool ok = pylox.IsLinkOk();
        // A spell starts only on a change from ok to not ok, so a red stretch counts once however
        // many samples fall in it.
        w.redSpells += !ok && !red;
        red = !ok;
        last = now;
        std::this_thread::sleep_for(milliseconds(1));
    }
    const PollCount after = Polls();
    w.polls = after.polls - before.polls;
    w.failed = after.failed - before.failed;
    // Only good polls per second of wall time: 300 polls with 3 failed over 15 s give 297 / 15 =
    // 19.8.
    w.pollsPerSecond = static_cast<double>(w.polls - w.failed) / (Ms(Clock::now() - start) / 1e3);
    return w;
}

// Declared ahead because Split's table uses it before its definition below.
TConnParams ModemParams();

// Each kind of line at its limit, each poll's time split.
void Split(const std::filesystem::path& com1, double seconds) {
    PrintSplitHeading();
    const std::string link = com1.string();
    struct Line {
        const char* name;
        std::vector<std::string> board;
        // kind goes to LoopbackParams, a baud of 0 leaves the parameters' own rate, and modem
        // swaps LoopbackParams for ModemParams.
        int kind, baud;
        bool modem;
    };
    const Line lines[] = {
        {"TCP loopback", {"--tcp", "0"}, 3, 0, false},
        {"TCP bcast loopback", {"--tcp", "0"}, 4, 0, false},
        {"UDP loopback", {"--udp", "0"}, 5, 0, false},
        {"serial 115200", {"--pty", "--pty-link", link, "--baud", "115200"}, 1, 115200, false},
        {"serial 38400", {"--pty", "--pty-link", link, "--baud", "38400"}, 1, 38400, false},
        {"serial 9600", {"--pty", "--pty-link", link, "--baud", "9600"}, 1, 9600, false},
        {"modem 38400",
         {"--modem", "--dial-time", "200", "--pty-link", link, "--baud", "38400"},
         2,
         38400,
         true},
        {"TCP round trip 50", {"--tcp", "0", "--net-delay", "25"}, 3, 0, false},
        {"TCP round trip 200", {"--tcp", "0", "--net-delay", "100"}, 3, 0, false},
        {"UDP round trip 50", {"--udp", "0", "--net-delay", "25"}, 5, 0, false},
    };
    for (const Line& line : lines) {
        BoardProcess board(line.board);
        // Only the UDP entry, kind 5, takes the board's UDP port; every other non-modem line
        // passes its board's TCP port.
        TConnParams params =
            line.modem ? ModemParams()
                       : LoopbackParams(static_cast<uint8_t>(line.kind),
                                        line.kind == 5 ? board.UdpPort() : board.TcpPort());
        if (line.baud != 0)
            params.Baud = line.baud;
        auto pylox = Start(params, std::chrono::seconds(70));
        // A further second passes before the split is measured, so it starts from a running link.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        PrintSplit(line.name, MeasureSplit(*pylox, board, seconds));
    }
}

void LossyUdp(double seconds) {
    BoardProcess board({"--udp", "0", "--net-loss", "5", "--net-seed", "20261212"});
    auto pylox = Start(LoopbackParams(5, board.UdpPort()), std::chrono::seconds(30));
    const Watched w = Watch(*pylox, seconds);
    // The failure share divides by all polls in the window, e.g. 12 of 600 prints 2.000 %.
    std::printf("\nUDP, 5 %% of datagrams lost each way, %.0f s: %.2f good polls/s, %ld of %ld "
                "polls failed (%.3f %%), link red %.0f ms in %d spells (target: none)\n",
                seconds, w.pollsPerSecond, w.failed, w.polls,
                100.0 * static_cast<double>(w.failed) / static_cast<double>(w.polls), w.redMs,
                w.redSpells);
}

TConnParams ModemParams() {
    // Kind 2 with port 0, the same kind as the modem entry of Split's table, then the modem
    // fields; the init string and number are copied into the struct's fixed arrays.
    TConnParams params = LoopbackParams(2, 0);
    params.UseModem = 1;
    params.DialOption = 119;
    std::strcpy(params.ModemInit, "AT&D0&K0X3");
    std::strcpy(params.PhoneNumber, "0432123456");
    return params;
}

void CarrierLoss(const std::filesystem::path& com1, int trials) {
    std::printf("\n%-16s %12s %12s %12s %12s\n", "modem dial", "red after", "green after", "worst",
                "limit D+1 s");
    // Dial times in milliseconds; each row's limit is the dial time plus 1 s, e.g. 3000 gives 4000
    // ms.
    for (const int dial : {3000, 10000}) {
        BoardProcess board(
            {"--modem", "--dial-time", std::to_string(dial), "--pty-link", com1.string()});
        auto pylox = Start(ModemParams(), std::chrono::seconds(70));
        std::vector<double> red, green;
        for (int i = 0; i < trials; ++i) {
            std::this_thread::sleep_for(milliseconds(500));
            // The "close" control is the carrier loss; times are taken from just after it is
            // acknowledged.
            Check(board.Control("close") == "ok", "carrier loss");
            const auto lost = Clock::now();
            Check(MsUntil([&] { return !pylox->IsLinkOk(); }, 5000) >= 0, "the loss was not seen");
            red.push_back(Ms(Clock::now() - lost));
            Check(MsUntil([&] { return pylox->IsLinkOk(); }, dial + 30000.0) >= 0,
                  "no recovery within the dial time + 30 s");
            // green is measured from the loss too, so it includes the time the link took to turn
            // red.
            green.push_back(Ms(Clock::now() - lost));
        }
        char name[32];
        std::snprintf(name, sizeof name, "D = %d s, %d×", dial / 1000, trials);
        // Percentile sorts in place, so after these calls green.back() is the slowest recovery,
        // printed as the worst; 1.0 picks the last sorted red sample.
        const double worstRed = Percentile(red, 1.0), median = Percentile(green, 0.5);
        std::printf("%-16s %9.0f ms %9.0f ms %9.0f ms %9d ms %s\n", name, worstRed, median,
                    green.back(), dial + 1000, green.back() <= dial + 1000 ? "within" : "OVER");
    }
}

// The hang-up, from ociDeleteConnection to ociHangUpResult telling its end, against
// the modem's guard time (S12): the first escape keeps 1.6 s of silence, the second
// 5.5 s more, and the OK comes a guard time after the "+++".
void HangUp(const std::filesystem::path& com1, int trials) {
    std::printf("\n%-16s %12s %12s %12s %12s %12s\n", "modem guard", "median", "worst", "expected",
                "confirmed", "call down");
    const TConnParams params = ModemParams();
    // Guard times in ms; up to 1600 the expected time is 1600 + guard, above it 7100 + guard, so
    // 1500 expects 3100 ms and 2000 expects 9100 ms.
    for (const int guard : {1000, 1500, 2000, 3000, 5100}) {
        BoardProcess board({"--modem", "--dial-time", "200", "--guard-time", std::to_string(guard),
                            "--pty-link", com1.string()});
        std::vector<double> times;
        int confirmed = 0, down = 0;
        for (int i = 0; i < trials; ++i) {
            // Each trial connects, proves the line with one status request, then hangs up, so
            // every hang-up starts from a call that has carried traffic.
            Check(orvex::ociCreateNewConnection(&params) && orvex::ociWaitToConnect(70000),
                  "the modem did not connect");
            TZelkBasicMsg request{}, answer{};
            request.Command = '@';
            Check(orvex::ociConnectedRequest(&request, &answer), "no status over the modem");
            // The clock starts at ociDeleteConnection and stops when ociHangUpResult returns,
            // which waits at most 60000 ms.
            const auto start = Clock::now();
            orvex::ociDeleteConnection();
            const int32_t result = orvex::ociHangUpResult(60000);
            times.push_back(Ms(Clock::now() - start));
            confirmed += result == OCI_HANGUP_CONFIRMED ? 1 : 0;
            // The board's own modem state is read after each hang-up; a " call=down " entry counts
            // it as down whatever the library reported.
            down += board.Control("get modem").find(" call=down ") != std::string::npos ? 1 : 0;
        }
        char name[32];
        std::snprintf(name, sizeof name, "S12 %.1f s, %d×", guard / 1000.0, trials);
        // Sorting by Percentile makes times.back() the worst hang-up printed next.
        const double median = Percentile(times, 0.5);
        std::printf("%-16s %9.0f ms %9.0f ms %9d ms %9d/%d %9d/%d\n", name, median, times.back(),
                    (guard <= 1600 ? 1600 : 7100) + guard, confirmed, trials, down, trials);
    }
}

void FloodClose(const std::filesystem::path& com1, int trials) {
    // The close limit is this request timeout plus 100 ms.
    const double timeout = orvex::ociGetTxTimeout();
    std::printf("\nwindow closed during a flood of start marks (request timeout %.0f ms, "
                "limit %.0f ms)\n",
                timeout, timeout + 100);
    std::printf("%-16s %12s %12s\n", "line", "median", "worst");
    // A fixed seed makes the sleep phases repeat from run to run; each is drawn between 0 and the
    // timeout in ms.
    std::mt19937 random(20261212);
    std::uniform_int_distribution<int> phase(0, static_cast<int>(timeout));
    // One board with TCP, UDP and pseudo-terminal ends serves all three lines and every trial, so
    // "clear" resets it before each start.
    BoardProcess board({"--tcp", "0", "--udp", "0", "--pty", "--pty-link", com1.string()});
    const struct {
        const char* name;
        TConnParams params;
    } lines[] = {{"TCP", LoopbackParams(3, board.TcpPort())},
                 {"UDP", LoopbackParams(5, board.UdpPort())},
                 {"serial", LoopbackParams(1, 0)}};
    for (const auto& line : lines) {
        std::vector<double> closes;
        for (int i = 0; i < trials; ++i) {
            Check(board.Control("clear") == "ok", "clear");
            auto pylox = Start(line.params, std::chrono::seconds(30));
            // Both "silent 600" and "flood marks" have to answer ok before the flood counts as
            // running.
            Check(board.Control("silent 600") == "ok" && board.Control("flood marks") == "ok",
                  "flood");
            // The close is timed only after the link has gone red, allowing up to the timeout plus
            // 3 s.
            Check(MsUntil([&] { return !pylox->IsLinkOk(); }, timeout + 3000) >= 0,
                  "the flood did not turn the link red");
            // At any moment of a recovery poll.
            std::this_thread::sleep_for(milliseconds(phase(random)));
            const auto before = Clock::now();
            // Resetting the pointer destroys the connection; its duration is the close time.
            pylox.reset();
            closes.push_back(Ms(Clock::now() - before));
        }
        // Declarators run in order, so Percentile has sorted closes before back() reads the worst.
        const double median = Percentile(closes, 0.5), worst = closes.back();
        std::printf("%-16s %9.0f ms %9.0f ms %s\n", line.name, median, worst,
                    worst <= timeout + 100 ? "within" : "OVER");
    }
    board.Control("clear");
}

} // namespace

int main(int argc, char** argv) {
    // Arguments: seconds per measurement (default 15) and trials (default 3); LossyUdp gets twice
    // the seconds and FloodClose twice the trials.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 15.0;
    const int trials = argc > 2 ? std::atoi(argv[2]) : 3;
    // "split": the table of each poll's time alone, for reruns of the lines' limits.
    const bool splitOnly = argc > 3 && std::string(argv[3]) == "split";
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as it is measured
    try {
        pylox::test::TempDir home;
        UseHome(home.path());
        LoadLinkLibrary();
        // CountPolls must follow LoadLinkLibrary, since it wraps the entry point the load set;
        // Watch's figures come from it.
        CountPolls();
        TracePolls();
        // Passed to every serial and modem board as --pty-link, under the temporary home.
        const auto com1 = home.path() / "Orvex" / "dosdevices" / "com1";
        Split(com1, seconds);
        if (!splitOnly) {
            LossyUdp(seconds * 2);
            CarrierLoss(com1, trials);
            FloodClose(com1, trials * 2);
            HangUp(com1, trials);
        }
        // Every TPylox has been destroyed by the end of its function before the library is freed.
        orvex::FreeOrvexLib();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pylox-bench-line: %s\n", e.what());
        return 1;
    }
    return 0;
}
