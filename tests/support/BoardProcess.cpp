/*
 * Starts the pylox-board emulator as a child process and waits for it to print a line holding
 * "ready". From that output it reads the TCP and UDP ports and the pty path. Commands go over a
 * Unix control socket, with one connection for each command. The constructor adds the socket path
 * to the arguments before Launch, because the child receives args_. Kill, called by the destructor
 * and by Restart, kills and reaps the child and deletes the socket file. Restart launches again on
 * the same ports, retrying a failed launch.
 */
#include "BoardProcess.h"

#include "TestEnvironment.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pylox::test {

namespace {
// Counts the boards made by this process, so that two boards in one test process get different
// control paths (process id plus counter).
int gCounter = 0;

// Replaces the value after a switch, or appends the switch and the value.
void SetArg(std::vector<std::string>& args, const std::string& name, const std::string& value) {
    // Stopping at size minus one means a switch left last with no value is not matched:
    // {"--tcp","5000"} becomes {"--tcp","6000"}, but a lone trailing "--tcp" gets a new pair
    // appended.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) {
            args[i + 1] = value;
            return;
        }
    args.push_back(name);
    args.push_back(value);
}
} // namespace

BoardProcess::BoardProcess(std::vector<std::string> args) : args_(std::move(args)) {
    controlPath_ = std::filesystem::temp_directory_path() /
                   ("pylox-board-" + std::to_string(getpid()) + "-" + std::to_string(++gCounter));
    args_.push_back("--control");
    args_.push_back(controlPath_.string());
    args_.push_back("--no-stdin");
    Launch();
}

BoardProcess::~BoardProcess() {
    Kill();
}

void BoardProcess::Launch() {
    // The child's standard output reaches the parent through this pipe.
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    const std::string program = (BinDir() / "pylox-board").string();
    pid_ = fork();
    if (pid_ == 0) {
        // The emulator ends with the test that started it, also when the test is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Both pipe ends are closed after the dup in the child, and the parent closes its write
        // end below, so that a read returns end-of-file once the child's output is gone.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (auto& a : args_)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only if execv fails; the parent then sees end-of-file without "ready" and
        // throws.
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    // Each poll waits at most 200 ms, so the 10 s deadline is checked even while the child prints
    // nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text.find("ready\n") == std::string::npos) {
        pollfd p{out[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline || poll(&p, 1, 200) < 0)
            break;
        // A poll that timed out without data loops back, so the deadline is checked again.
        if (p.revents == 0)
            continue;
        const ssize_t n = read(out[0], buffer, sizeof(buffer));
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (text.find("ready\n") == std::string::npos) {
        // Reaps the child that never got ready, then reports whatever it printed.
        Kill();
        throw std::runtime_error("pylox-board did not start: " + text);
    }
    std::sscanf(text.c_str() + text.find("tcp ") + 4, "%d", &tcpPort_);
    if (text.find("udp ") != std::string::npos)
        std::sscanf(text.c_str() + text.find("udp ") + 4, "%d", &udpPort_);
    if (const auto at = text.find("pty "); at != std::string::npos)
        ptyPath_ = text.substr(at + 4, text.find('\n', at) - at - 4);
    // Without a "tcp " line the port is -1, which Restart's positive check leaves out.
    if (text.find("tcp ") == std::string::npos)
        tcpPort_ = -1;
}

std::string BoardProcess::Control(const std::string& command) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zero-initialised and at most size minus one bytes are copied, so the path
    // stays terminated.
    std::strncpy(address.sun_path, controlPath_.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        throw std::runtime_error("control socket: " + std::string(std::strerror(errno)));
    }
    const std::string line = command + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        close(fd);
        throw std::runtime_error("control write failed");
    }
    // One command, one reply line: nothing follows it.
    std::string reply;
    char chunk[4096];
    ssize_t n;
    // If the board closes the connection before a newline, the partial or empty text read so far
    // is returned.
    while (reply.find('\n') == std::string::npos && (n = read(fd, chunk, sizeof chunk)) > 0)
        reply.append(chunk, static_cast<std::size_t>(n));
    close(fd);
    return reply.substr(0, reply.find('\n'));
}

void BoardProcess::Kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // Reaping here leaves no zombie. pid_ becomes -1 afterwards, so a second Kill only retries
        // the file removal, whose errors are ignored.
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    std::error_code ec;
    std::filesystem::remove(controlPath_, ec);
}

void BoardProcess::Restart() {
    Kill();
    // The same ports again, so that a client's parameters still reach it.
    if (tcpPort_ > 0)
        SetArg(args_, "--tcp", std::to_string(tcpPort_));
    if (udpPort_ > 0)
        SetArg(args_, "--udp", std::to_string(udpPort_));
    // Up to 21 launches, 100 ms apart, and the last failure is rethrown. Each launch can itself
    // wait up to 10 s.
    for (int attempt = 0;; ++attempt) {
        try {
            Launch();
            return;
        } catch (const std::exception&) {
            if (attempt == 20)
                throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

TConnParams LoopbackParams(uint8_t kind, int port) {
    // The empty braces zero every field not set below.
    TConnParams params{};
    params.ComPort = 1;
    params.Baud = 38400;
    params.DataBits = 8;
    std::strcpy(params.HostAddress, "127.0.0.1");
    params.Port = port;
    params.Kind = kind;
    return params;
}

} // namespace pylox::test
