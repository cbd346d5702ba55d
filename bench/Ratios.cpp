/*
 * Collects ratios and named child tasks while static objects are being set up, and supplies the
 * timing that fills in the ratios' two sides. Alternate runs both sides in every iteration and
 * leaves their mean seconds as counters, which the reporter looks up under the names a ratio
 * gives. Sides that need a fresh process go through InChildProcesses, which starts this same
 * program with a task's name; RunChildTask picks that up at the start of main and the seconds come
 * back as printed text.
 */
#include "Ratios.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <utility>

extern char** environ;

namespace bench {
namespace {

// A local static is built on first use, so constants in other source files can register during
// their own initialisation, whatever order the files are initialised in.
std::vector<Ratio>& RatioList() {
    static std::vector<Ratio> list;
    return list;
}

std::map<std::string, std::function<int()>>& ChildTasks() {
    static std::map<std::string, std::function<int()>> tasks;
    return tasks;
}

constexpr std::string_view ChildOption = "--child=";

double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Carries on after short writes and interrupted calls; any other error drops the rest of the text
// without telling the caller.
void WriteAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

// Returns at end of file, which comes only once every write end of the pipe is closed, or with
// what it has so far on an error.
std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace

void AddRatio(Ratio ratio) {
    RatioList().push_back(std::move(ratio));
}

const std::vector<Ratio>& Ratios() {
    return RatioList();
}

ChildTask::ChildTask(const char* name, std::function<int()> run) {
    // The first task under a name stays: emplace ignores a later duplicate.
    ChildTasks().emplace(name, std::move(run));
}

// Status is set only when the result is true; an unknown task name gives 2.
bool RunChildTask(int argc, char** argv, int& status) {
    if (argc != 2 || !std::string_view(argv[1]).starts_with(ChildOption)) {
        return false;
    }
    const auto task = ChildTasks().find(std::string(std::string_view(argv[1]).substr(ChildOption.size())));
    status = task == ChildTasks().end() ? 2 : task->second();
    return true;
}

ChildResult RunProcess(const std::vector<std::string>& arguments, const std::string& standardInput) {
    int input[2];
    int output[2];
    // Close-on-exec keeps the pipes' own descriptors out of the child, where a leftover write end
    // of its input would hide the end of file. The copies made by dup2 lack the flag and survive.
    if (pipe2(input, O_CLOEXEC) != 0) {
        return {false, 0, {}};
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return {false, 0, {}};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the output's write end still open, ReadAll would never return.
    close(input[0]);
    close(output[1]);
    if (spawned != 0) {
        close(input[1]);
        close(output[0]);
        return {false, 0, {}};
    }
    // The input is a few lines at most: it fits the pipe before the child reads it.
    WriteAll(input[1], standardInput);
    close(input[1]);
    std::string text = ReadAll(output[0]);
    close(output[0]);
    int status = 0;
    rusage usage{};
    // Waiting comes after the output is drained, since a child blocked on a full pipe would never
    // exit. wait4 reports the usage of this child, not a total over earlier ones.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return {ok, Seconds(usage.ru_utime) + Seconds(usage.ru_stime), std::move(text)};
}

ChildResult RunChild(const std::string& name) {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {false, 0, {}};
    }
    return RunProcess({program.string(), std::string(ChildOption) + name});
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double SecondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return SecondsSince(start);
}

Side Timed(std::function<void()> work) {
    return [work = std::move(work)]() -> std::optional<double> { return SecondsOf(work); };
}

// Needs a benchmark registered with UseManualTime, as each iteration's time is set to the sum of
// both sides. The counters are divided by the iterations: subject passes of 0.2 s and 0.4 s give
// 0.3.
void Alternate(benchmark::State& state, const char* subjectName, const Side& subject,
               const char* baselineName, const Side& baseline) {
    double subjectSeconds = 0.0;
    double baselineSeconds = 0.0;
    for (auto _ : state) {
        const auto base = baseline();
        const auto measured = subject();
        if (!base || !measured) {
            state.SkipWithError("a side of the figure failed");
            return;
        }
        baselineSeconds += *base;
        subjectSeconds += *measured;
        state.SetIterationTime(*base + *measured);
    }
    state.counters[baselineName] = benchmark::Counter(baselineSeconds, benchmark::Counter::kAvgIterations);
    state.counters[subjectName] = benchmark::Counter(subjectSeconds, benchmark::Counter::kAvgIterations);
}

// The task names double as counter names, so a ratio finds them as
// "InChildProcesses/load:plugin_load". A successful task must print its seconds first, because
// std::stod throws on text that doesn't start with a number.
void InChildProcesses(benchmark::State& state, const char* subject, const char* baseline) {
    const auto run = [](const char* task) -> Side {
        return [task]() -> std::optional<double> {
            const auto result = RunChild(task);
            if (!result.ok) {
                return std::nullopt;
            }
            return std::stod(result.output);
        };
    };
    Alternate(state, subject, run(subject), baseline, run(baseline));
}

} // namespace bench
