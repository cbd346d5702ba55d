// Parses any bytes as a TAS script from memory. No input may crash, hang or run away with memory;
// every script that parses holds only finite input, and its raw copy parses back to the same input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tas/TasParser.hpp"

namespace {

// The parser's own checks with a smaller budget, so that inputs that expand to the limit stay
// quick enough for many runs.
const TasParserLimits FuzzLimits{1u << 20, 8u << 20};

// The raw copy is read back only for scripts of moderate length: it is several times the size.
constexpr std::size_t RoundTripFramebulks = 2000;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Nine decimals and the return to a float: a half of 1e-9 plus a rounding of the float.
bool Close(float original, float copy) {
    return std::fabs(original - copy) <= 1e-9f + std::fabs(original) * 1.2e-7f;
}

void CheckRoundTrip(const TasStartInfo& start, const std::vector<TasFramebulk>& framebulks) {
    TasStartInfo copyStart;
    auto copy = TasParser::ParseText("tas/fuzz_raw.d2uza", TasParser::FormatRawScript(start, framebulks),
                                     copyStart, FuzzLimits);
    Require(copyStart.type == start.type && copyStart.param == start.param);
    Require(copy.size() == framebulks.size());
    for (std::size_t i = 0; i < copy.size(); ++i) {
        const auto& a = framebulks[i];
        const auto& b = copy[i];
        Require(a.tick == b.tick);
        Require(Close(a.moveAnalog.x, b.moveAnalog.x) && Close(a.moveAnalog.y, b.moveAnalog.y));
        Require(Close(a.viewAnalog.x, b.viewAnalog.x) && Close(a.viewAnalog.y, b.viewAnalog.y));
        for (int button = 0; button < TasButtonCount; ++button) {
            Require(a.buttonStates[button] == b.buttonStates[button]);
        }
        std::string joined;
        for (const auto& command : a.commands) {
            joined += command + ";";
        }
        Require(joined.empty() ? b.commands.empty() : b.commands.size() == 1 && b.commands[0] == joined);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    TasStartInfo start;
    std::vector<TasFramebulk> framebulks;
    try {
        framebulks = TasParser::ParseText("tas/fuzz.d2uza", text, start, FuzzLimits);
    } catch (const TasParserException& e) {
        Require(!e.message.empty());
        return 0;
    }

    Require(!framebulks.empty());
    int previousTick = -1;
    for (const auto& fb : framebulks) {
        Require(fb.tick > previousTick && fb.tick <= TasParser::MaxTick);
        Require(std::isfinite(fb.moveAnalog.x) && std::isfinite(fb.moveAnalog.y));
        Require(std::isfinite(fb.viewAnalog.x) && std::isfinite(fb.viewAnalog.y));
        previousTick = fb.tick;
    }
    if (framebulks.size() <= RoundTripFramebulks) {
        CheckRoundTrip(start, framebulks);
    }
    return 0;
}
