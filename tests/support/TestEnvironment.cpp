/*
 * Shared test helpers. They cover temporary folders, environment overrides that put back the old
 * values, reading files and command output, reading VCD dumps back through sigrok-cli, polling
 * waits, running bodies at once in forked children, and finding the built binaries.
 * InstallTestEnvironment uses the config override and a temporary XDG_STATE_HOME for the life of
 * the process.
 */
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pylox::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pylox-test-XXXXXX").string();
    // mkdtemp writes the unique name over XXXXXX in the string's own buffer, which is why pattern
    // is not const.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing; a folder that cannot be removed
    // stays behind silently.
    std::filesystem::remove_all(path_, ec);
}

ScopedConfigHome::ScopedConfigHome() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME"))
        previous_ = old;
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
}

ScopedConfigHome::~ScopedConfigHome() {
    // An unset variable and an empty one both leave previous_ empty, so an empty XDG_CONFIG_HOME
    // comes back unset.
    if (previous_.empty())
        unsetenv("XDG_CONFIG_HOME");
    else
        setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
}

ScopedItalianLocale::ScopedItalianLocale() {
    // Each old value is kept as an optional, so unset and empty differ on restore. All three are
    // cleared so that LC_ALL or LC_MESSAGES cannot override LANG.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* old = std::getenv(name);
        previous_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        unsetenv(name);
    }
    setenv("LANG", "it_IT.UTF-8", 1);
}

ScopedItalianLocale::~ScopedItalianLocale() {
    for (const auto& [name, value] : previous_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file leaves the stream failed, so the range is empty and so is the
    // result.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::pair<int, std::string> RunPiped(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    if (pipe) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
            text.append(buffer, n);
    }
    // pclose returns a wait status, not an exit code: a command exiting with 1 gives 256. A failed
    // popen gives -1 with no text.
    return {pipe ? pclose(pipe) : -1, text};
}

char VcdSamples::At(std::size_t row, int channel) const {
    // In a row such as "0,1,0", channel c sits at index 2c, so channel 2 is at index 4.
    return row < rows.size() ? rows[row][2 * static_cast<std::size_t>(channel)] : '?';
}

VcdSamples ReadVcdBack(const std::filesystem::path& file) {
    // The path is a test's own temporary file, without quotes.
    const auto [status, text] =
        RunPiped("sigrok-cli -I vcd -i '" + file.string() + "' -O csv 2>&1");
    VcdSamples samples;
    // EXPECT rather than ASSERT, so parsing still runs on whatever sigrok-cli printed.
    EXPECT_EQ(status, 0) << "sigrok-cli: " << text;
    std::istringstream out(text);
    for (std::string line; std::getline(out, line);) {
        if (line.starts_with("; Channels")) {
            // The text after ": " is split on commas, and one leading space is dropped from each
            // name.
            std::istringstream names(line.substr(line.find(':') + 2));
            for (std::string name; std::getline(names, name, ',');)
                samples.channels.push_back(name.substr(name.starts_with(' ') ? 1 : 0));
        } else if (!line.empty() && (line[0] == '0' || line[0] == '1')) {
            samples.rows.push_back(line);
        }
    }
    return samples;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<bool> RunTogether(const std::vector<std::function<bool()>>& bodies) {
    int start[2];
    if (pipe(start) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<pid_t> children;
    for (const auto& body : bodies) {
        const pid_t pid = fork();
        if (pid == 0) {
            // Held until the parent closes its end, so that the bodies overlap.
            close(start[1]);
            char c;
            (void)!read(start[0], &c, 1);
            bool ok = false;
            try {
                ok = body();
            } catch (...) {
            }
            // _exit skips static destructors in the child, such as the folders of
            // InstallTestEnvironment, which would otherwise be removed while the parent still uses
            // them.
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    // Closing the last write ends makes every child's read return 0 at once.
    close(start[0]);
    close(start[1]);
    std::vector<bool> results;
    for (const pid_t child : children) {
        int status = 0;
        // A failed fork (-1), a signal, or a nonzero exit each count as false.
        results.push_back(child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                          WEXITSTATUS(status) == 0);
    }
    return results;
}

std::filesystem::path BinDir() {
    return PYLOX_BIN_DIR;
}

std::string BuiltLinkLibrary() {
    return (BinDir() / "libOrvexLink.so").string();
}

void InstallTestEnvironment() {
    // Lives until the process ends; every test starts under it.
    static ScopedConfigHome home;
    // The session files of the connections the tests make stay out of the user's folder.
    static TempDir state;
    setenv("XDG_STATE_HOME", state.path().c_str(), 1);
}

} // namespace pylox::test
