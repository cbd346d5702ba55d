// Reads any bytes as a minimap's metadata file, which comes with a downloaded minimap. A file that
// reads gives an image path and four finite edges; reading never changes the minimap on show.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "FuzzSupport.hpp"
#include "hud/MinimapHud.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (fuzz::PrepareQuietGame(), true);
    (void)ready;
    static const fuzz::InputFile file(".json");
    const std::string& path = file.Write(std::span(data, size));
    std::string imagePath;
    Minimap map{};
    if (!minimapHud.ParseMetadata(path, imagePath, map)) {
        return 0;
    }
    fuzz::Require(!minimapHud.minimap.has_value());
    for (const float edge : {map.top, map.left, map.bottom, map.right}) {
        fuzz::Require(std::isfinite(edge));
    }
    (void)MinimapHud::IsSafeImagePath(imagePath);
    return 0;
}
