#pragma once
// Figures that only mean something against a baseline run beside them: absolute times vary with the
// machine (and 32-bit programs may run under emulation), ratios measured in one run do not.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

enum class RatioKind {
    // The baseline's time over the subject's: the subject runs at this fraction of the baseline's speed.
    SpeedFraction,
    // The subject's time over the baseline's: the subject takes this many times as long.
    TimesSlower,
};

struct Ratio {
    std::string figure;
    // Benchmark names as registered, with their arguments ("Scan/0"), or a benchmark's counter of
    // seconds after a colon ("Pair:alone"), where one benchmark measures both sides. Both are
    // compared in seconds.
    std::string subject;
    std::string baseline;
    RatioKind kind;
    // None for a figure shown for comparison only.
    std::optional<double> goal;
};

// The seconds from `start` to now on the steady clock.
double SecondsSince(std::chrono::steady_clock::time_point start);
// The seconds a piece of work takes on the steady clock.
double SecondsOf(const std::function<void()>& work);

// Printed after the runs, from the median of each side's repetitions.
void AddRatio(Ratio ratio);
const std::vector<Ratio>& Ratios();

// Work that has to be the first of its kind in a process (a first parse, a start-up) runs in a child
// process of the benchmark program: `mox_bench --child=<name>` runs the task and exits with its
// result as the exit status.
struct ChildTask {
    ChildTask(const char* name, std::function<int()> run);
};
// False when the arguments ask for no child task; otherwise runs it and sets `status`.
bool RunChildTask(int argc, char** argv, int& status);

struct ChildResult {
    bool ok;
    double cpuSeconds;
    // What the child wrote on its standard output.
    std::string output;
};
// Runs a program to its end and measures the processor time it and its own children used.
ChildResult RunProcess(const std::vector<std::string>& arguments, const std::string& standardInput = "");
// The benchmark program itself with `--child=<name>`.
ChildResult RunChild(const std::string& name);
// One side of a figure: its seconds, or nothing where it failed.
using Side = std::function<std::optional<double>()>;
// The side that times a piece of work that cannot fail.
Side Timed(std::function<void()> work);
// A benchmark of manual time whose every iteration measures the baseline and then the subject, so
// that both meet the machine in one state: the processors of a virtual machine can change speed
// between one benchmark and the next, and a ratio of two separate benchmarks then measures the
// change. Each side's seconds per iteration is a counter of the given name, which a ratio names
// after the benchmark's and a colon.
void Alternate(benchmark::State& state, const char* subjectName, const Side& subject,
               const char* baselineName, const Side& baseline);
// Two child tasks, each printing its own seconds, alternated; the counters are named after them.
void InChildProcesses(benchmark::State& state, const char* subject, const char* baseline);

} // namespace bench
