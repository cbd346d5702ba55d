// Demo timing of the real demos in the test fixtures, against reading the same files with fread.
#include "demo/DemoReader.hpp"

#include "Ratios.hpp"
#include "support/QuietConsole.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::vector<std::string>& RealDemos() {
    static const std::vector<std::string> demos = [] {
        std::vector<std::string> paths;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(MOX_FIXTURES_DIR) + "/demos", error)) {
            if (entry.path().extension() == ".dem") {
                paths.push_back(entry.path().string());
            }
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }();
    return demos;
}

// One pass over the real demos doing what mox_time_demo does for each, short of printing.
bench::Side TimingPass(bool ghostMode) {
    return [ghostMode]() -> std::optional<double> {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& path : RealDemos()) {
            DemoReader reader;
            DemoInfo info{};
            GhostPoses poses;
            if (!reader.Parse(path, &info, ghostMode, &poses)) {
                return std::nullopt;
            }
            DemoReader::AdjustTime(&info);
            benchmark::DoNotOptimize(info.playbackTime);
        }
        return bench::SecondsSince(start);
    };
}

// One pass reading each of the same files whole with fread.
std::optional<double> FreadPass() {
    static std::vector<char> buffer(1 << 20);
    const auto start = std::chrono::steady_clock::now();
    for (const auto& path : RealDemos()) {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
        if (!file) {
            return std::nullopt;
        }
        while (std::fread(buffer.data(), 1, buffer.size(), file.get()) == buffer.size()) {
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    return bench::SecondsSince(start);
}

// The two passes alternate, so that both meet the machine in the same state.
void DemoTiming(benchmark::State& state, bool ghostMode) {
    support::InstallQuietConsole();
    if (RealDemos().empty()) {
        state.SkipWithError("no demos in the test fixtures");
        return;
    }
    bench::Alternate(state, "parse", TimingPass(ghostMode), "fread", FreadPass);
}
BENCHMARK_CAPTURE(DemoTiming, real_demos, false)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DemoTiming, real_demos_ghost_poses, true)->UseManualTime()->Unit(benchmark::kMicrosecond);

const bool ratios = [] {
    using bench::RatioKind;
    bench::AddRatio({"demo timing of the real demos vs fread", "DemoTiming/real_demos:parse",
                     "DemoTiming/real_demos:fread", RatioKind::SpeedFraction, 0.5});
    bench::AddRatio({"ghost poses of the real demos vs fread", "DemoTiming/real_demos_ghost_poses:parse",
                     "DemoTiming/real_demos_ghost_poses:fread", RatioKind::SpeedFraction, std::nullopt});
    return true;
}();

} // namespace
