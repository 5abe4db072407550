#include "RequestEngine.h"

#include "LinkLog.h"
#include "LinkProgress.h"
#include "OrvexFraming.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <poll.h>
#include <utility>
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
    // The reason to tell: an attempt the deadline broke off tells less than a refusal
    // before it (a busy number dialled again).
    int32_t told = OCI_FAIL_NONE;
    for (;;) {
        if (transport_.IsOpen())
            return true;
        const OpenResult result = transport_.Open(deadline);
        if (result == OpenResult::Opened)
            return true;
        if (transport_.LastFailure() != OCI_FAIL_NO_ANSWER || told == OCI_FAIL_NONE)
            told = transport_.LastFailure();
        const std::string why = transport_.LastError();
        if (clock_.Cancelled()) {
            log_.Write(kLogEvents, "wait for the link cancelled");
            return NotOpened(OCI_FAIL_CANCELLED);
        }
        const auto now = clock_.Now();
        if (giveUpEarly && result == OpenResult::Hopeless) {
            log_.Write(kLogErrors, "giving up, waiting cannot help: " + why);
            return NotOpened(transport_.LastFailure());
        }
        if (result != OpenResult::Refused)
            refusedSince = {};
        else if (refusedSince == Clock::time_point{})
            refusedSince = now;
        else if (giveUpEarly && now - refusedSince >= kRefusedLimit) {
            log_.Write(kLogErrors, "giving up, refused for 3 s: " + why);
            return NotOpened(told);
        }
        if (now + kReconnectPause >= deadline) {
            log_.Write(kLogErrors, "no link within the time: " + why);
            return NotOpened(told);
        }
        log_.Write(kLogErrors, "open failed, trying again: " + why);
        if (LinkProgress* progress = transport_.Progress())
            progress->Retry(transport_.LastFailure(), kReconnectPause);
        if (!clock_.Pause(now + kReconnectPause))
            return NotOpened(OCI_FAIL_CANCELLED);
    }
}

bool RequestEngine::NotOpened(int32_t failure) {
    openFailure_ = failure;
    if (LinkProgress* progress = transport_.Progress())
        progress->GaveUp(failure);
    return false;
}

std::chrono::milliseconds RequestEngine::ResendInterval() const {
    if (roundTrip_.backedOff.count() > 0)
        return roundTrip_.backedOff;
    if (!roundTrip_.measured)
        return std::chrono::milliseconds(250);
    // A path that varies little makes the variation small: a quarter of the round trip
    // at least, or every answer a little slower than usual was asked for twice.
    const double ms =
        roundTrip_.smoothed + std::max(4 * roundTrip_.variation, roundTrip_.smoothed / 4);
    return std::chrono::milliseconds(static_cast<long>(std::clamp(ms, 50.0, 1000.0)));
}

Clock::duration RequestEngine::ExpectedRoundTrip() const {
    const double ms = roundTrip_.smoothed + 4 * roundTrip_.variation;
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(ms));
}

void RequestEngine::MeasureRoundTrip(Clock::duration taken) {
    shorter_.reset();
    if (!fastest_) {
        fastest_ = taken;
    } else if (taken >= *fastest_) {
        faster_.reset();
    } else if (faster_) {
        fastest_ = std::max(*faster_, taken);
        faster_.reset();
    } else {
        faster_ = taken;
    }
    const double ms = std::chrono::duration<double, std::milli>(taken).count();
    roundTrip_.backedOff = {};
    if (!roundTrip_.measured) {
        roundTrip_ = {true, ms, ms / 2, {}};
        return;
    }
    roundTrip_.variation = 0.75 * roundTrip_.variation + 0.25 * std::abs(roundTrip_.smoothed - ms);
    roundTrip_.smoothed = 0.875 * roundTrip_.smoothed + 0.125 * ms;
}

void RequestEngine::EarlyAnswerWasTheOne(Clock::duration after) {
    // Once is no proof: the board's answer may just have been slow for once while a
    // copy came early. Twice in a row, the path has grown shorter.
    if (!shorter_) {
        shorter_ = after;
        return;
    }
    fastest_ = std::max(*shorter_, after);
    faster_.reset();
    shorter_.reset();
    log_.Write(kLogRequests,
               "the path has grown shorter: the fastest round trip is now " +
                   std::to_string(
                       std::chrono::duration_cast<std::chrono::microseconds>(*fastest_).count()) +
                   " us");
}

