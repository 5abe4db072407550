// The settings store's file on disk, $XDG_CONFIG_HOME/Orvex/registry.reg (default
// ~/.config/Orvex/registry.reg), in the text of link/StoreFormat.h.
//
// Every change locks registry.reg.lock (flock, waited for at most kStoreLockWait),
// re-reads the file, applies just that change and replaces the file atomically
// (temporary file, fsync, rename), so running instances never lose each other's
// values. When registry.reg is a symbolic link, its target is replaced and the
// link stays. The files are private to the user (0600, folder 0700). Only a regular
// file is read, and never with a blocking open. The parsed file is kept while the
// file stays the same, so that reading many values parses it once. Lines that
// cannot be read are skipped, so a damaged file reads as if the affected values were
// missing; before the first change rewrites such a file, its bytes are kept aside
// as registry.reg.damaged-<time>, once for each damaged content.
#pragma once

#include "link/StoreKeys.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

// How long a change waits for another process's lock on the store before it fails.
constexpr std::chrono::milliseconds kStoreLockWait{3000};

// Why the store file could not be used.
enum class TStoreFault {
    None,           // not a failure of the file (a wrong type, no open key, ...)
    System,         // a system call failed: SystemError() holds its errno
    NotRegularFile, // the store path names a FIFO, a device or a socket
    Locked,         // another process held the lock longer than kStoreLockWait
};

class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ERegistryException(const std::string& what, TStoreFault fault, std::string path,
                       int systemError = 0)
        : std::runtime_error(what), fault_(fault), path_(std::move(path)),
          systemError_(systemError) {}
    // Keeps the fault of cause under a new text.
    ERegistryException(const std::string& what, const ERegistryException& cause)
        : ERegistryException(what, cause.fault_, cause.path_, cause.systemError_) {}

    TStoreFault Fault() const { return fault_; }
    // The file the fault concerns; empty when none.
    const std::string& Path() const { return path_; }
    int SystemError() const { return systemError_; }

private:
    TStoreFault fault_ = TStoreFault::None;
    std::string path_;
    int systemError_ = 0;
};

// Path of the HKEY_CURRENT_USER file, from the current environment: the settings
// file the core reads without Qt (SettingsFilePath).
std::string RegistryFilePath();

// The user's tree as the file holds it now, parsed at most once per version of the
// file; an unreadable file holds no values.
std::shared_ptr<const TRegKey> LoadUserTree();
// One change of the user's tree: under the lock, on the file as it is now. change
// reports whether it changed anything; nothing is written otherwise. Failures raise
// ERegistryException, and the file stays as it was.
void ChangeUserTree(const std::function<bool(TRegKey& tree)>& change);
