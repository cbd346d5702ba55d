// Reads any bytes as a picture file (the crosshair, the quick-HUD and the minimap pictures are
// files that players download and swap). A file that reads is a picture a texture can hold, with
// four bytes for each of its pixels; one that does not says why.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "FuzzSupport.hpp"
#include "hud/PngTexture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::InputFile file(".png");
    const std::string& path = file.Write(std::span(data, size));
    PngPicture picture;
    std::string error;
    bool missing = false;
    if (!DecodePng(path, picture, error, missing)) {
        fuzz::Require(missing ? size == 0 && error.empty() : !error.empty());
        return 0;
    }
    fuzz::Require(picture.width >= 1 && picture.width <= PngPicture::MaxSide);
    fuzz::Require(picture.height >= 1 && picture.height <= PngPicture::MaxSide);
    fuzz::Require(picture.rgba.size() == std::size_t{picture.width} * picture.height * 4);
    return 0;
}
