// The benchmark program: Google Benchmark's runner with the ratios printed after the runs. Unless the
// command line says otherwise, every benchmark runs in repetitions and only their aggregates are
// shown. The benchmarks run in the order they are registered, so that the two sides of a ratio run
// close together; they are not interleaved at random by default, as several of them share
// stand-in modules whose state the ones before them leave behind.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Ratios.hpp"

namespace {

constexpr const char* DefaultOptions[] = {
    "--benchmark_repetitions=5",
    "--benchmark_report_aggregates_only=true",
};

// The value of "--name=value" on the command line (the last one given), or none.
std::optional<std::string_view> Value(const std::vector<char*>& arguments, std::string_view name) {
    std::optional<std::string_view> value;
    for (const std::string_view argument : arguments) {
        if (argument.starts_with(name) && argument.size() > name.size() && argument[name.size()] == '=') {
            value = argument.substr(name.size() + 1);
        }
    }
    return value;
}

// As Google Benchmark's own console output would be for these options.
benchmark::ConsoleReporter::OutputOptions ConsoleOptions(const std::vector<char*>& arguments) {
    using Reporter = benchmark::ConsoleReporter;
    int options = Reporter::OO_None;
    const auto color = Value(arguments, "--benchmark_color").value_or("auto");
    if (color == "auto" ? isatty(STDOUT_FILENO) != 0 : color == "true" || color == "yes" || color == "1") {
        options |= Reporter::OO_Color;
    }
    if (Value(arguments, "--benchmark_counters_tabular").value_or("false") == "true") {
        options |= Reporter::OO_Tabular;
    }
    return static_cast<Reporter::OutputOptions>(options);
}

std::string Name(const benchmark::BenchmarkReporter::Run& run) {
    return run.run_name.args.empty() ? run.run_name.function_name
                                     : run.run_name.function_name + "/" + run.run_name.args;
}

// The console output as usual, and per benchmark the time the ratios are taken from, in seconds
// whatever unit it is shown in, and the value of each of its counters: the median of the
// repetitions, or the one run's when there were no repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (median || single) {
                const long long repetitions = median ? run.repetitions : 1;
                medians[Name(run)] = {
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit), repetitions};
                for (const auto& [name, counter] : run.counters) {
                    medians[Name(run) + ":" + name] = {counter.value, repetitions};
                }
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        bool header = false;
        for (const auto& ratio : bench::Ratios()) {
            const auto subject = medians.find(ratio.subject);
            const auto baseline = medians.find(ratio.baseline);
            if (subject == medians.end() || baseline == medians.end() || subject->second.value <= 0 ||
                baseline->second.value <= 0) {
                continue;
            }
            if (!header) {
                GetOutputStream() << "\nRatios, each from the medians of its two sides ("
                                  << subject->second.repetitions << " repetitions):\n";
                header = true;
            }
            Print(ratio, subject->second.value, baseline->second.value);
        }
        GetOutputStream().flush();
    }

private:
    struct Median {
        double value;
        long long repetitions;
    };

    void Print(const bench::Ratio& ratio, double subject, double baseline) {
        const bool speed = ratio.kind == bench::RatioKind::SpeedFraction;
        const double value = speed ? baseline / subject : subject / baseline;
        char line[256];
        std::snprintf(line, sizeof line, "  %-62s %8.3f %s", ratio.figure.c_str(), value,
                      speed ? "times the baseline's speed" : "times the baseline's time");
        GetOutputStream() << line;
        if (ratio.goal) {
            const bool met = speed ? value >= *ratio.goal : value <= *ratio.goal;
            std::snprintf(line, sizeof line, " (goal: %s %g, %s)", speed ? "at least" : "at most",
                          *ratio.goal, met ? "met" : "NOT MET");
            GetOutputStream() << line;
        }
        GetOutputStream() << "\n";
    }

    std::map<std::string, Median> medians;
};

// The two sides of a ratio have to run on processors of one speed. On a virtual machine the
// processors can differ by half and more: one level frame took 165 µs on some of them and 290 µs
// on others, steadily. So the run, with every thread and process it starts, stays on the
// processor it began on.
void StayOnOneProcessor() {
    const int processor = sched_getcpu();
    if (processor < 0) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    sched_setaffinity(0, sizeof set, &set);
}

} // namespace

int main(int argc, char** argv) {
    StayOnOneProcessor();
    int status = 0;
    if (bench::RunChildTask(argc, argv, status)) {
        return status;
    }
    std::vector<char*> arguments(argv, argv + argc);
    std::vector<std::string> defaults;
    for (const std::string_view option : DefaultOptions) {
        if (!Value(arguments, option.substr(0, option.find('=')))) {
            defaults.emplace_back(option);
        }
    }
    for (auto& option : defaults) {
        arguments.push_back(option.data());
    }
    // Read before Initialize, which takes the options it knows out of the list.
    const bool console = Value(arguments, "--benchmark_format").value_or("console") == "console";
    const auto options = ConsoleOptions(arguments);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
        return 1;
    }
    // The ratios are part of the console output; other formats get Google Benchmark's own.
    if (console) {
        RatioReporter reporter(options);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
