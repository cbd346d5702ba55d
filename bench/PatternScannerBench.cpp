// Signature scanning over a module-sized image, against memchr for one byte and memmem for the
// signature's bytes over the same image.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Ratios.hpp"
#include "Utils/PatternScanner.hpp"
#include "Utils/Signatures.hpp"

namespace {

constexpr std::size_t ImageSize = 8 << 20;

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

constexpr std::string_view LeadingWildcardSignature = "? 8B EC 80 3D ? ? ? ? 00 53 56 57 0F 84 16 01";

void SetThroughput(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ImageSize));
}

void Scan(benchmark::State& state, std::string_view signature) {
    const auto& image = Image();
    const auto first = reinterpret_cast<std::uintptr_t>(image.data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(PatternScanner::Find(first, first + image.size(), signature));
    }
    SetThroughput(state);
}
BENCHMARK_CAPTURE(Scan, audio_mix, SigAudioMix)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scan, leading_wildcard, LeadingWildcardSignature)->Unit(benchmark::kMillisecond);

// memchr for a byte the image does not hold walks every byte: the floor for a byte scan.
void ImageMemchr(benchmark::State& state) {
    std::vector<std::uint8_t> image = Image();
    std::replace(image.begin(), image.end(), std::uint8_t{0xF1}, std::uint8_t{0xF0});
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memchr(image.data(), 0xF1, image.size()));
        benchmark::ClobberMemory();
    }
    SetThroughput(state);
}
BENCHMARK(ImageMemchr)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> SignatureBytes(std::string_view signature) {
    std::vector<std::uint8_t> bytes;
    std::istringstream tokens{std::string(signature)};
    for (std::string token; tokens >> token;) {
        bytes.push_back(token == "?" ? 0 : static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    }
    return bytes;
}

// The audio mixer signature's bytes, its wildcards read as zero: not in the random image.
void ImageMemmem(benchmark::State& state) {
    const auto& image = Image();
    const auto needle = SignatureBytes(SigAudioMix);
    for (auto _ : state) {
        benchmark::DoNotOptimize(memmem(image.data(), image.size(), needle.data(), needle.size()));
        benchmark::ClobberMemory();
    }
    SetThroughput(state);
}
BENCHMARK(ImageMemmem)->Unit(benchmark::kMillisecond);

const bool ratios = [] {
    using bench::RatioKind;
    bench::AddRatio({"signature scan (SigAudioMix) vs memchr", "Scan/audio_mix", "ImageMemchr",
                     RatioKind::SpeedFraction, 0.5});
    bench::AddRatio({"signature scan (leading wildcard) vs memchr", "Scan/leading_wildcard", "ImageMemchr",
                     RatioKind::SpeedFraction, 0.5});
    bench::AddRatio({"signature scan (SigAudioMix) vs memmem", "Scan/audio_mix", "ImageMemmem",
                     RatioKind::SpeedFraction, std::nullopt});
    return true;
}();

} // namespace
