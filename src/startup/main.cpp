// Process entry of pylox-service.
#include "link/Orvexcominterfacelib.h"
#include "link/Tpylox.h"
#include "link/Tzelklog.h"
#include "localization/Zelklocalize.h"
#include "monitor/Mainwin.h"
#include "platform/Ansi.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/EndSignals.h"
#include "platform/Gettext.h"
#include "platform/SerialPortView.h"
#include "settings/ProcessSettings.h"
#include "startup/AllForms.h"
#include "startup/Identificazioneutentewin.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "Usage: pylox-service [switch...]\n"
    "\n"
    "Service tool for the Pylox board. A switch and its value form one argument.\n"
    "\n"
    "  -usrNAME          PC user name for the logon\n"
    "  -pwrPASSWORD      PC user password for the logon\n"
    "  -brdpswPASSWORD   board password (otherwise asked at each connection)\n"
    "  -tcpipHOST[:PORT] connect over TCP/IP (port 3000 when none is given)\n"
    "  -bftcpHOST:PORT   connect over a TCP broadcast link\n"
    "  -bfudpHOST:PORT   connect over a UDP broadcast link\n"
    "  -online           connect through a modem (the number is asked for)\n"
    "  -connect          connect at once and end when the connection is over\n"
    "  -newprotocol      with -connect, use the current link protocol\n"
    "  -logLEVEL         write the link log log.txt at LEVEL (0: no log)\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "PYLOX_BOARD_PASSWORD in the environment is the board password when -brdpsw\n"
    "gives none. SIGTERM, SIGHUP and SIGINT end the connection as Exit does and\n"
    "the program with status 128 + the signal's number.\n";

// The command line as 8-bit texts, read before Qt takes the arguments it knows.
std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(ToAnsi(QString::fromLocal8Bit(argv[i])));
    return args;
}

void ShowStartupError(const QString& message) {
    std::fprintf(stderr, "pylox-service: %s\n", message.toLocal8Bit().constData());
    QMessageBox::critical(nullptr, QApplication::applicationName(), message);
}

// Creates every window once, in the order the program relies on (the first is the
// main window), translates them, and has the user log on when the command line
// did not give both a name and a password; then runs until the start window closes.
int RunApplication() {
    TApplication application;
    application.SetTitle("PYLOX Service");
    ApplyNeutralSkin();
    // HKEY_LOCAL_MACHINE: the serial ports of this machine, for the serial port dialog.
    UseMachineSerialPorts();
    CreateAllForms(application);
    // Ended by a signal: a connection stops waiting for the board at once, rather
    // than after a dial or a request's time-out, and then ends as by "Exit".
    application.OnEnd = [] {
        if (TPylox* connection = MainFrm->Connection())
            connection->Abort();
    };
    TranslateAllForms();
    if (Globals.LogonUser.empty() || Globals.LogonPassword.empty())
        LogonFrm->Execute(Globals.LogonUser, Globals.LogonPassword);
    return application.Run();
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = Arguments(argc, argv);
    // Read once: from here on the process list shows no password, and nothing
    // (Qt keeps argv) can read one there again.
    EraseSecretValues(argc, argv);
    std::string environmentBoardPassword;
    if (const char* value = std::getenv(kBoardPasswordVariable))
        environmentBoardPassword = ToAnsi(QString::fromLocal8Bit(value));
    // No program started from here inherits it.
    ::unsetenv(kBoardPasswordVariable);
    for (const std::string& arg : args) {
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("pylox-service %s\n", PYLOX_VERSION);
            return 0;
        }
    }

    QApplication app(argc, argv);
    // SIGTERM, SIGHUP and SIGINT end the program as closing it does. One that comes
    // before the windows run is taken up when they do; once they have closed (while
    // a modem hangs up) it changes nothing.
    TEndSignals endSignals([](int signal) {
        if (Application)
            Application->EndBySignal(signal);
    });
    // The program's folder is worked out now, while its path still names this file.
    const std::string folder = QFile::encodeName(TApplication::ExeFolder()).toStdString();
    ParseCommandLine(args, Globals, environmentBoardPassword);

    int exitCode = esSuccess;
    try {
        if (orvex::LoadOrvexLib(orvex::LinkLibraryCandidates(folder)) < 0) {
            const std::string reason = orvex::LoadError();
            throw std::runtime_error(
                std::string(orvex::kLinkLibraryFile) +
                (reason.empty() ? " not found!" : " cannot be loaded: " + reason));
        }
        if (const auto missing = orvex::MissingEntryPoints(); !missing.empty())
            throw std::runtime_error(orvex::LoadedLinkLibrary() + ": entry point " +
                                     missing.front() + " not found!");
        LinkLogLevel = Globals.LogLevel;
        // The windows are written in Italian: where no catalogue translates them,
        // Qt's dialogs speak Italian beside them, not English.
        SetSourceLanguage(QStringLiteral("it"));
        InitTranslation();
        exitCode = RunApplication();
    } catch (const std::exception& error) {
        ShowStartupError(QString::fromStdString(error.what()));
        exitCode = esStartFailed;
    }
    orvex::FreeOrvexLib();
    return exitCode;
}
