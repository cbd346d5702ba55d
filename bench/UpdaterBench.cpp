// The updater's check of a downloaded release, on hostile 64 MiB images, against reading the same
// file: whatever the file holds, the check costs at most fifty times what reading it back costs
// (a read of a file the system holds in memory; the check runs on the updater's own thread).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "Ratios.hpp"
#include "support/HostileImage.hpp"
#include "Utils/PluginImage.hpp"

namespace {

constexpr std::size_t ImageSize = 64u << 20;

// The image's file and its bytes as last read, there while a benchmark runs.
std::filesystem::path imageFile;
std::vector<std::uint8_t> bytes;

void WriteImage(std::uint32_t names) {
    imageFile = std::filesystem::temp_directory_path() / "mox-bench-hostile-image.dll";
    const auto image = support::HostilePeImage(ImageSize, names);
    std::ofstream(imageFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

std::optional<double> ReadImage() {
    const auto start = std::chrono::steady_clock::now();
    std::ifstream(imageFile, std::ios::binary)
        .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(ImageSize));
    benchmark::DoNotOptimize(bytes.data());
    return bench::SecondsSince(start);
}

std::optional<double> CheckImage() {
    const auto start = std::chrono::steady_clock::now();
    const bool plugin = PluginImage::IsWindowsPlugin(bytes);
    benchmark::DoNotOptimize(plugin);
    return bench::SecondsSince(start);
}

// The image's export names all point outside its 96 sections, which a check that walked the
// sections for every name paid in full: as many names as a table may have (the most work a check
// still does), or names filling the file (which such a check spent minutes on).
void UpdaterImageCheck(benchmark::State& state, std::uint32_t names) {
    WriteImage(names);
    bytes.resize(ImageSize);
    ReadImage();
    bench::Alternate(state, "check", CheckImage, "read", ReadImage);
    std::filesystem::remove(imageFile);
    bytes = {};
}
BENCHMARK_CAPTURE(UpdaterImageCheck, most_names, PluginImage::MaxPeExportNames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(UpdaterImageCheck, names_filling_the_file, 0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

const bool ratios = [] {
    bench::AddRatio({"updater check of a hostile 64 MiB image, the most export names, vs reading it",
                     "UpdaterImageCheck/most_names:check", "UpdaterImageCheck/most_names:read",
                     bench::RatioKind::TimesSlower, 50.0});
    bench::AddRatio({"updater check of a hostile 64 MiB image, names filling it, vs reading it",
                     "UpdaterImageCheck/names_filling_the_file:check",
                     "UpdaterImageCheck/names_filling_the_file:read", bench::RatioKind::TimesSlower, 50.0});
    return true;
}();

} // namespace
