/*
 * Runs the single-board commands: status, watch, config get, config set and the exporter's probe
 * worker. Each one first calls Prepare, which resolves the target, logs the PC user on, gets the
 * board password and loads the link library. It then opens a TSession against a deadline taken
 * from the common timeout and talks to the board through it. Failures go to standard error through
 * Say and become an exit status, either a fixed one or ExitStatus of the session's failure.
 * Results go to standard output as a table or JSON, and watch and the worker write one JSON line
 * per event or probe.
 */
#include "Commands.h"

#include "Credentials.h"
#include "Report.h"
#include "Session.h"
#include "Target.h"
#include "Text.h"

#include "link/Boardsignals.h"
#include "link/Configfile.h"

#include <WriteAll.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

namespace ctl {

namespace {

// Set only by OnStopSignal and read by RunWatch's loop. It is a volatile sig_atomic_t so that the
// handler's write is seen by the loop.
volatile std::sig_atomic_t gStop = 0;

void OnStopSignal(int) {
    gStop = 1;
}

// Ends a watch on SIGINT or SIGTERM: the request under way ends at its timeout.
void CatchStopSignals() {
    // sa_flags stays zero, so SA_RESTART is not set and a blocked call interrupted by the signal
    // returns with EINTR.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void Say(const std::string& text) {
    std::fprintf(stderr, "pylox-ctl: %s\n", text.c_str());
}

// Everything a single-board command needs before it speaks to the board.
struct TPrepared {
    TBoard Board;
    std::string Password;
    // Filled by FillLinkParams only when Prepare reaches its last step.
    TConnParams Params{};
    // When the preparation failed: which step (for scripts and metrics) and why.
    const char* Failure = "";
    std::string Error;
};

// Says why the preparation failed, and keeps it for the exporter's worker.
int Failed(TPrepared& prepared, int status, const char* failure, const std::string& error) {
    Say(error);
    prepared.Failure = failure;
    prepared.Error = error;
    // Hands the status back unchanged, so a caller can return Failed(...) in one statement.
    return status;
}

// The target, the logon, the board password and the link library, in that order (so
// that a mistyped target is told without asking for anything). 0, or the exit status.
int Prepare(const TCommon& common, TPrepared& prepared) {
    TInventory inventory;
    std::string error;
    // Without an inventory, ResolveTarget gets nullptr and must make sense of the target by
    // itself.
    if (!common.Inventory.empty() && !LoadInventory(common.Inventory, inventory, error))
        return Failed(prepared, kExitNoInput, "inventory-unreadable",
                      Format(N_("impossibile leggere l'inventario %1"), {error}));
    const std::optional<TBoard> board =
        ResolveTarget(common.Target, common.Inventory.empty() ? nullptr : &inventory, error);
    if (!board) {
        // Skipped inventory lines are reported only when the target was not found, since one of
        // them may have been the board meant. With no inventory the list is empty.
        for (const TInventoryProblem& problem : inventory.Problems)
            Say(common.Inventory + ":" + std::to_string(problem.Line) + ": " + problem.Text);
        return Failed(prepared, kExitUsage, "unknown-target", error);
    }
    prepared.Board = *board;
    if (LogOn(error) == 0)
        return Failed(prepared, kExitLogon, "logon-refused", error);
    const std::string passwordFile =
        !common.PasswordFile.empty() ? common.PasswordFile : prepared.Board.PasswordFile;
    const std::optional<std::string> password = BoardPassword(passwordFile, error);
    // With no file named anywhere, the password could only come from the environment or a prompt,
    // so its absence is a usage error (64). A named file that fails gives 66.
    if (!password)
        return Failed(prepared,
                      passwordFile.empty() && !std::getenv("PYLOX_BOARD_PASSWORD_FILE")
                          ? kExitUsage
                          : kExitNoInput,
                      "no-board-password", error);
    prepared.Password = *password;
    if (!LoadLinkLibrary(error))
        return Failed(prepared, kExitFailure, "link-library", error);
    FillLinkParams(prepared.Board.Target, prepared.Params);
    return kExitOk;
}

// Truncates to whole milliseconds: 2.5 gives 2500 ms, and 0.0004 gives 0, which is a deadline
// already reached.
TClock::time_point Deadline(double seconds) {
    return TClock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// Opens the session; on failure says why and gives the exit status.
int OpenSession(TSession& session, const TPrepared& prepared, TClock::time_point deadline) {
    if (session.Open(prepared.Params, prepared.Board.Target.Protocol, prepared.Password, deadline))
        return kExitOk;
    Say(prepared.Board.Name + ": " + session.Error());
    // ExitStatus turns the session's failure kind into the exit status.
    return ExitStatus(session.Failure());
}

// One line of `watch`, flushed at once so that a pipe sees each change as it happens.
bool Emit(nlohmann::json event, TClock::time_point start) {
    nlohmann::json line = {
        {"time", IsoTime()},
        {"seconds", std::chrono::duration<double>(TClock::now() - start).count()}};
    // update overwrites: a "time" or "seconds" key in the event would replace the one set here.
    line.update(event);
    const std::string text = line.dump() + "\n";
    // False when the write or the flush fails, for example a reader that closed the pipe while
    // SIGPIPE is ignored. RunWatch stops writing on that.
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::fflush(stdout) == 0;
}

std::string ConfigText(const TPyloxConfig& config) {
    const nlohmann::json json = ConfigJson(config);
    const std::string telephone = _("Numero telefonico");
    const std::string password = _("Password della scheda");
    // The label column is as wide as the wider of the two labels, plus two spaces.
    const std::size_t labels = std::max(Width(telephone), Width(password)) + 2;
    const std::string input = _("Ingresso"), type = _("tipo"), polarity = _("polarità"),
                      level = _("livello");
    // Each column as wide as its heading or its widest value.
    std::size_t typeWidth = Width(type);
    // Measures the names of type codes 0 to 5, so the column is the same width whatever this
    // board's inputs hold.
    for (int t = 0; t < 6; ++t)
        typeWidth = std::max(typeWidth, Width(TypeName(static_cast<uint8_t>(t))));
    const std::size_t inputWidth = Width(input) + 2, polarityWidth = Width(polarity) + 2;
    std::string text = Padded(telephone, labels) + json["telephone"].get<std::string>() + "\n" +
                       Padded(password, labels) + _("(non mostrata)") + "\n\n" +
                       Padded(input, inputWidth) + Padded(type, typeWidth + 2) +
                       Padded(polarity, polarityWidth) + level + "\n";
    // Rows come from ConfigJson's "inputs" array, in its order.
    for (const auto& row : json["inputs"]) {
        text += Padded("  " + std::to_string(row["input"].get<int>()), inputWidth) +
                Padded(TypeName(row["type"].get<uint8_t>()), typeWidth + 2) +
                Padded(row["polarity"].get<std::string>(), polarityWidth) +
                std::to_string(row["level"].get<int>()) + "\n";
    }
    return text;
}

} // namespace

int RunStatus(const TCommon& common, bool json) {
    TPrepared prepared;
    if (const int status = Prepare(common, prepared))
        return status;
    const TClock::time_point deadline = Deadline(common.TimeoutSeconds);
    TSession session;
    TPyloxStatus status{};
    // Open and ReadStatus share one deadline, so the whole exchange, not each step, is bounded by
    // the timeout.
    const bool answered = session.Open(prepared.Params, prepared.Board.Target.Protocol,
                                       prepared.Password, deadline) &&
                          session.ReadStatus(status, deadline);
    if (json) {
        // With --json a failure is printed too, so a script still gets a document, and the exit
        // status below still reports it.
        nlohmann::json out = answered ? StatusJson(status, session.Firmware())
                                      : FailureJson(session.Failure(), session.Error());
        out["target"] = prepared.Board.Uri;
        out["name"] = prepared.Board.Name;
        std::cout << out.dump(2) << std::endl;
    } else if (answered) {
        std::cout << StatusTable(status, session.Firmware(), prepared.Board.Uri) << std::flush;
    }
    if (!answered) {
        Say(prepared.Board.Name + ": " + session.Error());
        return ExitStatus(session.Failure());
    }
    return kExitOk;
}

int RunWatch(const TCommon& common, unsigned intervalMs) {
    TPrepared prepared;
    if (const int status = Prepare(common, prepared))
        return status;
    // Installed only after Prepare, so an interrupt during the prompts still ends the program the
    // default way.
    CatchStopSignals();
    // A closed reader then makes Emit fail instead of killing the process, and the loop ends
    // through open.
    std::signal(SIGPIPE, SIG_IGN);
    const TClock::time_point start = TClock::now();
    Emit({{"event", "link"}, {"name", "start"}, {"target", prepared.Board.Uri}}, start);
    TSession session;
    if (const int status = OpenSession(session, prepared, Deadline(common.TimeoutSeconds))) {
        Emit({{"event", "link"}, {"name", "failed"}, {"error", session.Error()}}, start);
        return status;
    }
    Emit({{"event", "firmware"}, {"value", FormatVersion(session.Firmware())}}, start);
    // have: a status was read at least once. lost: "lost" was emitted and no read has succeeded
    // since. open: standard output still takes writes.
    bool have = false, lost = false, open = true;
    bool previous[kRecordedSignals]{};
    std::string board;
    // The request timeout bounds each poll; the watch itself runs until it is stopped.
    const double pollTimeout = std::max(common.TimeoutSeconds, 1.5);
    // Sleeps before each poll, so the first read comes one interval after the firmware line.
    while (!gStop && open) {
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        TPyloxStatus status{};
        if (!session.ReadStatus(status, Deadline(pollTimeout))) {
            // "lost" is emitted once per outage and only after a first success. Failures before
            // any success emit nothing.
            if (!lost && have)
                open = Emit({{"event", "link"}, {"name", "lost"}}, start);
            // Stays false until a first success, so that success emits "up" and not "recovered".
            lost = have;
            continue;
        }
        if (!have)
            open = Emit({{"event", "link"}, {"name", "up"}}, start);
        else if (lost)
            open = Emit({{"event", "link"}, {"name", "recovered"}}, start);
        lost = false;
        // A board event is emitted on the first success and whenever the identity string changes.
        if (const std::string id = FormatBoardId(status.BoardId()); !have || id != board) {
            // open && skips the write once output has failed, without clearing that state.
            open = open && Emit({{"event", "board"}, {"value", id}}, start);
            board = id;
        }
        bool now[kRecordedSignals];
        StatusSignals(status, now);
        // The first success emits every signal, and later polls only the ones that flipped. For
        // example, only signal 3 changing gives one line.
        for (int s = 0; s < kRecordedSignals && open; ++s)
            if (!have || now[s] != previous[s])
                open = Emit({{"event", "signal"},
                             {"name", kBoardSignals[s].Name},
                             {"value", now[s] ? 1 : 0}},
                            start);
        std::copy(std::begin(now), std::end(now), previous);
        have = true;
    }
    // Written whatever ended the loop; its result is ignored and the status is 0.
    Emit({{"event", "link"}, {"name", "end"}}, start);
    return kExitOk;
}

int RunConfigGet(const TCommon& common, const std::string& outFile, bool json) {
    TPrepared prepared;
    if (const int status = Prepare(common, prepared))
        return status;
    const TClock::time_point deadline = Deadline(common.TimeoutSeconds);
    TSession session;
    TPyloxConfig config{};
    if (const int status = OpenSession(session, prepared, deadline))
        return status;
    if (!session.ReadConfig(config, deadline)) {
        Say(prepared.Board.Name + ": " + session.Error());
        return ExitStatus(session.Failure());
    }
    // "-" sends the raw file bytes, any other path saves a file, and otherwise JSON or the table
    // is printed.
    if (outFile == "-") {
        // The file's bytes to standard output, for a pipe; nothing is written on disk.
        const std::string bytes = ConfigFileBytes(config);
        if (!orvexlink::WriteAll(STDOUT_FILENO, bytes.data(), bytes.size())) {
            Say(Format(N_("impossibile scrivere %1: %2"),
                       {"-", std::strerror(errno ? errno : EIO)}));
            return kExitFailure;
        }
    } else if (!outFile.empty()) {
        if (!SaveConfigFile(outFile, config)) {
            Say(Format(N_("impossibile scrivere %1: %2"),
                       {outFile, std::strerror(errno ? errno : EIO)}));
            return kExitFailure;
        }
    } else if (json) {
        nlohmann::json out = ConfigJson(config);
        out["target"] = prepared.Board.Uri;
        out["firmware"] = FormatVersion(session.Firmware());
        std::cout << out.dump(2) << std::endl;
    } else {
        std::cout << ConfigText(config) << std::flush;
    }
    return kExitOk;
}

int RunConfigSet(const TCommon& common, const std::string& file, bool yes) {
    // The file is read and checked before Prepare, so a bad file fails without a logon or password
    // prompts.
    TPyloxConfig wanted{};
    // "-": the file's bytes from standard input.
    const TConfigFileResult read =
        file == "-" ? ReadConfigFrom(STDIN_FILENO, wanted) : ReadConfigFile(file, wanted);
    switch (read.Fault) {
    case TConfigFileFault::None:
        break;
    case TConfigFileFault::Missing:
    case TConfigFileFault::Unreadable:
        Say(Format(N_("impossibile leggere %1: %2"), {file, std::strerror(read.SystemError)}));
        return kExitNoInput;
    case TConfigFileFault::NotRegularFile:
        Say(Format(N_("%1 non è un file regolare: una configurazione si legge solo da un file"),
                   {file}));
        return kExitBadInput;
    case TConfigFileFault::Damaged:
        Say(Format(N_("%1 non è un file di configurazione: gli manca il marchio 1A 01 4C 1A o è "
                      "più corto di 78 byte"),
                   {file}));
        return kExitBadInput;
    }
    TPrepared prepared;
    if (const int status = Prepare(common, prepared))
        return status;
    const TClock::time_point deadline = Deadline(common.TimeoutSeconds);
    TSession session;
    TPyloxConfig current{};
    if (const int status = OpenSession(session, prepared, deadline))
        return status;
    if (!session.ReadConfig(current, deadline)) {
        Say(prepared.Board.Name + ": " + session.Error());
        return ExitStatus(session.Failure());
    }
    // Rules are checked against the firmware the board reports, before anything is compared or
    // written.
    if (const auto problems = ConfigRuleProblems(wanted, session.Firmware(), Translator());
        !problems.empty()) {
        for (const std::string& problem : problems)
            Say(file + ": " + problem);
        Say(_("niente scritto"));
        return kExitBadInput;
    }
    const std::vector<std::string> changes = ConfigDifferences(current, wanted);
    // Nothing differs: exit 0 without a write.
    if (changes.empty()) {
        std::cout << Format(N_("%1: la scheda ha già questa configurazione; niente scritto"),
                            {prepared.Board.Name})
                  << std::endl;
        return kExitOk;
    }
    std::cout << Format(N_("Modifiche a %1:"), {prepared.Board.Name}) << "\n";
    for (const std::string& change : changes)
        std::cout << "  " << change << "\n";
    std::cout << std::flush;
    // The changes are already printed, so without --yes the user sees what would have changed and
    // gets exit 6.
    const bool sensitive =
        current.GetPassword() != wanted.GetPassword() || Telephone(current) != Telephone(wanted);
    if (sensitive && !yes) {
        Say(_("cambierebbero la password della scheda o il numero telefonico: niente scritto; "
              "ripetere con --yes per scriverli"));
        return kExitUnconfirmed;
    }
    // Uses the same deadline as Open and ReadConfig, so reading and writing together fit in one
    // timeout.
    if (!session.WriteConfig(wanted, deadline)) {
        Say(prepared.Board.Name + ": " + session.Error());
        return ExitStatus(session.Failure());
    }
    std::cout << Format(N_("%1: configurazione scritta"), {prepared.Board.Name}) << std::endl;
    return kExitOk;
}

int RunProbeWorker(const TCommon& common) {
    // When the exporter closes the pipe, the write fails and !std::cout ends the loop instead of a
    // signal.
    std::signal(SIGPIPE, SIG_IGN);
    TPrepared prepared;
    std::string line;
    if (const int status = Prepare(common, prepared)) {
        // The first probe learns why; the exporter starts a worker afresh for the next,
        // which finds what has been mended meanwhile.
        if (std::getline(std::cin, line))
            std::cout << nlohmann::json{{"answered", false},
                                        {"failure", prepared.Failure},
                                        {"error", prepared.Error},
                                        {"duration", 0.0},
                                        {"final", true}}
                             .dump()
                      << std::endl;
        return status;
    }
    TSession session;
    // One probe per input line. Lines that do not parse as "probe N" are skipped without an
    // answer.
    while (std::getline(std::cin, line)) {
        unsigned long ms = 0;
        if (std::sscanf(line.c_str(), "probe %lu", &ms) != 1)
            continue;
        const TClock::time_point begin = TClock::now();
        // The budget runs from when the line was read: "probe 2500" allows 2.5 s for opening,
        // logging on and reading.
        const TClock::time_point deadline = begin + std::chrono::milliseconds(ms);
        TPyloxStatus status{};
        // A session kept open from an earlier probe is reused, and Open runs only when none is
        // open.
        bool answered =
            (session.IsOpen() || session.Open(prepared.Params, prepared.Board.Target.Protocol,
                                              prepared.Password, deadline)) &&
            session.ReadStatus(status, deadline);
        nlohmann::json out = answered ? StatusJson(status, session.Firmware())
                                      : FailureJson(session.Failure(), session.Error());
        // A board that stopped answering is opened afresh, and logged in again, next time.
        if (!answered)
            session.Close();
        // Added after the status or failure fields, so it covers opening as well as reading.
        out["duration"] = std::chrono::duration<double>(TClock::now() - begin).count();
        std::cout << out.dump() << std::endl;
        if (!std::cout)
            break;
    }
    // End of input, which is the exporter closing the pipe, is a normal end.
    return kExitOk;
}

} // namespace ctl
