// The cost of a TAS script in the game's frame: a level frame of the testbed while a script plays
// with two tools active (strafe and autojump) on every tick, against the same frame with the plugin
// loaded and idle.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "host/Host.hpp"
#include "Ratios.hpp"

namespace {

constexpr const char* ScriptName = "bench_player_tick";

void LevelFrameWithTasScript(benchmark::State& state) {
    testbed::Host host("portal2");
    if (!host.LoadPlugin()) {
        state.SkipWithError("the plugin did not load");
        return;
    }
    std::filesystem::create_directories("tas");
    const std::string path = std::string("tas/") + ScriptName + ".d2uza";
    // Far more ticks than any run of the benchmark takes, so that every frame plays one.
    std::ofstream(path, std::ios::trunc) << "start now\n0>0 1|0 0|||strafe vec max 90deg; autojump on\n"
                                            "10000000>";
    host.LoadMap("sp_a1_intro1");
    host.Execute(std::string("mox_tas_play ") + ScriptName);
    host.RunFrames(2);
    for (auto _ : state) {
        host.RunFrames(1);
    }
    host.Execute("mox_tas_stop");
    std::filesystem::remove(path);
    state.SetLabel("strafe and autojump");
}
BENCHMARK(LevelFrameWithTasScript)->Unit(benchmark::kNanosecond);

const bool ratios = [] {
    bench::AddRatio({"level frame with a TAS script and two tools vs an idle plugin's",
                     "LevelFrameWithTasScript", "LevelFrame/1", bench::RatioKind::TimesSlower, std::nullopt});
    return true;
}();

} // namespace
