// backup: the configuration of every board of an inventory, each read by a worker
// process of its own (`pylox-ctl config get BOARD -o FOLDER/NAME.cfg`), N at a time.
// The folder keeps the result of each board in backup-state.json, so that running
// the same backup again tries only the boards that were not saved. A .cfg file holds
// the board password: the folder and its files are private, and written without
// following a link that may have been left there.
#include "Child.h"
#include "Commands.h"
#include "Credentials.h"
#include "PrivateFiles.h"
#include "Target.h"
#include "Text.h"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace ctl {

namespace {

constexpr const char* kStateFile = "backup-state.json";
constexpr const char* kDamagedStateFile = "backup-state.json.damaged";
// The workers' own folder in the backup's, made afresh by each run: nothing can have
// been left in it, so the workers' writes follow no link; each file is moved into
// place from there.
constexpr const char* kWorkersFolder = ".partial-";

struct TRow {
    std::string Name;
    std::string Uri;
    std::string Result; // "saved", "failed", "kept" (saved by an earlier run): the state file's
    double Seconds = 0;
    std::string Reason;
};

struct TRunning {
    const TBoard* Board;
    TChild Child;
    std::string ErrText;
    std::chrono::steady_clock::time_point Start;
    bool ErrOpen = true;
};

void Say(const std::string& text) {
    std::fprintf(stderr, "pylox-ctl: %s\n", text.c_str());
}

// From here on SIGINT and SIGTERM ask the backup to stop: blocked, so that they end
// nothing midway, and read from the descriptor returned, so that one that came while
// the backup was busy is still seen before it starts another board. One ignored when
// the program started (a shell's background job) stays ignored. -1, and the signals
// left as they were, when no descriptor can be had.
int CatchStopSignals() {
    sigset_t stop, before;
    sigemptyset(&stop);
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaddset(&stop, signal);
    }
    pthread_sigmask(SIG_BLOCK, &stop, &before);
    const int fd = ::signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0)
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return fd;
}

// The stop signal that has come, or 0.
int StopSignal(int fd) {
    signalfd_siginfo info{};
    return fd >= 0 && ::read(fd, &info, sizeof(info)) == sizeof(info)
               ? static_cast<int>(info.ssi_signo)
               : 0;
}

// The last line a worker wrote, without the program's name in front.
std::string Reason(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r'))
        trimmed.pop_back();
    std::string line =
        trimmed.substr(trimmed.rfind('\n') == std::string::npos ? 0 : trimmed.rfind('\n') + 1);
    if (line.rfind("pylox-ctl: ", 0) == 0)
        line.erase(0, 11);
    return line;
}

std::string ExitReason(int status) {
    if (WIFSIGNALED(status))
        return Format(N_("processo di lavoro terminato dal segnale %1"),
                      {strsignal(WTERMSIG(status))});
    return Format(N_("processo di lavoro terminato con lo stato %1"),
                  {std::to_string(WEXITSTATUS(status))});
}

// The state as this program writes it, {"boards": {NAME: {"target": text, "result":
// text, "reason": text, "seconds": number}}}; nullopt for anything else.
std::optional<nlohmann::json> ParseState(const std::string& text) {
    // Three levels deep; anything deeper is no state of ours and is not built (copying
    // or writing a nesting of a hundred thousand levels took the whole stack).
    constexpr int kDepth = 3;
    bool deep = false;
    const auto bounded = [&deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        deep = deep || ((event == nlohmann::json::parse_event_t::object_start ||
                         event == nlohmann::json::parse_event_t::array_start) &&
                        depth >= kDepth);
        return !deep;
    };
    nlohmann::json state = nlohmann::json::parse(text, bounded, false);
    const auto boards = state.find("boards");
    if (deep || !state.is_object() || boards == state.end() || !boards->is_object())
        return std::nullopt;
    for (const nlohmann::json& board : *boards) {
        const auto has = [&board](const char* key, bool (nlohmann::json::*kind)() const noexcept) {
            const auto value = board.find(key);
            return value != board.end() && ((*value).*kind)();
        };
        if (!board.is_object() || !has("target", &nlohmann::json::is_string) ||
            !has("result", &nlohmann::json::is_string) ||
            !has("reason", &nlohmann::json::is_string) ||
            !has("seconds", &nlohmann::json::is_number))
            return std::nullopt;
    }
    return state;
}

