/*
 * Turns the ending signals into calls on the event loop's thread. NoteSignal writes each number as
 * one byte into a pipe whose write end is in gWriteEnd. A QSocketNotifier on the read end calls
 * Deliver, which hands each byte to the handler.
 */
#include "platform/EndSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// The pipe's end the handler writes to; -1 while no object lives.
std::atomic<int> gWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

void NoteSignal(int signal) {
    // write may change errno, which the interrupted code could be reading.
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signal);
    // Non-blocking: with the pipe full of signals nobody has read yet, the byte is
    // dropped instead of the handler waiting for ever.
    (void)!::write(gWriteEnd.load(), &number, 1);
    errno = saved;
}

} // namespace

TEndSignals::TEndSignals(std::function<void(int signal)> handler) : handler_(std::move(handler)) {
    if (gWriteEnd.load() >= 0)
        throw std::logic_error("TEndSignals: one object at a time");
    // Close-on-exec keeps child programs from inheriting the pipe; non-blocking also lets Deliver
    // stop once the pipe is empty.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("TEndSignals: no pipe");
    gWriteEnd = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { Deliver(); });
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    // Interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], nullptr, &previous_[i]);
        if (previous_[i].sa_handler == SIG_IGN)
            continue;
        caught_[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

TEndSignals::~TEndSignals() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        if (caught_[i])
            ::sigaction(kSignals[i], &previous_[i], nullptr);
    // Handlers are restored before the write end is cleared and the pipe closed.
    gWriteEnd = -1;
    notifier_.reset();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void TEndSignals::Deliver() {
    unsigned char numbers[64];
    for (;;) {
        const ssize_t n = ::read(pipe_[0], numbers, sizeof(numbers));
        if (n < 0 && errno == EINTR)
            continue;
        // Stops when the pipe is empty (EAGAIN) or closed.
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            handler_(numbers[i]);
    }
}
