// Reads any bytes as a replay file. No input may crash or take memory beyond what its bytes can
// hold; a file that reads holds one or two views of equal length, and written again it reads back
// to the same frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "FuzzSupport.hpp"
#include "tas/ReplayProvider.hpp"

namespace {

using fuzz::Require;

// Frames compared by their bytes: a NaN read from a file is the same NaN when written again.
bool SameBytes(const std::vector<ReplayView>& a, const std::vector<ReplayView>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t v = 0; v < a.size(); ++v) {
        const auto& x = a[v].frames;
        const auto& y = b[v].frames;
        if (x.size() != y.size()) {
            return false;
        }
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (std::memcmp(&x[i].viewAngles, &y[i].viewAngles, sizeof(x[i].viewAngles)) != 0 ||
                std::memcmp(&x[i].forwardMove, &y[i].forwardMove, sizeof(float)) != 0 ||
                std::memcmp(&x[i].sideMove, &y[i].sideMove, sizeof(float)) != 0 ||
                std::memcmp(&x[i].upMove, &y[i].upMove, sizeof(float)) != 0 || x[i].buttons != y[i].buttons ||
                x[i].impulse != y[i].impulse || x[i].mouseDx != y[i].mouseDx ||
                x[i].mouseDy != y[i].mouseDy) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto read = ReplayFile::Read(bytes);
    if (read.status != ReplayFile::ReadStatus::Ok) {
        Require(read.views.empty());
        return 0;
    }
    Require(read.viewCount == 1 || read.viewCount == 2);
    Require(read.views.size() == static_cast<std::size_t>(read.viewCount));
    for (const auto& view : read.views) {
        Require(view.frames.size() == read.views[0].frames.size());
        Require(view.frames.size() * ReplayFile::RecordSize * read.views.size() <= size);
    }

    Replay replay(read.viewCount);
    replay.views = read.views;
    const std::string written = ReplayFile::Write(replay);
    auto again = ReplayFile::Read(written);
    Require(again.status == ReplayFile::ReadStatus::Ok && SameBytes(again.views, read.views));
    return 0;
}
