// exporter: a Prometheus exporter in the multi-target pattern of the blackbox and SNMP
// exporters. /probe?target=... reads one board's status and answers with its metrics;
// /metrics carries the exporter's own. Each board is probed by a worker process of its
// own (`pylox-ctl probe-worker`) that keeps the board's connection between probes, up
// to a bound on their number; the board on a serial line or modem is probed one at a
// time per port, since a port carries one connection.
#include "Child.h"
#include "Commands.h"
#include "Credentials.h"
#include "HttpServer.h"
#include "Target.h"
#include "Text.h"

#include "link/Teventrecorder.h"

#include <WriteAll.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace ctl {

namespace {

using Clock = std::chrono::steady_clock;

void Say(const std::string& text) {
    std::fprintf(stderr, "pylox-ctl exporter: %s\n", text.c_str());
}

// A probe is answered this long before Prometheus gives up on the scrape.
constexpr double kScrapeMarginSeconds = 0.5;

struct TWorker {
    std::timed_mutex Busy; // one probe at a time
    TChild Child;
    std::string Buffer;
    std::string Uri;
    int ComPort = 0; // the serial line's port for serial and modem boards, else 0
    std::atomic<int64_t> LastUsed{0};
};

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

class TMetrics {
public:
    void Family(const char* name, const char* type, const char* help) {
        text_ +=
            std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    void Sample(const std::string& name, const std::string& labels, double value) {
        char number[64];
        if (value == std::floor(value) && std::fabs(value) < 1e15)
            std::snprintf(number, sizeof(number), "%.0f", value);
        else
            std::snprintf(number, sizeof(number), "%.9g", value);
        text_ += name + (labels.empty() ? "" : "{" + labels + "}") + " " + number + "\n";
    }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

class TExporter {
public:
    explicit TExporter(const TExporterOptions& options) : options_(options) {}

    bool LoadInventory(std::string& error) {
        if (options_.Inventory.empty())
            return true;
        if (!ctl::LoadInventory(options_.Inventory, inventory_, error))
            return false;
        for (const TInventoryProblem& problem : inventory_.Problems)
            Say(Format(N_("%1:%2: %3 (tralasciata)"),
                       {options_.Inventory, std::to_string(problem.Line), problem.Text}));
        return true;
    }

    // Only boards of the inventory are probed, and each names its password file.
    bool EveryBoardHasPasswordFile() const {
        return options_.InventoryOnly &&
               std::all_of(inventory_.Boards.begin(), inventory_.Boards.end(),
                           [](const TBoard& board) { return !board.PasswordFile.empty(); });
    }

    void Probe(const httplib::Request& request, httplib::Response& response) {
        const std::string target = request.get_param_value("target");
        if (target.empty()) {
            ++refused_;
            Refuse(response, 400, _("manca il parametro target: /probe?target=tcp://HOST:PORTA"));
            return;
        }
        std::optional<TBoard> board;
        std::string error;
        if (options_.InventoryOnly) {
            const TBoard* listed = inventory_.Find(target);
            std::string why;
            if (!listed && LooksLikeUri(target))
                if (const auto parsed = ParseTargetUri(target, why))
                    listed = inventory_.FindUri(TargetUri(*parsed));
            if (!listed) {
                ++refused_;
                Refuse(response, 403,
                       Format(N_("l'obiettivo \"%1\" non è nell'inventario, e si interrogano solo "
                                 "le sue schede"),
                              {target}));
                return;
            }
            board = *listed;
        } else {
            board =
                ResolveTarget(target, options_.Inventory.empty() ? nullptr : &inventory_, error);
            if (!board) {
                ++refused_;
                Refuse(response, 400, error);
                return;
            }
        }
        double seconds = options_.TimeoutSeconds;
        if (request.has_header("X-Prometheus-Scrape-Timeout-Seconds")) {
            try {
                seconds =
                    std::stod(request.get_header_value("X-Prometheus-Scrape-Timeout-Seconds")) -
                    kScrapeMarginSeconds;
            } catch (const std::exception&) {
                // Prometheus always sends a number; anything else keeps the default.
            }
        }
        seconds = std::clamp(seconds, 0.1, 600.0);
        const Clock::time_point begin = Clock::now();
        const Clock::time_point deadline =
            begin + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        const nlohmann::json result = Run(*board, deadline);
        const double duration = std::chrono::duration<double>(Clock::now() - begin).count();
        const bool up = result.value("answered", false);
        (up ? succeeded_ : failed_)++;
        {
            std::lock_guard lock(statsLock_);
            probeSeconds_ += duration;
        }
        response.set_content(Metrics(result, duration), "text/plain; version=0.0.4; charset=utf-8");
    }

    void OwnMetrics(httplib::Response& response) {
        TMetrics m;
        m.Family("pylox_exporter_probes_total", "counter", "Probes answered, by their result.");
        m.Sample("pylox_exporter_probes_total", "result=\"success\"", succeeded_.load());
        m.Sample("pylox_exporter_probes_total", "result=\"failure\"", failed_.load());
        m.Family("pylox_exporter_probes_refused_total", "counter",
                 "Probes refused: no target, an unknown one, or one outside the inventory.");
        m.Sample("pylox_exporter_probes_refused_total", "", refused_.load());
        m.Family("pylox_exporter_probe_seconds_total", "counter", "Time spent in probes.");
        {
            std::lock_guard lock(statsLock_);
            m.Sample("pylox_exporter_probe_seconds_total", "", probeSeconds_);
        }
        m.Family("pylox_exporter_connections", "gauge",
                 "Boards whose connection is kept by a worker process.");
        m.Family("pylox_exporter_connection_limit", "gauge", "The most connections kept at once.");
        m.Family("pylox_exporter_workers_started_total", "counter", "Worker processes started.");
        {
            std::lock_guard lock(mapLock_);
            m.Sample("pylox_exporter_connections", "", static_cast<double>(workers_.size()));
        }
        m.Sample("pylox_exporter_connection_limit", "", options_.MaxConnections);
        m.Sample("pylox_exporter_workers_started_total", "", started_.load());
        rusage self{}, children{};
        ::getrusage(RUSAGE_SELF, &self);
        ::getrusage(RUSAGE_CHILDREN, &children);
        const auto cpu = [](const rusage& r) {
            return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                   static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
        };
        m.Family("process_cpu_seconds_total", "counter",
                 "User and system CPU time of the exporter process.");
        m.Sample("process_cpu_seconds_total", "", cpu(self));
        m.Family("process_resident_memory_bytes", "gauge", "Resident memory of the exporter.");
        m.Sample("process_resident_memory_bytes", "", static_cast<double>(ResidentBytes()));
        m.Family("process_start_time_seconds", "gauge", "Start of the exporter, Unix time.");
        m.Sample("process_start_time_seconds", "", startTime_);
        m.Family("pylox_exporter_workers_resident_memory_bytes", "gauge",
                 "Resident memory of the running worker processes together.");
        m.Sample("pylox_exporter_workers_resident_memory_bytes", "",
                 static_cast<double>(WorkersResidentBytes()));
        m.Family("pylox_exporter_workers_cpu_seconds_total", "counter",
                 "CPU time of the worker processes that have ended.");
        m.Sample("pylox_exporter_workers_cpu_seconds_total", "", cpu(children));
        response.set_content(m.Text(), "text/plain; version=0.0.4; charset=utf-8");
    }

    // Ends workers no probe has used for --idle-seconds (a board taken out of
    // Prometheus); called now and then.
    void EndIdleWorkers() {
        const int64_t limit = NowNs() - static_cast<int64_t>(options_.IdleSeconds * 1e9);
        std::vector<std::shared_ptr<TWorker>> idle;
        {
            std::lock_guard lock(mapLock_);
            for (auto it = workers_.begin(); it != workers_.end();) {
                if (it->second->LastUsed < limit && it->second->Busy.try_lock()) {
                    it->second->Busy.unlock();
                    idle.push_back(it->second);
                    it = workers_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& worker : idle)
            Stop(*worker);
    }

    void EndAll() {
        std::map<std::string, std::shared_ptr<TWorker>> all;
        {
            std::lock_guard lock(mapLock_);
            all.swap(workers_);
        }
        for (auto& [uri, worker] : all) {
            std::lock_guard busy(worker->Busy);
            Stop(*worker);
        }
    }

private:
    static void Refuse(httplib::Response& response, int status, const std::string& text) {
        response.status = status;
        response.set_content(text + "\n", "text/plain; charset=utf-8");
    }

    static void Stop(TWorker& worker) {
        // Closing its input ends a worker; a modem hangs up first, which takes a few
        // seconds of guard times.
        EndWorker(worker.Child, std::chrono::seconds(8));
    }

    static std::size_t ResidentBytes(pid_t pid = 0) {
        std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/statm" : "/proc/self/statm");
        std::size_t size = 0, resident = 0;
        in >> size >> resident;
        return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    }

    std::size_t WorkersResidentBytes() {
        std::vector<pid_t> pids;
        {
            std::lock_guard lock(mapLock_);
            for (const auto& [uri, worker] : workers_)
                pids.push_back(worker->Child.Pid);
        }
        std::size_t total = 0;
        for (pid_t pid : pids)
            if (pid > 0)
                total += ResidentBytes(pid);
        return total;
    }

    std::shared_ptr<std::timed_mutex> PortLock(int port) {
        std::lock_guard lock(mapLock_);
        auto& slot = portLocks_[port];
        if (!slot)
            slot = std::make_shared<std::timed_mutex>();
        return slot;
    }

    // The worker of the board, started when there is none; the least recently used idle
    // one is ended when the bound is reached.
    std::shared_ptr<TWorker> WorkerFor(const TBoard& board) {
        std::shared_ptr<TWorker> evicted;
        std::shared_ptr<TWorker> worker;
        {
            std::lock_guard lock(mapLock_);
            auto& slot = workers_[board.Uri];
            if (!slot) {
                slot = std::make_shared<TWorker>();
                slot->Uri = board.Uri;
                if (LinkKindOf(board.Target.Kind).Needs.ComPort)
                    slot->ComPort = board.Target.ComPort;
            }
            worker = slot;
            worker->LastUsed = NowNs();
            if (workers_.size() > options_.MaxConnections) {
                int64_t oldest = INT64_MAX;
                for (const auto& [uri, candidate] : workers_) {
                    if (candidate != worker && candidate->LastUsed < oldest) {
                        oldest = candidate->LastUsed;
                        evicted = candidate;
                    }
                }
                if (evicted)
                    workers_.erase(evicted->Uri);
            }
        }
        if (evicted) {
            std::lock_guard busy(evicted->Busy);
            Stop(*evicted);
        }
        return worker;
    }

    void Forget(const std::shared_ptr<TWorker>& worker) {
        std::lock_guard lock(mapLock_);
        const auto it = workers_.find(worker->Uri);
        if (it != workers_.end() && it->second == worker)
            workers_.erase(it);
    }

    nlohmann::json Run(const TBoard& board, Clock::time_point deadline) {
        const auto timedOut = [] {
            return nlohmann::json{{"answered", false},
                                  {"failure", "not-reached"},
                                  {"error", _("nessuna risposta entro il tempo della raccolta")}};
        };
        std::unique_lock<std::timed_mutex> port;
        if (LinkKindOf(board.Target.Kind).Needs.ComPort) {
            // One connection per port: another board's worker on it lets it go first.
            const std::shared_ptr<std::timed_mutex> lock = PortLock(board.Target.ComPort);
            port = std::unique_lock(*lock, std::defer_lock);
            if (!port.try_lock_until(deadline))
                return timedOut();
            std::vector<std::shared_ptr<TWorker>> others;
            {
                std::lock_guard guard(mapLock_);
                for (auto it = workers_.begin(); it != workers_.end();) {
                    if (it->second->ComPort == board.Target.ComPort && it->first != board.Uri) {
                        others.push_back(it->second);
                        it = workers_.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            for (auto& other : others) {
                std::lock_guard busy(other->Busy);
                Stop(*other);
            }
        }
        const std::shared_ptr<TWorker> worker = WorkerFor(board);
        std::unique_lock busy(worker->Busy, std::defer_lock);
        if (!busy.try_lock_until(deadline))
            return timedOut();
        if (worker->Child.Pid < 0) {
            std::vector<std::string> args{"probe-worker", board.Uri};
            if (!board.PasswordFile.empty()) {
                args.push_back("--password-file");
                args.push_back(board.PasswordFile);
            }
            worker->Child = StartWorker(args, {}, true, true, false);
            worker->Buffer.clear();
            ++started_;
            if (worker->Child.Pid < 0) {
                Forget(worker);
                return {{"answered", false},
                        {"failure", "worker-not-started"},
                        {"error", Format(N_("impossibile avviare un processo di lavoro: %1"),
                                         {std::strerror(errno)})}};
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const std::string probe = "probe " + std::to_string(left) + "\n";
        std::string line;
        // The worker answers within the time it is given; a little more for the pipe.
        const Clock::time_point last = deadline + std::chrono::milliseconds(200);
        if (left <= 0 || !orvexlink::WriteAll(worker->Child.In, probe.data(), probe.size()) ||
            !ReadLine(worker->Child.Out, worker->Buffer, line, last)) {
            // Gone, or stuck past its time: ended, and started afresh by the next probe.
            // One that went before its time (its output closed) is waited for, briefly,
            // to tell why.
            const bool gone = left > 0 && Clock::now() < last;
            const int status = EndWorker(worker->Child, gone ? std::chrono::milliseconds(1000)
                                                             : std::chrono::milliseconds(0));
            Forget(worker);
            return gone ? WorkerGone(status) : timedOut();
        }
        nlohmann::json result = nlohmann::json::parse(line, nullptr, false);
        if (result.is_object() && result.value("final", false)) {
            // A worker that could not speak to its board has ended after telling why.
            EndWorker(worker->Child, std::chrono::milliseconds(1000));
            Forget(worker);
        }
        if (!result.is_object())
            return {{"answered", false},
                    {"failure", "exporter"},
                    {"error", _("risposta non valida del processo di lavoro")}};
        return result;
    }

    // A worker that ended without answering: it could not be started (the exec failed)
    // or ended on its own.
    static nlohmann::json WorkerGone(int status) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
            return {{"answered", false},
                    {"failure", "worker-not-started"},
                    {"error",
                     Format(N_("impossibile avviare il processo di lavoro %1"), {SelfPath()})}};
        return {{"answered", false},
                {"failure", "worker-ended"},
                {"error", WIFSIGNALED(status)
                              ? Format(N_("processo di lavoro terminato dal segnale %1"),
                                       {strsignal(WTERMSIG(status))})
                              : Format(N_("processo di lavoro terminato con lo stato %1"),
                                       {std::to_string(WEXITSTATUS(status))})}};
    }

    static std::string Metrics(const nlohmann::json& result, double duration) {
        TMetrics m;
        const bool up = result.value("answered", false);
        m.Family("pylox_up", "gauge", "Whether the board answered the probe (1) or not (0).");
        m.Sample("pylox_up", "", up ? 1 : 0);
        m.Family("pylox_probe_duration_seconds", "gauge", "How long the probe took.");
        m.Sample("pylox_probe_duration_seconds", "", duration);
        if (!up) {
            m.Family("pylox_probe_failure_info", "gauge",
                     "Why the board did not answer: not-reached, password-refused, "
                     "logon-refused, no-board-password, link-library, worker-not-started, ...");
            m.Sample("pylox_probe_failure_info",
                     "reason=\"" + Escaped(result.value("failure", "unknown")) + "\"", 1);
            return m.Text();
        }
        const nlohmann::json& s = result["signals"];
        const auto flag = [&s](const std::string& name) {
            return s.value(name, false) ? 1.0 : 0.0;
        };
        m.Family("pylox_firmware_info", "gauge", "The board's firmware version and identity.");
        m.Sample("pylox_firmware_info",
                 "version=\"" + Escaped(result.value("firmware", "")) + "\",board=\"" +
                     Escaped(result.value("board", "")) + "\"",
                 1);
        m.Family("pylox_input_active", "gauge", "Whether a digital input is active.");
        for (int n = 1; n <= kInputCount; ++n)
            m.Sample("pylox_input_active", "input=\"" + std::to_string(n) + "\"",
                     flag("input" + std::to_string(n)));
        const struct {
            const char* metric;
            const char* signal;
            const char* help;
        } balanced[] = {
            {"pylox_balanced_input_alarm", "alarm", "Whether a balanced input is in alarm."},
            {"pylox_balanced_input_tamper", "tamper", "Whether a balanced input reports tamper."},
            {"pylox_balanced_input_cable_cut", "cable",
             "Whether a balanced input reports its cable cut."},
        };
        for (const auto& family : balanced) {
            m.Family(family.metric, "gauge", family.help);
            for (int n = 1; n <= kBalancedCount; ++n)
                m.Sample(family.metric, "input=\"" + std::to_string(n) + "\"",
                         flag(family.signal + std::to_string(n)));
        }
        m.Family("pylox_output_active", "gauge", "Whether an output is switched on.");
        for (int n = 1; n <= 2; ++n)
            m.Sample("pylox_output_active", "output=\"" + std::to_string(n) + "\"",
                     flag("output" + std::to_string(n)));
        m.Family("pylox_low_battery", "gauge", "Whether the board reports a low battery.");
        m.Sample("pylox_low_battery", "", flag("low-battery"));
        return m.Text();
    }

    TExporterOptions options_;
    TInventory inventory_;
    std::mutex mapLock_;
    std::map<std::string, std::shared_ptr<TWorker>> workers_;
    std::map<int, std::shared_ptr<std::timed_mutex>> portLocks_;
    std::atomic<uint64_t> succeeded_{0}, failed_{0}, refused_{0}, started_{0};
    std::mutex statsLock_;
    double probeSeconds_ = 0;
    const double startTime_ = static_cast<double>(std::time(nullptr));
};

} // namespace

int RunExporter(const TExporterOptions& options) {
    const THostPort listen = SplitHostPort(options.Listen);
    const std::optional<int32_t> port = listen.Port ? ParseInteger(*listen.Port) : std::nullopt;
    if (listen.Host.empty() || !port || *port < 0 || *port > 65535) {
        std::fprintf(stderr, "pylox-ctl: %s\n",
                     Format(N_("--listen %1: scrivere INDIRIZZO:PORTA, ad esempio 127.0.0.1:9680 o "
                               "[::1]:9680"),
                            {options.Listen})
                         .c_str());
        return kExitUsage;
    }
    if (options.InventoryOnly && options.Inventory.empty()) {
        std::fprintf(stderr, "pylox-ctl: %s\n",
                     _("--inventory-only richiede --inventory FILE").c_str());
        return kExitUsage;
    }
    TExporter exporter(options);
    std::string error;
    if (!exporter.LoadInventory(error)) {
        Say(Format(N_("impossibile leggere l'inventario %1"), {error}));
        return kExitNoInput;
    }
    // The logon once here, with what the workers are given to check it again.
    if (LogOn(error) == 0) {
        Say(error);
        return kExitLogon;
    }
    // The board password for the boards without a file of their own, asked once.
    if (!exporter.EveryBoardHasPasswordFile() && !std::getenv("PYLOX_BOARD_PASSWORD") &&
        !std::getenv("PYLOX_BOARD_PASSWORD_FILE")) {
        if (!BoardPassword("", error)) {
            Say(error);
            return kExitUsage;
        }
    }

    // SIGINT and SIGTERM go to a thread of their own that stops the server; every other
    // thread, and so every worker started from one, runs with them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Connections beyond those the requests served at once need: /metrics, refusals.
    THttpLimits limits;
    limits.Clients = 2 * static_cast<std::size_t>(std::max(2u, options.Threads)) + 64;
    THttpServer server(limits);
    server.Get("/probe", [&exporter](const httplib::Request& request, httplib::Response& response) {
        exporter.Probe(request, response);
    });
    server.Get("/metrics", [&exporter](const httplib::Request&, httplib::Response& response) {
        exporter.OwnMetrics(response);
    });
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        const std::string title = _("Esportatore Pylox");
        response.set_content("<html><head><title>" + title + "</title></head><body><h1>" + title +
                                 "</h1><p><a href=\"/metrics\">" + _("Metriche") + "</a></p><p>" +
                                 _("Interrogare una scheda: /probe?target=tcp://HOST:PORTA") +
                                 "</p></body></html>\n",
                             "text/html; charset=utf-8");
    });
    errno = 0;
    const std::string host = orvexlink::Unbracketed(listen.Host);
    if (!server.Listen(host, *port)) {
        Say(Format(
            N_("impossibile ascoltare su %1: %2"),
            {options.Listen, errno ? std::strerror(errno) : _("l'indirizzo non si può usare")}));
        return kExitCannotListen;
    }
    Say(Format(N_("in ascolto su %1"), {options.Listen}));

    std::atomic<bool> stopping{false};
    std::mutex idleLock;
    std::condition_variable idleWake;
    std::thread signals([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        stopping = true;
        idleWake.notify_all();
        server.Stop();
    });
    // Idle workers are looked for twice in their idle time, every 30 s at most.
    const auto reapEvery = std::chrono::milliseconds(
        static_cast<long long>(std::min(30.0, options.IdleSeconds / 2) * 1000));
    std::thread reaper([&] {
        std::unique_lock lock(idleLock);
        while (!stopping) {
            idleWake.wait_for(lock, reapEvery, [&] { return stopping.load(); });
            exporter.EndIdleWorkers();
        }
    });
    const bool served = server.Serve();
    stopping = true;
    idleWake.notify_all();
    // A listener that ended on its own leaves the signal thread waiting: wake it.
    if (signals.joinable())
        ::kill(::getpid(), SIGTERM);
    signals.join();
    reaper.join();
    exporter.EndAll();
    return served ? kExitOk : kExitFailure;
}

} // namespace ctl
