#include "WorkerPool.h"

#include "Session.h"
#include "Text.h"

#include "link/LinkKinds.h"

#include <HostPort.h>
#include <WriteAll.h>

#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace ctl {

namespace {

using Clock = TWorkerPool::Clock;

// Kept connections ended to make room are set against those found kept over this time.
constexpr auto kRateWindow = std::chrono::minutes(1);
// Closing its input ends a worker; a modem hangs up first, which takes a few seconds of
// guard times.
constexpr auto kEndGrace = std::chrono::seconds(8);
// The exporter's end: its workers are told to end, then killed after this.
constexpr auto kEndAllGrace = std::chrono::milliseconds(500);

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

nlohmann::json Busy() {
    return {{"answered", false},
            {"failure", "exporter-busy"},
            {"error", _("nessun turno libero per interrogare la scheda entro il tempo della "
                        "raccolta")}};
}

nlohmann::json TimedOut() {
    return {{"answered", false},
            {"failure", FailureName(TLinkFailure::NoAnswer)},
            {"error", _("nessuna risposta entro il tempo della raccolta")}};
}

// A worker that ended without answering: it could not be started (the exec failed)
// or ended on its own.
nlohmann::json WorkerGone(int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        return {
            {"answered", false},
            {"failure", "worker-not-started"},
            {"error", Format(N_("impossibile avviare il processo di lavoro %1"), {SelfPath()})}};
    return {{"answered", false},
            {"failure", "worker-ended"},
            {"error", WIFSIGNALED(status)
                          ? Format(N_("processo di lavoro terminato dal segnale %1"),
                                   {strsignal(WTERMSIG(status))})
                          : Format(N_("processo di lavoro terminato con lo stato %1"),
                                   {std::to_string(WEXITSTATUS(status))})}};
}

// Where a board is: the host of a network target, in one spelling. (A port's boards go
// by the port, "COM3": never a host's name, which is kept in lower case.)
std::string SiteOf(const TBoard& board) {
    if (LinkKindOf(board.Target.Kind).Needs.ComPort)
        return "COM" + std::to_string(board.Target.ComPort);
    std::string host = orvexlink::Unbracketed(orvexlink::SplitHostPort(board.Target.Address).Host);
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return host;
}

} // namespace

struct TWorkerPool::TWorker {
    std::timed_mutex Busy; // one probe at a time; Child, Buffer and LinkOpen are its
    TChild Child;
    std::string Buffer;
    std::string Uri;
    bool Listed = true;
    int ComPort = 0;       // the serial line's port for serial and modem boards, else 0
    bool LinkOpen = false; // the last probe was answered: the next needs no log-on
    std::atomic<int64_t> LastUsed{0};
    std::atomic<pid_t> Running{-1}; // Child's process, for /metrics, which takes no Busy

    int End(std::chrono::milliseconds grace) {
        Running = -1;
        return EndWorker(Child, grace);
    }
};

// A probe's turn: one of the probes at once, and one of its site's.
class TWorkerPool::TSlot {
public:
    TSlot(TWorkerPool& pool, std::string site, unsigned cap, Clock::time_point until)
        : pool_(pool), site_(std::move(site)), held_(pool.TakeSlot(site_, cap, until)) {}
    ~TSlot() {
        if (held_)
            pool_.GiveSlot(site_);
    }
    TSlot(const TSlot&) = delete;
    TSlot& operator=(const TSlot&) = delete;
    bool Held() const { return held_; }

private:
    TWorkerPool& pool_;
    const std::string site_;
    const bool held_;
};

TWorkerPool::TWorkerPool(const TPoolLimits& limits, std::function<void(const std::string&)> say)
    : limits_(limits), say_(std::move(say)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    ender_ = std::thread([this] { Ender(); });
}

TWorkerPool::~TWorkerPool() {
    EndAll();
    ::close(wake_);
}

