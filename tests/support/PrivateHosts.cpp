#include "PrivateHosts.h"

#include "TestEnvironment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace pylox::test {

namespace {

bool WriteText(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

// A user namespace of our own, where we are root, lets a user without privileges
// have a mount namespace as well.
bool EnterUserNamespace() {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    return unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && WriteText("/proc/self/setgroups", "deny") &&
           WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

} // namespace

std::string UsePrivateHosts(const std::string& lines) {
    std::string path = (std::filesystem::temp_directory_path() / "pylox-hosts-XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd < 0)
        return std::string("no file for the hosts: ") + std::strerror(errno);
    close(fd);
    const bool written = WriteText(path.c_str(), ReadFile("/etc/hosts") + "\n" + lines + "\n");
    std::string why;
    if (!written)
        why = "cannot write " + path;
    else if (unshare(CLONE_NEWNS) != 0 && !EnterUserNamespace())
        why = std::string("no mount namespace of its own: ") + std::strerror(errno);
    else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        why = std::string("cannot put a hosts file of its own in place: ") + std::strerror(errno);
    // The mount holds the file; its name is not needed any more.
    unlink(path.c_str());
    return why;
}

} // namespace pylox::test