// The results of the earlier runs into the folder. A state file that is not what this
// program writes (damaged, a link, no regular file) is told and set aside, and the
// backup goes on as without one.
nlohmann::json LoadState(const TPrivateFolder& folder) {
    const nlohmann::json none = {{"boards", nlohmann::json::object()}};
    const std::optional<std::string> text = folder.Read(kStateFile);
    if (!text && errno == ENOENT)
        return none;
    if (text)
        if (std::optional<nlohmann::json> state = ParseState(*text))
            return *state;
    const std::string path = folder.Path() + "/" + kStateFile;
    if (folder.Rename(kStateFile, folder, kDamagedStateFile))
        Say(Format(N_("%1 è danneggiato o illeggibile: messo da parte come %2; la copia procede "
                      "come senza"),
                   {path, kDamagedStateFile}));
    else
        Say(Format(N_("%1 è danneggiato o illeggibile e non si può mettere da parte (%2); la "
                      "copia procede come senza"),
                   {path, std::strerror(errno)}));
    return none;
}

class TProgress {
public:
    TProgress(std::size_t total) : total_(total), shown_(::isatty(STDERR_FILENO) == 1) {}
    void Update(std::size_t saved, std::size_t failed, std::size_t running) {
        if (!shown_ || total_ == 0)
            return;
        constexpr std::size_t kWidth = 30;
        const std::size_t done = saved + failed;
        const std::size_t filled = done * kWidth / total_;
        const std::string bar =
            "[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
            Format(N_("%1/%2  salvate %3  non riuscite %4  in corso %5"),
                   {std::to_string(done), std::to_string(total_), std::to_string(saved),
                    std::to_string(failed), std::to_string(running)}) +
            " ";
        // The widest state shown, so that clearing it leaves nothing behind.
        widest_ = std::max(widest_, Width(bar));
        std::fprintf(stderr, "\r%s", bar.c_str());
        std::fflush(stderr);
    }
    void Clear() {
        if (shown_ && total_ > 0)
            std::fprintf(stderr, "\r%s\r", std::string(widest_, ' ').c_str());
    }

private:
    std::size_t total_;
    bool shown_;
    std::size_t widest_ = 0;
};

} // namespace

