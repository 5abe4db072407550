// The latency from a status change at the emulator to the changed lamp painted in
// the monitoring window: the real window, connection thread, link library and
// emulator over loopback TCP, or over a network with the emulator's delay. A lamp shows a change at
// the first refresh (every 300 ms) after the first poll (20 ms apart) that brought it, so no change
// may take longer than 300 ms + 20 ms + one round trip.
#include "BenchSupport.h"
#include "BoardProcess.h"
#include "TestEnvironment.h"
#include "link/Orvexcominterfacelib.h"
#include "monitor/Mainwin.h"
#include "monitor/Reqinfowin.h"
#include "passwords/Inputpasswordwin.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "settings/ProcessSettings.h"

#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace pylox::bench;
using pylox::test::BoardProcess;
using pylox::test::LoopbackParams;

// Calls back each time the lamp is painted, with the value it shows.
class PaintWatch : public QObject {
public:
    PaintWatch(TLed* led, std::function<void(bool)> painted) : painted_(std::move(painted)) {
        led->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted_(static_cast<TLed*>(watched)->Value());
        return false;
    }

private:
    std::function<void(bool)> painted_;
};

// Toggles digital input 1 at the emulator at random moments against the window's
// refresh and measures each change until the lamp of input 1 is painted with it.
class LampLatency {
public:
    LampLatency(BoardProcess& board, TMainFrm& window, int samples)
        : board_(board), window_(window), samples_(samples),
          watch_(window.Input1Led, [this](bool shown) { Painted(shown); }) {
        // Starts once the window shows a live link.
        start_.setInterval(10);
        QObject::connect(&start_, &QTimer::timeout, [this] {
            if (window_.isVisible() && window_.LinkLed->Value()) {
                start_.stop();
                Next();
            }
        });
        start_.start();
        // A change that never shows ends the run.
        stuck_.setSingleShot(true);
        QObject::connect(&stuck_, &QTimer::timeout,
                         [this] { Fail("a status change did not show within 5 s"); });
    }

    std::vector<double> latencies;
    bool failed = false;

private:
    void Fail(const char* why) {
        std::fprintf(stderr, "%s\n", why);
        failed = true;
        Exit();
    }

    // "&Exit", from the event loop: never from inside the lamp's painting.
    void Exit() { QTimer::singleShot(0, window_.BitBtn1, &QPushButton::click); }

    void Next() {
        QTimer::singleShot(pause_(random_), Qt::PreciseTimer, &window_, [this] {
            expected_ = !expected_;
            changedAt_ = Clock::now();
            std::string reply;
            try {
                reply = board_.Control(expected_ ? "status 0 1" : "status 0 0");
            } catch (const std::exception&) {
                // No reply: failed below, never thrown through the event loop.
            }
            if (reply != "ok") {
                Fail("the emulator did not take a status change");
                return;
            }
            waiting_ = true;
            stuck_.start(5000);
        });
    }

    void Painted(bool shown) {
        if (!waiting_ || shown != expected_)
            return;
        latencies.push_back(Ms(Clock::now() - changedAt_));
        waiting_ = false;
        stuck_.stop();
        if (static_cast<int>(latencies.size()) < samples_)
            Next();
        else
            Exit();
    }

    BoardProcess& board_;
    TMainFrm& window_;
    const int samples_;
    PaintWatch watch_;
    QTimer start_, stuck_;
    std::mt19937 random_{20261211};
    std::uniform_int_distribution<int> pause_{0, 299};
    bool expected_ = false, waiting_ = false;
    Clock::time_point changedAt_;
};

} // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::atoi(argv[1]) : 300;
    // Round trips of the network between the tool and the emulator, made with its
    // delay each way; 0 is plain loopback.
    std::vector<int> roundTrips;
    for (int i = 2; i < argc; ++i)
        roundTrips.push_back(std::atoi(argv[i]));
    if (roundTrips.empty())
        roundTrips.push_back(0);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as it is measured
    try {
        pylox::test::TempDir home;
        UseHome(home.path());
        int qtArgc = 1;
        QApplication qt(qtArgc, argv);
        TApplication application;
        LoadLinkLibrary();
        TReqSuInfoFrm wait;
        TInputPasswordFrm prompt;
        TMainFrm window;
        Globals.BoardPassword = "480917";
        for (const int nominal : roundTrips) {
            std::vector<std::string> args{"--tcp", "0"};
            if (nominal > 0)
                args.insert(args.end(), {"--net-delay", std::to_string(nominal / 2)});
            BoardProcess board(args);
            const double roundTrip =
                LibraryRoundTrip(LoopbackParams(3, board.TcpPort()), nominal ? 20 : 500);
            ReqSuInfoFrm = &wait;
            InputPasswordFrm = &prompt;
            MainFrm = &window;
            LampLatency lamp(board, window, samples);
            window.Connect(LoopbackParams(3, board.TcpPort()));
            MainFrm = nullptr;
            ReqSuInfoFrm = nullptr;
            InputPasswordFrm = nullptr;
            Check(!lamp.failed && !lamp.latencies.empty(), "lamp latency");

            // The refresh, one poll period and one round trip; beside it the limit
            // of the line itself: a change just after a request reached the board
            // waits for the next request (a poll period: 20 ms and a round trip)
            // and then for its answer's way back (half a round trip).
            const double bound = 300.0 + 20.0 + roundTrip;
            const double physical = bound + roundTrip / 2;
            std::vector<double>& l = lamp.latencies;
            const double p50 = Percentile(l, 0.5), p99 = Percentile(l, 0.99), max = l.back();
            std::printf("lamp latency, round trip %.3f ms, over %zu changes (%s): p50 %.1f ms, "
                        "p99 %.1f ms, max %.1f ms; bound 300 + 20 + round trip = %.1f ms: p99 "
                        "%s; with the answer's way back %.1f ms: p99 %s\n",
                        roundTrip, l.size(), qPrintable(QApplication::platformName()), p50, p99,
                        max, bound, p99 <= bound ? "within" : "OVER", physical,
                        p99 <= physical ? "within" : "OVER");
        }
        orvex::FreeOrvexLib();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pylox-bench-window: %s\n", e.what());
        return 1;
    }
    return 0;
}
