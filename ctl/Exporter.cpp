// exporter: a Prometheus exporter in the multi-target pattern of the blackbox and SNMP
// exporters. /probe?target=... reads one board's status and answers with its metrics;
// /metrics carries the exporter's own. Only the inventory's boards are probed unless
// --allow-unlisted-targets says otherwise, and a target outside the inventory is never
// given the board password nor a modem's call. The HTTP side is THttpServer's, the
// worker processes (one a board, keeping its connection) TWorkerPool's; here are the
// requests' checks, their time and the metrics.
#include "Child.h"
#include "Commands.h"
#include "Credentials.h"
#include "HttpServer.h"
#include "Report.h"
#include "Target.h"
#include "Text.h"
#include "WorkerPool.h"

#include "link/Boardsignals.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace ctl {

namespace {

using Clock = std::chrono::steady_clock;

// One line of the log in logfmt, as Prometheus and its exporters write theirs, so
// that a journal or a log shipper can tell when it was said and how grave it is.
void Log(const char* level, const std::string& text) {
    std::string msg = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            msg += '\\';
        if (c == '\n')
            msg += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20)
            msg += ' ';
        else
            msg += c;
    }
    msg += '"';
    std::fprintf(stderr, "time=%s level=%s msg=%s\n", IsoTime().c_str(), level, msg.c_str());
}
void Info(const std::string& text) {
    Log("info", text);
}
void Warn(const std::string& text) {
    Log("warn", text);
}
void Error(const std::string& text) {
    Log("error", text);
}

// A probe is answered this long before Prometheus gives up on the scrape.
constexpr double kScrapeMarginSeconds = 0.5;
constexpr const char* kScrapeTimeoutHeader = "X-Prometheus-Scrape-Timeout-Seconds";
// Workers kept for targets outside the inventory (with --allow-unlisted-targets): a
// few, so that requests naming ever new targets cannot fill the machine.
constexpr unsigned kUnlistedWorkers = 16;
// Descriptors besides two a worker (its pipes) and one a client: the standard streams,
// the listener, the wake-ups, a worker's start, the files of /proc read for /metrics.
constexpr rlim_t kSpareFiles = 64;
// Clients served at once, at the least: beyond the probes at once, room for /metrics
// and for the answers that need no board.
constexpr rlim_t kSpareClients = 64;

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

// Says a kind of message at most every ten seconds, with how many like it went unsaid:
// under a load each probe would say it.
class TThrottledSay {
public:
    void operator()(const std::string& text) {
        std::lock_guard lock(lock_);
        const Clock::time_point now = Clock::now();
        if (said_ != Clock::time_point{} && now - said_ < std::chrono::seconds(10)) {
            ++unsaid_;
            return;
        }
        Warn(unsaid_ ? text + " " +
                           Format(N_("(e altri %1 simili dal messaggio precedente)"),
                                  {std::to_string(unsaid_)})
                     : text);
        said_ = now;
        unsaid_ = 0;
    }

private:
    std::mutex lock_;
    Clock::time_point said_{};
    unsigned unsaid_ = 0;
};

// The probe's time: Prometheus's scrape timeout less the margin, else --timeout.
// nullopt for a header that is no positive number of seconds.
std::optional<double> ProbeSeconds(const httplib::Request& request, double fallback) {
    if (!request.has_header(kScrapeTimeoutHeader))
        return fallback;
    const std::string text = request.get_header_value(kScrapeTimeoutHeader);
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds <= 0)
        return std::nullopt;
    return std::clamp(seconds - kScrapeMarginSeconds, 0.1, 600.0);
}

bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

std::size_t ResidentBytes(pid_t pid = 0) {
    std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/statm" : "/proc/self/statm");
    std::size_t size = 0, resident = 0;
    in >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t OpenFiles() {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error))
        ++count;
    // Less the one the listing itself holds.
    return count > 0 ? count - 1 : 0;
}

class TExporter {
public:
    TExporter(const TExporterOptions& options, TInventory inventory, const TPoolLimits& limits,
              const THttpServer& server)
        : options_(options), inventory_(std::make_shared<const TInventory>(std::move(inventory))),
          server_(server), pool_(limits, Warn) {}

    TWorkerPool& Pool() { return pool_; }

