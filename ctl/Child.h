// Worker processes: pylox-ctl runs each board's connection in a process of its own,
// since the link library holds one connection per process. A worker is this same
// program (fork and exec of /proc/self/exe), ended with its parent (PR_SET_PDEATHSIG),
// so that no worker outlives the command that started it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace ctl {

struct TChild {
    pid_t Pid = -1;
    int In = -1;  // the worker's standard input, when asked for
    int Out = -1; // its standard output, when asked for
    int Err = -1; // its standard error, when asked for
};

// Starts this program with the arguments and the extra environment ("NAME=value"
// entries added to or replacing ours). Pipes for the standard streams asked for; the
// others are /dev/null (standard error is kept when not asked for). Pid -1 when the
// process could not be started.
TChild StartWorker(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   bool in, bool out, bool err);

// Closes the pipes and waits for the worker to end, at most the grace time, then
// kills it. The exit status as waitpid gives it (-1 when it could not be had).
int EndWorker(TChild& child, std::chrono::milliseconds grace);

// Reads one line from fd into line (without its LF), keeping what follows in buffer;
// false at the deadline, at the end of the stream, on an error, or once wake (when
// given) is readable.
bool ReadLine(int fd, std::string& buffer, std::string& line,
              std::chrono::steady_clock::time_point deadline, int wake = -1);

// This program, as the kernel knows it.
std::string SelfPath();

} // namespace ctl
