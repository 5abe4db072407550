// The entry points of libOrvexLink.so: the 23 of the contract and ociHangUpResult,
// which a caller may do without. The library holds one connection.
#include "LinkLog.h"
#include "OrvexFraming.h"
#include "Resolver.h"
#include "Transport.h"

#include <orvexlink.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

#define OCI_EXPORT extern "C" __attribute__((visibility("default")))

namespace orvexlink {
namespace {

constexpr uint32_t kDefaultTxTimeoutMs = 1500;
// Pause between two attempts while waiting for a link to come up.
constexpr auto kReconnectPause = std::chrono::milliseconds(200);
// Notifications kept for ociCheckSynchronize: a caller that never collects them
// loses the oldest instead of letting the queue grow for as long as it polls.
constexpr std::size_t kMaxQueued = 256;

template <typename T> void Enqueue(std::deque<T>& queue, const T& item) {
    if (queue.size() == kMaxQueued)
        queue.pop_front();
    queue.push_back(item);
}

struct Notifications {
    TOciMethod rx{}, error{}, unsyncRx{}, unsyncError{};
};

// Error codes given to the error notifications.
enum : int32_t { kErrOpen = 1, kErrSend = 2, kErrTimeout = 3, kErrBroken = 4 };

// How long a refused link (nothing listens at the port, the line in use) is tried
// again while waiting for it: long enough for a board that is restarting, short
// enough that a wrong address does not keep the user waiting for a minute.
constexpr auto kRefusedLimit = std::chrono::seconds(3);

// How the call of the connection ended last was hung up, for ociHangUpResult; the
// hang-up runs in the background, so a caller may wait for it.
class HangUpRecord {
public:
    void Begin() {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    void End(HangUpResult result) {
        {
            std::lock_guard lock(mutex_);
            running_ = false;
            result_ = result;
        }
        ended_.notify_all();
    }
    int32_t Wait(uint32_t waitMs) {
        std::unique_lock lock(mutex_);
        ended_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !running_; });
        if (running_)
            return OCI_HANGUP_PENDING;
        switch (result_) {
        case HangUpResult::Confirmed:
            return OCI_HANGUP_CONFIRMED;
        case HangUpResult::Unconfirmed:
            return OCI_HANGUP_UNCONFIRMED;
        case HangUpResult::None:
            break;
        }
        return OCI_HANGUP_NONE;
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool running_ = false;
    HangUpResult result_ = HangUpResult::None;
};

// A request's result, handed to the notifications once no lock is held.
struct Outcome {
    bool ok = false;
    int32_t error = 0;
    TZelkBasicMsg frame{};
};

class Connection {
public:
    // The keeping of abandoned lookups is made first, so that it outlives us.
    Connection() : cancelFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) { KeepAbandonedLookups(); }
    ~Connection() {
        JoinHangUp();
        transport_.reset();
        if (cancelFd_ >= 0)
            ::close(cancelFd_);
    }

    bool Create(const TConnParams& params) {
        // A wait in another thread gives up now instead of holding the connection.
        Cancel();
        std::lock_guard lock(requestMutex_);
        ResetCancel();
        Retire(std::move(transport_));
        // The old line must be free before the new one is opened.
        JoinHangUp();
        params_ = params;
        transport_ = MakeTransport(params_, log_, cancelFd_);
        suspended_ = false;
        valid_ = transport_ && UsableParams(params_);
        connected_ = false;
        roundTrip_ = {};
        log_.Write(kLogEvents, "connection created, kind " + std::to_string(params.Kind));
        return transport_ != nullptr;
    }

    void Delete() {
        Cancel();
        std::lock_guard lock(requestMutex_);
        ResetCancel();
        if (transport_)
            log_.Write(kLogEvents, "connection deleted");
        Retire(std::move(transport_));
        valid_ = false;
        connected_ = false;
    }

