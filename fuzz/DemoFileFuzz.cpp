// Reads any bytes as a demo file on disk and as the same demo in memory: the two must agree in
// everything they find. A file is read in blocks of 1 MiB with seeks over skipped messages; a filler
// message can put the fuzzed messages across the end of the first block, the second and third
// bytes choosing how far before it they start.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "demo/DemoReader.hpp"
#include "DemoInput.hpp"
#include "FuzzSupport.hpp"

namespace {

constexpr std::size_t Block = 1 << 20;

struct Reading {
    bool parsed;
    DemoInfo info{};
    GhostPoses poses;
};

DemoReader Reader(const fuzz::DemoMode& mode) {
    DemoReader reader;
    reader.outputMode = mode.outputMode;
    return reader;
}

bool SameHeader(const DemoHeader& a, const DemoHeader& b) {
    return std::memcmp(&a, &b, sizeof(DemoHeader)) == 0;
}

bool SamePoses(const GhostPoses& a, const GhostPoses& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x->first != y->first || std::memcmp(&x->second, &y->second, sizeof(GhostPose)) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (fuzz::PrepareQuietGame(), true);
    (void)ready;
    static const fuzz::InputFile input(".dem");
    if (size < 3)
        return 0;
    const fuzz::DemoMode mode(data[0]);
    std::uint16_t before = 0;
    std::memcpy(&before, data + 1, sizeof before);
    const std::size_t filler = mode.straddle ? Block - sizeof(DemoHeader) - before % 8192 : 0;
    // One buffer for every input: a demo of 1 MiB made afresh each time costs more than its reading.
    static std::vector<std::uint8_t> file;
    fuzz::DemoFile(mode, std::span(data + 3, size - 3), file, filler);

    Reading fromFile;
    fromFile.parsed = Reader(mode).Parse(input.Write(file), &fromFile.info, mode.ghostMode, &fromFile.poses);
    Reading fromMemory;
    fromMemory.parsed = Reader(mode).ParseBuffer(std::as_bytes(std::span(file)), &fromMemory.info,
                                                 mode.ghostMode, &fromMemory.poses);
    fuzz::Require(fromFile.parsed == fromMemory.parsed);
    fuzz::Require(SameHeader(fromFile.info, fromMemory.info));
    fuzz::Require(fromFile.info.ticks == fromMemory.info.ticks);
    fuzz::Require(fromFile.info.firstPositiveTick == fromMemory.info.firstPositiveTick);
    fuzz::Require(fromFile.info.segmentTick == fromMemory.info.segmentTick);
    fuzz::Require(SamePoses(fromFile.poses, fromMemory.poses));
    return 0;
}
