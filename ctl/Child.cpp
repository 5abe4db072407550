/*
 * Starts copies of this program as workers and ends them. StartWorker builds the argument and
 * environment vectors first, makes pipes for the streams asked for, and forks; the child resets
 * its signals, puts the pipes or /dev/null on its standard streams and execs, while the parent
 * keeps only its own pipe ends in the TChild. EndWorker closes those ends, then waits up to the
 * grace time before killing and reaping. ReadLine serves buffered lines first and reads more only
 * when none is whole.
 */
#include "Child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace ctl {

namespace {

void ClosePipe(int (&fds)[2]) {
    for (int& fd : fds)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

} // namespace

std::string SelfPath() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Falls back to the bare name when /proc/self/exe cannot be read.
    return ec ? std::string("pylox-ctl") : exe.string();
}

TChild StartWorker(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   bool in, bool out, bool err) {
    // Everything the child needs is made before fork: between fork and exec a child of
    // a threaded program may only make async-signal-safe calls.
    const std::string program = SelfPath();
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    // An extra entry replaces ours of the same name: with "A=1" here and env {"A=2"}, "A=1" is
    // dropped and "A=2" is appended below.
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& extra : env)
            replaced = replaced || extra.substr(0, extra.find('=')) == name;
        if (!replaced)
            envStore.push_back(entry);
    }
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    TChild child;
    // O_CLOEXEC closes every pipe end at exec; dup2 clears the flag on its target, so only the
    // copies on the standard streams reach the worker.
    if ((in && ::pipe2(inPipe, O_CLOEXEC) != 0) || (out && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
        (err && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
        // A failure partway closes the pipes already made; ClosePipe skips the -1 ends.
        ClosePipe(inPipe), ClosePipe(outPipe), ClosePipe(errPipe);
        return child;
    }
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // Taken before fork so that the child can see that its parent died before PR_SET_PDEATHSIG
    // took hold: getppid then differs.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        // Signals blocked or ignored by the parent's threads are the child's own again.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(in ? inPipe[0] : devNull, STDIN_FILENO);
        ::dup2(out ? outPipe[1] : devNull, STDOUT_FILENO);
        // When not asked for, standard error is inherited, not /dev/null.
        if (err)
            ::dup2(errPipe[1], STDERR_FILENO);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (devNull >= 0)
        ::close(devNull);
    if (pid < 0) {
        ClosePipe(inPipe), ClosePipe(outPipe), ClosePipe(errPipe);
        return child;
    }
    child.Pid = pid;
    // The parent drops the child's ends; otherwise its own copy would keep each pipe open and
    // reading Err would never return 0 after the worker ends.
    if (in) {
        ::close(inPipe[0]);
        child.In = inPipe[1];
    }
    if (out) {
        ::close(outPipe[1]);
        child.Out = outPipe[0];
    }
    if (err) {
        ::close(errPipe[1]);
        child.Err = errPipe[0];
    }
    return child;
}

int EndWorker(TChild& child, std::chrono::milliseconds grace) {
    for (int* fd : {&child.In, &child.Out, &child.Err})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    // A worker never started has no status to wait for.
    if (child.Pid <= 0)
        return -1;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        const pid_t done = ::waitpid(child.Pid, &status, WNOHANG);
        if (done == child.Pid || (done < 0 && errno != EINTR))
            break;
        // With a grace of 0, one WNOHANG try is made, then the worker is killed and reaped.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child.Pid, SIGKILL);
            while (::waitpid(child.Pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child.Pid = -1;
    return status;
}

bool ReadLine(int fd, std::string& buffer, std::string& line,
              std::chrono::steady_clock::time_point deadline, int wake) {
    for (;;) {
        // A line already in buffer is returned without reading, so lines from one read are handed
        // out one call at a time.
        if (const std::size_t end = buffer.find('\n'); end != std::string::npos) {
            line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        // The wait is clamped to fit poll's int timeout; a wake of -1 is ignored by poll and its
        // revents stays 0.
        const int ready = ::poll(p, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (ready < 0 && errno == EINTR)
            continue;
        // 0 is the deadline passing; a readable wake ends the read even when fd has data.
        if (ready <= 0 || p[1].revents)
            return false;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        // At end of stream a partial line stays in buffer and false is returned.
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace ctl