int RunBackup(const TBackupOptions& options) {
    TInventory inventory;
    std::string error;
    if (!LoadInventory(options.Inventory, inventory, error)) {
        Say(Format(N_("impossibile leggere l'inventario %1"), {error}));
        return kExitNoInput;
    }
    TPrivateFolder folder;
    if (!folder.Open(options.OutDir, error)) {
        Say(error);
        return kExitFailure;
    }
    // The logon once here; the workers check it again with what was given.
    if (LogOn(error) == 0) {
        Say(error);
        return kExitLogon;
    }
    // One board password for the boards without a file of their own, asked once.
    const bool needShared = std::any_of(inventory.Boards.begin(), inventory.Boards.end(),
                                        [](const TBoard& b) { return b.PasswordFile.empty(); });
    if (needShared && !std::getenv("PYLOX_BOARD_PASSWORD") &&
        !std::getenv("PYLOX_BOARD_PASSWORD_FILE") && !BoardPassword("", error)) {
        Say(error);
        return kExitUsage;
    }

    TPrivateFolder workers;
    if (!folder.MakeTemporary(kWorkersFolder, workers)) {
        Say(Format(N_("impossibile scrivere in %1: %2"), {folder.Path(), std::strerror(errno)}));
        return kExitFailure;
    }
    nlohmann::json state = LoadState(folder);

    std::vector<TRow> rows;
    std::vector<const TBoard*> pending;
    for (const TInventoryProblem& problem : inventory.Problems)
        rows.push_back({Format(N_("riga %1"), {std::to_string(problem.Line)}), "", "failed", 0,
                        Format(N_("inventario: %1"), {problem.Text})});
    for (const TBoard& board : inventory.Boards) {
        const nlohmann::json& earlier = state["boards"].value(board.Name, nlohmann::json());
        const bool kept =
            !options.All && earlier.is_object() && earlier.value("result", "") == "saved" &&
            earlier.value("target", "") == board.Uri && folder.MakePrivate(board.Name + ".cfg");
        if (kept)
            rows.push_back(
                {board.Name, board.Uri, "kept", 0, _("salvata da un'esecuzione precedente")});
        else
            pending.push_back(&board);
    }

    const unsigned jobs = std::max(1u, options.Jobs);
    const auto grace =
        std::chrono::milliseconds(static_cast<long long>(options.TimeoutSeconds * 1000) + 10000);
    std::size_t saved = 0, failed = inventory.Problems.size();
    std::vector<TRunning> running;
    std::size_t next = 0;
    TProgress progress(pending.size() + inventory.Problems.size());
    progress.Update(saved, failed, 0);

    const auto finish = [&](TRunning& run) {
        const int status = EndWorker(run.Child, std::chrono::milliseconds(0) + grace);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - run.Start).count();
        TRow row{run.Board->Name, run.Board->Uri, "saved", seconds, ""};
        const std::string file = row.Name + ".cfg";
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            row.Result = "failed";
            row.Reason = Reason(run.ErrText);
            if (row.Reason.empty())
                row.Reason = ExitReason(status);
            ++failed;
        } else if (!workers.MakePrivate(file) || !workers.Rename(file, folder, file)) {
            row.Result = "failed";
            row.Reason = Format(N_("impossibile scrivere %1: %2"),
                                {folder.Path() + "/" + file, std::strerror(errno)});
            ++failed;
        } else {
            ++saved;
        }
        state["boards"][row.Name] = {{"target", row.Uri},
                                     {"result", row.Result},
                                     {"reason", row.Reason},
                                     {"seconds", row.Seconds}};
        rows.push_back(row);
    };

    // Once asked to stop, no board is started; the running ones end by their own time.
    const int signals = CatchStopSignals();
    int stopSignal = 0;
    for (;;) {
        if (stopSignal == 0)
            stopSignal = StopSignal(signals);
        while (stopSignal == 0 && running.size() < jobs && next < pending.size()) {
            const TBoard* board = pending[next++];
            std::vector<std::string> args{"config",
                                          "get",
                                          board->Uri,
                                          "-o",
                                          workers.Path() + "/" + board->Name + ".cfg",
                                          "--timeout",
                                          std::to_string(options.TimeoutSeconds)};
            if (!board->PasswordFile.empty()) {
                args.push_back("--password-file");
                args.push_back(board->PasswordFile);
            }
            TRunning run{board, StartWorker(args, {}, false, false, true), "",
                         std::chrono::steady_clock::now()};
            if (run.Child.Pid < 0) {
                rows.push_back({board->Name, board->Uri, "failed", 0,
                                Format(N_("impossibile avviare un processo di lavoro: %1"),
                                       {std::strerror(errno)})});
                ++failed;
                continue;
            }
            running.push_back(std::move(run));
        }
        if (running.empty())
            break;
        progress.Update(saved, failed, running.size());
        std::vector<pollfd> fds;
        for (const TRunning& run : running)
            fds.push_back({run.Child.Err, POLLIN, 0});
        if (stopSignal == 0 && signals >= 0)
            fds.push_back({signals, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR)
            break;
        for (std::size_t i = 0; i < running.size(); ++i) {
            TRunning& run = running[i];
            if (fds[i].revents != 0) {
                char buffer[1024];
                const ssize_t n = ::read(run.Child.Err, buffer, sizeof(buffer));
                if (n > 0)
                    run.ErrText.append(buffer, static_cast<std::size_t>(n));
                else if (n == 0 || errno != EINTR)
                    run.ErrOpen = false;
            }
            // A worker bounds its own time; one that does not is ended.
            if (std::chrono::steady_clock::now() - run.Start > grace) {
                run.ErrText += "\npylox-ctl: " +
                               _("il processo di lavoro non è terminato entro il suo tempo") + "\n";
                ::kill(run.Child.Pid, SIGKILL);
                run.ErrOpen = false;
            }
        }
        for (std::size_t i = running.size(); i-- > 0;) {
            if (running[i].ErrOpen)
                continue;
            finish(running[i]);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        }
        progress.Update(saved, failed, running.size());
    }
    if (signals >= 0)
        ::close(signals);
    progress.Clear();
    // A text that is no UTF-8 is written with replacement characters, not thrown over.
    if (!folder.Write(kStateFile,
                      state.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"))
        Say(Format(N_("impossibile scrivere %1: %2"),
                   {folder.Path() + "/" + kStateFile, std::strerror(errno)}));
    // What a worker ended midway left there goes too.
    if (!folder.RemoveTemporary(workers))
        Say(Format(N_("impossibile rimuovere %1: %2"), {workers.Path(), std::strerror(errno)}));

    // The summary for a person: the headings and results in the language in use.
    const std::map<std::string, std::string> results = {
        {"saved", _("salvata")}, {"failed", _("non riuscita")}, {"kept", _("tenuta")}};
    const std::string headings[] = {_("SCHEDA"), _("ESITO"), _("TEMPO"), _("MOTIVO")};
    std::size_t nameWidth = Width(headings[0]), resultWidth = Width(headings[1]);
    for (const TRow& row : rows)
        nameWidth = std::max(nameWidth, Width(row.Name));
    for (const auto& [key, text] : results)
        resultWidth = std::max(resultWidth, Width(text));
    const auto line = [&](const std::string& name, const std::string& result,
                          const std::string& time, const std::string& reason) {
        const std::string timeColumn =
            std::string(Width(time) < 7 ? 7 - Width(time) : 0, ' ') + time;
        std::printf("%s  %s  %s  %s\n", Padded(name, nameWidth).c_str(),
                    Padded(result, resultWidth).c_str(), timeColumn.c_str(), reason.c_str());
    };
    line(headings[0], headings[1], headings[2], headings[3]);
    for (const TRow& row : rows) {
        char seconds[32] = "-";
        if (row.Result != "kept" && !row.Uri.empty())
            std::snprintf(seconds, sizeof(seconds), "%.2fs", row.Seconds);
        line(row.Name, results.at(row.Result), seconds, row.Reason);
    }
    const std::size_t kept = rows.size() - saved - failed;
    std::printf("%s\n",
                Format(N_("%1 salvate, %2 tenute da un'esecuzione precedente, %3 non "
                          "riuscite"),
                       {std::to_string(saved), std::to_string(kept), std::to_string(failed)})
                    .c_str());
    const std::size_t untried = stopSignal != 0 ? pending.size() - next : 0;
    if (untried > 0)
        std::printf("%s\n",
                    Format(N_("Interrotta da %1: %2 schede non provate; la stessa copia "
                              "ripetuta le prova"),
                           {stopSignal == SIGINT ? "SIGINT" : "SIGTERM", std::to_string(untried)})
                        .c_str());
    std::fflush(stdout);
    return untried > 0 ? kExitInterrupted : failed > 0 ? kExitBoardsFailed : kExitOk;
}

} // namespace ctl
