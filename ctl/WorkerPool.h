// The exporter's worker processes (`pylox-ctl probe-worker`), one a board, each keeping
// its board's connection between probes. The pool bounds how many are kept (those of
// the inventory's boards, and apart the few of targets outside it), ends the least
// recently used to make room and those no probe uses any more, and bounds how many
// probes run at once, in all and at one site, so that the boards of a site that does
// not answer cannot take the turn of those that do. A board on a serial line or modem
// is probed one at a time per port, since a port carries one connection.
#pragma once

#include "Child.h"
#include "Target.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ctl {

struct TPoolLimits {
    unsigned Kept = 256;      // workers of inventory boards kept (--max-connections)
    unsigned Unlisted = 16;   // workers of targets outside the inventory
    unsigned Probes = 256;    // probes at once
    unsigned SiteProbes = 64; // probes at once at one site
    double IdleSeconds = 600; // a worker no probe has used for this long is ended
};

struct TProbe {
    TBoard Board;
    bool Listed = true; // in the inventory: only such a board is given a board password
    std::chrono::steady_clock::time_point LatestStart; // not begun by then: answered busy
    std::chrono::steady_clock::time_point Deadline;    // the answer by then
};

struct TPoolCounts {
    std::size_t Workers = 0;
    uint64_t Started = 0;   // worker processes started
    uint64_t Evictions = 0; // kept connections ended to make room for another board's
    uint64_t Logons = 0;    // probes answered after opening the link and logging on
};

class TWorkerPool {
public:
    using Clock = std::chrono::steady_clock;

    // say: where the pool's warnings go.
    TWorkerPool(const TPoolLimits& limits, std::function<void(const std::string&)> say);
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // The worker's answer as its JSON line tells it ("answered", else "failure" and
    // "error"); "failure": "exporter-busy" when the probe could not begin by its latest
    // start, and then the board was not asked.
    nlohmann::json Probe(const TProbe& probe);
    // Ends the workers of these boards (by URI) once their probe under way is over: an
    // inventory read again no longer lists them as they were.
    void EndWorkersOf(const std::vector<std::string>& uris);
    // Ends the probes under way at once and begins no other; the workers stay.
    void Stop();
    // Stops, then ends every worker: each is told to end, and killed if it has not
    // within half a second.
    void EndAll();

    TPoolCounts Counts();
    // The process ids of the running workers.
    std::vector<pid_t> Pids();

private:
    struct TWorker;
    using TWorkerPtr = std::shared_ptr<TWorker>;
    class TSlot;

    bool TakeSlot(const std::string& site, unsigned cap, Clock::time_point until);
    void GiveSlot(const std::string& site);
    TWorkerPtr WorkerFor(const TProbe& probe);
    void EndOthersOnPort(const TBoard& board);
    nlohmann::json Ask(const TWorkerPtr& worker, const TProbe& probe);
    void Forget(const TWorkerPtr& worker);
    void NoteEviction();
    void NoteReuse();
    void RollRate();
    void Ender();

    const TPoolLimits limits_;
    const std::function<void(const std::string&)> say_;
    const int wake_; // an eventfd, readable once stopped: ends the waits on workers
    std::atomic<bool> stopping_{false};

    std::mutex mapLock_;
    std::map<std::string, TWorkerPtr> workers_; // by the board's URI
    std::vector<TWorkerPtr> ending_;            // taken out to make room, for the ender
    std::condition_variable endWake_;
    std::thread ender_;

    std::mutex slotLock_;
    std::condition_variable slotFree_;
    unsigned running_ = 0;
    std::map<std::string, unsigned> sites_; // probes running at each site

    std::mutex startLock_; // one start at a time: each needs five descriptors a moment

    std::atomic<uint64_t> started_{0}, evictions_{0}, logons_{0};
    // Evictions and reuses of kept connections in the last minute, to tell thrashing.
    std::mutex rateLock_;
    Clock::time_point rateSince_{};
    unsigned recentEvictions_ = 0, recentReuses_ = 0;
    bool warned_ = false;
};

} // namespace ctl
