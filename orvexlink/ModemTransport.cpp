#include "ModemTransport.h"

#include "LinkLog.h"

#include <algorithm>
#include <cstring>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace orvexlink {

using std::chrono::milliseconds;

ModemTransport::ModemTransport(const TConnParams& params, LinkLog& log, int cancelFd)
    : SerialTransport(params, log, cancelFd),
      init_(FieldText(params.ModemInit, sizeof(params.ModemInit))),
      number_(FieldText(params.PhoneNumber, sizeof(params.PhoneNumber))),
      dialOption_(params.DialOption) {}

OpenResult ModemTransport::Open(Deadline deadline) {
    if (IsOpen())
        return OpenResult::Opened;
    if (fd_ < 0 || phase_ == Phase::Idle) {
        const OpenResult line = SerialTransport::Open(deadline);
        if (line != OpenResult::Opened)
            return line;
        pending_.clear();
        discarding_ = false;
        if (init_.empty()) {
            if (!Dial(deadline))
                return OpenResult::Retry;
        } else {
            if (!Command(init_, deadline)) {
                Abandon();
                return OpenResult::Retry;
            }
            phase_ = Phase::Init;
            phaseStarted_ = Clock::now();
        }
    }
    for (;;) {
        const auto limit = phase_ == Phase::Dial ? kDialLimit : kInitLimit;
        if (Clock::now() - phaseStarted_ > limit) {
            lastError_ = phase_ == Phase::Dial ? "modem: no CONNECT within 65 s"
                                               : "modem: no OK to " + init_;
            AbortDial(deadline);
            return OpenResult::Retry;
        }
        std::string line;
        const long got = NextLine(line, deadline);
        if (got == kTimedOut) {
            lastError_ = phase_ == Phase::Dial ? "modem: dial under way"
                                               : "modem: waiting for OK to " + init_;
            return OpenResult::Retry;
        }
        if (got == kCancelled)
            return OpenResult::Retry;
        if (got < 0) {
            Abandon();
            return OpenResult::Retry;
        }
        log_.Write(kLogRequests, "modem: " + line);
        if (phase_ == Phase::Init) {
            if (line == "OK") {
                if (!Dial(deadline))
                    return OpenResult::Retry;
            } else if (line == "ERROR") {
                lastError_ = "modem: ERROR to " + init_;
                Abandon();
                return OpenResult::Hopeless;
            }
            continue; // the echo of the command, RING, anything else
        }
        if (line == "CONNECT" || line.rfind("CONNECT ", 0) == 0 || line.rfind("CONNECT/", 0) == 0) {
            phase_ = Phase::Online;
            pending_.clear();
            online_.clear();
            log_.Write(kLogEvents, "modem connected to " + number_ + " (" + line + ")");
            return OpenResult::Opened;
        }
        for (const char* failure : {"BUSY", "NO CARRIER", "NO ANSWER", "NO DIALTONE"})
            if (line == failure) {
                lastError_ = "modem: " + line;
                Abandon();
                return OpenResult::Retry;
            }
        if (line == "ERROR") {
            lastError_ = "modem: ERROR to the dial command";
            Abandon();
            return OpenResult::Hopeless;
        }
    }
}

bool ModemTransport::Send(const uint8_t* data, std::size_t size, Deadline deadline) {
    const bool sent = SerialTransport::Send(data, size, deadline);
    lastSent_ = Clock::now();
    return sent;
}

void ModemTransport::Drain(Deadline deadline) {
    if (IsOpen())
        SerialTransport::Drain(deadline);
}

void ModemTransport::Abandon() {
    if (fd_ >= 0) {
        // With &D2 a dropped DTR hangs up; closing drops it again (HUPCL).
        const int dtr = TIOCM_DTR;
        ::ioctl(fd_, TIOCMBIC, &dtr);
    }
    phase_ = Phase::Idle;
    SerialTransport::Abandon();
}

void ModemTransport::Close() {
    cancelFd_ = -1; // a hang-up runs to its end; every wait in it is bounded
    if (phase_ == Phase::Online) {
        std::this_thread::sleep_until(lastSent_ + kGuardTime);
        static constexpr uint8_t kEscape[] = {'+', '+', '+'};
        const Deadline escaped = Clock::now() + kGuardTime + milliseconds(1000);
        if (Send(kEscape, sizeof(kEscape), escaped) && WaitForLine("OK", escaped)) {
            const Deadline hungUp = Clock::now() + milliseconds(1000);
            if (Command("ATH", hungUp))
                WaitForLine("OK", hungUp);
            log_.Write(kLogEvents, "modem hung up");
        } else {
            log_.Write(kLogErrors, "modem: no OK to the escape; dropping DTR");
        }
    } else if (phase_ == Phase::Dial) {
        AbortDial(Deadline::max());
    }
    Abandon();
}

bool ModemTransport::Inspect(const uint8_t* data, std::size_t size) {
    if (phase_ != Phase::Online)
        return true;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\r' || c == '\n') {
            if (online_ == "NO CARRIER") {
                lastError_ = "modem: NO CARRIER";
                log_.Write(kLogEvents, "modem: carrier lost");
                phase_ = Phase::Idle;
                online_.clear();
                return false;
            }
            online_.clear();
        } else if (online_.size() <= std::strlen("NO CARRIER")) {
            online_ += c; // a longer line can no longer match
        }
    }
    return true;
}

bool ModemTransport::Command(const std::string& command, Deadline deadline) {
    const std::string line = command + "\r";
    return Send(reinterpret_cast<const uint8_t*>(line.data()), line.size(), deadline);
}

bool ModemTransport::Dial(Deadline deadline) {
    // A printable DialOption is the dial modifier after ATD (119 'w': wait for dial tone).
    std::string dial = "ATD";
    if (dialOption_ >= 0x21 && dialOption_ < 0x7F)
        dial += static_cast<char>(dialOption_);
    dial += number_;
    if (!Command(dial, deadline)) {
        Abandon();
        return false;
    }
    phase_ = Phase::Dial;
    phaseStarted_ = Clock::now();
    return true;
}

void ModemTransport::AbortDial(Deadline deadline) {
    static constexpr uint8_t kCr[] = {'\r'};
    if (fd_ >= 0 && phase_ == Phase::Dial && ::write(fd_, kCr, 1) == 1)
        WaitForLine("", std::min(deadline, Clock::now() + milliseconds(300)));
    Abandon();
}

bool ModemTransport::WaitForLine(const std::string& expected, Deadline deadline) {
    std::string line;
    while (NextLine(line, deadline) > 0) {
        if (expected.empty() || line == expected)
            return true;
        if (line == "NO CARRIER")
            return false;
    }
    return false;
}

long ModemTransport::NextLine(std::string& line, Deadline deadline) {
    for (;;) {
        for (std::size_t end; (end = pending_.find_first_of("\r\n")) != std::string::npos;) {
            std::string text = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            const bool whole = !discarding_;
            discarding_ = false;
            if (whole && !text.empty()) {
                line = std::move(text);
                return 1;
            }
        }
        if (pending_.size() > kMaxResultLine) {
            if (!discarding_)
                log_.Write(kLogErrors, "modem: text without a line end dropped");
            pending_.clear();
            discarding_ = true;
        }
        if (Clock::now() >= deadline)
            return kTimedOut;
        uint8_t buffer[64];
        const long n = SerialTransport::Receive(buffer, sizeof(buffer), deadline);
        if (n <= 0)
            return n;
        pending_.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
}

} // namespace orvexlink