    // Reads the inventory again (SIGHUP). The boards listed as before keep their kept
    // links; those gone or changed (target, password file) have theirs ended. A file
    // that cannot be read leaves the inventory as it was.
    void ReloadInventory() {
        if (options_.Inventory.empty())
            return;
        TInventory fresh;
        std::string error;
        if (!LoadInventory(options_.Inventory, fresh, error)) {
            Error(Format(N_("impossibile rileggere l'inventario %1; resta quello di prima"),
                         {error}));
            return;
        }
        for (const TInventoryProblem& problem : fresh.Problems)
            Warn(Format(N_("%1:%2: %3 (tralasciata)"),
                        {options_.Inventory, std::to_string(problem.Line), problem.Text}));
        const auto old = Inventory();
        std::vector<std::string> changed;
        for (const TBoard& board : old->Boards) {
            const TBoard* now = fresh.FindUri(board.Uri);
            if (!now || now->PasswordFile != board.PasswordFile)
                changed.push_back(board.Uri);
        }
        const std::size_t count = fresh.Boards.size();
        {
            std::lock_guard lock(inventoryLock_);
            inventory_ = std::make_shared<const TInventory>(std::move(fresh));
        }
        pool_.EndWorkersOf(changed);
        Info(Format(N_("inventario riletto: %1 schede, %2 collegamenti chiusi"),
                    {std::to_string(count), std::to_string(changed.size())}));
    }

    void Probe(const httplib::Request& request, httplib::Response& response) {
        const Clock::time_point arrival = THttpServer::Arrival();
        const std::string target = request.get_param_value("target");
        if (target.empty()) {
            Refuse(response, 400, _("manca il parametro target: /probe?target=tcp://HOST:PORTA"));
            return;
        }
        // A NUL would cut the target short where it is handed on.
        if (HasControlCharacter(target)) {
            Refuse(response, 400, _("l'obiettivo contiene caratteri di controllo"));
            return;
        }
        const std::optional<double> seconds = ProbeSeconds(request, options_.TimeoutSeconds);
        if (!seconds) {
            Refuse(response, 400,
                   Format(N_("%1 non è un numero di secondi maggiore di zero"),
                          {kScrapeTimeoutHeader}));
            return;
        }
        // The inventory of this request, whatever a SIGHUP brings meanwhile.
        const std::shared_ptr<const TInventory> inventory = Inventory();
        const TBoard* listed = inventory->Find(target);
        std::string error;
        if (!listed && LooksLikeUri(target))
            if (const auto parsed = ParseTargetUri(target, error))
                listed = inventory->FindUri(TargetUri(*parsed));
        if (!listed && !options_.AllowUnlisted) {
            Refuse(response, 403,
                   Format(N_("l'obiettivo \"%1\" non è nell'inventario, e si interrogano solo "
                             "le sue schede"),
                          {target}));
            return;
        }
        std::optional<TBoard> board =
            listed ? *listed : ResolveTarget(target, inventory.get(), error);
        if (!board) {
            Refuse(response, 400, error);
            return;
        }
        // A recent board of the window may be one of the inventory's by another name.
        if (!listed && (listed = inventory->FindUri(board->Uri)))
            board = *listed;
        if (!listed && LinkKindOf(board->Target.Kind).Needs.ComPort) {
            // Never a call nor a port's use that the inventory does not name.
            Refuse(response, 403,
                   Format(N_("l'obiettivo \"%1\" non è nell'inventario: una linea seriale o un "
                             "modem si usa solo per le sue schede"),
                          {target}));
            return;
        }
        // The time runs from the request's arrival: a probe that could not begin in the
        // first half of it is answered busy at once, rather than after Prometheus gave up.
        const auto budget =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*seconds));
        const nlohmann::json result =
            pool_.Probe({*board, listed != nullptr, arrival + budget / 2, arrival + budget});
        const double duration = std::chrono::duration<double>(Clock::now() - arrival).count();
        const std::string failure = result.value("failure", "");
        if (result.value("answered", false))
            ++succeeded_;
        else if (failure == "exporter-busy")
            ++busy_;
        else
            ++failed_;
        if (failure == "exporter-busy")
            busySay_(board->Name + ": " + result.value("error", "") + " (" + failure + ")");
        else if (failure == "worker-not-started")
            notStartedSay_(board->Name + ": " + result.value("error", "") + " (" + failure + ")");
        {
            std::lock_guard lock(statsLock_);
            probeSeconds_ += duration;
        }
        response.set_content(Metrics(result, duration), "text/plain; version=0.0.4; charset=utf-8");
    }

    void OwnMetrics(httplib::Response& response) {
        TMetrics m;
        m.Family("pylox_exporter_probes_total", "counter",
                 "Probes answered, by their result: success, failure (the board did not "
                 "answer), busy (no turn for the probe within the scrape's time).");
        m.Sample("pylox_exporter_probes_total", "result=\"success\"", succeeded_.load());
        m.Sample("pylox_exporter_probes_total", "result=\"failure\"", failed_.load());
        m.Sample("pylox_exporter_probes_total", "result=\"busy\"", busy_.load());
        m.Family("pylox_exporter_probes_refused_total", "counter",
                 "Probes refused: no target, an unknown one, or one outside the inventory.");
        m.Sample("pylox_exporter_probes_refused_total", "", refused_.load());
        m.Family("pylox_exporter_probe_seconds_total", "counter", "Time spent in probes.");
        {
            std::lock_guard lock(statsLock_);
            m.Sample("pylox_exporter_probe_seconds_total", "", probeSeconds_);
        }
        const TPoolCounts counts = pool_.Counts();
        m.Family("pylox_exporter_connections", "gauge",
                 "Boards whose connection is kept by a worker process.");
        m.Sample("pylox_exporter_connections", "", static_cast<double>(counts.Workers));
        m.Family("pylox_exporter_connection_limit", "gauge", "The most connections kept at once.");
        m.Sample("pylox_exporter_connection_limit", "", options_.MaxConnections);
        m.Family("pylox_exporter_workers_started_total", "counter", "Worker processes started.");
        m.Sample("pylox_exporter_workers_started_total", "", static_cast<double>(counts.Started));
        m.Family("pylox_exporter_evictions_total", "counter",
                 "Kept connections ended to make room for another board's.");
        m.Sample("pylox_exporter_evictions_total", "", static_cast<double>(counts.Evictions));
        m.Family("pylox_exporter_logons_total", "counter",
                 "Probes answered after opening the board's link and logging on, not on a "
                 "kept connection.");
        m.Sample("pylox_exporter_logons_total", "", static_cast<double>(counts.Logons));
        m.Family("pylox_exporter_http_connections", "gauge", "HTTP connections open.");
        m.Sample("pylox_exporter_http_connections", "", static_cast<double>(server_.Connections()));
        m.Family("pylox_exporter_http_connections_dropped_total", "counter",
                 "HTTP connections closed before their request was whole: silent, slow, or "
                 "beyond the limit.");
        m.Sample("pylox_exporter_http_connections_dropped_total", "",
                 static_cast<double>(server_.Dropped()));
        m.Family("pylox_exporter_build_info", "gauge", "The exporter's version, as a label.");
        m.Sample("pylox_exporter_build_info", "version=\"" + Escaped(PYLOX_VERSION) + "\"", 1);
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
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        m.Family("process_open_fds", "gauge", "File descriptors the exporter holds open.");
        m.Sample("process_open_fds", "", static_cast<double>(OpenFiles()));
        m.Family("process_max_fds", "gauge", "The most file descriptors the exporter may open.");
        m.Sample("process_max_fds", "", static_cast<double>(files.rlim_cur));
        std::size_t workersResident = 0;
        for (pid_t pid : pool_.Pids())
            workersResident += ResidentBytes(pid);
        m.Family("pylox_exporter_workers_resident_memory_bytes", "gauge",
                 "Resident memory of the running worker processes together.");
        m.Sample("pylox_exporter_workers_resident_memory_bytes", "",
                 static_cast<double>(workersResident));
        m.Family("pylox_exporter_workers_cpu_seconds_total", "counter",
                 "CPU time of the worker processes that have ended.");
        m.Sample("pylox_exporter_workers_cpu_seconds_total", "", cpu(children));
        response.set_content(m.Text(), "text/plain; version=0.0.4; charset=utf-8");
    }

