// The cost of a TAS script in the game's frame: a level frame of the testbed while a script plays
// with two tools active (strafe and autojump) on every tick, against the same frame with the plugin
// loaded and idle; and what a TAS maker waits for when starting a script, the play command's reading
// and parsing of a script of 2,000 framebulks, against one frame at 60 frames a second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "host/Host.hpp"
#include "Ratios.hpp"
#include "tas/TasParser.hpp"
#include "TasScripts.hpp"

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

constexpr const char* PlayedScriptName = "bench_play";
constexpr std::size_t PlayedFramebulks = 2000;

std::size_t FramebulksOf(const std::string& script) {
    TasStartInfo start;
    return TasParser::ParseText("tas/bench.d2uza", script, start).size();
}

// The hand-written kind of script with the fewest lines that hold `framebulks` (a repeat's copies
// can take it a little beyond).
std::string ScriptOfFramebulks(std::size_t framebulks) {
    int fewest = 1;
    auto most = static_cast<int>(framebulks);
    while (fewest < most) {
        const int middle = fewest + (most - fewest) / 2;
        if (FramebulksOf(bench::HandWrittenTasScript(middle)) >= framebulks) {
            most = middle;
        } else {
            fewest = middle + 1;
        }
    }
    return bench::HandWrittenTasScript(fewest);
}

// The command as a TAS maker types it in a level: the file read, parsed and handed to the player.
// The script starts with "start now", so that the player begins at once instead of loading a map.
void TasPlayCommand(benchmark::State& state) {
    testbed::Host host("portal2");
    if (!host.LoadPlugin()) {
        state.SkipWithError("the plugin did not load");
        return;
    }
    std::string script = ScriptOfFramebulks(PlayedFramebulks);
    script.replace(0, script.find('\n'), "start now");
    std::filesystem::create_directories("tas");
    const std::string path = std::string("tas/") + PlayedScriptName + ".d2uza";
    std::ofstream(path, std::ios::trunc) << script;
    host.LoadMap("sp_a1_intro1");
    const std::string command = std::string("mox_tas_play ") + PlayedScriptName;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        host.Execute(command);
        state.SetIterationTime(bench::SecondsSince(start));
    }
    host.Execute("mox_tas_stop");
    std::filesystem::remove(path);
    state.counters["framebulks"] = static_cast<double>(FramebulksOf(script));
    state.counters["60 fps frame"] = 1.0 / 60.0;
}
BENCHMARK(TasPlayCommand)->UseManualTime()->Unit(benchmark::kMillisecond);

const bool ratios = [] {
    bench::AddRatio({"level frame with a TAS script and two tools vs an idle plugin's",
                     "LevelFrameWithTasScript", "LevelFrame/1", bench::RatioKind::TimesSlower, std::nullopt});
    bench::AddRatio({"mox_tas_play of a 2,000-framebulk script vs one frame at 60 fps", "TasPlayCommand",
                     "TasPlayCommand:60 fps frame", bench::RatioKind::TimesSlower, 1});
    return true;
}();

} // namespace