nlohmann::json TWorkerPool::Probe(const TProbe& probe) {
    if (Clock::now() >= probe.LatestStart)
        return Busy();
    const bool onPort = LinkKindOf(probe.Board.Target.Kind).Needs.ComPort;
    // A port carries one connection: its boards one at a time.
    const TSlot slot(*this, SiteOf(probe.Board), onPort ? 1 : limits_.SiteProbes,
                     probe.LatestStart);
    if (!slot.Held())
        return Busy();
    if (onPort)
        EndOthersOnPort(probe.Board);
    const TWorkerPtr worker = WorkerFor(probe);
    if (!worker)
        return Busy();
    std::unique_lock busy(worker->Busy, std::defer_lock);
    if (!busy.try_lock_until(probe.LatestStart) || stopping_)
        return Busy();
    return Ask(worker, probe);
}

bool TWorkerPool::TakeSlot(const std::string& site, unsigned cap, Clock::time_point until) {
    std::unique_lock lock(slotLock_);
    const auto free = [&] {
        const auto at = sites_.find(site);
        return stopping_ || (running_ < limits_.Probes && (at == sites_.end() || at->second < cap));
    };
    if (!slotFree_.wait_until(lock, until, free) || stopping_)
        return false;
    ++running_;
    ++sites_[site];
    return true;
}

void TWorkerPool::GiveSlot(const std::string& site) {
    {
        std::lock_guard lock(slotLock_);
        --running_;
        if (--sites_[site] == 0)
            sites_.erase(site);
    }
    slotFree_.notify_all();
}

// The worker of the board, made when there is none. At the bound of its kind the least
// recently used idle one is taken out for the ender; with none idle there is no room.
TWorkerPool::TWorkerPtr TWorkerPool::WorkerFor(const TProbe& probe) {
    TWorkerPtr worker;
    bool evicted = false;
    {
        std::lock_guard lock(mapLock_);
        if (const auto it = workers_.find(probe.Board.Uri); it != workers_.end()) {
            it->second->LastUsed = NowNs();
            return it->second;
        }
        std::size_t sameKind = 0;
        TWorkerPtr oldest;
        for (const auto& [uri, candidate] : workers_) {
            if (candidate->Listed != probe.Listed)
                continue;
            ++sameKind;
            if (oldest && candidate->LastUsed >= oldest->LastUsed)
                continue;
            if (candidate->Busy.try_lock()) {
                candidate->Busy.unlock();
                oldest = candidate;
            }
        }
        if (sameKind >= (probe.Listed ? limits_.Kept : limits_.Unlisted)) {
            if (!oldest)
                return nullptr;
            workers_.erase(oldest->Uri);
            ending_.push_back(oldest);
            evicted = true;
        }
        worker = std::make_shared<TWorker>();
        worker->Uri = probe.Board.Uri;
        worker->Listed = probe.Listed;
        if (LinkKindOf(probe.Board.Target.Kind).Needs.ComPort)
            worker->ComPort = probe.Board.Target.ComPort;
        worker->LastUsed = NowNs();
        workers_[worker->Uri] = worker;
    }
    if (evicted) {
        ++evictions_;
        endWake_.notify_one();
        NoteEviction();
    }
    return worker;
}

