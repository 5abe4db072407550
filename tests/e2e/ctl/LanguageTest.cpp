// pylox-ctl speaks the tool's language, Italian, English or German from the window's
// catalogues, chosen as the window chooses it; and the default PC users answer to the
// names of that language, as at the window's logon.
#include "BoardProcess.h"
#include "CtlRun.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

using namespace pylox::test;

// The logon, the board password and the language variables, each set (empty for none)
// so that the machine's own never count.
std::vector<std::string> Environment(const char* lcAll, const char* lcMessages, const char* lang,
                                     const char* language, const char* user = "orvex",
                                     const char* password = "fenla:47") {
    // User and password default to the logon that the second test expects to work under German
    // too, so every case that passes only locale variables logs on the same way.
    return {std::string("PYLOX_USER=") + user,
            std::string("PYLOX_PASSWORD=") + password,
            "PYLOX_BOARD_PASSWORD=480917",
            std::string("LC_ALL=") + lcAll,
            std::string("LC_MESSAGES=") + lcMessages,
            std::string("LANG=") + lang,
            std::string("LANGUAGE=") + language};
}

// The window's settings file, with the language its options stored (none when empty).
void StoreLanguage(const std::string& code) {
    // XDG_CONFIG_HOME must be set, because a null pointer cannot make a std::string; the first
    // test asserts it before any call here.
    const std::string store = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Orvex/registry.reg";
    // The Orvex folder may not exist yet in a fresh config home; creating one that already exists
    // is no error.
    std::filesystem::create_directories(std::filesystem::path(store).parent_path());
    // The temporary stream truncates the file and closes at the end of the statement, so each call
    // replaces the whole file before pylox-ctl starts and no case sees the language of the one
    // before.
    std::ofstream(store) << "Windows Registry Editor Version 5.00\n\n"
                         << "[HKEY_CURRENT_USER\\SOFTWARE\\Orvex\\Config\\Pylox V2]\n"
                         << "\"Language\"=\"" << code << "\"\n";
}

