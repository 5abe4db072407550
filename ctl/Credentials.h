// The secrets pylox-ctl needs, never taken from its command line (which every user of
// the machine can read): the board password and the PC user's logon.
#pragma once

#include <optional>
#include <string>

namespace ctl {

// The board password (8-bit text), from the first of: the file (when a path is
// given), $PYLOX_BOARD_PASSWORD, $PYLOX_BOARD_PASSWORD_FILE, a prompt on the
// terminal. A password file must be a regular file of the user's that no one else
// may read (mode 0600 or 0400); its first line is the password. nullopt with the
// reason in error. A password typed at the prompt is put into the environment for
// the worker processes started afterwards.
std::optional<std::string> BoardPassword(const std::string& file, std::string& error);
// The same checks and first line of a password file.
std::optional<std::string> ReadPasswordFile(const std::string& path, std::string& error);

// Logs the PC user on against the users the window keeps (the same check as the
// window's logon): name and password from $PYLOX_USER and $PYLOX_PASSWORD, each
// asked on the terminal when missing. 1 to 3 or 99 for the user logged on; 0 with
// the reason in error. What was asked is put into the environment, so that the worker
// processes started afterwards log on with it too.
int LogOn(std::string& error);

// Asks on the controlling terminal, without echo when secret; nullopt without one.
std::optional<std::string> Ask(const std::string& prompt, bool secret);

} // namespace ctl