Outcome RequestEngine::Failed(int32_t code, int32_t failure, const std::string& why) {
    log_.Write(kLogErrors, "request failed: " + why);
    Outcome outcome;
    outcome.error = code;
    outcome.failure = failure;
    return outcome;
}

bool RequestEngine::FromTheBoard() {
    const std::string source = transport_.Source();
    const std::string& board =
        transport_.BoardAddress().empty() ? loginBoard_ : transport_.BoardAddress();
    if (source.empty() || board.empty() || source == board)
        return true;
    log_.Write(kLogRequests,
               "datagram from " + source + " dropped: the board answers from " + board);
    return false;
}

bool RequestEngine::TooEarly(Clock::time_point arrived, Clock::time_point sent, uint8_t command) {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    const auto after = arrived - sent;
    std::string why;
    if (after < Clock::duration::zero())
        why = "it arrived before the request was sent";
    else if (fastest_ && after < *fastest_ / 2)
        why = "it came " + std::to_string(duration_cast<microseconds>(after).count()) +
              " us after the request, the fastest round trip is " +
              std::to_string(duration_cast<microseconds>(*fastest_).count()) + " us";
    else
        return false;
    log_.Write(kLogRequests,
               "answer '" + CommandText(command) + "' dropped as a late copy: " + why);
    return true;
}