private:
    void Refuse(httplib::Response& response, int status, const std::string& text) {
        ++refused_;
        response.status = status;
        response.set_content(text + "\n", "text/plain; charset=utf-8");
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
                     "Why the board did not answer: the conversation's reason (no-answer, "
                     "refused, password, ...), exporter-busy, unlisted-target, logon-refused, "
                     "no-board-password, link-library, worker-not-started, ...");
            m.Sample("pylox_probe_failure_info",
                     "reason=\"" + Escaped(result.value("failure", "unknown")) + "\"", 1);
            return m.Text();
        }
        const nlohmann::json& s = result["signals"];
        m.Family("pylox_firmware_info", "gauge", "The board's firmware version and identity.");
        m.Sample("pylox_firmware_info",
                 "version=\"" + Escaped(result.value("firmware", "")) + "\",board=\"" +
                     Escaped(result.value("board", "")) + "\"",
                 1);
        for (const TSignalMetric* family : kSignalMetrics) {
            m.Family(family->Name, "gauge", family->Help);
            for (const TBoardSignal& signal : kBoardSignals)
                if (signal.Metric == family)
                    m.Sample(family->Name,
                             family->Label ? std::string(family->Label) + "=\"" +
                                                 std::to_string(signal.Number) + "\""
                                           : std::string(),
                             s.value(signal.Name, false) ? 1 : 0);
        }
        return m.Text();
    }

    const TExporterOptions options_;
    std::shared_ptr<const TInventory> Inventory() {
        std::lock_guard lock(inventoryLock_);
        return inventory_;
    }

    std::mutex inventoryLock_;
    std::shared_ptr<const TInventory> inventory_;
    const THttpServer& server_;
    TWorkerPool pool_;
    std::atomic<uint64_t> succeeded_{0}, failed_{0}, busy_{0}, refused_{0};
    std::mutex statsLock_;
    double probeSeconds_ = 0;
    const double startTime_ = static_cast<double>(std::time(nullptr));
    TThrottledSay busySay_, notStartedSay_;
};

