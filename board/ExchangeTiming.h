// How well the emulator keeps the schedule of the line it stands for: for each
// exchange, when the request was read, when the line was due to bring it to the
// board and when the board took it, when the answer's last byte was due to leave the
// line and when it was written. Whoever measures a link tells the line's own time
// from the emulator's lateness by these, on the steady clock both ends share.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

class ExchangeTiming {
public:
    using Clock = std::chrono::steady_clock;

    // Exchanges are kept per link (datagrams: link 0), one at a time each.
    void Read(uint64_t link, Clock::time_point now);
    // The line was due to bring the request's last byte to the board then.
    void Arrived(uint64_t link, Clock::time_point due);
    void Heard(uint64_t link, Clock::time_point now);
    // The answer's last byte is due to leave the line then.
    void AnswerDue(uint64_t link, Clock::time_point due);
    // The link's bytes were all written, the last write begun at `at`: the exchange is
    // complete when an answer was due.
    void Sent(uint64_t link, Clock::time_point at);

    // "timing N" and the complete exchanges since the last call, each
    // " READ,ARRIVED,HEARD,DUE,SENT": READ in nanoseconds of the steady clock, the
    // others in nanoseconds after it.
    std::string Take();

    // Kept between two Takes at most; older ones are dropped.
    static constexpr std::size_t kKept = 512;

private:
    struct Exchange {
        Clock::time_point read;
        std::optional<Clock::time_point> arrived, heard, answerDue;
    };
    struct Done {
        Clock::time_point read, arrived, heard, answerDue, sent;
    };
    std::map<uint64_t, Exchange> open_;
    std::deque<Done> done_;
};