    // These three answer at once, also while another thread waits for the link.
    bool IsValid() const { return valid_; }
    bool IsConnected() const { return connected_; }
    bool IsBusy() const { return busy_; }

    bool WaitToConnect(uint32_t timeoutMs) {
        std::lock_guard lock(requestMutex_);
        const Deadline deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        const bool ok = transport_ && OpenUntil(deadline, true);
        connected_ = ok;
        return ok;
    }

    bool Request(TZelkBasicMsg* request, TZelkBasicMsg* answer) {
        if (!request || !answer)
            return false;
        Outcome outcome;
        {
            std::lock_guard lock(requestMutex_);
            busy_ = true;
            outcome = Exchange(*request);
            if (outcome.ok)
                *answer = outcome.frame;
            connected_ = transport_ && transport_->IsOpen();
            busy_ = false;
        }
        // The library is consistent and holds no lock here, so a notification may
        // call any entry point, ociDeleteConnection included.
        Notify(outcome);
        return outcome.ok;
    }

    bool Suspend() {
        std::lock_guard lock(requestMutex_);
        suspended_ = true;
        connected_ = false;
        if (!transport_)
            return false;
        if (transport_->SlowToClose())
            hangUps_.Begin();
        transport_->Close();
        hangUps_.End(transport_->HungUp());
        return true;
    }

    bool Resume() {
        std::lock_guard lock(requestMutex_);
        suspended_ = false;
        return transport_ != nullptr;
    }

    int32_t WaitForHangUp(uint32_t waitMs) { return hangUps_.Wait(waitMs); }

    void SetProtocol(int32_t protocol) {
        protocol_ = protocol == kProtocolLegacy ? kProtocolLegacy : kProtocolCurrent;
    }
    void SetTxTimeout(uint32_t ms) { txTimeoutMs_ = ms; }
    uint32_t TxTimeout() const { return txTimeoutMs_; }
    LinkLog& Log() { return log_; }

    void SetNotification(TOciMethod Notifications::*slot, TOciMethod method) {
        std::lock_guard lock(notifyMutex_);
        notifications_.*slot = method;
    }
    TOciMethod Notification(TOciMethod Notifications::*slot) {
        std::lock_guard lock(notifyMutex_);
        return notifications_.*slot;
    }

    // Delivers the notifications queued for the caller's thread.
    void CheckSynchronize() {
        std::deque<TZelkBasicMsg> frames;
        std::deque<int32_t> errors;
        TOciMethod rx, error;
        {
            std::lock_guard lock(notifyMutex_);
            frames.swap(queuedFrames_);
            errors.swap(queuedErrors_);
            rx = notifications_.rx;
            error = notifications_.error;
        }
        if (rx.Code)
            for (const auto& frame : frames)
                reinterpret_cast<TOciRxProc>(rx.Code)(rx.Data, &frame);
        if (error.Code)
            for (int32_t code : errors)
                reinterpret_cast<TOciErrorProc>(error.Code)(error.Data, code);
    }

private:
    // Parameters a link can be opened with: a COM port for the serial kinds, a
    // host and a port for the network kinds.
    static bool UsableParams(const TConnParams& params) {
        switch (params.Kind) {
        case OCI_LINK_SERIAL:
        case OCI_LINK_MODEM:
            return params.ComPort >= 1;
        default:
            return !HostOf(params).empty() && params.Port > 0 && params.Port < 65536;
        }
    }

    void Cancel() {
        const uint64_t one = 1;
        if (::write(cancelFd_, &one, sizeof(one)) < 0)
            return; // the counter is full: a cancel is pending anyway
    }
    void ResetCancel() {
        uint64_t count;
        if (::read(cancelFd_, &count, sizeof(count)) < 0)
            return; // nothing was pending
    }
    bool Cancelled() const { return WaitFor(cancelFd_, POLLIN, Clock::now(), -1) == Wait::Ready; }

