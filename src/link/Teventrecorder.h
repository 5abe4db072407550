// The event recorder: every change of the board's signals and every link event of
// one connection, kept in a session file (docs/event-recorder.md).
//
// The connection thread hands each good status to Status(), which compares it with
// the previous one and queues each changed signal; a writer thread of the recorder
// turns the queued events into lines of the session file. The connection thread
// never waits, allocates or touches a file for it; events a full queue could not
// take are counted and the count is written. The writer sleeps while no event comes;
// the first event after that wakes it, the only push that makes a system call.
#pragma once

#include "link/Boardsignals.h"
#include "link/Linkfailure.h"
#include "link/Sessionformat.h"
#include "link/Teventqueue.h"
#include "link/Tpyloxdata.h"

#include <orvexlink.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A configuration record as a session file keeps it: its bytes on the wire in
// hexadecimal, the board password's bytes zero (a password is never recorded).
std::string RecordedConfigHex(const TPyloxConfig& config);
// The record back from its text; false when the text is no record.
bool RecordedConfigFromHex(std::string_view hex, TPyloxConfig& config);

class TEventRecorder {
public:
    // Sessions are kept up to this many bytes together; the oldest go first.
    static constexpr uint64_t kDefaultKeptBytes = kSessionBytes;

    // Records into a new session file in the folder (created private to the user);
    // the file is opened at the first status, when the board identity is known, or
    // at the end of a connection that never got one. The site is the name the user
    // gave the board or its place (UTF-8), kept in the header.
    TEventRecorder(const TConnParams& params, std::filesystem::path folder,
                   uint64_t keptBytes = kDefaultKeptBytes, std::string site = {});
    // Records the end, writes what is queued and closes the file.
    ~TEventRecorder();
    TEventRecorder(const TEventRecorder&) = delete;
    TEventRecorder& operator=(const TEventRecorder&) = delete;

    // $XDG_STATE_HOME/pylox-service/sessions (an absolute XDG_STATE_HOME only),
    // by default ~/.local/state/pylox-service/sessions.
    static std::filesystem::path DefaultFolder();

    // Starts the writer thread; until then events wait in the queues.
    void Start();

    // Connection thread only.
    void Status(const TPyloxStatus& status);
    void Firmware(uint32_t version);
    void Link(TLinkEvent event);
    // A configuration record read or written; it is copied, so no one waits for the
    // writer. Not on the poll path.
    void Config(TConfigEvent event, const TPyloxConfig& config);
    // The connection failed for the reason, recorded with the keyword
    // ("failed,host-not-found"; without one when the reason is Unknown).
    void Failed(TLinkFailure reason);
    // Any other single thread (the windows' thread).
    // A link event of the window's; a refused configuration carries its reason.
    void WindowLink(TLinkEvent event, TLinkFailure reason = TLinkFailure::Unknown);
    void WindowConfig(TConfigEvent event, const TPyloxConfig& config);

    // The session file, once it is open; empty before.
    std::filesystem::path File() const;

private:
    static TRecordedEvent Now(TEventKind kind, uint8_t code, uint64_t value);
    // Keeps the record's text for the writer; its number in configs_.
    uint64_t KeepConfig(const TPyloxConfig& config);
    void Run();
    // After a push: wakes the writer if it sleeps waiting for an event.
    void Ring();
    // The writer's own: returns once an event is queued or the recorder stops.
    void WaitForEvent();
    // Writes what the queues hold, oldest first; false when nothing was queued.
    bool Drain();
    void Write(const TRecordedEvent& event);
    void WriteLost();
    bool OpenFile();
    void RemoveOldSessions();
    std::string Header() const;

    TConnParams params_;
    std::string site_;
    std::filesystem::path folder_;
    uint64_t keptBytes_;
    int64_t startMono_;
    int64_t startWall_;

    // Connection thread's own.
    bool havePrevious_ = false;
    bool previous_[kRecordedSignals]{};
    uint64_t previousBoard_ = 0;

    std::unique_ptr<TEventQueue> connection_;
    std::unique_ptr<TEventQueue> window_;
    // The configuration records' texts, by number; taken by either thread.
    std::mutex configMutex_;
    std::vector<std::string> configs_;

    // The writer's own.
    int fd_ = -1;
    bool fileFailed_ = false;
    uint64_t board_ = 0;
    bool haveBoard_ = false;
    uint32_t firmware_ = 0;
    uint64_t lostWritten_ = 0;
    bool eventful_ = false; // more than the start and the end: worth a file
    std::string pending_;   // lines written before the file is open
    std::string lines_;

    mutable std::mutex mutex_; // the file name and the writer's pause
    std::condition_variable wake_;
    std::atomic<bool> stop_{false};
    // 1 while the writer sleeps until an event is queued; whoever sets it back to 0
    // wakes it.
    std::atomic<uint32_t> sleeping_{0};
    std::filesystem::path file_;
    std::thread writer_;
};
