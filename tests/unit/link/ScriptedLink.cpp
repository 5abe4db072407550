/*
 * Routes the connection library's entry points to free functions that forward to the most recently
 * constructed ScriptedLink through a global pointer. Each call is logged by name, each request is
 * recorded, and answers are built from the object's scripted state: login, firmware, N query,
 * config read, a two-step config write, and status. Created and Deleted count delete calls, so
 * that Hold, used by waits and status polls, ends early once the current connection is deleted.
 * The destructor frees the entry points and clears the pointer.
 */
#include "ScriptedLink.h"

#include "link/Orvexcominterfacelib.h"

#include <cstring>
#include <stdexcept>

namespace {

// Set by the constructor and cleared by the destructor. Every entry point dereferences it, so
// calls are only valid while an instance lives.
ScriptedLink* gLink = nullptr;

// Records the delete count at creation, so that Hold only reacts to a delete after this connection
// was made.
bool Create(const TConnParams*) {
    gLink->Call("create");
    gLink->Created();
    return gLink->createOk;
}
void Delete() {
    gLink->Call("delete");
    gLink->Deleted();
}
bool IsValid() {
    gLink->Call("valid");
    return gLink->validOk;
}
// The requested timeout is only logged; the hold lasts waitMs from the script instead. The result
// is false if the connection was deleted during the hold or waitOk is false.
bool Wait(uint32_t timeout) {
    gLink->Call("wait " + std::to_string(timeout));
    const bool whole = gLink->Hold(gLink->waitMs.load());
    {
        std::lock_guard lock(gLink->mutex);
        gLink->waitReturned = std::chrono::steady_clock::now();
    }
    return whole && gLink->waitOk;
}
// The tamper function is copied under the mutex and called outside it, so it may call members that
// lock the same non-recursive mutex. It alters only successful answers.
bool Request(TZelkBasicMsg* request, TZelkBasicMsg* answer) {
    const bool ok = gLink->Answer(*request, *answer);
    std::function<void(TZelkBasicMsg&)> tamper;
    {
        std::lock_guard lock(gLink->mutex);
        tamper = gLink->tamper;
    }
    if (ok && tamper)
        tamper(*answer);
    return ok;
}
// Stored without being logged, so it does not appear in Calls.
void SetTxTimeout(uint32_t timeoutMs) {
    gLink->txTimeoutMs = timeoutMs;
}
void SetLog(const char* file, int32_t level) {
    gLink->Call(std::string("log ") + file + " " + std::to_string(level));
}
// Logs only whether a handler was set, judged by its Code.
void SetNotifyRx(TOciMethod method) {
    gLink->Call(method.Code ? "rx set" : "rx empty");
}
void SetNotifyError(TOciMethod method) {
    gLink->Call(method.Code ? "error set" : "error empty");
}

// With length zero, data is never read, so a null pointer is accepted.
TZelkBasicMsg Reply(uint8_t command, const void* data, uint8_t length) {
    TZelkBasicMsg answer{};
    answer.Command = command;
    answer.Length = length;
    if (length > 0) // an empty answer may come without data
        std::memcpy(answer.Data, data, length);
    return answer;
}

} // namespace

ScriptedLink::ScriptedLink() {
    DefaultConfig(config);
    gLink = this;
    orvex::ociCreateNewConnection = Create;
    orvex::ociDeleteConnection = Delete;
    orvex::ociIsValid = IsValid;
    orvex::ociWaitToConnect = Wait;
    orvex::ociConnectedRequest = Request;
    orvex::ociSetTxTimeout = SetTxTimeout;
    orvex::ociSetLog = SetLog;
    orvex::ociSetNotifyRx = SetNotifyRx;
    orvex::ociSetNotifyError = SetNotifyError;
}

ScriptedLink::~ScriptedLink() {
    orvex::FreeOrvexLib(); // clears every entry point
    gLink = nullptr;
}

