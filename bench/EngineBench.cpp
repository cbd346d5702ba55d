// The plugin's load in the testbed, and what it adds to engine frames while no feature is active:
// each against the testbed without the plugin.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "host/Host.hpp"
#include "Ratios.hpp"
#include "support/TestbedProcess.hpp"

namespace {

// From the engine asking for the plugin object to the load's return: the library's own start-up,
// every interface and hook, and the console entries. Loaded again and again in one host.
void PluginLoad(benchmark::State& state) {
    testbed::Host host("portal2");
    for (auto _ : state) {
        if (!host.LoadPlugin()) {
            state.SkipWithError("the plugin did not load");
            break;
        }
        state.PauseTiming();
        host.Execute("mox_exit");
        host.RunFrames(2);
        state.ResumeTiming();
    }
}
BENCHMARK(PluginLoad)->Unit(benchmark::kMillisecond);

// The plugin's first load in a process against the testbed's own start (loading the engine modules
// and starting the engine), each timed in a fresh process: other benchmarks keep stand-ins loaded,
// which would make a start in this process cheaper than any real one.
const bench::ChildTask testbedStart("testbed_start", [] {
    const auto start = std::chrono::steady_clock::now();
    testbed::Host host("portal2");
    std::printf("%.9f\n", bench::SecondsSince(start));
    return 0;
});

const bench::ChildTask pluginLoad("plugin_load", [] {
    testbed::Host host("portal2");
    const auto start = std::chrono::steady_clock::now();
    if (!host.LoadPlugin()) {
        return 1;
    }
    std::printf("%.9f\n", bench::SecondsSince(start));
    return 0;
});

using bench::InChildProcesses;
BENCHMARK_CAPTURE(InChildProcesses, load, "plugin_load", "testbed_start")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A level frame also runs the game frame, movement and the engine's tick message, each through the
// plugin's detour; a menu frame runs the frame hook alone.
void Frame(benchmark::State& state, bool inLevel) {
    testbed::Host host("portal2");
    const bool withPlugin = state.range(0) != 0;
    if (withPlugin && !host.LoadPlugin()) {
        state.SkipWithError("the plugin did not load");
        return;
    }
    if (inLevel) {
        host.LoadMap("sp_a1_intro1");
    }
    for (auto _ : state) {
        host.RunFrames(1);
    }
    state.SetLabel(withPlugin ? "with the plugin" : "engine alone");
}

void MenuFrame(benchmark::State& state) {
    Frame(state, false);
}
BENCHMARK(MenuFrame)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

void LevelFrame(benchmark::State& state) {
    Frame(state, true);
}
BENCHMARK(LevelFrame)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

// A whole testbed process, start-up and load included, running 2000 level frames: the processor
// time it takes without the plugin and with the plugin loaded and idle.
void LevelFramesProcesses(benchmark::State& state) {
    const auto run = [](bool withPlugin) -> bench::Side {
        return [withPlugin]() -> std::optional<double> {
            std::vector<std::string> arguments{support::TestbedProgram().string()};
            if (!withPlugin) {
                arguments.emplace_back("--no-plugin");
            }
            const auto result = bench::RunProcess(arguments, "@map sp_a1_intro1\n@frames 2000\n@quit\n");
            if (!result.ok) {
                return std::nullopt;
            }
            return result.cpuSeconds;
        };
    };
    bench::Alternate(state, "with the plugin", run(true), "engine alone", run(false));
}
BENCHMARK(LevelFramesProcesses)->UseManualTime()->Unit(benchmark::kMillisecond);

const bool ratios = [] {
    using bench::RatioKind;
    bench::AddRatio({"2000 level frames, process with the plugin vs without",
                     "LevelFramesProcesses:with the plugin", "LevelFramesProcesses:engine alone",
                     RatioKind::TimesSlower, 1.5});
    // A third of what the load took before its rework: the build of 14 December (cfd6454) loaded in
    // 4.8 times the testbed's start, timed in the testbed program under the emulator.
    bench::AddRatio({"plugin load vs the testbed starting without it", "InChildProcesses/load:plugin_load",
                     "InChildProcesses/load:testbed_start", RatioKind::TimesSlower, 1.6});
    return true;
}();

} // namespace
