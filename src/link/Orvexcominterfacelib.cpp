/*
 * Loads the board link library at run time and publishes its functions through global pointers in
 * namespace orvex. LinkLibraryCandidates builds the list of paths, and LoadOrvexLib tries them in
 * order, then fills every pointer with dlsym. FreeOrvexLib nulls all the pointers before
 * unloading. The handle, the loaded path and the last load error are module state shared by these
 * calls. Every pointer is null until a successful load, and the three optional ones may stay null
 * afterwards, so callers test them before calling.
 */
#include "link/Orvexcominterfacelib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace orvex {

TociCreateNewConnection ociCreateNewConnection = nullptr;
TociDeleteConnection ociDeleteConnection = nullptr;
TociSetProtocol ociSetProtocol = nullptr;
TociIsValid ociIsValid = nullptr;
TociIsBusy ociIsBusy = nullptr;
TociIsConnected ociIsConnected = nullptr;
TociWaitToConnect ociWaitToConnect = nullptr;
TociConnectedRequest ociConnectedRequest = nullptr;
TociDatagramRequest ociDatagramRequest = nullptr;
TociRequest ociRequest = nullptr;
TociSuspendConnection ociSuspendConnection = nullptr;
TociResumeConnection ociResumeConnection = nullptr;
TociSetNotifyError ociSetNotifyError = nullptr;
TociSetNotifyRx ociSetNotifyRx = nullptr;
TociGetNotifyError ociGetNotifyError = nullptr;
TociGetNotifyRx ociGetNotifyRx = nullptr;
TociSetTxTimeout ociSetTxTimeout = nullptr;
TociGetTxTimeout ociGetTxTimeout = nullptr;
TociSetLog ociSetLog = nullptr;
TociLog ociLog = nullptr;
TociSetUnsyncNotifyError ociSetUnsyncNotifyError = nullptr;
TociSetUnsyncNotifyRx ociSetUnsyncNotifyRx = nullptr;
TociCheckSynchronize ociCheckSynchronize = nullptr;
TociHangUpResult ociHangUpResult = nullptr;
TociLastFailure ociLastFailure = nullptr;
TociProgress ociProgress = nullptr;

