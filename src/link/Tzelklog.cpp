/*
 * Passes the stored log level on to the link library and, separately, tells whether that library
 * could write its log under a given name right now. The level is one shared atomic read once per
 * call; CheckLinkLog inspects the path without following links and reports the first refusal it
 * finds, with errno where a system call failed.
 */
#include "link/Tzelklog.h"

#include "link/Orvexcominterfacelib.h"

#include <cerrno>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<int32_t> LinkLogLevel{0};

void ApplyLinkLog() {
    if (const int32_t level = LinkLogLevel; level != 0)
        // "-log" with the integer's largest value stays there rather than overflow.
        orvex::ociSetLog(kLinkLogFile,
                         level < std::numeric_limits<int32_t>::max() ? level + 1 : level);
}

TLinkLogRefusal CheckLinkLog(const std::string& fileName) {
    struct stat info {};
    // lstat rather than stat, so a symbolic link is reported as such instead of as its target.
    if (::lstat(fileName.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return {TLinkLogRefusal::Unwritable, errno};
        // The library creates it: its folder must take a new file.
        const std::filesystem::path parent = std::filesystem::path(fileName).parent_path();
        if (::access(parent.empty() ? "." : parent.c_str(), W_OK | X_OK) != 0)
            return {TLinkLogRefusal::Unwritable, errno};
        return {};
    }
    if (S_ISLNK(info.st_mode))
        return {TLinkLogRefusal::SymbolicLink};
    if (S_ISFIFO(info.st_mode))
        return {TLinkLogRefusal::Fifo};
    if (S_ISDIR(info.st_mode))
        return {TLinkLogRefusal::Folder};
    if (!S_ISREG(info.st_mode))
        return {TLinkLogRefusal::NotRegular};
    if (info.st_uid != ::geteuid())
        return {TLinkLogRefusal::OtherUser};
    if (::access(fileName.c_str(), W_OK) != 0)
        return {TLinkLogRefusal::Unwritable, errno};
    return {};
}