    // A link that takes seconds to end (a modem's hang-up) ends in the background,
    // so that deleting a connection never freezes the caller's window.
    void Retire(std::unique_ptr<Transport> transport) {
        if (!transport)
            return;
        if (!transport->SlowToClose()) {
            transport.reset();
            hangUps_.End(HangUpResult::None);
            return;
        }
        JoinHangUp();
        hangUps_.Begin();
        hangUp_ = std::thread([this, old = std::move(transport)]() mutable {
            old->Close();
            hangUps_.End(old->HungUp());
            old.reset();
        });
    }
    void JoinHangUp() {
        if (hangUp_.joinable())
            hangUp_.join();
    }

    // Opens the link within the deadline, attempt after attempt. While waiting for
    // a connection (giveUpEarly) it stops where waiting cannot help.
    bool OpenUntil(Deadline deadline, bool giveUpEarly) {
        if (suspended_)
            return false;
        // When the refusals in a row began; empty while there are none.
        Clock::time_point refusedSince{};
        for (;;) {
            if (transport_->IsOpen())
                return true;
            const OpenResult result = transport_->Open(deadline);
            if (result == OpenResult::Opened)
                return true;
            const std::string why = transport_->LastError();
            if (Cancelled()) {
                log_.Write(kLogEvents, "wait for the link cancelled");
                return false;
            }
            const auto now = Clock::now();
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
            if (WaitFor(cancelFd_, POLLIN, now + kReconnectPause, -1) == Wait::Ready)
                return false;
        }
    }

    // The wait for an answer before a datagram request is sent again: the measured
    // round trip and four times its variation (as TCP does), within bounds.
    std::chrono::milliseconds ResendInterval() const {
        if (roundTrip_.backedOff.count() > 0)
            return roundTrip_.backedOff;
        if (!roundTrip_.measured)
            return std::chrono::milliseconds(250);
        const double ms = roundTrip_.smoothed + 4 * roundTrip_.variation;
        return std::chrono::milliseconds(static_cast<long>(std::clamp(ms, 50.0, 1000.0)));
    }
    void MeasureRoundTrip(Clock::duration taken) {
        const double ms = std::chrono::duration<double, std::milli>(taken).count();
        roundTrip_.backedOff = {};
        if (!roundTrip_.measured) {
            roundTrip_ = {true, ms, ms / 2, {}};
            return;
        }
        roundTrip_.variation =
            0.75 * roundTrip_.variation + 0.25 * std::abs(roundTrip_.smoothed - ms);
        roundTrip_.smoothed = 0.875 * roundTrip_.smoothed + 0.125 * ms;
    }

    Outcome Failed(int32_t code, const std::string& why) {
        log_.Write(kLogErrors, "request failed: " + why);
        Outcome outcome;
        outcome.error = code;
        return outcome;
    }

