// The event recorder: short pulses caught by it against those the lamps show, the
// poll rate with and without its file, the size of a day's session and the viewer
// opening a session of a million events. The real TPylox, libOrvexLink.so, emulator
// and "Registro eventi" window.
#include "BenchSupport.h"
#include "BoardProcess.h"
#include "TestEnvironment.h"
#include "link/Orvexcominterfacelib.h"
#include "link/Teventrecorder.h"
#include "link/Tpylox.h"
#include "link/Tsessionfile.h"
#include "monitor/Registroeventiwin.h"
#include "monitor/Timeline.h"
#include "platform/Application.h"

#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pylox::bench;
using pylox::test::BoardProcess;
using pylox::test::LoopbackParams;
using std::chrono::milliseconds;

constexpr int kLengths[] = {30, 60, 100, 300};

std::unique_ptr<TPylox> Start(const TConnParams& params, const std::filesystem::path& folder) {
    auto pylox = std::make_unique<TPylox>(params, "480917", folder);
    pylox->Resume();
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!pylox->IsLinkUp() || pylox->SessionFile().empty() != folder.empty()) {
        Check(Clock::now() < deadline && !pylox->HasFailed(), "the connection did not come up");
        std::this_thread::sleep_for(milliseconds(1));
    }
    return pylox;
}

// The events of a session file: seconds, name and value of its signal lines.
struct Edge {
    double seconds;
    std::string name;
    bool high;
};

std::vector<Edge> SignalEdges(const std::filesystem::path& file) {
    std::vector<Edge> edges;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, ',');)
            fields.push_back(field);
        if (fields.size() == 5 && fields[2] == "signal")
            edges.push_back({std::stod(fields[1]), fields[3], fields[4] == "1"});
    }
    return edges;
}

