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

// The image without the byte 0xF1, for which memchr walks every byte: the floor for a byte scan.
const std::vector<std::uint8_t>& ImageWithoutF1() {
    static const std::vector<std::uint8_t> image = [] {
        std::vector<std::uint8_t> bytes = Image();
        std::replace(bytes.begin(), bytes.end(), std::uint8_t{0xF1}, std::uint8_t{0xF0});
        return bytes;
    }();
    return image;
}

void MemchrPass() {
    const auto& image = ImageWithoutF1();
    benchmark::DoNotOptimize(std::memchr(image.data(), 0xF1, image.size()));
    benchmark::ClobberMemory();
}

// One scan of the image for the signature.
bench::Side ScanPass(std::string_view signature) {
    return bench::Timed([signature] {
        const auto& image = Image();
        const auto first = reinterpret_cast<std::uintptr_t>(image.data());
        benchmark::DoNotOptimize(PatternScanner::Find(first, first + image.size(), signature));
    });
}

std::vector<std::uint8_t> SignatureBytes(std::string_view signature) {
    std::vector<std::uint8_t> bytes;
    std::istringstream tokens{std::string(signature)};
    for (std::string token; tokens >> token;) {
        bytes.push_back(token == "?" ? 0 : static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    }
    return bytes;
}

// memmem for the audio mixer signature's bytes, its wildcards read as zero: not in the random image.
void MemmemPass() {
    static const auto needle = SignatureBytes(SigAudioMix);
    const auto& image = Image();
    benchmark::DoNotOptimize(memmem(image.data(), image.size(), needle.data(), needle.size()));
    benchmark::ClobberMemory();
}

// Each scan alternates with its baseline over the same image, so that both meet the machine in the
// same state.
void Scan(benchmark::State& state, std::string_view signature) {
    ImageWithoutF1();
    bench::Alternate(state, "scan", ScanPass(signature), "memchr", bench::Timed(MemchrPass));
}
BENCHMARK_CAPTURE(Scan, audio_mix, SigAudioMix)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scan, leading_wildcard, LeadingWildcardSignature)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void ScanVsMemmem(benchmark::State& state) {
    Image();
    bench::Alternate(state, "scan", ScanPass(SigAudioMix), "memmem", bench::Timed(MemmemPass));
}
BENCHMARK(ScanVsMemmem)->UseManualTime()->Unit(benchmark::kMillisecond);

const bool ratios = [] {
    using bench::RatioKind;
    bench::AddRatio({"signature scan (SigAudioMix) vs memchr", "Scan/audio_mix:scan", "Scan/audio_mix:memchr",
                     RatioKind::SpeedFraction, 0.5});
    bench::AddRatio({"signature scan (leading wildcard) vs memchr", "Scan/leading_wildcard:scan",
                     "Scan/leading_wildcard:memchr", RatioKind::SpeedFraction, 0.5});
    bench::AddRatio({"signature scan (SigAudioMix) vs memmem", "ScanVsMemmem:scan", "ScanVsMemmem:memmem",
                     RatioKind::SpeedFraction, std::nullopt});
    return true;
}();

} // namespace
