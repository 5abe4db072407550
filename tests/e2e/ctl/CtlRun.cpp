/*
 * Starts pylox-ctl, or any program given by path, as a forked child with a chosen environment, and
 * collects what it writes. Arguments, Environment and Pointers build the argv and envp arrays that
 * Launch and RunCtlOnTerminal pass to execvpe. RunCtl polls two pipes until both close or its
 * deadline passes, while RunCtlOnTerminal reads a single pseudo-terminal. CtlProcess keeps one
 * launched child across calls: it buffers standard output into lines and standard error into text,
 * and Stop reaps the child and closes both pipes. FreePort asks the kernel for a loopback port
 * number.
 */
#include "CtlRun.h"

#include "TestEnvironment.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

// The process's own environment, which Environment walks to copy every entry the caller did not
// override.
extern char** environ;

namespace pylox::test {

namespace {

// The program's arguments: pylox-ctl's unless the first names another program.
std::vector<std::string> Arguments(const std::vector<std::string>& args) {
    // A slash marks a path to another program, which is run as given, e.g. {"/bin/sh", "-c", ...};
    // otherwise {"status", "x"} becomes {CtlBinary(), "status", "x"}.
    if (!args.empty() && args.front().find('/') != std::string::npos)
        return args;
    std::vector<std::string> argStore{CtlBinary().string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    return argStore;
}

// The test's environment with the entries given, which replace its own of the same name.
std::vector<std::string> Environment(const std::vector<std::string>& env) {
    // The given entries come first; an inherited entry follows only if no given entry starts with
    // its name.
    std::vector<std::string> envStore = env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // The name keeps its '=', e.g. "LANG=", so a given "LANGUAGE=en" does not replace an
        // inherited "LANG=C".
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& given : env)
            replaced = replaced || given.compare(0, name.size(), name) == 0;
        if (!replaced)
            envStore.push_back(entry);
    }
    return envStore;
}

// These are pointers into the strings' own buffers, ended by the null that execvpe needs. The
// strings vector must outlive the result and must not be resized.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Returns the child's pid and puts the read ends of its stdout and stderr pipes in out and err. If
// in is not -1 it becomes standard input, else /dev/null does. argv and envp are built before
// fork.
pid_t Launch(const std::vector<std::string>& args, const std::vector<std::string>& env, int& out,
             int& err, int in = -1) {
    std::vector<std::string> argStore = Arguments(args);
    std::vector<std::string> envStore = Environment(env);
    std::vector<char*> argv = Pointers(argStore);
    std::vector<char*> envp = Pointers(envStore);
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the pipe ends out of the executed program; dup2 clears the flag only on the
    // copies at 1 and 2. So the parent sees end of file once the program and its children exit.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        // The child is killed with SIGKILL when its parent goes, so a run does not outlive a
        // killed test.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // No terminal to ask on: a prompt must fail, not wait.
        setsid();
        dup2(in >= 0 ? in : open("/dev/null", O_RDONLY), STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        execvpe(argv[0], argv.data(), envp.data());
        // _exit skips the atexit handlers and buffered streams that fork copied. A failed exec
        // reports status 127.
        _exit(127);
    }
    // Closing the parent's write ends is what lets reads return 0 once every holder of the child's
    // ends is gone.
    close(outPipe[1]);
    close(errPipe[1]);
    out = outPipe[0];
    err = errPipe[0];
    return pid;
}

// Reads until end of file or error. On err_, which CtlProcess makes non-blocking, EAGAIN returns
// at once, so only what is already written is taken.
void Drain(int fd, std::string& text) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0)
            return;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

std::filesystem::path CtlBinary() {
    return BinDir() / "pylox-ctl";
}

// Each entry replaces the inherited variable of the same name, as Environment does.
std::vector<std::string> CtlEnvironment() {
    // English messages, whatever the machine's language: the tests read them.
    return {"PYLOX_USER=orvex", "PYLOX_PASSWORD=fenla:47", "PYLOX_BOARD_PASSWORD=480917",
            "LC_ALL=en_US.UTF-8", "LANGUAGE=en"};
}