Outcome RequestEngine::Taken(const TZelkBasicMsg& request, const TZelkBasicMsg& frame,
                             Clock::duration after, std::chrono::milliseconds backedOff) {
    if (transport_.Resends()) {
        // Only an answer to a request sent once tells the round trip; after a resend
        // the longer wait is kept until one does (Karn's rule).
        if (backedOff.count() == 0)
            MeasureRoundTrip(after);
        else
            roundTrip_.backedOff = backedOff;
        if (frame.Command == kLoginCommand && loginBoard_.empty() &&
            transport_.BoardAddress().empty() && !transport_.Source().empty()) {
            loginBoard_ = transport_.Source();
            log_.Write(kLogEvents, "the board at " + loginBoard_ +
                                       " answered the login: answers are taken from it alone");
        }
    }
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

Outcome RequestEngine::Exchange(const TZelkBasicMsg& request, std::chrono::milliseconds timeout,
                                int protocol) {
    const Deadline deadline = clock_.Now() + timeout;
    // A late answer to an earlier request must not pass for this one.
    transport_.Drain(deadline);
    // A broken link is re-opened here, within this request's time.
    if (!transport_.IsOpen() && !OpenUntil(deadline, false))
        return Failed(kErrOpen, openFailure_, "link not open: " + transport_.LastError());

    const std::vector<uint8_t> bytes = EncodeFrame(request, protocol);
    // The board answers in the variant it was asked in; a frame of the other
    // variant is noise here (a lone 7E and a one-byte sum arise easily from it).
    FrameDecoder decoder(protocol);
    log_.WriteFrame(kLogFrames, "tx", request, protocol);
    // Taken before the bytes leave: no answer can arrive before it.
    const auto firstSent = clock_.Now();
    if (!transport_.Send(bytes.data(), bytes.size(), deadline)) {
        const Outcome failed =
            Failed(kErrSend, clock_.Cancelled() ? OCI_FAIL_CANCELLED : OCI_FAIL_LINK_LOST,
                   transport_.LastError());
        transport_.Abandon();
        return failed;
    }
    const bool datagrams = transport_.Resends();
    auto sentAt = firstSent;
    // Whatever was measured, a lost datagram is sent again at least once.
    const auto longest = std::max(timeout / 2, std::chrono::milliseconds(1));
    auto interval = std::min(ResendInterval(), longest);
    int sends = 1;
    // The latest answer dropped as too early for this request, after its first send.
    std::optional<Clock::duration> dropped;
    // An answer that came sooner than any round trip so far, taken only when no later
    // one comes before holdUntil.
    std::optional<TZelkBasicMsg> held;
    Clock::duration heldAfter{};
    Deadline holdUntil{};
    // The wait kept for the next request when this one was sent again.
    const auto backedOff = [&] {
        return sends > 1 ? std::min(interval, longest) : std::chrono::milliseconds(0);
    };
    std::size_t received = 0;
    uint8_t buffer[512];
    for (;;) {
        if (clock_.Now() >= deadline) {
            if (held)
                return Taken(request, *held, heldAfter, backedOff());
            // The answer dropped as early was the one that came.
            if (dropped)
                EarlyAnswerWasTheOne(*std::exchange(dropped, std::nullopt));
            // A stream that a board left behind (restarted behind a router, a flow a NAT
            // dropped) stays open and silent for ever, while a new one is answered.
            if (received == 0 && transport_.ReopenWhenSilent() &&
                ++silentRequests_ >= kSilentLimit) {
                log_.Write(kLogErrors, "no byte in answer to " + std::to_string(silentRequests_) +
                                           " requests in a row: the stream is closed and "
                                           "opened again by the next request");
                transport_.Abandon();
                silentRequests_ = 0;
            }
            return Failed(kErrTimeout, OCI_FAIL_NO_ANSWER,
                          "no answer to '" + CommandText(request.Command) + "' (" +
                              std::to_string(received) + " bytes received, " +
                              std::to_string(sends) + (sends == 1 ? " send)" : " sends)"));
        }
        const Deadline wait = held        ? std::min(deadline, holdUntil)
                              : datagrams ? std::min(deadline, sentAt + interval)
                                          : deadline;
        // Nothing of the answer yet: as long as the last answer to this command was;
        // once it has begun, as long as its header says.
        transport_.Expect(received == 0 ? answerBytes_[request.Command] : decoder.Missing());
        const long n = transport_.Receive(buffer, sizeof(buffer), wait);
        if (n == Transport::kCancelled)
            return Failed(kErrBroken, OCI_FAIL_CANCELLED, "cancelled");
        if (n < 0) {
            const Outcome failed = Failed(kErrBroken, OCI_FAIL_LINK_LOST, transport_.LastError());
            transport_.Abandon();
            return failed;
        }
        if (n == 0) {
            if (held && clock_.Now() >= holdUntil)
                return Taken(request, *held, heldAfter, backedOff());
            // Datagrams get lost: every command may be sent again safely. Not while an
            // answer is held: one came, and a resend would only bring another copy.
            if (datagrams && !held && clock_.Now() >= sentAt + interval &&
                clock_.Now() < deadline) {
                log_.Write(kLogRequests, "no answer to '" + CommandText(request.Command) +
                                             "' after " + std::to_string(interval.count()) +
                                             " ms, sent again");
                if (dropped)
                    EarlyAnswerWasTheOne(*std::exchange(dropped, std::nullopt));
                sentAt = clock_.Now();
                if (!transport_.Send(bytes.data(), bytes.size(), deadline))
                    return Failed(kErrSend, OCI_FAIL_LINK_LOST, transport_.LastError());
                interval *= 2;
                ++sends;
            }
            continue;
        }
        received += static_cast<std::size_t>(n);
        silentRequests_ = 0;
        const Clock::time_point arrived = transport_.Arrival().value_or(clock_.Now());
        if (datagrams) {
            // Each datagram stands alone: a frame never spans two of them.
            decoder.Reset();
            if (!FromTheBoard())
                continue;
        }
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
            const auto after = arrived - firstSent;
            if (datagrams && TooEarly(arrived, firstSent, frame.Command)) {
                if (after > Clock::duration::zero())
                    dropped = after;
                continue;
            }
            // Sooner than any round trip so far: a late copy that came just then, or a
            // path grown faster. A later answer within half a round trip more is the
            // likelier one.
            if (datagrams && fastest_ && after < *fastest_) {
                if (!held) {
                    // Until the board's own answer is due at the latest (the usual round
                    // trip and its variation), never longer than half the fastest more.
                    holdUntil = firstSent + std::min(*fastest_ * 3 / 2,
                                                     std::max(*fastest_, ExpectedRoundTrip()));
                    log_.Write(kLogRequests, "answer '" + CommandText(frame.Command) +
                                                 "' sooner than any round trip: held for a "
                                                 "later one");
                }
                held = frame;
                heldAfter = after;
                continue;
            }
            answerBytes_[request.Command] = FrameSize(frame, protocol);
            return Taken(request, frame, after, backedOff());
        }
    }
}

} // namespace orvexlink