// Each case runs pylox-ctl once with its own environment and stored language, and passes when its
// text appears anywhere in the output.
TEST(CtlLanguage, EveryMessageInTheLanguageTheWindowWouldChoose) {
    ASSERT_NE(std::getenv("XDG_CONFIG_HOME"), nullptr);
    BoardProcess board({"--tcp", "0"});
    // 5 is binary 101, so inputs 1 and 3 are on and 2 is off, which the three status-table cases
    // expect.
    ASSERT_EQ(board.Control("status 0 5"), "ok"); // inputs 1 and 3
    // The board was started on port 0, so TcpPort gives the port it actually got.
    const std::string target = "tcp://127.0.0.1:" + std::to_string(board.TcpPort());
    // "nowhere" is not a URI, so pylox-ctl fails on the target before any connection, and only the
    // language of the message differs between cases.
    const std::vector<std::string> unknown{"status", "nowhere"};
    const struct {
        const char* what;
        std::vector<std::string> env;
        const char* stored; // the window's stored language
        std::vector<std::string> args;
        // Only a part of the output: a case checks just the words that show which catalogue was
        // chosen.
        const char* text;
    } cases[] = {
        {"Italian", Environment("it_IT.UTF-8", "", "", ""), "", unknown,
         "obiettivo sconosciuto \"nowhere\": non è un URI"},
        {"English", Environment("en_GB.UTF-8", "", "", ""), "", unknown,
         "unknown target \"nowhere\": not a URI"},
        {"German", Environment("de_DE.UTF-8", "", "", ""), "", unknown,
         "unbekanntes Ziel \"nowhere\": keine URI"},
        {"a region without a catalogue of its own takes its language's",
         Environment("", "de_AT.UTF-8", "en_US.UTF-8", ""), "", unknown, "unbekanntes Ziel"},
        {"LANGUAGE before the locale, its first language with a catalogue",
         Environment("en_US.UTF-8", "", "", "fr:de:en"), "", unknown, "unbekanntes Ziel"},
        {"no translation in the C locale, whatever LANGUAGE says", Environment("C", "", "", "de"),
         "", unknown, "obiettivo sconosciuto"},
        {"the window's stored language before the environment",
         Environment("en_US.UTF-8", "", "", "en"), "de", unknown, "unbekanntes Ziel"},
        {"the connect dialog's checks in the catalogue's words",
         Environment("de_DE.UTF-8", "", "", ""),
         "",
         {"status", "tcp://host:0"},
         "Der Port muss eine Zahl von 1 bis 65535 sein"},
        {"help",
         Environment("de_DE.UTF-8", "", "", ""),
         "",
         {"status", "--help"},
         "Aufruf: pylox-ctl status [OPTIONEN] ZIEL"},
        {"CLI11's errors said again",
         Environment("de_DE.UTF-8", "", "", ""),
         "",
         {"status"},
         "pylox-ctl: ZIEL fehlt\nHilfe: pylox-ctl --help"},
        {"CLI11's errors said again, English",
         Environment("en_US.UTF-8", "", "", ""),
         "",
         {"status", "--timeout", "0", "x"},
         "--timeout: invalid value (the help gives the limits)"},
        {"the status table, Italian",
         Environment("it_IT.UTF-8", "", "", ""),
         "",
         {"status", target},
         "Input 1    ACCESO\nInput 2    spento\nInput 3    ACCESO"},
        {"the status table, German",
         Environment("de_DE.UTF-8", "", "", ""),
         "",
         {"status", target},
         "Eingang 1    EIN\nEingang 2    aus\nEingang 3    EIN"},
        {"the status table, English",
         Environment("en_US.UTF-8", "", "", ""),
         "",
         {"status", target},
         "                  Alarm  Tamper  Cable cut\nBalanced input 1  off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case writes the file, empty for most, so only the case about the stored language
        // has one.
        StoreLanguage(c.stored);
        const CtlResult result = RunCtl(c.args, c.env);
        // Out and Err are joined, so it does not matter which stream carries a message; both are
        // printed when the text is missing.
        EXPECT_NE((result.Out + result.Err).find(c.text), std::string::npos)
            << result.Out << result.Err;
    }
    // EXPECT failures do not leave the loop, so the file is left with no stored language after
    // every run.
    StoreLanguage("");
}

// A name works only in the language that names it; for example, under it_IT "installer" with the
// right password is refused with 2, while "orvex" logs on under German as well.
TEST(CtlLanguage, TheDefaultUsersAnswerToTheNamesOfTheLanguageInUse) {
    // Before the window has stored its users, its logon takes the default users under
    // the names of the language it runs in; pylox-ctl does the same.
    BoardProcess board({"--tcp", "0"});
    const std::string target = "tcp://127.0.0.1:" + std::to_string(board.TcpPort());
    const struct {
        const char* locale;
        const char* user;
        const char* password;
        int status; // 0: logged on, 2: refused
    } cases[] = {
        {"it_IT.UTF-8", "installatore", "qzv", 0}, {"it_IT.UTF-8", "service", "83tr05bn", 0},
        {"it_IT.UTF-8", "installer", "qzv", 2},    {"en_US.UTF-8", "installer", "qzv", 0},
        {"en_US.UTF-8", "installatore", "qzv", 2}, {"de_DE.UTF-8", "Installateur", "qzv", 0},
        {"de_DE.UTF-8", "Service", "83tr05bn", 0}, {"de_DE.UTF-8", "installatore", "qzv", 2},
        {"de_DE.UTF-8", "orvex", "fenla:47", 0},   {"de_DE.UTF-8", "Installateur", "wrong", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.user);
        // Names and passwords travel in the environment and not as arguments; --json is used
        // because only the exit status is checked here.
        const CtlResult result = RunCtl({"status", "--json", target},
                                        Environment(c.locale, "", "", "", c.user, c.password));
        // The exit status alone decides the case, and stderr is shown to tell why a logon was
        // refused or accepted.
        EXPECT_EQ(result.Status, c.status) << result.Err;
    }
}

} // namespace