// Another board's worker on the port lets it go first.
void TWorkerPool::EndOthersOnPort(const TBoard& board) {
    std::vector<TWorkerPtr> others;
    {
        std::lock_guard lock(mapLock_);
        const auto holdsPort = [&](const TWorkerPtr& worker) {
            return worker->ComPort == board.Target.ComPort && worker->Uri != board.Uri;
        };
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (holdsPort(it->second)) {
                others.push_back(it->second);
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
        const auto kept = std::stable_partition(ending_.begin(), ending_.end(),
                                                [&](const TWorkerPtr& w) { return !holdsPort(w); });
        others.insert(others.end(), kept, ending_.end());
        ending_.erase(kept, ending_.end());
    }
    for (const TWorkerPtr& other : others) {
        std::lock_guard busy(other->Busy);
        other->End(kEndGrace);
    }
}

nlohmann::json TWorkerPool::Ask(const TWorkerPtr& worker, const TProbe& probe) {
    TWorker& w = *worker;
    if (w.Child.Pid < 0) {
        std::vector<std::string> args{"probe-worker", probe.Board.Uri};
        std::vector<std::string> env;
        if (!probe.Listed)
            // A target outside the inventory is never given the board password.
            env = {"PYLOX_BOARD_PASSWORD=", "PYLOX_BOARD_PASSWORD_FILE="};
        else if (!probe.Board.PasswordFile.empty())
            args.insert(args.end(), {"--password-file", probe.Board.PasswordFile});
        int error = 0;
        {
            std::lock_guard lock(startLock_);
            w.Child = StartWorker(args, env, true, true, false);
            error = errno;
        }
        w.Running = w.Child.Pid;
        w.Buffer.clear();
        w.LinkOpen = false;
        ++started_;
        if (w.Child.Pid < 0) {
            Forget(worker);
            return {{"answered", false},
                    {"failure", "worker-not-started"},
                    {"error", Format(N_("impossibile avviare un processo di lavoro: %1"),
                                     {std::strerror(error)})}};
        }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(probe.Deadline - Clock::now())
            .count();
    const std::string request = "probe " + std::to_string(left) + "\n";
    std::string line;
    // The worker answers within the time it is given; a little more for the pipe.
    const Clock::time_point last = probe.Deadline + std::chrono::milliseconds(200);
    if (left <= 0 || !orvexlink::WriteAll(w.Child.In, request.data(), request.size()) ||
        !ReadLine(w.Child.Out, w.Buffer, line, last, wake_)) {
        // Gone, stuck past its time or stopped: ended, and started afresh by the next
        // probe. One that went before its time (its output closed) is waited for,
        // briefly, to tell why.
        const bool gone = left > 0 && Clock::now() < last && !stopping_;
        const int status =
            w.End(gone ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(0));
        Forget(worker);
        return gone ? WorkerGone(status) : TimedOut();
    }
    nlohmann::json result = nlohmann::json::parse(line, nullptr, false);
    if (!result.is_object())
        return {{"answered", false},
                {"failure", "exporter"},
                {"error", _("risposta non valida del processo di lavoro")}};
    if (result.value("final", false)) {
        // A worker that could not speak to its board has ended after telling why.
        w.End(std::chrono::milliseconds(1000));
        Forget(worker);
    }
    const bool answered = result.value("answered", false);
    if (answered && w.LinkOpen)
        NoteReuse();
    else if (answered)
        ++logons_;
    w.LinkOpen = answered;
    if (!probe.Listed && result.value("failure", "") == FailureName(TLinkFailure::Password)) {
        // It was offered no password: the board is not at fault.
        result["failure"] = "unlisted-target";
        result["error"] = _("l'obiettivo non è nell'inventario: non gli si dà la password della "
                            "scheda");
    }
    return result;
}

void TWorkerPool::EndWorkersOf(const std::vector<std::string>& uris) {
    {
        std::lock_guard lock(mapLock_);
        for (const std::string& uri : uris)
            if (const auto it = workers_.find(uri); it != workers_.end()) {
                ending_.push_back(it->second);
                workers_.erase(it);
            }
    }
    endWake_.notify_all();
}

void TWorkerPool::Forget(const TWorkerPtr& worker) {
    std::lock_guard lock(mapLock_);
    const auto it = workers_.find(worker->Uri);
    if (it != workers_.end() && it->second == worker)
        workers_.erase(it);
}

void TWorkerPool::RollRate() {
    const Clock::time_point now = Clock::now();
    if (now - rateSince_ < kRateWindow)
        return;
    rateSince_ = now;
    recentEvictions_ = recentReuses_ = 0;
    warned_ = false;
}

void TWorkerPool::NoteEviction() {
    std::lock_guard lock(rateLock_);
    RollRate();
    ++recentEvictions_;
    if (recentEvictions_ > recentReuses_ && !warned_) {
        warned_ = true;
        say_(Format(N_("le connessioni tenute si chiudono per far posto più spesso di quanto "
                       "servano (%1 chiuse, %2 riusate nell'ultimo minuto): quasi ogni "
                       "interrogazione rifà l'accesso; dare a --max-connections almeno il "
                       "numero delle schede (ora %3)"),
                    {std::to_string(recentEvictions_), std::to_string(recentReuses_),
                     std::to_string(limits_.Kept)}));
    }
}

void TWorkerPool::NoteReuse() {
    std::lock_guard lock(rateLock_);
    RollRate();
    ++recentReuses_;
}

// Ends the workers taken out to make room, and those no probe has used for the idle
// time (a board taken out of Prometheus), looked for twice in that time, every 30 s at
// most.
void TWorkerPool::Ender() {
    const auto every = std::chrono::milliseconds(
        static_cast<long long>(std::min(30.0, limits_.IdleSeconds / 2) * 1000));
    Clock::time_point nextLook = Clock::now() + every;
    std::unique_lock lock(mapLock_);
    while (!stopping_) {
        endWake_.wait_until(lock, nextLook, [this] { return stopping_ || !ending_.empty(); });
        if (stopping_)
            break;
        std::vector<TWorkerPtr> ending;
        ending.swap(ending_);
        if (Clock::now() >= nextLook) {
            nextLook = Clock::now() + every;
            const int64_t idleSince = NowNs() - static_cast<int64_t>(limits_.IdleSeconds * 1e9);
            for (auto it = workers_.begin(); it != workers_.end();) {
                if (it->second->LastUsed < idleSince && it->second->Busy.try_lock()) {
                    it->second->Busy.unlock();
                    ending.push_back(it->second);
                    it = workers_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        lock.unlock();
        for (const TWorkerPtr& worker : ending) {
            std::lock_guard busy(worker->Busy);
            worker->End(kEndGrace);
        }
        lock.lock();
    }
}

void TWorkerPool::Stop() {
    {
        std::lock_guard lock(slotLock_);
        stopping_ = true;
    }
    slotFree_.notify_all();
    { std::lock_guard lock(mapLock_); }
    endWake_.notify_all();
    const uint64_t one = 1;
    if (::write(wake_, &one, sizeof(one)) < 0) {
        // Already readable: the waits end all the same.
    }
}

void TWorkerPool::EndAll() {
    Stop();
    if (ender_.joinable())
        ender_.join();
    std::vector<TWorkerPtr> all;
    {
        std::lock_guard lock(mapLock_);
        for (const auto& [uri, worker] : workers_)
            all.push_back(worker);
        all.insert(all.end(), ending_.begin(), ending_.end());
        workers_.clear();
        ending_.clear();
    }
    // Told all at once and waited for together: a modem's hang-up does not hold up
    // the exporter's end (the line's closing drops the call anyway).
    for (const TWorkerPtr& worker : all) {
        std::lock_guard busy(worker->Busy);
        if (worker->Child.In >= 0) {
            ::close(worker->Child.In);
            worker->Child.In = -1;
        }
    }
    const Clock::time_point deadline = Clock::now() + kEndAllGrace;
    for (const TWorkerPtr& worker : all) {
        std::lock_guard busy(worker->Busy);
        worker->End(std::max(
            std::chrono::milliseconds(0),
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())));
    }
}

TPoolCounts TWorkerPool::Counts() {
    TPoolCounts counts;
    {
        std::lock_guard lock(mapLock_);
        counts.Workers = workers_.size();
    }
    counts.Started = started_;
    counts.Evictions = evictions_;
    counts.Logons = logons_;
    return counts;
}

std::vector<pid_t> TWorkerPool::Pids() {
    std::vector<pid_t> pids;
    std::lock_guard lock(mapLock_);
    for (const auto& [uri, worker] : workers_)
        if (const pid_t pid = worker->Running; pid > 0)
            pids.push_back(pid);
    return pids;
}

} // namespace ctl