    // One request and its answer, all within the request's deadline whatever the
    // peer sends.
    Outcome Exchange(const TZelkBasicMsg& request) {
        if (!transport_ || suspended_)
            return {};
        const std::chrono::milliseconds timeout(txTimeoutMs_.load());
        const Deadline deadline = Clock::now() + timeout;
        // A late answer to an earlier request must not pass for this one.
        transport_->Drain(deadline);
        // A broken link is re-opened here, within this request's time.
        if (!transport_->IsOpen() && !OpenUntil(deadline, false))
            return Failed(kErrOpen, "link not open: " + transport_->LastError());

        const int protocol = protocol_;
        const std::vector<uint8_t> bytes = EncodeFrame(request, protocol);
        // The board answers in the variant it was asked in; a frame of the other
        // variant is noise here (a lone 7E and a one-byte sum arise easily from it).
        FrameDecoder decoder(protocol);
        log_.WriteFrame(kLogFrames, "tx", request, protocol);
        if (!transport_->Send(bytes.data(), bytes.size(), deadline)) {
            const Outcome failed = Failed(kErrSend, transport_->LastError());
            transport_->Abandon();
            return failed;
        }
        const bool resends = transport_->Resends();
        const auto firstSent = Clock::now();
        auto sentAt = firstSent;
        // Whatever was measured, a lost datagram is sent again at least once.
        const auto longest = std::max(timeout / 2, std::chrono::milliseconds(1));
        auto interval = std::min(ResendInterval(), longest);
        int sends = 1;
        std::size_t received = 0;
        uint8_t buffer[512];
        for (;;) {
            if (Clock::now() >= deadline)
                return Failed(kErrTimeout, "no answer to '" + CommandText(request.Command) + "' (" +
                                               std::to_string(received) + " bytes received, " +
                                               std::to_string(sends) +
                                               (sends == 1 ? " send)" : " sends)"));
            const Deadline wait = resends ? std::min(deadline, sentAt + interval) : deadline;
            const long n = transport_->Receive(buffer, sizeof(buffer), wait);
            if (n == Transport::kCancelled)
                return Failed(kErrBroken, "cancelled");
            if (n < 0) {
                const Outcome failed = Failed(kErrBroken, transport_->LastError());
                transport_->Abandon();
                return failed;
            }
            if (n == 0) {
                // Datagrams get lost: every command may be sent again safely.
                if (resends && Clock::now() < deadline) {
                    log_.Write(kLogRequests, "no answer to '" + CommandText(request.Command) +
                                                 "' after " + std::to_string(interval.count()) +
                                                 " ms, sent again");
                    if (!transport_->Send(bytes.data(), bytes.size(), deadline))
                        return Failed(kErrSend, transport_->LastError());
                    sentAt = Clock::now();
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
                    MeasureRoundTrip(Clock::now() - firstSent);
                else if (resends)
                    roundTrip_.backedOff = std::min(interval, longest);
                // Built only when logged: this is every poll's path.
                if (log_.Enabled(kLogRequests))
                    log_.Write(kLogRequests, "request '" + CommandText(request.Command) + "' " +
                                                 std::to_string(request.Length) +
                                                 " bytes, answer '" + CommandText(frame.Command) +
                                                 "' " + std::to_string(frame.Length) + " bytes");
                Outcome outcome;
                outcome.ok = true;
                outcome.frame = frame;
                return outcome;
            }
        }
    }

    static std::string CommandText(uint8_t command) {
        if (command >= 0x20 && command < 0x7F)
            return std::string(1, static_cast<char>(command));
        char hex[8];
        std::snprintf(hex, sizeof(hex), "0x%02X", command);
        return hex;
    }

    void Notify(const Outcome& outcome) {
        TOciMethod unsyncRx, unsyncError;
        {
            std::lock_guard lock(notifyMutex_);
            unsyncRx = notifications_.unsyncRx;
            unsyncError = notifications_.unsyncError;
            if (outcome.ok && notifications_.rx.Code)
                Enqueue(queuedFrames_, outcome.frame);
            if (outcome.error && notifications_.error.Code)
                Enqueue(queuedErrors_, outcome.error);
        }
        if (outcome.ok && unsyncRx.Code)
            reinterpret_cast<TOciRxProc>(unsyncRx.Code)(unsyncRx.Data, &outcome.frame);
        if (outcome.error && unsyncError.Code)
            reinterpret_cast<TOciErrorProc>(unsyncError.Code)(unsyncError.Data, outcome.error);
    }

    struct RoundTrip {
        bool measured = false;
        double smoothed = 0; // ms
        double variation = 0;
        std::chrono::milliseconds backedOff{0};
    };

    std::recursive_mutex requestMutex_;
    TConnParams params_{};
    std::unique_ptr<Transport> transport_;
    std::thread hangUp_;
    HangUpRecord hangUps_;
    bool suspended_ = false;
    RoundTrip roundTrip_;
    std::atomic<bool> valid_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> busy_{false};
    std::atomic<int> protocol_{kProtocolCurrent};
    std::atomic<uint32_t> txTimeoutMs_{kDefaultTxTimeoutMs};
    LinkLog log_;
    int cancelFd_;

    std::mutex notifyMutex_;
    Notifications notifications_;
    std::deque<TZelkBasicMsg> queuedFrames_;
    std::deque<int32_t> queuedErrors_;
};

Connection& TheConnection() {
    static Connection connection;
    return connection;
}

} // namespace
} // namespace orvexlink

