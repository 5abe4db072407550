// A thread object in the manner of the tool's windows: created suspended, started
// with Resume, asked to stop with Terminate, joined with WaitFor. Header-only; the
// connection thread is one.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

class TThread {
public:
    TThread() = default;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    // A derived class terminates and waits for its thread in its own destructor,
    // before the members Execute uses are gone.
    virtual ~TThread() {
        if (thread_.joinable())
            thread_.join();
    }

    // Starts the thread; later calls do nothing.
    void Resume() {
        if (!thread_.joinable() && !started_.exchange(true))
            thread_ = std::thread([this] { Execute(); });
    }
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    // Returns when the thread has ended (at once when it never started).
    void WaitFor() {
        if (thread_.joinable())
            thread_.join();
    }

    static void Sleep(unsigned milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    // Until a moment of the steady clock (CLOCK_MONOTONIC): a deadline set once does
    // not grow by the time it takes to get to sleep, nor by a signal on the way.
    static void SleepUntil(std::chrono::steady_clock::time_point until) {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch());
        const timespec at{static_cast<time_t>(ns.count() / 1'000'000'000),
                          static_cast<long>(ns.count() % 1'000'000'000)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }

protected:
    virtual void Execute() = 0;

    // One step above normal: a nice value one below the thread's current one.
    // Without the right to raise it (CAP_SYS_NICE) the call fails and is ignored.
    static void RaisePriority() {
        const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, tid);
        if (errno == 0)
            (void)::setpriority(PRIO_PROCESS, tid, nice - 1);
    }
    // The thread's timers fire when they are due: the default slack lets the kernel
    // wake it up to 50 us late to gather wake-ups, which a thread that sleeps before
    // every request pays on every one.
    static void TightenTimers() { (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

private:
    std::thread thread_;
    std::atomic<bool> started_{false};
    std::atomic<bool> terminated_{false};
};
