// The library shows its callers the 23 entry points and the optional ociHangUpResult,
// ociLastFailure and ociProgress, and nothing else, so that its inner C++ symbols never clash with
// those of the process that loads it.
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

namespace {

// Lists the dynamic symbols the library defines, using nm in POSIX format, where each line starts
// with the symbol name followed by a space; --defined-only leaves out the symbols it imports. If
// the pipe cannot be opened, the set comes back empty, and the exact comparison in the test then
// fails.
std::set<std::string> ExportedSymbols(const std::string& library) {
    const std::string command = "nm -D --defined-only --format=posix '" + library + "'";
    // pclose is the deleter, so the pipe is closed and nm is waited for on every path out of the
    // function, including the early return.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::set<std::string> names;
    if (!pipe)
        return names;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe.get())) {
        const std::string text = line;
        // Keeps only the text before the first space, which is the bare symbol name without its
        // type letter or address.
        names.insert(text.substr(0, text.find(' ')));
    }
    return names;
}

// The comparison is exact, so it fails both when an entry point is missing and when anything else
// is exported, such as a C++ symbol of the library's own. The list holds the 23 entry points plus
// the three optional ones, 26 names in all.
TEST(Exports, OnlyTheEntryPointsAreVisible) {
    const std::set<std::string> expected = {"ociCreateNewConnection",
                                            "ociDeleteConnection",
                                            "ociSetProtocol",
                                            "ociIsValid",
                                            "ociIsBusy",
                                            "ociIsConnected",
                                            "ociWaitToConnect",
                                            "ociConnectedRequest",
                                            "ociDatagramRequest",
                                            "ociRequest",
                                            "ociSuspendConnection",
                                            "ociResumeConnection",
                                            "ociSetNotifyError",
                                            "ociSetNotifyRx",
                                            "ociGetNotifyError",
                                            "ociGetNotifyRx",
                                            "ociSetTxTimeout",
                                            "ociGetTxTimeout",
                                            "ociSetLog",
                                            "ociLog",
                                            "ociSetUnsyncNotifyError",
                                            "ociSetUnsyncNotifyRx",
                                            "ociCheckSynchronize",
                                            "ociHangUpResult",
                                            "ociLastFailure",
                                            "ociProgress"};
    // The library file is the one built into the test environment's bin directory, the same file
    // the other end-to-end tests load.
    EXPECT_EQ(ExportedSymbols((pylox::test::BinDir() / "libOrvexLink.so").string()), expected);
}

} // namespace
