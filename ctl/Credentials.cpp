/*
 * Gathers the secrets the commands need: the board password from a file, the environment or a
 * terminal prompt, and the PC user's logon, checked against the users in the settings file.
 * Prompts use /dev/tty directly, so they work when standard input and output are pipes. Answers
 * typed there are put into the environment, so child processes started later do not ask again.
 * Text is passed through Ansi before it is used.
 */
#include "Credentials.h"

#include "Text.h"

#include "link/Settingsfile.h"
#include "link/StoreSchema.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ctl {

namespace {

// Texts typed or stored in UTF-8 go to the board and the settings as Windows-1252,
// as the window sends them; bytes that are no UTF-8 go as they are.
std::string Ansi(const std::string& text) {
    std::string ansi;
    // When the conversion fails, the original bytes are used unchanged.
    return Utf8ToAnsi(text, ansi) ? ansi : text;
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one both give an empty string.
    return value ? value : "";
}

} // namespace

std::optional<std::string> Ask(const std::string& prompt, bool secret) {
    // Without a controlling terminal the open fails and the answer is nullopt. O_NOCTTY keeps this
    // open from acquiring one.
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return std::nullopt;
    termios saved{};
    // Echo is turned off only when the terminal's settings could be read. Otherwise the prompt
    // still appears, with echo.
    const bool quiet = secret && ::tcgetattr(tty, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the final newline, so the cursor leaves the prompt line.
        silent.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &silent);
    }
    const ssize_t shown = ::write(tty, prompt.data(), prompt.size());
    std::string answer;
    bool ended = false;
    char c = 0;
    // If the prompt could not be written, nothing is read, ended stays false and the result is
    // nullopt.
    while (shown >= 0) {
        const ssize_t n = ::read(tty, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of input or an error before a newline gives nullopt, even with characters already
        // typed.
        if (n <= 0)
            break;
        if (c == '\n') {
            ended = true;
            break;
        }
        answer += c;
    }
    // The saved settings are restored before the descriptor closes. TCSAFLUSH also drops any
    // unread input.
    if (quiet)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    if (!ended)
        return std::nullopt;
    // Drops the carriage return of a terminal that sends CR LF.
    if (!answer.empty() && answer.back() == '\r')
        answer.pop_back();
    return answer;
}

std::optional<std::string> ReadPasswordFile(const std::string& path, std::string& error) {
    // O_NONBLOCK keeps the open from hanging on a FIFO. The checks use fstat on this same
    // descriptor, so the file checked is the file read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        error = Format(N_("file della password della scheda %1: %2"), {path, std::strerror(errno)});
        if (fd >= 0)
            ::close(fd);
        return std::nullopt;
    }
    // Accepts only a regular file owned by the effective user with no group or other bits: 0600
    // and 0400 pass, while 0640 fails.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        ::close(fd);
        // The message names the first failing check, in the same order as the test above.
        error = Format(!S_ISREG(info.st_mode) ? N_("file della password della scheda %1: non è "
                                                   "un file regolare")
                       : info.st_uid != ::geteuid()
                           ? N_("file della password della scheda %1: non è un file tuo")
                           : N_("file della password della scheda %1: altri possono leggerlo; "
                                "rendilo privato (chmod 600 %1)"),
                       {path});
        return std::nullopt;
    }
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        // Reading stops once more than 4096 bytes are held, so at most 4096 + 256 bytes are kept.
        if (n <= 0 || text.size() > 4096)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Only the first line is kept, and a file without a newline is taken whole.
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return Ansi(text);
}

std::optional<std::string> BoardPassword(const std::string& file, std::string& error) {
    if (!file.empty())
        return ReadPasswordFile(file, error);
    // A variable that is set counts even when empty.
    if (const char* value = std::getenv("PYLOX_BOARD_PASSWORD"))
        return Ansi(value);
    if (const std::string path = Env("PYLOX_BOARD_PASSWORD_FILE"); !path.empty())
        return ReadPasswordFile(path, error);
    if (std::optional<std::string> typed = Ask(_("Password della scheda: "), true)) {
        // For the worker processes started afterwards.
        ::setenv("PYLOX_BOARD_PASSWORD", typed->c_str(), 1);
        return Ansi(*typed);
    }
    error = _("nessuna password della scheda: impostare PYLOX_BOARD_PASSWORD o "
              "PYLOX_BOARD_PASSWORD_FILE, oppure avviare su un terminale per sentirsela chiedere");
    return std::nullopt;
}

int LogOn(std::string& error) {
    std::optional<std::string> user, password;
    // The user is asked only when PYLOX_USER is unset, and the password only when a user is known.
    if (const char* value = std::getenv("PYLOX_USER"))
        user = value;
    else if ((user = Ask(_("Utente del PC: "), false)))
        ::setenv("PYLOX_USER", user->c_str(), 1);
    if (const char* value = std::getenv("PYLOX_PASSWORD"))
        password = value;
    else if (user && (password = Ask(Format(N_("Password di %1: "), {*user}), true)))
        ::setenv("PYLOX_PASSWORD", password->c_str(), 1);
    // Either one missing, from both the environment and the terminal, refuses the logon.
    if (!user || !password) {
        error = _("serve l'accesso al PC: impostare PYLOX_USER e PYLOX_PASSWORD, oppure avviare su "
                  "un terminale per sentirseli chiedere");
        return 0;
    }
    TSettingsFile settings;
    int systemError = 0;
    const std::string path = SettingsFilePath();
    if (!settings.Load(path, systemError)) {
        // Without the stored users no logon can be checked as the window checks it.
        error = Format(N_("accesso rifiutato: gli utenti del PC non si possono leggere da %1"),
                       {Unreadable(path, systemError)});
        return 0;
    }
    // The default users answer to the names of the language in use, as in the window.
    const std::array<std::string, 2> defaultNames = {Ansi(_(kDefaultUserNameMsgids[0])),
                                                     Ansi(_(kDefaultUserNameMsgids[1]))};
    int logged = CheckLogon(StoredPcConfig(settings.Tree(), defaultNames, TPcConfig()), Ansi(*user),
                            Ansi(*password));
    // The window's hidden master logon is the window's: a command line that scripts
    // reach over the network has only the users the settings name.
    if (logged == kMasterLogon)
        logged = 0;
    // Zero here covers both no matching user and the master logon turned away above.
    if (logged == 0)
        error = _("accesso rifiutato: nessun utente del PC ha questo nome e questa password");
    return logged;
}

} // namespace ctl
