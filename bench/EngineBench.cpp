// The plugin's load in the testbed, and what its frame hook adds to an engine frame while no
// feature is active: the same level frames with and without the plugin.
#include <benchmark/benchmark.h>

#include "host/Host.hpp"

namespace {

// From the engine asking for the plugin object to the load's return: the library's own start-up,
// every interface and hook, and the console entries.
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

// A level frame also runs the engine's tick message, whose hook takes itself out around the
// engine's handler; a menu frame runs the frame hook alone.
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

} // namespace
