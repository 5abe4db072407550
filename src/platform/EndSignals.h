// The signals that end a program from outside, SIGTERM (a shutdown, kill), SIGHUP
// (a closed terminal, a logout) and SIGINT (Ctrl+C), turned into calls on the
// windows' thread, where the program can end as it does when the user closes it.
//
// The signal handler only writes the signal's number into a pipe, the one thing
// that is safe in it; the pipe's other end is watched by the event loop, which
// calls the handler given here, in the order the signals came. A signal that
// arrives while no event loop runs waits in the pipe. A signal the program was
// started with ignored (nohup, a job a script put in the background) stays ignored.
// One object at a time; the actions from before come back with its end.
#pragma once

#include <csignal>
#include <functional>
#include <iterator>
#include <memory>

class QSocketNotifier;

class TEndSignals {
public:
    explicit TEndSignals(std::function<void(int signal)> handler);
    ~TEndSignals();
    TEndSignals(const TEndSignals&) = delete;
    TEndSignals& operator=(const TEndSignals&) = delete;

    static constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

private:
    void Deliver();

    std::function<void(int)> handler_;
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previous_[std::size(kSignals)]{};
    bool caught_[std::size(kSignals)] = {};
};
