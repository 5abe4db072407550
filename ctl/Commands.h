// The commands of pylox-ctl. Each returns the program's exit status (see the manual
// page, packaging/pylox-ctl.1) and writes its messages to standard error.
#pragma once

#include <string>

namespace ctl {

// Exit statuses beyond those of a session's failure (Session.h: 1, 3, 4, 5).
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;      // anything else: a file not written, no link library
constexpr int kExitLogon = 2;        // the PC logon was refused (as pylox-service)
constexpr int kExitUnconfirmed = 6;  // a password or telephone change without --yes
constexpr int kExitCannotListen = 7; // the exporter's address is in use or not allowed
constexpr int kExitBoardsFailed = 8; // backup: at least one board was not saved
constexpr int kExitInterrupted = 9;  // backup: SIGINT or SIGTERM before every board was tried
constexpr int kExitUsage = 64;       // a bad command line or an unknown target
constexpr int kExitBadInput = 65;    // a damaged or unusable file (.cfg, inventory)
constexpr int kExitNoInput = 66;     // a file that cannot be read

struct TCommon {
    std::string Target;
    std::string Inventory;    // --inventory, or $PYLOX_INVENTORY
    std::string PasswordFile; // --password-file
    double TimeoutSeconds = 10;
};

int RunStatus(const TCommon& common, bool json);
int RunWatch(const TCommon& common, unsigned intervalMs);
int RunConfigGet(const TCommon& common, const std::string& outFile, bool json);
int RunConfigSet(const TCommon& common, const std::string& file, bool yes);
// The exporter's worker: one board, a probe for each "probe MILLISECONDS" line on
// standard input, answered with one JSON line. A worker that cannot speak to its board
// at all (unknown target, refused logon, no board password, no link library) answers
// the first probe with why ("failure" as in the exporter's pylox_probe_failure_info,
// "final": true) and ends.
int RunProbeWorker(const TCommon& common);

struct TBackupOptions {
    std::string Inventory;
    std::string OutDir;
    unsigned Jobs = 4;
    double TimeoutSeconds = 10;
    bool All = false; // also the boards an earlier run into the folder saved
};
int RunBackup(const TBackupOptions& options);

struct TExporterOptions {
    std::string Listen = "127.0.0.1:9680";
    std::string Inventory;
    bool AllowUnlisted = false; // targets outside the inventory too, without the board password
    unsigned MaxConnections = 256;
    unsigned Threads = 0;       // probes at once; 0: as many as MaxConnections
    unsigned SiteThreads = 0;   // probes at once at one site; 0: a quarter of Threads
    double TimeoutSeconds = 10; // without Prometheus's scrape timeout header
    double IdleSeconds = 600;   // a worker not probed for this long is ended
};
int RunExporter(const TExporterOptions& options);

} // namespace ctl
