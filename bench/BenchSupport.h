// What the benchmarks share: clocks and percentiles, the emulator's request counts,
// and the CPU time and memory of a process.
#pragma once

#include "BoardProcess.h"

#include <orvexlink.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pylox::bench {

// Points the settings and the runtime folder of this process and its children into
// home, so that a run neither reads nor leaves anything in the user's own.
void UseHome(const std::filesystem::path& home);

// Loads the build's libOrvexLink.so with the current protocol; throws when it fails.
void LoadLinkLibrary();

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d);

// Throws with the reason (and errno's text) when ok is false.
void Check(bool ok, const std::string& what);

// Waits for the condition, checking every millisecond; the time it took, or a
// negative value when the limit passed.
double MsUntil(const std::function<bool()>& done, double limitMs);

// The value below which the share q (0..1) of the samples lie; sorts them.
double Percentile(std::vector<double>& samples, double q);

// Median milliseconds of the library's status request over these parameters, with
// no pause between requests; the library must be loaded.
double LibraryRoundTrip(const TConnParams& params, int rounds);

// How many status requests the emulator has answered.
long StatusRequests(test::BoardProcess& board);

// Status requests made through the library since CountPolls, and how many of them
// failed. CountPolls puts a counter in front of the loaded library's request entry
// point, so that the connection thread's own polls are counted as they are made,
// whatever the line does with them (the emulator's count holds the datagrams sent
// again and none of the lost ones); call it again after every load.
struct PollCount {
    long polls = 0;
    long failed = 0;
    // The longest time between the starts of two polls in a row, since the last
    // call of Polls (a poll thread held off the processor shows here).
    double longestGapMs = 0;
};
void CountPolls();
PollCount Polls();

// CPU time (user + sys, all threads, to the nanosecond) in seconds and resident
// memory in kB (from /proc) of a process; pid 0 is this process.
double CpuSeconds(pid_t pid = 0);
long ResidentKb(pid_t pid = 0);

} // namespace pylox::bench
