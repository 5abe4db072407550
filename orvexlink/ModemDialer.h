// The Hayes modem's logic without any input or output of its own: the bytes the modem
// wrote and the clock go in; the commands to write, the time of the next wait's end
// (a result's limit or a guard time of silence) and the state come out. ModemTransport
// is the shell that reads, writes and waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvexlink {

class ModemDialer {
public:
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;

    // A modem answers a command within a second; the init string gets this long
    // before it is sent again, and as long again before the modem counts as online.
    static constexpr Ms kCommandWait{3000};
    // A dial (S7) may take 50 s.
    static constexpr Ms kDialLimit{65000};
    // Silence before "+++": the first escape covers S12 up to 75 (1.5 s; the default
    // is 50) with room for a line's delays, the second any S12 (at most 255, 5.1 s).
    // The modem's OK comes S12 after the "+++", so it is awaited as long as the silence
    // kept before it and a little more.
    static constexpr Ms kGuard{1600};
    static constexpr Ms kLongGuard{5500};
    static constexpr Ms kResultMargin{500};
    // A dial aborted by a character is answered at once.
    static constexpr Ms kAbortWait{1000};
    // With numeric results, "3" amid the data is the carrier loss only after this much
    // quiet: a modem reports the loss after S10 (at least 0.1 s) without a carrier, and
    // no board answer begins with '3'.
    static constexpr Ms kQuietBeforeLoss{100};
    // Result lines are short; longer text without a line end is not a result.
    static constexpr std::size_t kMaxResultLine = 80;

    enum class State {
        Idle,    // nothing under way: the line is to be opened and the dialer started
        Opening, // init, a call found up being ended, or the dial
        Online,  // the call is up, data passes
        Failed,  // opening failed (Why, Hopeless)
        Closing, // a hang-up under way
        Closed,  // the hang-up is over (Outcome)
    };
    enum class HangUp { None, Confirmed, Unconfirmed };
    struct LogLine {
        int32_t level;
        std::string text;
    };

    // The stored init string (none: the dial comes first) and the dial command.
    ModemDialer(std::string init, std::string dial);

    // The line has just been opened: the init string goes out.
    void Start(Clock::time_point now);
    // Ends the call: the escape and ATH online, a character during a dial.
    void HangUpCall(Clock::time_point now);
    // Forgets everything, as after the line was dropped.
    void Reset();

    // Bytes the modem wrote, arrived at `now`.
    void Input(std::string_view bytes, Clock::time_point now);
    // Bytes were written to the modem at `now` (a command or data): guard times count
    // from the last one.
    void Sent(Clock::time_point now);
    // Ends the waits whose time has come.
    void Tick(Clock::time_point now);

    // What is to be written now; empty when nothing is.
    std::string TakeCommand();
    // When Tick is due next; none while nothing is awaited.
    std::optional<Clock::time_point> NextWake() const;
    // Lines for the log, with their levels, in order.
    std::vector<LogLine> TakeLog();

    State GetState() const;
    // Whether a call may be up or a dial under way, so that ending it takes time.
    bool CallMayBeUp() const;
    // How the last hang-up ended.
    HangUp Outcome() const { return outcome_; }
    // After Failed: whether another attempt cannot help (the modem refuses a command).
    bool Hopeless() const { return hopeless_; }
    // Why opening failed, or what it waits for.
    std::string Why() const;
    // After Failed: the reason for the caller, an OCI_FAIL_* code.
    int32_t Failure() const { return failure_; }
    // Where an opening stands, an OCI_PROGRESS_* code: the init string, a call left up
    // being ended, the dial, online; OCI_PROGRESS_NONE when no opening is under way.
    int32_t Stage() const;

private:
    enum class Phase { Idle, Init, Guard, Escape, Hook, Dial, Online, Abort, Failed, Closed };
    enum class Result { None, Ok, Connect, Ring, NoCarrier, Error, NoDialtone, Busy, NoAnswer };

    Result Classify(const std::string& line);
    static std::string Name(Result result);
    void OnLine(const std::string& line, Clock::time_point now);
    void OnlineInput(std::string_view bytes, Clock::time_point now);
    void Command(const std::string& text, Clock::time_point now);
    void SendInit(Clock::time_point now);
    void Dial(Clock::time_point now);
    void Escape(Clock::time_point now);
    void CallEnded(Clock::time_point now);
    void Fail(const std::string& why, bool hopeless, int32_t failure);
    void Close(HangUp outcome, const std::string& text);
    void NewLine();
    void Log(int32_t level, std::string text);

    std::string init_;
    std::string dial_;
    Phase phase_ = Phase::Idle;
    bool closing_ = false;   // the escape and ATH end the call instead of preparing a dial
    bool recovered_ = false; // a call found up was ended in this opening
    int tries_ = 0;          // of the init string, or of the escape
    Clock::time_point until_{};
    Clock::time_point lastSent_{};
    Clock::time_point lastInput_{};
    bool numeric_ = false; // the modem answered with numeric results (ATV0)
    bool sawData_ = false; // bytes no result holds came while a result was awaited
    std::string pending_;  // command-mode text not yet split into lines
    bool discarding_ = false;
    std::string onlineLine_; // the current line of online data, as far as it could be a result
    std::optional<std::string> quietLine_; // the same, begun after a quiet spell
    std::string out_;
    std::vector<LogLine> log_;
    std::string why_;
    bool hopeless_ = false;
    int32_t failure_ = 0;
    HangUp outcome_ = HangUp::None;
};

} // namespace orvexlink
