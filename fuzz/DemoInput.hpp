#pragma once
// How a fuzz input becomes a demo file, shared by the demo reader's targets.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "demo/DemoReader.hpp"

namespace fuzz {

// The first byte of an input picks the reader's settings and how the rest becomes a demo file.
struct DemoMode {
    explicit DemoMode(std::uint8_t mode)
        : outputMode(mode % 3), ghostMode((mode & 4) != 0), wholeFile((mode & 8) != 0),
          oldProtocol((mode & 16) != 0), straddle((mode & 32) != 0) {}

    int outputMode;
    bool ghostMode;
    // The rest is the whole file; else the body behind a header built here, so that short inputs
    // already reach the message loop.
    bool wholeFile;
    bool oldProtocol;
    // For a file: a filler message puts the body near the end of the reader's first block.
    bool straddle;
};

// With a built header the first eight bytes give its playback time and ticks, raw, sane or not;
// `filler` bytes of a data-tables message (at least its ten bytes of fields) come between the
// header and the body. `file` is refilled, so that a caller can keep its memory from input to input.
inline void DemoFile(const DemoMode& mode, std::span<const std::uint8_t> input,
                     std::vector<std::uint8_t>& file, std::size_t filler = 0) {
    if (mode.wholeFile) {
        file.assign(input.begin(), input.end());
        return;
    }
    DemoHeader header{};
    std::memcpy(header.stamp, "HL2DEMO", 8);
    header.demoProtocol = mode.oldProtocol ? 3 : 4;
    const auto timing = input.first(std::min<std::size_t>(8, input.size()));
    std::memcpy(&header.playbackTime, timing.data(), timing.size());
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&header);
    file.assign(raw, raw + sizeof header);
    if (filler > 0) {
        // type, tick, the alignment byte of the modern protocol, then the block's length
        const std::size_t fields = mode.oldProtocol ? 9 : 10;
        filler = std::max(filler, fields);
        const auto length = static_cast<std::int32_t>(filler - fields);
        file.resize(sizeof header + filler, 0);
        file[sizeof header] = 6;
        std::memcpy(&file[sizeof header + fields - 4], &length, sizeof length);
    }
    file.insert(file.end(), input.begin() + static_cast<std::ptrdiff_t>(timing.size()), input.end());
}

} // namespace fuzz