// What the monitoring window's lamp of input 1 shows: the connection's status copy,
// read every 300 ms as the window's refresh reads it (the window is not painted).
class LampRefresh {
public:
    explicit LampRefresh(TPylox& pylox) : pylox_(pylox), thread_([this] { Run(); }) {}
    ~LampRefresh() {
        stop_ = true;
        thread_.join();
    }
    // Whether a refresh between the two moments showed input 1 on.
    bool ShownOn(Clock::time_point from, Clock::time_point to) {
        std::lock_guard lock(mutex_);
        return std::any_of(shownOn_.begin(), shownOn_.end(),
                           [&](Clock::time_point at) { return at >= from && at < to; });
    }

private:
    void Run() {
        for (auto next = Clock::now(); !stop_;) {
            next += milliseconds(300);
            std::this_thread::sleep_until(next);
            bool on;
            {
                TZelkLock lock(pylox_.StateLock);
                on = pylox_.StatusCopy.DigitalInput(1);
            }
            if (on) {
                std::lock_guard lock(mutex_);
                shownOn_.push_back(Clock::now());
            }
        }
    }
    TPylox& pylox_;
    std::mutex mutex_;
    std::vector<Clock::time_point> shownOn_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Pulses of each length on input 1 at random moments, the lengths one block after
// the other, output 1 switched between the blocks to mark them in the session file.
void Pulses(const std::filesystem::path& folder, int count) {
    BoardProcess board({"--tcp", "0"});
    auto pylox = Start(LoopbackParams(3, board.TcpPort()), folder);
    const std::filesystem::path file = pylox->SessionFile();
    std::mt19937 random(20261212);
    // The gap after a pulse: longer than a poll and its round trip, so that the
    // recorder can tell the pulses apart, and spread so that the pulses fall on
    // every phase of the polls and of the lamps' refresh.
    std::uniform_int_distribution<int> gap(40, 199);
    std::vector<int> lampShown;
    Polls(); // the longest gap from here on
    {
        LampRefresh lamps(*pylox);
        bool marker = false;
        for (const int length : kLengths) {
            std::vector<Clock::time_point> sent;
            for (int i = 0; i < count; ++i) {
                sent.push_back(Clock::now());
                Check(board.Control("pulse 0 1 " + std::to_string(length)) == "ok", "pulse");
                std::this_thread::sleep_for(milliseconds(length + gap(random)));
            }
            std::this_thread::sleep_for(milliseconds(400)); // the last pulse's refresh
            sent.push_back(Clock::now());
            int shown = 0;
            for (int i = 0; i < count; ++i)
                shown += lamps.ShownOn(sent[i], sent[i + 1]);
            lampShown.push_back(shown);
            marker = !marker;
            Check(board.Control(marker ? "status 2 1" : "status 2 0") == "ok", "marker");
            std::this_thread::sleep_for(milliseconds(200));
        }
    }
    const double longestGap = Polls().longestGapMs;
    pylox.reset(); // the session file is complete

    std::printf("%-10s %12s %12s %22s\n", "pulse", "recorder", "lamps", "recorded length");
    int block = -1;
    std::vector<int> caught(std::size(kLengths), 0);
    std::vector<std::vector<double>> lengths(std::size(kLengths));
    double rise = -1;
    for (const Edge& edge : SignalEdges(file)) {
        if (edge.name == "output1")
            ++block; // the first value, then one change after each block
        else if (edge.name == "input1" && block >= 0 && block < static_cast<int>(caught.size())) {
            if (edge.high) {
                rise = edge.seconds;
                ++caught[block];
            } else if (rise >= 0) {
                lengths[block].push_back((edge.seconds - rise) * 1000.0);
                rise = -1;
            }
        }
    }
    for (std::size_t i = 0; i < std::size(kLengths); ++i) {
        char range[64] = "-";
        if (!lengths[i].empty()) {
            const double median = Percentile(lengths[i], 0.5);
            std::snprintf(range, sizeof range, "%.0f–%.0f ms, median %.0f", lengths[i].front(),
                          lengths[i].back(), median);
        }
        char name[16];
        std::snprintf(name, sizeof name, "%d ms", kLengths[i]);
        std::printf("%-10s %6d/%-5d %6d/%-5d %22s\n", name, caught[i], count, lampShown[i], count,
                    range);
    }
    std::printf("longest time between two polls during the pulses: %.1f ms\n", longestGap);
}

// Poll rate with the session file and without (the recorder then compares and
// queues as ever, but writes nothing), in turns, while the four digital inputs
// change at nearly every poll; and the recorder's own cost per status.
void PollCost(const std::filesystem::path& folder, double seconds) {
    BoardProcess board({"--tcp", "0"});
    Check(board.Control("pulse 0 15 10 1000000 10") == "ok", "pulse train");
    double rate[2] = {0, 0};
    constexpr int kTurns = 8;
    for (int turn = 0; turn < kTurns; ++turn) {
        const bool withFile = turn % 2 == 0;
        auto pylox =
            Start(LoopbackParams(3, board.TcpPort()), withFile ? folder : std::filesystem::path());
        std::this_thread::sleep_for(milliseconds(500));
        const PollCount before = Polls();
        const auto start = Clock::now();
        // A turn of less than a second holds too few polls to compare.
        std::this_thread::sleep_for(std::chrono::duration<double>(std::max(seconds / kTurns, 1.0)));
        const PollCount after = Polls();
        rate[withFile] += static_cast<double>(after.polls - before.polls) /
                          (Ms(Clock::now() - start) / 1000.0) / (kTurns / 2);
    }
    std::printf("\npoll rate, inputs changing every 10 ms, %d turns of %.1f s: with the "
                "session file %.2f/s, without %.2f/s, ratio %.4f (target within 1 %%)\n",
                kTurns, std::max(seconds / kTurns, 1.0), rate[1], rate[0], rate[1] / rate[0]);

    // Status() alone, four signals changed each time, the writer draining between
    // the batches so that the queue never fills.
    pylox::test::TempDir scratch;
    TEventRecorder recorder(LoopbackParams(3, 3000), scratch.path());
    recorder.Start();
    TPyloxStatus status{};
    double spent = 0;
    long calls = 0;
    for (int batch = 0; batch < 20; ++batch) {
        const auto start = Clock::now();
        for (int i = 0; i < 500; ++i, ++calls) {
            status.DigitalInputs = static_cast<uint8_t>(i & 1 ? 0x0F : 0x00);
            recorder.Status(status);
        }
        spent += Ms(Clock::now() - start);
        std::this_thread::sleep_for(milliseconds(150));
    }
    std::printf("the recorder on the poll path: %.0f ns a status (4 changes), %.4f %% of a "
                "20 ms poll period\n",
                spent * 1e6 / static_cast<double>(calls),
                spent / static_cast<double>(calls) / 20.0 * 100.0);
}

// The demo for the seconds: bytes and events a second, for a day.
std::filesystem::path DaySize(const std::filesystem::path& folder, double seconds) {
    BoardProcess board({"--tcp", "0", "--demo"});
    auto pylox = Start(LoopbackParams(3, board.TcpPort()), folder);
    const std::filesystem::path file = pylox->SessionFile();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto size0 = std::filesystem::file_size(file);
    const auto events0 = SignalEdges(file).size();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto size1 = std::filesystem::file_size(file);
    const auto events1 = SignalEdges(file).size();
    const double wall = Ms(Clock::now() - start) / 1000.0;
    pylox.reset();
    const double bytes = static_cast<double>(size1 - size0) / wall;
    const double events = static_cast<double>(events1 - events0) / wall;
    std::printf("\nsession file with the demo for %.0f s: %.1f events/s, %.0f bytes/s, %.1f "
                "bytes an event; 24 h: %.1f MB\n",
                wall, events, bytes, bytes / events, bytes * 86400 / 1e6);
    std::printf("a change at every poll (49.9/s) would make %.0f MB a day\n",
                bytes / events * 49.9 * 86400 / 1e6);
    return file;
}

// A session of the events: the header of a recorded one, then signals changing
// 20 ms apart, in the recorder's own line format.
std::filesystem::path BigSession(const std::filesystem::path& recorded, long events,
                                 const std::filesystem::path& folder) {
    std::ifstream in(recorded);
    std::ostringstream header;
    for (std::string line; std::getline(in, line);) {
        header << line << '\n';
        if (!line.starts_with("#"))
            break; // the column names
    }
    const auto file = folder / "20261212-000000-12.345.678.9AB.CDE.csv";
    std::ofstream out(file);
    out << header.str();
    bool values[kRecordedSignals] = {};
    char line[128];
    for (long i = 0; i < events; ++i) {
        const int signal = static_cast<int>((i * 7) % kRecordedSignals);
        values[signal] = !values[signal];
        const double seconds = static_cast<double>(i) * 0.02;
        const long ms = static_cast<long>(seconds * 1000.0);
        std::snprintf(line, sizeof line, "2026-12-12 %02ld:%02ld:%02ld.%03ld,%.6f,signal,%s,%d\n",
                      ms / 3600000 % 24, ms / 60000 % 60, ms / 1000 % 60, ms % 1000, seconds,
                      kBoardSignals[signal].Name, values[signal] ? 1 : 0);
        out << line;
    }
    return file;
}

void Viewer(const std::filesystem::path& recorded, long events) {
    pylox::test::TempDir folder;
    const auto file = BigSession(recorded, events, folder.path());
    const double mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;

    const long before = ResidentKb();
    double readMs;
    long readKb;
    {
        TSessionFile session;
        const auto start = Clock::now();
        Check(session.Open(file), "the session does not read");
        readMs = Ms(Clock::now() - start);
        Check(static_cast<long>(session.Events().size()) == events, "events lost in reading");
        readKb = ResidentKb() - before;
    }

    TRegistroEventiFrm window;
    RegistroEventiFrm = &window;
    struct FirstPaint : QObject {
        Clock::time_point at{};
        long residentKb = 0;
        TRegistroEventiFrm* window = nullptr;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && at == Clock::time_point{}) {
                at = Clock::now();
                residentKb = ResidentKb();
                QTimer::singleShot(0, window->ChiudiBtn, &QPushButton::click);
            }
            return false;
        }
    } painted;
    painted.window = &window;
    window.Timeline1->installEventFilter(&painted);
    // A paint that never comes ends the run: the window closes anyway.
    QTimer::singleShot(120000, window.ChiudiBtn, &QPushButton::click);
    const long windowBefore = ResidentKb();
    const auto start = Clock::now();
    window.Execute(folder.path(), file);
    Check(painted.at != Clock::time_point{}, "the timeline was never painted");
    // Closed by a click queued at the first paint: the window has done all it had
    // queued by then and answers the user.
    const double closedMs = Ms(Clock::now() - start);
    const double shownMs = Ms(painted.at - start);
    RegistroEventiFrm = nullptr;
    std::printf("\nviewer, a session of %ld events (%.1f MB): read alone %.0f ms, %ld kB; the "
                "window opened to the timeline painted %.0f ms, to a click answered %.0f ms, "
                "%ld kB more resident\n",
                events, mb, readMs, readKb, shownMs, closedMs, painted.residentKb - windowBefore);
}

} // namespace

int main(int argc, char** argv) {
    const int pulses = argc > 1 ? std::atoi(argv[1]) : 200;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 20.0;
    const long events = argc > 3 ? std::atol(argv[3]) : 1000000;
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as it is measured
    try {
        pylox::test::TempDir home;
        UseHome(home.path());
        int qtArgc = 1;
        QApplication qt(qtArgc, argv);
        TApplication application;
        LoadLinkLibrary();
        CountPolls();
        const auto folder = home.path() / "sessions";
        // 0 leaves out that part: the viewer alone is "0 0 EVENTS", the link alone
        // "PULSES SECONDS 0".
        if (pulses > 0)
            Pulses(folder, pulses);
        if (seconds > 0)
            PollCost(folder, seconds);
        const auto recorded = DaySize(folder, std::max(seconds, 2.0));
        orvex::FreeOrvexLib();
        if (events > 0)
            Viewer(recorded, events);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pylox-bench-recorder: %s\n", e.what());
        return 1;
    }
    return 0;
}
