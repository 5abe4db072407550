#pragma once

#include "ModemDialer.h"
#include "SerialTransport.h"

#include <string>

namespace orvexlink {

// A Hayes modem on a serial line: the shell around ModemDialer, which holds the
// modem's logic. It writes the dialer's commands, hands it what the modem writes and
// waits, reading, until the dialer's next wait ends. An attempt to open leaves the
// dialer where its time ran out, so that a dial longer than one request goes on in
// the next one.
class ModemTransport : public SerialTransport {
public:
    ModemTransport(const TConnParams& params, LinkLog& log, int cancelFd);
    ~ModemTransport() override { ModemTransport::Close(); }

    bool IsOpen() const override {
        return fd_ >= 0 && dialer_.GetState() == ModemDialer::State::Online;
    }
    bool SlowToClose() const override { return fd_ >= 0 && dialer_.CallMayBeUp(); }

    OpenResult Open(Deadline deadline) override;

    bool Send(const uint8_t* data, std::size_t size, Deadline deadline) override;

    // Result lines are read by Open while the modem is in command mode.
    void Drain(Deadline deadline) override;

    void Abandon() override;

    // Hangs up for real: "AT&D0" makes the modem ignore DTR, so the call ends only
    // with the escape (guard times of silence around "+++") and ATH.
    void Close() override;
    HangUpResult HungUp() const override { return hungUp_; }

protected:
    // Hands the modem's bytes to the dialer, which sees a carrier loss amid the data.
    bool Inspect(const uint8_t* data, std::size_t size) override;

private:
    // A hang-up has every wait bounded by the dialer; this bounds the whole of it.
    static constexpr auto kHangUpLimit = std::chrono::seconds(30);

    // Runs the dialer until it is in one of the states or the deadline passes:
    // writes its commands, reads for it until its next wait ends.
    OpenResult Run(Deadline deadline, bool closing);
    void WriteLog();

    std::string init_, number_;
    ModemDialer dialer_;
    HangUpResult hungUp_ = HangUpResult::None;
};

} // namespace orvexlink
