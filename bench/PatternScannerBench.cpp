// Signature scanning throughput over a module-sized image, next to memchr over the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "Utils/PatternScanner.hpp"
#include "Utils/Signatures.hpp"

namespace {

constexpr std::size_t ImageSize = 8 << 20;
constexpr double MiB = 1 << 20;

// Random bytes: a first-token hit once in 256 bytes, about as often as in compiled code
// for the engine signatures' leading bytes.
const std::vector<std::uint8_t>& Image() {
    static const std::vector<std::uint8_t> image = [] {
        std::vector<std::uint8_t> bytes(ImageSize);
        std::mt19937 random(1106);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random());
        return bytes;
    }();
    return image;
}

// memchr for a byte the image does not hold walks every byte: the floor for a byte scan.
double MemchrMiBPerSecond(const std::vector<std::uint8_t>& image) {
    std::vector<std::uint8_t> copy = image;
    std::replace(copy.begin(), copy.end(), std::uint8_t{0xF1}, std::uint8_t{0xF0});
    constexpr int Rounds = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Rounds; ++i) {
        benchmark::DoNotOptimize(std::memchr(copy.data(), 0xF1, copy.size()));
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return Rounds * (copy.size() / MiB) / elapsed.count();
}

void ScanImage(benchmark::State& state, std::string_view signature) {
    const auto& image = Image();
    const auto first = reinterpret_cast<std::uintptr_t>(image.data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(PatternScanner::Find(first, first + image.size(), signature));
    }
    static const double memchrRate = MemchrMiBPerSecond(image);
    const double scanned = static_cast<double>(state.iterations()) * static_cast<double>(image.size()) / MiB;
    state.counters["MiB/s"] = benchmark::Counter(scanned, benchmark::Counter::kIsRate);
    state.counters["memchr_MiB/s"] = memchrRate;
    // Divided by the run's time: the scanner's rate as a fraction of memchr's.
    state.counters["vs_memchr"] = benchmark::Counter(scanned / memchrRate, benchmark::Counter::kIsRate);
}

void SignatureNotInImage(benchmark::State& state) {
    ScanImage(state, SigAudioMix);
}
void LeadingWildcard(benchmark::State& state) {
    ScanImage(state, "? 8B EC 80 3D ? ? ? ? 00 53 56 57 0F 84 16 01");
}

BENCHMARK(SignatureNotInImage)->Unit(benchmark::kMillisecond);
BENCHMARK(LeadingWildcard)->Unit(benchmark::kMillisecond);

} // namespace
