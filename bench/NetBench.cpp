// The network habits of real sites side by side, through the real library and the
// emulator: how long the link lamp stays red after a stream the board left silent
// (against a stream the board closed), how long a connection to a dual-stack name
// takes when its IPv6 address swallows connection attempts (against IPv4 alone), and
// how old the status answers taken over UDP are when every answer comes twice, late.
#include "BenchSupport.h"
#include "BoardProcess.h"
#include "PrivateHosts.h"
#include "TestEnvironment.h"
#include "link/Orvexcominterfacelib.h"
#include "link/Tpylox.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pylox::bench;
using pylox::test::BoardProcess;
using pylox::test::LoopbackParams;
using std::chrono::milliseconds;

// From the board's act to the lamp red, and to the lamp green again.
void SilentStream(int trials) {
    const double timeout = orvex::ociGetTxTimeout();
    std::printf("%-34s %10s %10s %10s %10s\n", "TCP stream, the board's act", "red after",
                "green med", "green max", "failed");
    const struct {
        const char* name;
        const char* command;
    } acts[] = {{"closed by the board (close)", "close"},
                {"left open and silent (orphan)", "orphan"}};
    for (const auto& act : acts) {
        BoardProcess board({"--tcp", "0"});
        auto pylox = std::make_unique<TPylox>(LoopbackParams(3, board.TcpPort()), "480917");
        pylox->Resume();
        Check(MsUntil([&] { return pylox->IsLinkUp(); }, 10000) >= 0, "session start");
        std::vector<double> red, green;
        const PollCount before = Polls();
        for (int i = 0; i < trials; ++i) {
            std::this_thread::sleep_for(milliseconds(500));
            Check(board.Control(act.command) == "ok", act.command);
            // The lamp as the window samples it, every millisecond: when it went red,
            // and when it was green again. A stream the board closed is opened again
            // by the very next poll, so the lamp may never go red at all.
            const auto acted = Clock::now();
            std::optional<double> wentRed;
            double back = 0;
            for (;;) {
                const double now = Ms(Clock::now() - acted);
                const bool ok = pylox->IsLinkOk();
                if (!ok && !wentRed)
                    wentRed = now;
                if (ok && wentRed) {
                    back = now;
                    break;
                }
                if (!wentRed && now > timeout * 2)
                    break;
                Check(now < 30000, "the lamp stayed red for 30 s");
                std::this_thread::sleep_for(milliseconds(1));
            }
            red.push_back(wentRed.value_or(0));
            green.push_back(back);
        }
        const PollCount after = Polls();
        std::printf("%-34s %7.0f ms %7.0f ms %7.0f ms %10ld\n", act.name, Percentile(red, 1.0),
                    Percentile(green, 0.5), Percentile(green, 1.0), after.failed - before.failed);
    }
    std::printf("(request timeout %.0f ms, %d trials each; 0 ms: the lamp never went red; "
                "failed: polls)\n",
                timeout, trials);
}

// ociWaitToConnect on a fresh connection, as the connection thread opens one.
double ConnectMs(const TConnParams& params) {
    Check(orvex::ociCreateNewConnection(&params), "create");
    const auto start = Clock::now();
    Check(orvex::ociWaitToConnect(60000), "connect");
    const double ms = Ms(Clock::now() - start);
    orvex::ociDeleteConnection();
    return ms;
}

void DualStack(int trials) {
    std::printf("\n%-46s %10s %10s\n", "connect (ociWaitToConnect)", "median", "max");
    // The board on 127.0.0.1; on ::1 at its port every connection attempt is dropped.
    BoardProcess board({"--tcp", "0", "--tcp-blackhole", "::1"});
    const struct {
        const char* name;
        const char* host;
    } names[] = {{"127.0.0.1 (numeric, no lookup)", "127.0.0.1"},
                 {"pylox-v4 -> 127.0.0.1", "pylox-v4"},
                 {"pylox-dual -> ::1 (dropping), 127.0.0.1", "pylox-dual"}};
    for (const auto& name : names) {
        TConnParams params = LoopbackParams(3, board.TcpPort());
        std::strncpy(params.HostAddress, name.host, sizeof(params.HostAddress) - 1);
        std::vector<double> times;
        for (int i = 0; i < trials; ++i)
            times.push_back(ConnectMs(params));
        std::printf("%-46s %7.1f ms %7.1f ms\n", name.name, Percentile(times, 0.5),
                    Percentile(times, 1.0));
    }
}

// The status answers taken by polls 20 ms apart, as the connection thread makes them;
// each answer carries the number of its request in status byte 0.
void LateCopies(int polls) {
    std::printf("\n%-44s %8s %8s %8s %8s %8s\n", "UDP, 40 ms round trip, every answer twice",
                "taken", "age 0", "age>1", "max age", "backward");
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"the board repeats, 150 ms later", {"--answer-twice", "150"}},
        {"the network duplicates both ways, +150 ms",
         {"--net-duplicate", "100", "--net-copy-delay", "150"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--udp", "0", "--net-delay", "20"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        BoardProcess board(args);
        const TConnParams params = LoopbackParams(5, board.UdpPort());
        Check(orvex::ociCreateNewConnection(&params) && orvex::ociWaitToConnect(10000),
              "udp connect");
        int taken = 0, fresh = 0, old = 0, oldest = 0, backward = 0, last = 0;
        for (int k = 1; k <= polls; ++k) {
            Check(board.Control("status 0 " + std::to_string(k % 256)) == "ok", "status");
            TZelkBasicMsg request{}, answer{};
            request.Command = '@';
            if (orvex::ociConnectedRequest(&request, &answer)) {
                const int age = (k - answer.Data[0] + 256) % 256;
                const int answered = k - age;
                ++taken;
                fresh += age == 0;
                old += age > 1;
                oldest = std::max(oldest, age);
                backward += answered < last;
                last = std::max(last, answered);
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        orvex::ociDeleteConnection();
        std::printf("%-44s %8d %8d %8d %8d %8d\n", c.name, taken, fresh, old, oldest, backward);
    }
    std::printf("(%d polls each; age: requests between the one answered and the one taken for)\n",
                polls);
}

} // namespace

int main(int argc, char** argv) {
    const int trials = argc > 1 ? std::atoi(argv[1]) : 5;
    const int polls = argc > 2 ? std::atoi(argv[2]) : 135;
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as it is measured
    // Before any thread: names of the bench's own in a private /etc/hosts.
    const std::string why =
        pylox::test::UsePrivateHosts("::1 pylox-dual\n127.0.0.1 pylox-dual\n127.0.0.1 pylox-v4");
    try {
        pylox::test::TempDir home;
        UseHome(home.path());
        LoadLinkLibrary();
        CountPolls();
        SilentStream(trials);
        if (why.empty())
            DualStack(trials * 2);
        else
            std::printf("\nno dual-stack name: %s\n", why.c_str());
        LateCopies(polls);
        orvex::FreeOrvexLib();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pylox-bench-net: %s\n", e.what());
        return 1;
    }
    return 0;
}
