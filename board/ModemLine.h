// A Hayes modem between the caller's serial line and the board: command mode with
// the "AT" commands, a dial that takes its time, data mode, the "+++" escape with its
// guard times, DTR handling (&D), echo, and verbose or numeric result codes as a real
// modem writes them; it may lose the first command after power-up.
// It does no input or output itself: bytes and times go in, bytes for the caller
// (each with the time it is due) and data for the board come out.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

class ModemLine {
public:
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;

    struct Settings {
        Ms dial{3000};          // from ATD to CONNECT (or BUSY)
        Ms guard{1000};         // the escape's guard time (S12, in 1/50 s on the modem)
        unsigned pieces = 1;    // each result written in this many writes ...
        Ms pieceGap{0};         // ... this far apart
        unsigned speed = 38400; // the speed CONNECT reports
        bool echo = false;      // at start-up and after ATZ
        bool numeric = false;   // ATV0 at start-up and after ATZ
    };

    enum class State { Command, Dialing, Online };

    Settings settings;
    unsigned busy = 0; // the next dials that find the number busy (or another refusal)
    unsigned lose = 0; // the next command lines lost, as by a modem still starting up

    // Bytes from the caller, arrived at `at`. Returns what passes to the board.
    std::string Input(std::string_view bytes, Clock::time_point at);
    // The caller lowered DTR (closed the line).
    void DtrDropped(Clock::time_point now);
    // The far end went away: NO CARRIER, command mode.
    void CarrierLost(Clock::time_point now);
    // Finishes a dial or an escape whose time has come.
    void Tick(Clock::time_point now);
    std::optional<Clock::time_point> NextWake() const;

    // The bytes for the caller that are due by now, in order.
    std::string TakeOutput(Clock::time_point now);

    bool Online() const { return state_ == State::Online; }
    // True once a call was made and not hung up, whatever the mode.
    bool CallUp() const { return callUp_; }
    // What the busy dials end with: "busy", "no-carrier", "no-dialtone" or "no-answer";
    // false for another word.
    bool SetBusyResult(std::string_view word);
    // Echo or numeric results from now on and after ATZ.
    void SetEcho(bool on);
    void SetNumeric(bool on);

    // e.g. "command call=down dtr=2 echo=off dial=3000ms guard=1000ms split=1/0ms busy=0
    // results=verbose lose=0"
    std::string Describe() const;

private:
    enum class Code { Ok, Connect, NoCarrier, Error, Busy, NoDialtone, NoAnswer };

    void Command(std::string line, Clock::time_point now);
    void Result(Code code, Clock::time_point now);
    void Reset(bool echo, bool numeric);
    void HangUp();

    State state_ = State::Command;
    bool callUp_ = false;
    bool echo_ = false;
    bool numeric_ = false;
    int dtrMode_ = 2;
    bool dialBusy_ = false;
    Code busyResult_ = Code::Busy;
    Clock::time_point dialDone_{};
    std::string line_;
    // The escape in progress: '+' seen so far and when the last data byte came.
    unsigned plus_ = 0;
    bool guardBefore_ = false;
    Clock::time_point lastData_{};
    struct Piece {
        Clock::time_point due;
        std::string bytes;
    };
    std::deque<Piece> output_;
};
