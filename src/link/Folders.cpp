/*
 * Creates a folder and any missing parents with mode 0700, recursing on the part before the last
 * slash until it reaches an existing folder.
 */
#include "link/Folders.h"

#include <cerrno>
#include <sys/stat.h>

bool MakePrivateFolders(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    if (errno != ENOENT)
        return false;
    const std::size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakePrivateFolders(folder.substr(0, slash)))
        return false;
    // EEXIST counts as success, since the folder may appear between the stat and the mkdir.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}
