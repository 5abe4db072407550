#include "RequestEngine.h"

#include "LinkLog.h"
#include "OrvexFraming.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <poll.h>
#include <vector>

namespace orvexlink {

bool CancellableClock::Pause(Deadline until) {
    return WaitFor(cancelFd_, POLLIN, until, -1) != Wait::Ready;
}

bool CancellableClock::Cancelled() const {
    return IsCancelled(cancelFd_);
}

std::string CommandText(uint8_t command) {
    if (command >= 0x20 && command < 0x7F)
        return std::string(1, static_cast<char>(command));
    char hex[8];
    std::snprintf(hex, sizeof(hex), "0x%02X", command);
    return hex;
}

bool RequestEngine::OpenUntil(Deadline deadline, bool giveUpEarly) {
    // When the refusals in a row began; empty while there are none.
    Clock::time_point refusedSince{};
    for (;;) {
        if (transport_.IsOpen())
            return true;
        const OpenResult result = transport_.Open(deadline);
        if (result == OpenResult::Opened)
            return true;
        const std::string why = transport_.LastError();
        if (clock_.Cancelled()) {
            log_.Write(kLogEvents, "wait for the link cancelled");
            return false;
        }
        const auto now = clock_.Now();
        if (giveUpEarly && result == OpenResult::Hopeless) {
            log_.Write(kLogErrors, "giving up, waiting cannot help: " + why);
            return false;
        }
        if (result != OpenResult::Refused)
            refusedSince = {};
        else if (refusedSince == Clock::time_point{})
            refusedSince = now;
        else if (giveUpEarly && now - refusedSince >= kRefusedLimit) {
            log_.Write(kLogErrors, "giving up, refused for 3 s: " + why);
            return false;
        }
        if (now + kReconnectPause >= deadline) {
            log_.Write(kLogErrors, "no link within the time: " + why);
            return false;
        }
        log_.Write(kLogErrors, "open failed, trying again: " + why);
        if (!clock_.Pause(now + kReconnectPause))
            return false;
    }
}

std::chrono::milliseconds RequestEngine::ResendInterval() const {
    if (roundTrip_.backedOff.count() > 0)
        return roundTrip_.backedOff;
    if (!roundTrip_.measured)
        return std::chrono::milliseconds(250);
    const double ms = roundTrip_.smoothed + 4 * roundTrip_.variation;
    return std::chrono::milliseconds(static_cast<long>(std::clamp(ms, 50.0, 1000.0)));
}

void RequestEngine::MeasureRoundTrip(Clock::duration taken) {
    const double ms = std::chrono::duration<double, std::milli>(taken).count();
    roundTrip_.backedOff = {};
    if (!roundTrip_.measured) {
        roundTrip_ = {true, ms, ms / 2, {}};
        return;
    }
    roundTrip_.variation = 0.75 * roundTrip_.variation + 0.25 * std::abs(roundTrip_.smoothed - ms);
    roundTrip_.smoothed = 0.875 * roundTrip_.smoothed + 0.125 * ms;
}

Outcome RequestEngine::Failed(int32_t code, const std::string& why) {
    log_.Write(kLogErrors, "request failed: " + why);
    Outcome outcome;
    outcome.error = code;
    return outcome;
}

Outcome RequestEngine::Exchange(const TZelkBasicMsg& request, std::chrono::milliseconds timeout,
                                int protocol) {
    const Deadline deadline = clock_.Now() + timeout;
    // A late answer to an earlier request must not pass for this one.
    transport_.Drain(deadline);
    // A broken link is re-opened here, within this request's time.
    if (!transport_.IsOpen() && !OpenUntil(deadline, false))
        return Failed(kErrOpen, "link not open: " + transport_.LastError());

    const std::vector<uint8_t> bytes = EncodeFrame(request, protocol);
    // The board answers in the variant it was asked in; a frame of the other
    // variant is noise here (a lone 7E and a one-byte sum arise easily from it).
    FrameDecoder decoder(protocol);
    log_.WriteFrame(kLogFrames, "tx", request, protocol);
    if (!transport_.Send(bytes.data(), bytes.size(), deadline)) {
        const Outcome failed = Failed(kErrSend, transport_.LastError());
        transport_.Abandon();
        return failed;
    }
    const bool resends = transport_.Resends();
    const auto firstSent = clock_.Now();
    auto sentAt = firstSent;
    // Whatever was measured, a lost datagram is sent again at least once.
    const auto longest = std::max(timeout / 2, std::chrono::milliseconds(1));
    auto interval = std::min(ResendInterval(), longest);
    int sends = 1;
    std::size_t received = 0;
    uint8_t buffer[512];
    for (;;) {
        if (clock_.Now() >= deadline)
            return Failed(kErrTimeout, "no answer to '" + CommandText(request.Command) + "' (" +
                                           std::to_string(received) + " bytes received, " +
                                           std::to_string(sends) +
                                           (sends == 1 ? " send)" : " sends)"));
        const Deadline wait = resends ? std::min(deadline, sentAt + interval) : deadline;
        const long n = transport_.Receive(buffer, sizeof(buffer), wait);
        if (n == Transport::kCancelled)
            return Failed(kErrBroken, "cancelled");
        if (n < 0) {
            const Outcome failed = Failed(kErrBroken, transport_.LastError());
            transport_.Abandon();
            return failed;
        }
        if (n == 0) {
            // Datagrams get lost: every command may be sent again safely.
            if (resends && clock_.Now() < deadline) {
                log_.Write(kLogRequests, "no answer to '" + CommandText(request.Command) +
                                             "' after " + std::to_string(interval.count()) +
                                             " ms, sent again");
                if (!transport_.Send(bytes.data(), bytes.size(), deadline))
                    return Failed(kErrSend, transport_.LastError());
                sentAt = clock_.Now();
                interval *= 2;
                ++sends;
            }
            continue;
        }
        received += static_cast<std::size_t>(n);
        decoder.Feed(buffer, static_cast<std::size_t>(n));
        TZelkBasicMsg frame;
        while (decoder.Next(frame)) {
            log_.WriteFrame(kLogFrames, "rx", frame, protocol);
            // An answer repeats its request's command; anything else is a late or
            // repeated answer to an earlier request, or another station's frame.
            if (frame.Command != request.Command) {
                log_.Write(kLogRequests, "answer '" + CommandText(frame.Command) +
                                             "' dropped while waiting for '" +
                                             CommandText(request.Command) + "'");
                continue;
            }
            // Only an answer to a request sent once tells the round trip; after a
            // resend the longer wait is kept until one does (Karn's rule).
            if (resends && sends == 1)
                MeasureRoundTrip(clock_.Now() - firstSent);
            else if (resends)
                roundTrip_.backedOff = std::min(interval, longest);
            // Built only when logged: this is every poll's path.
            if (log_.Enabled(kLogRequests))
                log_.Write(kLogRequests, "request '" + CommandText(request.Command) + "' " +
                                             std::to_string(request.Length) + " bytes, answer '" +
                                             CommandText(frame.Command) + "' " +
                                             std::to_string(frame.Length) + " bytes");
            Outcome outcome;
            outcome.ok = true;
            outcome.frame = frame;
            return outcome;
        }
    }
}

} // namespace orvexlink
