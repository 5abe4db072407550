// pylox-ctl: the command line of the Pylox service tool, without Qt. The manual page
// (packaging/pylox-ctl.1) documents every command and exit status.
#include "Child.h"
#include "Commands.h"
#include "Text.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using ctl::_;

// A range check whose bounds the option's own help text tells, in the language in use.
template <typename T> CLI::Validator Between(T low, T high) {
    // CLI::Range adds its own English description of the bounds to the help line; blanking it
    // leaves the translated help text of each option as the only statement of the limits.
    return CLI::Range(low, high).description("");
}

// The options every single-board command takes.
void AddCommon(CLI::App* command, ctl::TCommon& common) {
    // The positional's name is what the usage line and CLI11's messages show.
    command
        ->add_option(
            _("OBIETTIVO"), common.Target,
            _("tcp://HOST[:PORTA], tcp-broadcast://HOST:PORTA, udp-broadcast://HOST:PORTA, "
              "serial:COMn, modem:COMn?number=N (ciascuno può aggiungere "
              "?protocol=old), o il nome di una scheda nell'inventario o tra le schede "
              "recenti della finestra"))
        ->type_name("")
        ->required();
    // CLI11 reads PYLOX_INVENTORY only when --inventory is not on the command line, so the option
    // overrides the variable.
    command
        ->add_option("--inventory", common.Inventory, _("file di inventario che nomina le schede"))
        ->type_name(_("FILE"))
        ->envname("PYLOX_INVENTORY");
    command
        ->add_option("--password-file", common.PasswordFile,
                     _("file con la password della scheda (privato, modo 0600)"))
        ->type_name(_("FILE"));
    // A value outside the range, such as 0.05 or 4000, fails the parse with a ValidationError,
    // which CommandLineError reports as an invalid value with the option's name.
    command
        ->add_option("--timeout", common.TimeoutSeconds,
                     _("secondi (da 0.1 a 3600) per raggiungere la scheda e avere le sue risposte "
                       "(la chiamata di un modem dura di più: dare 60)"))
        ->type_name(_("SECONDI"))
        ->check(Between(0.1, 3600.0));
}

// CLI11's own words in the help, in the language in use.
void Translate(CLI::App& app) {
    // Each label call swaps one of CLI11's fixed English words in the generated help for its
    // translation.
    const auto formatter = app.get_formatter();
    formatter->label("Usage", _("Uso"));
    formatter->label("OPTIONS", _("OPZIONI"));
    formatter->label("SUBCOMMAND", _("COMANDO"));
    formatter->label("SUBCOMMANDS", _("COMANDI"));
    formatter->label("Positionals", _("Argomenti"));
    formatter->label("REQUIRED", _("OBBLIGATORIO"));
    formatter->label("Env", _("Ambiente"));
    formatter->label("Excludes", _("Esclude"));
    formatter->label("Needs", _("Richiede"));
    // The group default applies only to options added after this call, which is why main calls
    // Translate before creating any option or subcommand.
    app.option_defaults()->group(_("Opzioni"));
    app.set_help_flag("-h,--help", _("mostra questo aiuto ed esce"));
}

// What is wrong with the command line, in the language in use. CLI11 words its errors
// in English only; the usual ones are said again from their parts, anything else is
// given as CLI11 has it.
std::string CommandLineError(const CLI::ParseError& error) {
    // CLI11's English message is the only source of the option names and extras; the checks below
    // take it apart by its fixed wording.
    const std::string text = error.what();
    // Requires the text to be strictly longer than the tail, so a message that is just the tail
    // does not match with an empty name.
    const auto ends = [&text](const std::string& tail) {
        return text.size() > tail.size() &&
               text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    // Gives the rest of the text after head only when the text starts with head; rfind from
    // position 0 tests just the start.
    const auto after = [&text](const std::string& head) {
        return text.rfind(head, 0) == 0 ? std::optional(text.substr(head.size())) : std::nullopt;
    };
    // "--timeout: ..." names the option first.
    const std::string option = text.substr(0, text.find(": "));
    if (dynamic_cast<const CLI::RequiredError*>(&error)) {
        // This is the exact message for a missing command, raised because require_subcommand(1) is
        // set on app and on config.
        if (text == "A subcommand is required")
            return _("manca il comando (status, watch, config, backup o exporter)");
        // " is required" is 12 characters, so "--inventory is required" leaves "--inventory".
        if (ends(" is required"))
            return ctl::Format(N_("manca %1"), {text.substr(0, text.size() - 12)});
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
        // CLI11 words the message differently for one extra argument and for several; either way
        // the rest of the text is the list of extras.
        for (const char* head : {"The following argument was not expected: ",
                                 "The following arguments were not expected: "})
            if (const auto extras = after(head))
                return ctl::Format(N_("inatteso: %1"), {*extras});
    }
    if (dynamic_cast<const CLI::ValidationError*>(&error) && option != text)
        return ctl::Format(N_("%1: valore non valido (i limiti sono nell'aiuto)"), {option});
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) && option != text)
        return ctl::Format(N_("%1: manca il valore"), {option});
    // " excludes " is 10 characters. "--json excludes --output" splits into "--json" and
    // "--output".
    if (dynamic_cast<const CLI::ExcludesError*>(&error)) {
        const std::size_t word = text.find(" excludes ");
        if (word != std::string::npos)
            return ctl::Format(N_("%1 e %2 non vanno insieme"),
                               {text.substr(0, word), text.substr(word + 10)});
    }
    // Any other error, or a known type whose text did not match, keeps CLI11's English wording
    // behind a translated prefix.
    return ctl::Format(N_("riga di comando non valida: %1"), {text});
}

