// The updater's check of a downloaded release, on a hostile 64 MiB image, against reading the same
// file: the check must cost about what the download's read-back costs, whatever the file holds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "Ratios.hpp"
#include "support/HostileImage.hpp"
#include "Utils/PluginImage.hpp"

namespace {

constexpr std::size_t ImageSize = 64u << 20;

// The image at the most export names a table may have: the most work a check still does.
const std::filesystem::path& ImageFile() {
    static const std::filesystem::path path = [] {
        auto file = std::filesystem::temp_directory_path() / "mox-bench-hostile-image.dll";
        const auto image = support::HostilePeImage(ImageSize, PluginImage::MaxPeExportNames);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        return file;
    }();
    return path;
}

std::vector<std::uint8_t>& Bytes() {
    static std::vector<std::uint8_t> bytes(ImageSize);
    return bytes;
}

std::optional<double> ReadImage() {
    const auto start = std::chrono::steady_clock::now();
    std::ifstream(ImageFile(), std::ios::binary)
        .read(reinterpret_cast<char*>(Bytes().data()), static_cast<std::streamsize>(ImageSize));
    benchmark::DoNotOptimize(Bytes().data());
    return bench::SecondsSince(start);
}

std::optional<double> CheckImage() {
    const auto start = std::chrono::steady_clock::now();
    const bool plugin = PluginImage::IsWindowsPlugin(Bytes());
    benchmark::DoNotOptimize(plugin);
    return bench::SecondsSince(start);
}

void UpdaterImageCheck(benchmark::State& state) {
    ReadImage();
    bench::Alternate(state, "check", CheckImage, "read", ReadImage);
}
BENCHMARK(UpdaterImageCheck)->UseManualTime()->Unit(benchmark::kMillisecond);

const bool ratios = [] {
    bench::AddRatio({"updater check of a hostile 64 MiB image vs reading it", "UpdaterImageCheck:check",
                     "UpdaterImageCheck:read", bench::RatioKind::TimesSlower, 1.0});
    return true;
}();

} // namespace
