// Reads any text as a statistics file: the file sits in the game folder, where anyone may edit it.
// A text that does not read changes nothing; one that reads is written again as the same text's
// counter says, and that text reads back to itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.hpp"
#include "speedrun/Stats.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (fuzz::PrepareQuietGame(), true);
    (void)ready;
    const std::string text(reinterpret_cast<const char*>(data), size);
    StatsCounter counter;
    counter.completedRuns = 3;
    counter.portalCount = 7;
    const std::string before = counter.ToCsv();
    if (!counter.FromCsv(text)) {
        fuzz::Require(counter.ToCsv() == before);
        return 0;
    }
    const std::string written = counter.ToCsv();
    StatsCounter again;
    fuzz::Require(again.FromCsv(written));
    fuzz::Require(again.ToCsv() == written);
    return 0;
}
