#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "demo/DemoReader.hpp"
#include "DemoInput.hpp"
#include "FuzzSupport.hpp"

// Reads any bytes as a demo held in memory (see DemoInput.hpp for how the first byte shapes it).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (fuzz::PrepareQuietGame(), true);
    (void)ready;
    if (size == 0)
        return 0;
    const fuzz::DemoMode mode(data[0]);
    DemoReader reader;
    reader.outputMode = mode.outputMode;
    std::vector<std::uint8_t> file;
    fuzz::DemoFile(mode, std::span(data + 1, size - 1), file);

    DemoInfo info{};
    GhostPoses poses;
    if (reader.ParseBuffer(std::as_bytes(std::span(file)), &info, mode.ghostMode, &poses)) {
        DemoReader::AdjustTime(&info);
        (void)info.Tickrate();
    }
    return 0;
}