// Each subcommand carries its own help flag, so the translated description is set here for every
// command and not only on app.
CLI::App* Subcommand(CLI::App& parent, const char* name, const std::string& description) {
    CLI::App* command = parent.add_subcommand(name, description);
    command->group(_("Comandi"));
    command->set_help_flag("-h,--help", _("mostra questo aiuto ed esce"));
    return command;
}

} // namespace

int main(int argc, char** argv) {
    // The language must be chosen before the first _() call, because every help text below is
    // translated when it is built. The catalogues are looked up from the folder that holds the
    // executable.
    ctl::ChooseLanguage(
        CatalogueFoldersOf(std::filesystem::path(ctl::SelfPath()).parent_path().string()));
    CLI::App app{_("pylox-ctl: stato, osservazione, configurazione e salvataggio delle schede "
                   "Pylox, e un esportatore per Prometheus. Password della scheda da "
                   "$PYLOX_BOARD_PASSWORD, da un file o chiesta; accesso al PC da $PYLOX_USER e "
                   "$PYLOX_PASSWORD o chiesto."),
                 "pylox-ctl"};
    Translate(app);
    app.set_version_flag("--version", std::string("pylox-ctl ") + PYLOX_VERSION,
                         _("mostra la versione del programma ed esce"));
    // With a positive count, CLI11 requires exactly that many subcommands, so exactly one command
    // is taken.
    app.require_subcommand(1);

    // status, watch, config get, config set and probe-worker all fill this same common and json.
    // That is sound because only one subcommand can be parsed.
    ctl::TCommon common;
    bool json = false;
    CLI::App* status = Subcommand(app, "status", _("ogni ingresso, uscita e guasto di una scheda"));
    AddCommon(status, common);
    status->add_flag("--json", json, _("scrive JSON per uno script"));

    // Used as is when --interval is absent; 0 is allowed by the check.
    unsigned intervalMs = 20;
    CLI::App* watch = Subcommand(
        app, "watch", _("ogni cambiamento di una scheda quando avviene, un oggetto JSON per riga"));
    AddCommon(watch, common);
    watch
        ->add_option("--interval", intervalMs,
                     _("millisecondi (da 0 a 60000) tra due interrogazioni"))
        ->type_name(_("MILLISECONDI"))
        ->check(Between(0u, 60000u));

    CLI::App* config =
        Subcommand(app, "config", _("legge o scrive la configurazione di una scheda"));
    config->require_subcommand(1);
    std::string outFile;
    CLI::App* get = Subcommand(*config, "get", _("legge la configurazione"));
    AddCommon(get, common);
    auto* output =
        get->add_option("-o,--output", outFile, _("la salva come file .cfg"))->type_name(_("FILE"));
    // Giving --json together with -o raises an ExcludesError, which CommandLineError reports as
    // the two options not going together.
    get->add_flag("--json", json, _("la scrive come JSON (senza la password)"))->excludes(output);
    std::string inFile;
    bool yes = false;
    CLI::App* set = Subcommand(*config, "set", _("scrive un file .cfg nella scheda"));
    AddCommon(set, common);
    // The positional's name is translated, so the usage line shows it in the language in use.
    set->add_option(_("FILE"), inFile, _("il file .cfg"))->type_name("")->required();
    set->add_flag("--yes", yes,
                  _("scrive anche un cambiamento della password della scheda o del numero "
                    "telefonico"));

    ctl::TBackupOptions backupOptions;
    CLI::App* backup =
        Subcommand(app, "backup", _("salva la configurazione di ogni scheda di un inventario"));
    backup->add_option("--inventory", backupOptions.Inventory, _("file di inventario"))
        ->type_name(_("FILE"))
        ->required()
        ->envname("PYLOX_INVENTORY");
    backup->add_option("--out", backupOptions.OutDir, _("cartella dei file .cfg"))
        ->type_name(_("CARTELLA"))
        ->required();
    backup->add_option("--jobs", backupOptions.Jobs, _("schede alla volta (da 1 a 1024)"))
        ->type_name(_("N"))
        ->check(Between(1u, 1024u));
    backup
        ->add_option("--timeout", backupOptions.TimeoutSeconds,
                     _("secondi (da 0.1 a 3600) per ogni scheda"))
        ->type_name(_("SECONDI"))
        ->check(Between(0.1, 3600.0));
    backup->add_flag("--all", backupOptions.All,
                     _("anche le schede salvate da un'esecuzione precedente nella cartella"));

    ctl::TExporterOptions exporterOptions;
    CLI::App* exporter =
        Subcommand(app, "exporter", _("un esportatore per Prometheus delle schede"));
    // capture_default_str makes the help show Listen's value at this point as the default; the
    // same holds for the other options with this call.
    exporter->add_option("--listen", exporterOptions.Listen, _("INDIRIZZO:PORTA su cui servire"))
        ->type_name(_("INDIRIZZO:PORTA"))
        ->capture_default_str();
    exporter->add_option("--inventory", exporterOptions.Inventory, _("file di inventario"))
        ->type_name(_("FILE"))
        ->envname("PYLOX_INVENTORY");
    CLI::Option* allowUnlisted = exporter->add_flag(
        "--allow-unlisted-targets", exporterOptions.AllowUnlisted,
        _("interroga anche obiettivi fuori dall'inventario, senza mai dar loro la password della "
          "scheda; mai un modem o una linea seriale"));
    // What the exporter does without --allow-unlisted-targets; still taken, as the
    // command lines and service files written before name it.
    exporter->add_flag("--inventory-only")->group("")->excludes(allowUnlisted);
    // The value is held in MaxConnections; --threads and --site-threads leave their fields as they
    // are when absent, so RunExporter decides their defaults.
    exporter
        ->add_option("--max-connections", exporterOptions.MaxConnections,
                     _("connessioni alle schede tenute al massimo (da 1 a 100000)"))
        ->type_name(_("N"))
        ->check(Between(1u, 100000u))
        ->capture_default_str();
    exporter
        ->add_option("--threads", exporterOptions.Threads,
                     _("interrogazioni in corso insieme (da 1 a 100000; senza, quante "
                       "--max-connections)"))
        ->type_name(_("N"))
        ->check(Between(1u, 100000u));
    exporter
        ->add_option("--site-threads", exporterOptions.SiteThreads,
                     _("interrogazioni in corso insieme presso un sito, l'host di un obiettivo "
                       "di rete (da 1 a 100000; senza, un quarto di --threads)"))
        ->type_name(_("N"))
        ->check(Between(1u, 100000u));
    exporter
        ->add_option("--timeout", exporterOptions.TimeoutSeconds,
                     _("secondi (da 0.1 a 600) per un'interrogazione senza l'intestazione del "
                       "tempo di raccolta di Prometheus"))
        ->type_name(_("SECONDI"))
        ->check(Between(0.1, 600.0))
        ->capture_default_str();
    exporter
        ->add_option("--idle-seconds", exporterOptions.IdleSeconds,
                     _("secondi (da 1 a 86400) dopo i quali si chiude la connessione a una "
                       "scheda non più interrogata"))
        ->type_name(_("SECONDI"))
        ->check(Between(1.0, 86400.0))
        ->capture_default_str();

    // The exporter's worker process; not for people.
    CLI::App* worker = app.add_subcommand("probe-worker", "");
    // An empty group hides the command from the help listing, while it still parses.
    worker->group("");
    // It takes the same target and options as the single-board commands.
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
        // Any other parse error prints one translated line and a hint to stderr and exits with the
        // usage status.
        std::fprintf(stderr, "pylox-ctl: %s\n%s\n", CommandLineError(e).c_str(),
                     _("Per un aiuto: pylox-ctl --help").c_str());
        return ctl::kExitUsage;
    }

    // Only the one parsed command runs; config's get and set are checked directly because parsed()
    // on config alone would not say which one was given.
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
    // Reached only when none of the commands above was parsed.
    return ctl::kExitUsage;
}
