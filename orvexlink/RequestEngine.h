// One request and its answer over a carrier, and the opening of the carrier within a
// deadline: the draining of late input, answer matching, resends with a doubling
// interval and the round trip estimate behind them. It stands on the Transport
// interface and the log alone, so that a scripted carrier can drive it.
#pragma once

#include "Transport.h"

#include <orvexlink.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvexlink {

class LinkLog;

// Error codes given to the error notifications.
enum : int32_t { kErrOpen = 1, kErrSend = 2, kErrTimeout = 3, kErrBroken = 4 };

// A request's result.
struct Outcome {
    bool ok = false;
    int32_t error = 0;
    int32_t failure = OCI_FAIL_NONE; // the reason for the caller when not ok

    TZelkBasicMsg frame{};
};

// The engine's time: the steady clock, and the pause between two attempts to open,
// which a cancel ends early.
class EngineClock {
public:
    virtual ~EngineClock() = default;
    virtual Clock::time_point Now() const { return Clock::now(); }
    // Waits until the time; false when a cancel ended the wait first.
    virtual bool Pause(Deadline until) = 0;
    // Whether the caller's wait has been cancelled.
    virtual bool Cancelled() const = 0;
};

// The steady clock, with pauses ended by the connection's cancel descriptor.
class CancellableClock : public EngineClock {
public:
    explicit CancellableClock(int cancelFd) : cancelFd_(cancelFd) {}
    bool Pause(Deadline until) override;
    bool Cancelled() const override;

private:
    int cancelFd_;
};

class RequestEngine {
public:
    // Pause between two attempts while waiting for a link to come up.
    static constexpr auto kReconnectPause = std::chrono::milliseconds(200);
    // How long a refused link (nothing listens at the port, the line in use) is tried
    // again while waiting for it: long enough for a board that is restarting, short
    // enough that a wrong address does not keep the user waiting for a minute.
    static constexpr auto kRefusedLimit = std::chrono::seconds(3);
    // Requests in a row that a stream leaves without a byte in answer before it is
    // opened anew: one lost answer is no dead stream, two in a row on a carrier that
    // loses nothing are.
    static constexpr int kSilentLimit = 2;
    // The board's login command: the board that answers it over a broadcast is the one
    // whose answers are taken from then on.
    static constexpr uint8_t kLoginCommand = '#';

    RequestEngine(Transport& transport, LinkLog& log, EngineClock& clock)
        : transport_(transport), log_(log), clock_(clock) {}

    // Opens the link within the deadline, attempt after attempt. While waiting for a
    // connection (giveUpEarly) it stops where waiting cannot help.
    bool OpenUntil(Deadline deadline, bool giveUpEarly);
    // Why the last OpenUntil failed: an OCI_FAIL_* code.
    int32_t OpenFailure() const { return openFailure_; }

    // One request and its answer in the protocol variant, all within the timeout
    // whatever the peer sends.
    Outcome Exchange(const TZelkBasicMsg& request, std::chrono::milliseconds timeout, int protocol);

    // The wait for an answer before a datagram request is sent again: the measured
    // round trip and four times its variation (as TCP does), within bounds.
    std::chrono::milliseconds ResendInterval() const;
    // When an answer sent once is due at the latest: the smoothed round trip and four
    // times its variation.
    Clock::duration ExpectedRoundTrip() const;

private:
    void MeasureRoundTrip(Clock::duration taken);
    Outcome Failed(int32_t code, int32_t failure, const std::string& why);
    // OpenUntil's false, with the reason kept for OpenFailure.
    bool NotOpened(int32_t failure);
    // The answer taken, `after` its request was first sent: the round trip measured,
    // or after a resend the longer wait kept (Karn's rule); the board that answered a
    // login over a broadcast noted; logged.
    Outcome Taken(const TZelkBasicMsg& request, const TZelkBasicMsg& frame, Clock::duration after,
                  std::chrono::milliseconds backedOff);
    // Whether the datagram just received comes from the board; others are logged.
    bool FromTheBoard();
    // Whether an answer that arrived then is too early to answer a request first sent
    // at `sent`: it arrived before the request went out, or sooner after it than half
    // the fastest round trip measured.
    bool TooEarly(Clock::time_point arrived, Clock::time_point sent, uint8_t command);
    // An answer dropped as too early `after` the request was followed by no other:
    // it may have been the answer, over a path grown shorter.
    void EarlyAnswerWasTheOne(Clock::duration after);

    struct RoundTrip {
        bool measured = false;
        double smoothed = 0; // ms
        double variation = 0;
        std::chrono::milliseconds backedOff{0};
    };

    Transport& transport_;
    LinkLog& log_;
    EngineClock& clock_;
    RoundTrip roundTrip_;
    // The fastest round trip of a request sent once, and a faster one not yet seen
    // twice in a row (a single fast one may be a late copy that came just then).
    std::optional<Clock::duration> fastest_, faster_;
    // The early answer of the last request, when no other followed it.
    std::optional<Clock::duration> shorter_;
    // Requests in a row that a stream left without a byte.
    int silentRequests_ = 0;
    // Wire bytes of the last answer to each command: how much the next one waits for.
    std::array<std::size_t, 256> answerBytes_{};
    // Over a broadcast, the address of the board that answered the login.
    std::string loginBoard_;
    int32_t openFailure_ = OCI_FAIL_NONE;
};

// A command byte as the log writes it: the character, or its hexadecimal value.
std::string CommandText(uint8_t command);

} // namespace orvexlink
