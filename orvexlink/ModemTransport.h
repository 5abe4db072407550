#pragma once

#include "SerialTransport.h"

#include <string>

namespace orvexlink {

// A Hayes modem on a serial line. Opening runs init, dial and CONNECT as a small
// state machine that an attempt leaves where its time ran out, so that a dial
// longer than one request goes on in the next one. Results are read as whole
// lines, however the modem's writes split them.
class ModemTransport : public SerialTransport {
public:
    ModemTransport(const TConnParams& params, LinkLog& log, int cancelFd);
    ~ModemTransport() override { ModemTransport::Close(); }

    bool IsOpen() const override { return fd_ >= 0 && phase_ == Phase::Online; }
    bool SlowToClose() const override {
        return fd_ >= 0 && (phase_ == Phase::Online || phase_ == Phase::Dial);
    }

    OpenResult Open(Deadline deadline) override;

    bool Send(const uint8_t* data, std::size_t size, Deadline deadline) override;

    // Result lines are read by Open while the modem is in command mode.
    void Drain(Deadline deadline) override;

    void Abandon() override;

    // Hangs up for real: "AT&D0" makes the modem ignore DTR, so the call ends only
    // with the escape (a guard time of silence, "+++", a guard time) and ATH.
    void Close() override;

protected:
    // The modem reports a lost carrier with a "NO CARRIER" line amid the data.
    bool Inspect(const uint8_t* data, std::size_t size) override;

private:
    enum class Phase { Idle, Init, Dial, Online };

    // A modem reports within seconds to the init string; a dial (S7) may take 50 s.
    static constexpr auto kInitLimit = std::chrono::seconds(3);
    static constexpr auto kDialLimit = std::chrono::seconds(65);
    // The escape's guard time (S12 = 50, one second) and a little more.
    static constexpr auto kGuardTime = std::chrono::milliseconds(1100);
    // Result lines are short; longer text without a line end is not a result.
    static constexpr std::size_t kMaxResultLine = 80;

    bool Command(const std::string& command, Deadline deadline);

    bool Dial(Deadline deadline);

    // Any character ends a dial under way; the modem then reports and the line goes.
    void AbortDial(Deadline deadline);

    // Waits for the line (any line when empty); false at the deadline or when the
    // call is found gone.
    bool WaitForLine(const std::string& expected, Deadline deadline);

    // The next non-empty result line, or kTimedOut, kBroken or kCancelled. Text
    // that grows past a result's length without a line end is dropped.
    long NextLine(std::string& line, Deadline deadline);

    std::string init_;
    std::string number_;
    uint8_t dialOption_;
    Phase phase_ = Phase::Idle;
    Clock::time_point phaseStarted_{};
    Clock::time_point lastSent_{};
    std::string pending_; // command-mode text not yet split into lines
    bool discarding_ = false;
    std::string online_; // the current line of online data, as far as it could be a result
};

} // namespace orvexlink
