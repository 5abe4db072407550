/*
 * Drives a Hayes modem on a serial line through a ModemDialer. Open opens the port and starts the
 * dialer. Run then loops: it writes the dialer's pending command, reads the modem's replies (which
 * reach the dialer through Inspect) and reports progress, until the dialer is online, fails or the
 * deadline passes. An attempt that runs out of time keeps the port and the dialer as they are, so
 * the next Open continues the same dial. Close drives the dialer's hang-up through the same loop,
 * and Abandon clears DTR and resets the dialer before releasing the serial line.
 */
#include "ModemTransport.h"

#include "LinkLog.h"

#include <sys/ioctl.h>
#include <utility>

namespace orvexlink {

namespace {

std::string DialCommand(const TConnParams& params) {
    // A printable DialOption is the dial modifier after ATD (119 'w': wait for dial tone).
    std::string dial = "ATD";
    // Space and control characters add no modifier: DialOption 'w' with number 555 gives
    // "ATDw555", and a DialOption of 0 gives "ATD555".
    if (params.DialOption >= 0x21 && params.DialOption < 0x7F)
        dial += static_cast<char>(params.DialOption);
    return dial + FieldText(params.PhoneNumber, sizeof(params.PhoneNumber));
}

HangUpResult ResultOf(ModemDialer::HangUp outcome) {
    switch (outcome) {
    case ModemDialer::HangUp::Confirmed:
        return HangUpResult::Confirmed;
    case ModemDialer::HangUp::Unconfirmed:
        return HangUpResult::Unconfirmed;
    case ModemDialer::HangUp::None:
        break;
    }
    return HangUpResult::None;
}

} // namespace

ModemTransport::ModemTransport(const TConnParams& params, LinkLog& log, int cancelFd)
    : SerialTransport(params, log, cancelFd),
      init_(FieldText(params.ModemInit, sizeof(params.ModemInit))),
      number_(FieldText(params.PhoneNumber, sizeof(params.PhoneNumber))),
      dialer_(init_, DialCommand(params)) {}

OpenResult ModemTransport::Open(Deadline deadline) {
    if (IsOpen())
        return OpenResult::Opened;
    // An open fd with the dialer still Opening is a dial that an earlier Open left when its time
    // ran out. It goes on without reopening the port or restarting the dialer.
    if (fd_ < 0 || dialer_.GetState() != ModemDialer::State::Opening) {
        Report(OCI_PROGRESS_OPENING_PORT, device_);
        const OpenResult line = OpenLine();
        if (line != OpenResult::Opened)
            return line;
        dialer_.Start(Clock::now());
    }
    return Run(deadline, false);
}

OpenResult ModemTransport::Run(Deadline deadline, bool closing) {
    using State = ModemDialer::State;
    for (;;) {
        const auto now = Clock::now();
        dialer_.Tick(now);
        WriteLog();
        if (const std::string command = dialer_.TakeCommand(); !command.empty()) {
            if (!SerialTransport::Send(reinterpret_cast<const uint8_t*>(command.data()),
                                       command.size(), deadline)) {
                Abandon();
                return Failed(OCI_FAIL_LINK_LOST, OpenResult::Retry);
            }
            dialer_.Sent(Clock::now());
        }
        const State state = dialer_.GetState();
        // The state is checked before the deadline, so a state reached on the last tick still
        // counts as success.
        if (closing ? state == State::Closed : state == State::Online) {
            if (!closing)
                Report(OCI_PROGRESS_LINK_UP, number_);
            return OpenResult::Opened;
        }
        // A failure resets the dialer through Abandon, so the next Open starts from a fresh port.
        // Hopeless tells the caller that waiting cannot help.
        if (state == State::Failed || state == State::Idle) {
            lastError_ = dialer_.Why();
            const bool hopeless = dialer_.Hopeless();
            const int32_t failure = dialer_.Failure();
            Abandon();
            return Failed(failure, hopeless ? OpenResult::Hopeless : OpenResult::Retry);
        }
        // A hang-up belongs to a connection that has gone: it tells no stage.
        if (!closing) {
            const int32_t stage = dialer_.Stage();
            Report(stage, stage == OCI_PROGRESS_MODEM_INIT ? init_
                          : stage == OCI_PROGRESS_DIALLING ? number_
                                                           : std::string());
        }
        // Running out of time, unlike a failure, leaves the port and the dialer as they are.
        if (now >= deadline) {
            lastError_ = dialer_.Why();
            return Failed(OCI_FAIL_NO_ANSWER, OpenResult::Retry);
        }
        const auto wake = dialer_.NextWake();
        uint8_t buffer[256];
        // What arrives reaches the dialer through Inspect.
        const long n = SerialTransport::Receive(buffer, sizeof(buffer),
                                                wake ? std::min(*wake, deadline) : deadline);
        // A cancel also leaves the port and the dialer as they are.
        if (n == kCancelled)
            return Failed(OCI_FAIL_CANCELLED, OpenResult::Retry);
        if (n < 0) {
            Abandon();
            return Failed(OCI_FAIL_LINK_LOST, OpenResult::Retry);
        }
    }
}

bool ModemTransport::Send(const uint8_t* data, std::size_t size, Deadline deadline) {
    const bool sent = SerialTransport::Send(data, size, deadline);
    // The dialer is told of every write, even one that failed.
    dialer_.Sent(Clock::now());
    return sent;
}

void ModemTransport::Drain(Deadline deadline) {
    // In command mode the modem's result lines are read by Run, so draining here would take them
    // from the dialer.
    if (IsOpen())
        SerialTransport::Drain(deadline);
}

void ModemTransport::Abandon() {
    // The ioctl needs fd_, so it comes before SerialTransport::Abandon.
    if (fd_ >= 0) {
        // Under &D2 a dropped DTR hangs up; the tool's init string sets &D0, so this
        // ends no call there. Closing the line drops it again (HUPCL).
        const int dtr = TIOCM_DTR;
        ::ioctl(fd_, TIOCMBIC, &dtr);
    }
    dialer_.Reset();
    SerialTransport::Abandon();
}

void ModemTransport::Close() {
    // A hang-up runs to its end; every wait in it is bounded.
    const int cancelFd = std::exchange(cancelFd_, -1);
    hungUp_ = HangUpResult::None;
    // When no call may be up, only Abandon runs and hungUp_ stays None.
    if (fd_ >= 0 && dialer_.CallMayBeUp()) {
        const auto now = Clock::now();
        dialer_.HangUpCall(now);
        Run(now + kHangUpLimit, true);
        // Any other state after Run, such as a timeout or a lost line, counts as unconfirmed.
        if (dialer_.GetState() == ModemDialer::State::Closed) {
            hungUp_ = ResultOf(dialer_.Outcome());
        } else {
            hungUp_ = HangUpResult::Unconfirmed;
            log_.Write(kLogErrors, "modem: the hang-up broke off (" + lastError_ +
                                       "): the call could not be confirmed ended, the "
                                       "telephone line may still be off-hook");
        }
    }
    Abandon();
    cancelFd_ = cancelFd;
}

bool ModemTransport::Inspect(const uint8_t* data, std::size_t size) {
    const bool online = IsOpen();
    dialer_.Input(std::string_view(reinterpret_cast<const char*>(data), size), Clock::now());
    WriteLog();
    // Leaving Online while data arrives means the dialer saw the carrier go; false tells the
    // reader the link is gone.
    if (online && !IsOpen()) {
        lastError_ = dialer_.Why();
        return false;
    }
    return true;
}

void ModemTransport::WriteLog() {
    for (const auto& line : dialer_.TakeLog())
        log_.Write(line.level, line.text);
}

} // namespace orvexlink