using orvexlink::Notifications;
using orvexlink::TheConnection;

OCI_EXPORT bool ociCreateNewConnection(const TConnParams* params) {
    return params && TheConnection().Create(*params);
}
OCI_EXPORT void ociDeleteConnection(void) {
    TheConnection().Delete();
}
OCI_EXPORT void ociSetProtocol(int32_t protocol) {
    TheConnection().SetProtocol(protocol);
}
OCI_EXPORT bool ociIsValid(void) {
    return TheConnection().IsValid();
}
OCI_EXPORT bool ociIsBusy(void) {
    return TheConnection().IsBusy();
}
OCI_EXPORT bool ociIsConnected(void) {
    return TheConnection().IsConnected();
}
OCI_EXPORT bool ociWaitToConnect(uint32_t timeoutMs) {
    return TheConnection().WaitToConnect(timeoutMs);
}
OCI_EXPORT bool ociConnectedRequest(TZelkBasicMsg* request, TZelkBasicMsg* answer) {
    return TheConnection().Request(request, answer);
}
// Every link of this library is connection-oriented as far as callers see it:
// datagram and plain requests are carried like connected ones.
OCI_EXPORT bool ociDatagramRequest(TZelkBasicMsg* request, TZelkBasicMsg* answer) {
    return TheConnection().Request(request, answer);
}
OCI_EXPORT bool ociRequest(TZelkBasicMsg* request, TZelkBasicMsg* answer) {
    return TheConnection().Request(request, answer);
}
OCI_EXPORT bool ociSuspendConnection(void) {
    return TheConnection().Suspend();
}
OCI_EXPORT bool ociResumeConnection(void) {
    return TheConnection().Resume();
}
OCI_EXPORT void ociSetNotifyError(TOciMethod method) {
    TheConnection().SetNotification(&Notifications::error, method);
}
OCI_EXPORT void ociSetNotifyRx(TOciMethod method) {
    TheConnection().SetNotification(&Notifications::rx, method);
}
OCI_EXPORT TOciMethod ociGetNotifyError(void) {
    return TheConnection().Notification(&Notifications::error);
}
OCI_EXPORT TOciMethod ociGetNotifyRx(void) {
    return TheConnection().Notification(&Notifications::rx);
}
OCI_EXPORT void ociSetTxTimeout(uint32_t timeoutMs) {
    TheConnection().SetTxTimeout(timeoutMs);
}
OCI_EXPORT uint32_t ociGetTxTimeout(void) {
    return TheConnection().TxTimeout();
}
OCI_EXPORT void ociSetLog(const char* fileName, int32_t level) {
    TheConnection().Log().Open(fileName ? fileName : "", level);
}
OCI_EXPORT void ociLog(int32_t level, const char* text) {
    if (text)
        TheConnection().Log().Write(level, text);
}
OCI_EXPORT void ociSetUnsyncNotifyError(TOciMethod method) {
    TheConnection().SetNotification(&Notifications::unsyncError, method);
}
OCI_EXPORT void ociSetUnsyncNotifyRx(TOciMethod method) {
    TheConnection().SetNotification(&Notifications::unsyncRx, method);
}
OCI_EXPORT void ociCheckSynchronize(void) {
    TheConnection().CheckSynchronize();
}
OCI_EXPORT int32_t ociHangUpResult(uint32_t waitMs) {
    return TheConnection().WaitForHangUp(waitMs);
}
