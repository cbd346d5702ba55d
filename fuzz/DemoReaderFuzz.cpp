#include "demo/DemoReader.hpp"

#include "games/Portal2.hpp"
#include "MOX.hpp"
#include "support/QuietConsole.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

// The reader prints through the engine's console and falls back on the running
// game's tick rate; here nothing listens and Portal 2 runs.
void Prepare() {
    static Portal2 portal2;
    mox.game = &portal2;
    support::InstallQuietConsole();
}

} // namespace

// The first byte picks the reader's mode and how the rest becomes a demo file:
// either the whole file, or the body behind a header built here, so that short
// inputs already reach the message loop. With a built header the next eight
// bytes give its playback time and ticks, raw, sane or not.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (Prepare(), true);
    (void)ready;
    if (size == 0)
        return 0;
    std::uint8_t mode = data[0];
    DemoReader reader;
    reader.outputMode = mode % 3;
    bool ghostMode = (mode & 4) != 0;
    bool wholeFile = (mode & 8) != 0;
    std::span<const std::uint8_t> input(data + 1, size - 1);

    std::vector<std::uint8_t> file;
    if (wholeFile) {
        file.assign(input.begin(), input.end());
    } else {
        DemoHeader header{};
        std::memcpy(header.stamp, "HL2DEMO", 8);
        header.demoProtocol = (mode & 16) != 0 ? 3 : 4;
        auto timing = input.first(std::min<std::size_t>(8, input.size()));
        std::memcpy(&header.playbackTime, timing.data(), timing.size());
        auto* raw = reinterpret_cast<const std::uint8_t*>(&header);
        file.assign(raw, raw + sizeof header);
        file.insert(file.end(), input.begin() + timing.size(), input.end());
    }

    DemoInfo info{};
    GhostPoses poses;
    if (reader.ParseBuffer(std::as_bytes(std::span(file)), &info, ghostMode, &poses)) {
        DemoReader::AdjustTime(&info);
        (void)info.Tickrate();
    }
    return 0;
}
