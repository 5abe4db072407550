// The entry points of libOrvexLink.so: the 23 of the contract, and ociHangUpResult,
// ociLastFailure and ociProgress, which a caller may do without. The library holds one
// connection.
#include "LinkLog.h"
#include "LinkProgress.h"
#include "OrvexFraming.h"
#include "RequestEngine.h"
#include "Resolver.h"
#include "Transport.h"

#include <orvexlink.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#define OCI_EXPORT extern "C" __attribute__((visibility("default")))

namespace orvexlink {
namespace {

constexpr uint32_t kDefaultTxTimeoutMs = 1500;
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

class Connection {
public:
    // The keeping of abandoned lookups is made first, so that it outlives us.
    Connection() : cancelFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), clock_(cancelFd_) {
        KeepAbandonedLookups();
    }
    ~Connection() {
        JoinHangUp();
        engine_.reset();
        transport_.reset();
        if (cancelFd_ >= 0)
            ::close(cancelFd_);
    }

    bool Create(const TConnParams& params) {
        // A wait in another thread gives up now instead of holding the connection.
        Cancel();
        std::lock_guard lock(requestMutex_);
        ResetCancel();
        Retire();
        // The old line must be free before the new one is opened.
        JoinHangUp();
        params_ = params;
        progress_.Clear();
        transport_ = MakeTransport(params_, log_, cancelFd_);
        if (transport_) {
            transport_->ReportTo(&progress_);
            engine_ = std::make_unique<RequestEngine>(*transport_, log_, clock_);
        }
        suspended_ = false;
        valid_ = transport_ && UsableParams(params_);
        lastFailure_ = valid_ ? OCI_FAIL_NONE : OCI_FAIL_INVALID;
        connected_ = false;
        log_.Write(kLogEvents, "connection created, kind " + std::to_string(params.Kind));
        return transport_ != nullptr;
    }

    void Delete() {
        Cancel();
        std::lock_guard lock(requestMutex_);
        ResetCancel();
        if (transport_)
            log_.Write(kLogEvents, "connection deleted");
        Retire();
        progress_.Clear();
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
        const bool ok = engine_ && !suspended_ && engine_->OpenUntil(deadline, true);
        connected_ = ok;
        lastFailure_ = ok                       ? OCI_FAIL_NONE
                       : engine_ && !suspended_ ? engine_->OpenFailure()
                                                : OCI_FAIL_OTHER;
        return ok;
    }

    bool Request(TZelkBasicMsg* request, TZelkBasicMsg* answer) {
        if (!request || !answer)
            return false;
        Outcome outcome;
        {
            std::lock_guard lock(requestMutex_);
            busy_ = true;
            if (engine_ && !suspended_)
                outcome = engine_->Exchange(
                    *request, std::chrono::milliseconds(txTimeoutMs_.load()), protocol_);
            if (outcome.ok)
                *answer = outcome.frame;
            lastFailure_ = outcome.ok               ? OCI_FAIL_NONE
                           : engine_ && !suspended_ ? outcome.failure
                                                    : OCI_FAIL_OTHER;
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
        progress_.Clear();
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
    int32_t LastFailure() const { return lastFailure_; }
    // Never waits for the request lock: it is read while another thread opens the link.
    TOciProgress Progress() const { return progress_.Read(); }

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
    // A link that takes seconds to end (a modem's hang-up) ends in the background,
    // so that deleting a connection never freezes the caller's window.
    void Retire() {
        engine_.reset();
        std::unique_ptr<Transport> transport = std::move(transport_);
        if (!transport)
            return;
        if (!transport->SlowToClose()) {
            transport.reset();
            hangUps_.End(HangUpResult::None);
            return;
        }
        JoinHangUp();
        hangUps_.Begin();
        // The hang-up belongs to no connection any more: it tells no stage.
        transport->ReportTo(nullptr);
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

    std::recursive_mutex requestMutex_;
    TConnParams params_{};
    std::unique_ptr<Transport> transport_;
    std::unique_ptr<RequestEngine> engine_;
    std::thread hangUp_;
    HangUpRecord hangUps_;
    bool suspended_ = false;
    std::atomic<bool> valid_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> busy_{false};
    std::atomic<int32_t> lastFailure_{OCI_FAIL_NONE};
    std::atomic<int> protocol_{kProtocolCurrent};
    std::atomic<uint32_t> txTimeoutMs_{kDefaultTxTimeoutMs};
    LinkProgress progress_;
    LinkLog log_;
    int cancelFd_;
    CancellableClock clock_;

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
OCI_EXPORT int32_t ociLastFailure(void) {
    return TheConnection().LastFailure();
}
OCI_EXPORT int32_t ociProgress(TOciProgress* progress, uint32_t size) {
    const TOciProgress now = TheConnection().Progress();
    if (progress)
        std::memcpy(progress, &now, std::min<std::size_t>(size, sizeof(now)));
    return now.Stage;
}
