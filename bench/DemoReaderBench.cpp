// Demo timing of the real demos in the shared fixtures, against reading the same files with fread.
#include "demo/DemoReader.hpp"

#include "Ratios.hpp"
#include "support/QuietConsole.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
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

std::int64_t TotalBytes() {
    std::int64_t total = 0;
    for (const auto& path : RealDemos()) {
        total += static_cast<std::int64_t>(std::filesystem::file_size(path));
    }
    return total;
}

// What mox_time_demo does for each demo, short of printing.
void DemoTiming(benchmark::State& state, bool ghostMode) {
    support::InstallQuietConsole();
    if (RealDemos().empty()) {
        state.SkipWithError("no demos in the shared fixtures");
        return;
    }
    for (auto _ : state) {
        for (const auto& path : RealDemos()) {
            DemoReader reader;
            DemoInfo info{};
            GhostPoses poses;
            if (!reader.Parse(path, &info, ghostMode, &poses)) {
                state.SkipWithError("a real demo did not parse");
                return;
            }
            DemoReader::AdjustTime(&info);
            benchmark::DoNotOptimize(info.playbackTime);
        }
    }
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}
BENCHMARK_CAPTURE(DemoTiming, real_demos, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DemoTiming, real_demos_ghost_poses, true)->Unit(benchmark::kMicrosecond);

void DemoFread(benchmark::State& state) {
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        for (const auto& path : RealDemos()) {
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
            if (!file) {
                state.SkipWithError("a real demo did not open");
                return;
            }
            while (std::fread(buffer.data(), 1, buffer.size(), file.get()) == buffer.size()) {
            }
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}
BENCHMARK(DemoFread)->Unit(benchmark::kMicrosecond);

const bool ratios = [] {
    using bench::RatioKind;
    bench::AddRatio({"demo timing of the real demos vs fread", "DemoTiming/real_demos", "DemoFread",
                     RatioKind::SpeedFraction, 0.5});
    bench::AddRatio({"ghost poses of the real demos vs fread", "DemoTiming/real_demos_ghost_poses",
                     "DemoFread", RatioKind::SpeedFraction, std::nullopt});
    return true;
}();

} // namespace