CtlResult RunCtl(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 std::chrono::milliseconds limit, const std::string& input) {
    int out = -1, err = -1;
    // The input as a file in memory, read from its start.
    int in = -1;
    // Empty input creates no memfd, so the child reads /dev/null.
    if (!input.empty()) {
        in = memfd_create("input", MFD_CLOEXEC);
        // The file offset is shared with the child's copy of the descriptor. It is rewound after
        // writing; otherwise the program would start at the end and read nothing.
        if (in < 0 || write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size()) ||
            lseek(in, 0, SEEK_SET) != 0)
            throw std::runtime_error("memfd failed");
    }
    const pid_t pid = Launch(args, env, out, err, in);
    // The child already holds its own copy as standard input, so the parent's can be closed now.
    if (in >= 0)
        close(in);
    CtlResult result;
    // One deadline covers all the reading, not each read.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Past the deadline the child is killed and reading stops; waitpid then sees a signal
        // death, so Status is -1.
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        // A negative fd makes poll skip that entry, so a stream already at end of file is not
        // reported again.
        pollfd fds[2] = {{outOpen ? out : -1, POLLIN, 0}, {errOpen ? err : -1, POLLIN, 0}};
        // EINTR falls through, and the next pass recomputes the time left.
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            // POLLHUP or POLLERR with no data also land here. A read that returns 0 or -1 marks
            // that stream closed.
            if (fds[i].revents == 0)
                continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0)
                (i == 0 ? result.Out : result.Err).append(buffer, static_cast<std::size_t>(n));
            else
                (i == 0 ? outOpen : errOpen) = false;
        }
    }
    close(out);
    close(err);
    int status = 0;
    waitpid(pid, &status, 0);
    // A signal death, including the deadline kill, gives -1; a failed exec gives 127.
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// One pseudo-terminal serves as standard input, output and error, so everything is interleaved in
// Out and Err stays empty.
CtlResult RunCtlOnTerminal(const std::vector<std::string>& args,
                           const std::vector<std::string>& env, std::chrono::milliseconds limit) {
    std::vector<std::string> argStore = Arguments(args);
    std::vector<std::string> envStore = Environment(env);
    std::vector<char*> argv = Pointers(argStore);
    std::vector<char*> envp = Pointers(envStore);
    int terminal = -1, side = -1;
    if (openpty(&terminal, &side, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // setsid leaves the child without a controlling terminal, so TIOCSCTTY can make the pty's
        // side its controlling terminal.
        setsid();
        ioctl(side, TIOCSCTTY, 0);
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            dup2(side, fd);
        close(side);
        // Only the parent keeps the controller end.
        close(terminal);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent drops its side so that reading terminal fails once every process holding the side
    // has closed it.
    close(side);
    CtlResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{terminal, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        char buffer[4096];
        const ssize_t n = read(terminal, buffer, sizeof(buffer));
        // EIO once the program and its workers have closed the terminal.
        if (n <= 0 && !(n < 0 && errno == EINTR))
            break;
        if (n > 0)
            result.Out.append(buffer, static_cast<std::size_t>(n));
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

CtlProcess::CtlProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    pid_ = Launch(args, env, out_, err_);
    // Only stderr is made non-blocking, so Err never waits. stdout stays blocking because ReadLine
    // polls before each read.
    fcntl(err_, F_SETFL, O_NONBLOCK);
}

CtlProcess::~CtlProcess() {
    // Kills and reaps a child still running; after an earlier Stop, pid_ is -1 and nothing
    // happens.
    Stop(SIGKILL);
}

bool CtlProcess::ReadLine(std::string& line, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // A buffered line is returned without touching the pipe; the '\n' is dropped and the rest
        // is kept. For example, "a\nb" yields "a" and keeps "b".
        if (const auto end = outBuffer_.find('\n'); end != std::string::npos) {
            line = outBuffer_.substr(0, end);
            outBuffer_.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // out_ is -1 after Stop, so ReadLine then returns false at once.
        if (left.count() <= 0 || out_ < 0)
            return false;
        pollfd p{out_, POLLIN, 0};
        // A poll timeout or interruption loops back, and the deadline check ends the wait.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof(buffer));
        // At end of file or on error, a last partial line without '\n' stays in outBuffer_ and is
        // never returned.
        if (n <= 0)
            return false;
        outBuffer_.append(buffer, static_cast<std::size_t>(n));
    }
}

// errText_ accumulates, so each call returns everything written to stderr since launch, and after
// Stop the text kept then.
std::string CtlProcess::Err() {
    if (err_ >= 0)
        Drain(err_, errText_);
    return errText_;
}

int CtlProcess::Stop(int signal, std::chrono::milliseconds limit) {
    if (pid_ <= 0)
        return -1;
    kill(pid_, signal);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 10 ms instead of blocking so the limit can be enforced; past the limit the child
    // is killed and reaped.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Err drains stderr before the pipes close, so the final text stays available through later
    // Err calls.
    pid_ = -1;
    Err();
    for (int* fd : {&out_, &err_})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    // A child ended by a signal, such as the SIGKILL after the limit, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Binding port 0 makes the kernel pick a port, which getsockname reads back. The socket is closed
// before returning, so the port is only known free at that moment.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

} // namespace pylox::test