namespace {

struct EntryPoint {
    const char* name;
    void** slot;
};

// Views a function-pointer variable as a void* slot, so one loop can store dlsym's result into
// pointers of every type.
template <typename F> void** Slot(F& f) {
    return reinterpret_cast<void**>(&f);
}

// Resolution order of the entry points.
const std::array<EntryPoint, 23> kEntryPoints{{
    {"ociCreateNewConnection", Slot(ociCreateNewConnection)},
    {"ociDeleteConnection", Slot(ociDeleteConnection)},
    {"ociSetProtocol", Slot(ociSetProtocol)},
    {"ociIsValid", Slot(ociIsValid)},
    {"ociIsBusy", Slot(ociIsBusy)},
    {"ociIsConnected", Slot(ociIsConnected)},
    {"ociWaitToConnect", Slot(ociWaitToConnect)},
    {"ociConnectedRequest", Slot(ociConnectedRequest)},
    {"ociDatagramRequest", Slot(ociDatagramRequest)},
    {"ociRequest", Slot(ociRequest)},
    {"ociSuspendConnection", Slot(ociSuspendConnection)},
    {"ociResumeConnection", Slot(ociResumeConnection)},
    {"ociSetNotifyError", Slot(ociSetNotifyError)},
    {"ociSetNotifyRx", Slot(ociSetNotifyRx)},
    {"ociGetNotifyError", Slot(ociGetNotifyError)},
    {"ociGetNotifyRx", Slot(ociGetNotifyRx)},
    {"ociSetTxTimeout", Slot(ociSetTxTimeout)},
    {"ociGetTxTimeout", Slot(ociGetTxTimeout)},
    {"ociSetLog", Slot(ociSetLog)},
    {"ociLog", Slot(ociLog)},
    {"ociSetUnsyncNotifyError", Slot(ociSetUnsyncNotifyError)},
    {"ociSetUnsyncNotifyRx", Slot(ociSetUnsyncNotifyRx)},
    {"ociCheckSynchronize", Slot(ociCheckSynchronize)},
}};

// Entry points an older library may lack.
const std::array<EntryPoint, 3> kOptionalEntryPoints{{
    {"ociHangUpResult", Slot(ociHangUpResult)},
    {"ociLastFailure", Slot(ociLastFailure)},
    {"ociProgress", Slot(ociProgress)},
}};

// The open handle (null when none), the path it came from, and the loader's message for the last
// failed load.
void* gHandle = nullptr;
std::string gLoadedPath;
std::string gLoadError;

// The loader names a file it could not find in its search path with the reason of
// open(2); any other reason means it found one and could not load it.
bool NotFound(const std::string& reason) {
    const std::string suffix = std::string(": ") + std::strerror(ENOENT);
    return reason.size() >= suffix.size() &&
           reason.compare(reason.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

// The order is the executable's own folder, then the install library folder beside it, then the
// bare file name for the system search. An empty folder leaves only the bare name.
std::vector<std::string> LinkLibraryCandidates(const std::string& executableFolder) {
    std::vector<std::string> candidates;
    if (!executableFolder.empty()) {
        const std::filesystem::path folder(executableFolder);
        candidates.push_back((folder / kLinkLibraryFile).string());
        // The installed library folder, found from the executable's folder so that an
        // installation works wherever its root lies (a package unpacked anywhere).
        candidates.push_back((folder.parent_path() / PYLOX_INSTALL_LIBDIR / kLinkLibraryFile)
                                 .lexically_normal()
                                 .string());
    }
    candidates.emplace_back(kLinkLibraryFile);
    return candidates;
}

int LoadOrvexLib(const std::vector<std::string>& candidates) {
    // Freeing first means no pointer from an earlier library survives a failed reload.
    FreeOrvexLib();
    gLoadError.clear();
    for (const auto& candidate : candidates) {
        // A path with a folder is only tried when the file is there; the bare name is
        // left to the system's search path.
        const bool bareName = candidate.find('/') == std::string::npos;
        if (!bareName && access(candidate.c_str(), F_OK) != 0)
            continue;
        // RTLD_NOW makes an undefined symbol fail the load here instead of at a later call;
        // RTLD_LOCAL keeps the library's symbols out of the global namespace.
        gHandle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (gHandle) {
            gLoadedPath = candidate;
            break;
        }
        const char* reason = dlerror();
        const std::string text = reason ? reason : candidate + ": cannot be loaded";
        // Two cases end the search with the loader's message: a path that exists but will not
        // load, or a bare name found but not loadable. Only a bare name that was not found moves
        // on. When no candidate is left, the function returns -1 with LoadError empty.
        if (!bareName || !NotFound(text)) {
            gLoadError = text;
            return -1;
        }
    }
    if (!gHandle)
        return -1;
    // A required function that is missing is left null, and 0 is still returned;
    // MissingEntryPoints is how the caller learns of it.
    for (const auto& entry : kEntryPoints)
        *entry.slot = dlsym(gHandle, entry.name);
    for (const auto& entry : kOptionalEntryPoints)
        *entry.slot = dlsym(gHandle, entry.name);
    return 0;
}

std::string LoadError() {
    return gLoadError;
}

// Only the required entry points are counted. With no library loaded the list is empty, so an
// empty list alone does not mean the library is usable.
std::vector<std::string> MissingEntryPoints() {
    std::vector<std::string> missing;
    if (!gHandle)
        return missing;
    for (const auto& entry : kEntryPoints)
        if (!*entry.slot)
            missing.emplace_back(entry.name);
    return missing;
}

std::string LoadedLinkLibrary() {
    return gLoadedPath;
}

// The pointers are cleared before dlclose so that none points into unloaded code. gLoadError is
// kept, so LoadError still reports the last failed load after a free.
void FreeOrvexLib() {
    for (const auto& entry : kEntryPoints)
        *entry.slot = nullptr;
    for (const auto& entry : kOptionalEntryPoints)
        *entry.slot = nullptr;
    if (gHandle)
        dlclose(gHandle);
    gHandle = nullptr;
    gLoadedPath.clear();
}

} // namespace orvex