void ScriptedLink::SetTamper(std::function<void(TZelkBasicMsg& answer)> newTamper) {
    std::lock_guard lock(mutex);
    tamper = std::move(newTamper);
}

void ScriptedLink::SetStatusByte(std::size_t index, uint8_t value) {
    std::lock_guard lock(mutex);
    status.Bytes()[index] = value;
}

std::vector<TZelkBasicMsg> ScriptedLink::Requests() {
    std::lock_guard lock(mutex);
    return requests;
}

std::vector<char> ScriptedLink::Commands() {
    std::vector<char> commands;
    for (const auto& r : Requests())
        commands.push_back(static_cast<char>(r.Command));
    return commands;
}

std::vector<std::string> ScriptedLink::Calls() {
    std::lock_guard lock(mutex);
    return calls;
}

// Returns true if the full time passed with no delete since the last Create. The predicate is
// checked before waiting, so a delete that came earlier makes it return false at once, even for
// zero milliseconds.
bool ScriptedLink::Hold(int milliseconds) {
    std::unique_lock lock(mutex);
    return !deleted.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [&] { return deleteCalls != deletesAtCreate; });
}

void ScriptedLink::Created() {
    std::lock_guard lock(mutex);
    deletesAtCreate = deleteCalls;
}

void ScriptedLink::Deleted() {
    {
        std::lock_guard lock(mutex);
        ++deleteCalls;
    }
    deleted.notify_all();
}

void ScriptedLink::Call(const std::string& name) {
    std::lock_guard lock(mutex);
    calls.push_back(name);
}

// Every request is recorded before it is answered, including status polls that then fail or throw,
// so Requests counts attempts.
bool ScriptedLink::Answer(const TZelkBasicMsg& request, TZelkBasicMsg& answer) {
    {
        std::lock_guard lock(mutex);
        requests.push_back(request);
    }
    switch (request.Command) {
    case '#': {
        const uint8_t ok = acceptLogin ? 1 : 0;
        answer = Reply('#', &ok, 1);
        return true;
    }
    // The firmware number is sent low byte first.
    case 0x22: {
        const uint8_t bytes[4] = {
            static_cast<uint8_t>(firmware), static_cast<uint8_t>(firmware >> 8),
            static_cast<uint8_t>(firmware >> 16), static_cast<uint8_t>(firmware >> 24)};
        answer = Reply(0x22, bytes, 4);
        return true;
    }
    case 'N':
        answer = Reply('N', &nAnswer, 1);
        return true;
    case 'S': {
        std::lock_guard lock(mutex);
        answer = Reply('S', config.Bytes(), kConfigWireSize);
        return true;
    }
    // A write only stages the data, and 'U' applies it later. With refuseWrite set, nothing is
    // staged and the answer is 0.
    case 'R': {
        std::lock_guard lock(mutex);
        const uint8_t taken = refuseWrite ? 0 : 1;
        if (taken)
            std::memcpy(staged.Bytes(), request.Data, kConfigWireSize);
        answer = Reply('R', &taken, 1);
        return true;
    }
    // The answer is always 1, but with forgetWrite set the board keeps its previous record.
    case 'U': {
        std::lock_guard lock(mutex);
        const uint8_t taken = 1;
        if (!forgetWrite)
            config = staged;
        answer = Reply('U', &taken, 1);
        return true;
    }
    // The hold comes first: a delete during it fails the poll. After that, pending throws are used
    // up one per poll before failStatus is checked.
    case '@': {
        if (!Hold(holdStatusMs.load()))
            return false;
        if (throwOnStatus > 0) {
            --throwOnStatus;
            throw std::runtime_error("scripted error");
        }
        if (failStatus)
            return false;
        std::lock_guard lock(mutex);
        answer = Reply('@', status.Bytes(), kStatusSize);
        return true;
    }
    // Any other command gets an empty answer carrying the same command.
    default:
        answer = Reply(request.Command, nullptr, 0);
        return true;
    }
}