// Raises the soft limit of open files to the hard one. The limit.
rlim_t RaiseFileLimit() {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur != files.rlim_max) {
        rlimit raised = files;
        raised.rlim_cur = files.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            files = raised;
    }
    return files.rlim_cur;
}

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
    if (options.Inventory.empty() && !options.AllowUnlisted) {
        std::fprintf(stderr, "pylox-ctl: %s\n",
                     _("l'esportatore interroga le schede di --inventory FILE (oppure, con "
                       "--allow-unlisted-targets, qualsiasi obiettivo, senza la password della "
                       "scheda)")
                         .c_str());
        return kExitUsage;
    }
    TPoolLimits pool;
    pool.Kept = options.MaxConnections;
    pool.Unlisted = options.AllowUnlisted ? kUnlistedWorkers : 0;
    pool.Probes = options.Threads ? options.Threads : options.MaxConnections;
    pool.SiteProbes = options.SiteThreads ? options.SiteThreads : std::max(1u, pool.Probes / 4);
    pool.IdleSeconds = options.IdleSeconds;
    // Every kept worker holds two descriptors; a limit that cannot hold them would leave
    // boards unprobed ("worker-not-started") for good.
    const rlim_t files = RaiseFileLimit();
    const rlim_t workerFiles = 2 * (static_cast<rlim_t>(pool.Kept) + pool.Unlisted);
    if (files != RLIM_INFINITY && files < workerFiles + kSpareFiles + kSpareClients) {
        std::fprintf(stderr, "pylox-ctl: %s\n",
                     Format(N_("--max-connections %1 richiede almeno %2 file aperti, ma il limite "
                               "è %3 (ulimit -n, o LimitNOFILE= per un servizio)"),
                            {std::to_string(options.MaxConnections),
                             std::to_string(workerFiles + kSpareFiles + kSpareClients),
                             std::to_string(files)})
                         .c_str());
        return kExitUsage;
    }
    THttpLimits http;
    http.Clients = static_cast<std::size_t>(std::min<rlim_t>(
        2 * static_cast<rlim_t>(pool.Probes) + kSpareClients,
        files == RLIM_INFINITY ? RLIM_INFINITY : files - workerFiles - kSpareFiles));

    TInventory inventory;
    std::string error;
    if (!options.Inventory.empty()) {
        if (!LoadInventory(options.Inventory, inventory, error)) {
            Error(Format(N_("impossibile leggere l'inventario %1"), {error}));
            return kExitNoInput;
        }
        for (const TInventoryProblem& problem : inventory.Problems)
            Warn(Format(N_("%1:%2: %3 (tralasciata)"),
                        {options.Inventory, std::to_string(problem.Line), problem.Text}));
    }
    // The logon once here, with what the workers are given to check it again.
    if (LogOn(error) == 0) {
        Error(error);
        return kExitLogon;
    }
    // The board password for the inventory's boards without a file of their own, asked
    // once; a target outside the inventory never gets it.
    const bool shared = std::any_of(inventory.Boards.begin(), inventory.Boards.end(),
                                    [](const TBoard& board) { return board.PasswordFile.empty(); });
    if (shared && !std::getenv("PYLOX_BOARD_PASSWORD") &&
        !std::getenv("PYLOX_BOARD_PASSWORD_FILE")) {
        if (!BoardPassword("", error)) {
            Error(error);
            return kExitUsage;
        }
    }

    // SIGINT and SIGTERM go to a thread of their own that stops the server, SIGHUP to the
    // same thread, which reads the inventory again; every other thread, and so every
    // worker started from one, runs with them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    THttpServer server(http);
    TExporter exporter(options, std::move(inventory), pool, server);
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
        Error(Format(
            N_("impossibile ascoltare su %1: %2"),
            {options.Listen, errno ? std::strerror(errno) : _("l'indirizzo non si può usare")}));
        return kExitCannotListen;
    }
    Info(Format(N_("in ascolto su %1"), {options.Listen}));

    std::atomic<bool> stopping{false};
    std::thread signals([&] {
        int signal = 0;
        while (sigwait(&stopSignals, &signal) == 0 && signal == SIGHUP)
            exporter.ReloadInventory();
        stopping = true;
        // The probes under way end first, so that their threads are free for the server's end.
        exporter.Pool().Stop();
        server.Stop();
    });
    const bool served = server.Serve();
    // A listener that ended on its own leaves the signal thread waiting: wake it.
    if (!stopping)
        ::kill(::getpid(), SIGTERM);
    signals.join();
    exporter.Pool().EndAll();
    return served ? kExitOk : kExitFailure;
}

} // namespace ctl
