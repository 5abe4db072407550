// pylox-ctl: the command line of the Pylox service tool, without Qt. The manual page
// (packaging/pylox-ctl.1) documents every command and exit status.
#include "Commands.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>

namespace {

// The options every single-board command takes.
void AddCommon(CLI::App* command, ctl::TCommon& common) {
    command
        ->add_option("TARGET", common.Target,
                     "tcp://HOST[:PORT], tcp-broadcast://HOST:PORT, udp-broadcast://HOST:PORT, "
                     "serial:COMn, modem:COMn?number=N (each may add ?protocol=old), or a "
                     "board's name in the inventory or the window's recent boards")
        ->required();
    command->add_option("--inventory", common.Inventory, "inventory file naming the boards")
        ->envname("PYLOX_INVENTORY");
    command->add_option("--password-file", common.PasswordFile,
                        "file holding the board password (private to you, mode 0600)");
    command
        ->add_option("--timeout", common.TimeoutSeconds,
                     "seconds to reach the board and get its answers (a modem's dial takes "
                     "longer: give 60)")
        ->check(CLI::Range(0.1, 3600.0));
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"pylox-ctl: status, watch, configuration and backup of Pylox boards, and a "
                 "Prometheus exporter. Board password from $PYLOX_BOARD_PASSWORD, a file or a "
                 "prompt; PC logon from $PYLOX_USER and $PYLOX_PASSWORD or a prompt.",
                 "pylox-ctl"};
    app.set_version_flag("--version", std::string("pylox-ctl ") + PYLOX_VERSION);
    app.require_subcommand(1);

    ctl::TCommon common;
    bool json = false;
    CLI::App* status = app.add_subcommand("status", "every input, output and fault of a board");
    AddCommon(status, common);
    status->add_flag("--json", json, "print JSON for a script");

    unsigned intervalMs = 20;
    CLI::App* watch =
        app.add_subcommand("watch", "each change of a board as it happens, one JSON object a line");
    AddCommon(watch, common);
    watch->add_option("--interval", intervalMs, "milliseconds between two polls")
        ->check(CLI::Range(0u, 60000u));

    CLI::App* config = app.add_subcommand("config", "read or write a board's configuration");
    config->require_subcommand(1);
    std::string outFile;
    CLI::App* get = config->add_subcommand("get", "read the configuration");
    AddCommon(get, common);
    auto* output = get->add_option("-o,--output", outFile, "save it as a .cfg file");
    get->add_flag("--json", json, "print it as JSON (the password left out)")->excludes(output);
    std::string inFile;
    bool yes = false;
    CLI::App* set = config->add_subcommand("set", "write a .cfg file to the board");
    AddCommon(set, common);
    set->add_option("FILE", inFile, "the .cfg file")->required();
    set->add_flag("--yes", yes, "also write a change of the board password or telephone number");

    ctl::TBackupOptions backupOptions;
    CLI::App* backup =
        app.add_subcommand("backup", "save the configuration of every board of an inventory");
    backup->add_option("--inventory", backupOptions.Inventory, "inventory file")
        ->required()
        ->envname("PYLOX_INVENTORY");
    backup->add_option("--out", backupOptions.OutDir, "folder of the .cfg files")->required();
    backup->add_option("--jobs", backupOptions.Jobs, "boards at a time")
        ->check(CLI::Range(1u, 1024u));
    backup->add_option("--timeout", backupOptions.TimeoutSeconds, "seconds for each board")
        ->check(CLI::Range(0.1, 3600.0));
    backup->add_flag("--all", backupOptions.All,
                     "also the boards an earlier run into the folder saved");

    ctl::TExporterOptions exporterOptions;
    CLI::App* exporter = app.add_subcommand("exporter", "a Prometheus exporter of the boards");
    exporter->add_option("--listen", exporterOptions.Listen, "ADDRESS:PORT to serve on")
        ->capture_default_str();
    exporter->add_option("--inventory", exporterOptions.Inventory, "inventory file")
        ->envname("PYLOX_INVENTORY");
    exporter->add_flag("--inventory-only", exporterOptions.InventoryOnly,
                       "probe only the boards of the inventory");
    exporter
        ->add_option("--max-connections", exporterOptions.MaxConnections,
                     "board connections kept at most")
        ->check(CLI::Range(1u, 100000u))
        ->capture_default_str();
    exporter->add_option("--threads", exporterOptions.Threads, "probes served at once")
        ->check(CLI::Range(2u, 4096u))
        ->capture_default_str();
    exporter
        ->add_option("--timeout", exporterOptions.TimeoutSeconds,
                     "seconds for a probe without Prometheus's scrape timeout header")
        ->check(CLI::Range(0.1, 600.0))
        ->capture_default_str();

    // The exporter's worker process; not for people.
    CLI::App* worker = app.add_subcommand("probe-worker", "");
    worker->group("");
    AddCommon(worker, common);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return ctl::kExitUsage;
    }

    if (status->parsed())
        return ctl::RunStatus(common, json);
    if (watch->parsed())
        return ctl::RunWatch(common, intervalMs);
    if (get->parsed())
        return ctl::RunConfigGet(common, outFile, json);
    if (set->parsed())
        return ctl::RunConfigSet(common, inFile, yes);
    if (backup->parsed())
        return ctl::RunBackup(backupOptions);
    if (exporter->parsed())
        return ctl::RunExporter(exporterOptions);
    if (worker->parsed())
        return ctl::RunProbeWorker(common);
    return ctl::kExitUsage;
}
