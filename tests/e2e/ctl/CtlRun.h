// The real pylox-ctl as a child process: run to its end with a deadline, or kept
// running (watch, exporter) and read line by line. Every process is ended by its id
// when the object goes, and with the test should the test be killed.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace pylox::test {

struct CtlResult {
    int Status = -1; // the exit status; -1 when it was killed at the deadline
    std::string Out, Err;
};

// The environment every run gets on top of the test's: the PC logon and the board
// password of a fresh emulator.
std::vector<std::string> CtlEnvironment();

// Runs pylox-ctl (or another program given by path as the first argument) to its end,
// with input as its standard input (else /dev/null).
CtlResult RunCtl(const std::vector<std::string>& args,
                 const std::vector<std::string>& env = CtlEnvironment(),
                 std::chrono::milliseconds limit = std::chrono::seconds(60),
                 const std::string& input = {});

// Runs pylox-ctl to its end on a pseudo-terminal (its standard input, output and error
// together), as a person at a terminal sees it: everything it wrote in Out.
CtlResult RunCtlOnTerminal(const std::vector<std::string>& args,
                           const std::vector<std::string>& env = CtlEnvironment(),
                           std::chrono::milliseconds limit = std::chrono::seconds(60));

class CtlProcess {
public:
    explicit CtlProcess(const std::vector<std::string>& args,
                        const std::vector<std::string>& env = CtlEnvironment());
    ~CtlProcess();
    CtlProcess(const CtlProcess&) = delete;
    CtlProcess& operator=(const CtlProcess&) = delete;

    // The next line of standard output; false at the deadline or the end.
    bool ReadLine(std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // What standard error has said so far (read without waiting).
    std::string Err();
    // Sends the signal and waits for the end (killed after the limit); the exit status.
    int Stop(int signal, std::chrono::milliseconds limit = std::chrono::seconds(20));
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string outBuffer_, errText_;
};

// A TCP port free now on loopback.
int FreePort();

// The path of the built pylox-ctl.
std::filesystem::path CtlBinary();

} // namespace pylox::test
