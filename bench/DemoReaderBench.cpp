#include "demo/DemoReader.hpp"

#include "support/QuietConsole.hpp"
#include "Utils/Console.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void MessageStart(std::vector<std::uint8_t>& out, std::uint8_t type, int tick) {
    out.push_back(type);
    Put32(out, static_cast<std::uint32_t>(tick));
    out.push_back(0);
}

void Block(std::vector<std::uint8_t>& out, std::size_t size) {
    Put32(out, static_cast<std::uint32_t>(size));
    out.resize(out.size() + size, 0x5a);
}

// A protocol 4 demo shaped like a long recording: per tick one packet with
// both view records and a payload of varied size, one user command, and now
// and then a console command.
std::string WriteLargeDemo(std::size_t approximateSize) {
    std::vector<std::uint8_t> bytes(1072, 0);
    bytes[8] = 4;
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string path =
        (std::filesystem::temp_directory_path() / ("mox-demo-bench-" + std::to_string(stamp) + ".dem"))
            .string();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    for (int tick = 0; bytes.size() < approximateSize; ++tick) {
        MessageStart(bytes, 2, tick);
        bytes.resize(bytes.size() + 2 * 76 + 8, 0);
        Block(bytes, 200 + (tick * 7919) % 3000);
        MessageStart(bytes, 5, tick);
        Put32(bytes, static_cast<std::uint32_t>(tick));
        Block(bytes, 40);
        if (tick % 20 == 0) {
            MessageStart(bytes, 4, tick);
            Block(bytes, 24);
        }
    }
    bytes.push_back(7);
    std::fwrite(bytes.data(), 1, bytes.size(), file.get());
    return path;
}

struct GeneratedDemo {
    std::string path;
    ~GeneratedDemo() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const std::string& LargeDemo() {
    static const GeneratedDemo demo{WriteLargeDemo(64u << 20)};
    return demo.path;
}

std::size_t ReadWithFread(const std::string& path) {
    static std::vector<char> buffer(64 * 1024);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    std::size_t total = 0;
    while (auto got = std::fread(buffer.data(), 1, buffer.size(), file.get()))
        total += got;
    return total;
}

double Seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Parse and plain fread of the same file, timed in turn within each
// iteration so that both see the same cache state; the ratio is parse
// throughput over fread throughput.
void DemoParseAgainstFread(benchmark::State& state) {
    support::InstallQuietConsole();
    const auto& path = LargeDemo();
    bool ghostMode = state.range(0) != 0;
    auto size = static_cast<double>(std::filesystem::file_size(path));
    double parseSeconds = 0;
    double freadSeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        DemoReader reader;
        DemoInfo info{};
        GhostPoses poses;
        bool parsed = reader.Parse(path, &info, ghostMode, &poses);
        auto parsedAt = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ReadWithFread(path));
        auto readAt = std::chrono::steady_clock::now();
        if (!parsed) {
            state.SkipWithError("the generated demo did not parse");
            return;
        }
        benchmark::DoNotOptimize(info.ticks.data());
        parseSeconds += Seconds(parsedAt - start);
        freadSeconds += Seconds(readAt - parsedAt);
        state.SetIterationTime(Seconds(parsedAt - start));
    }
    double mib = size * static_cast<double>(state.iterations()) / (1024.0 * 1024.0);
    state.counters["parse_MiB/s"] = mib / parseSeconds;
    state.counters["fread_MiB/s"] = mib / freadSeconds;
    state.counters["parse/fread"] = freadSeconds / parseSeconds;
}

BENCHMARK(DemoParseAgainstFread)
    ->ArgName("ghost")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
