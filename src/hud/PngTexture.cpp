/*
 * Turns a PNG file into RGBA pixels in memory and, as a separate step, hands them to the surface
 * as a texture. DecodePng reads the whole file, checks its dimensions and only then decodes it.
 * UploadTexture expects a picture that DecodePng has filled.
 */
#include "hud/PngTexture.hpp"

#include <lodepng.h>

#include "modules/Surface.hpp"
#include "Utils/Utils.hpp"

namespace {

// Pictures of the engine's largest texture fit well within this.
constexpr std::uint64_t MaxFileSize = 64ULL * 1024 * 1024;

bool ReadWhole(const std::string& path, std::string& bytes) {
    return Utils::ReadRegularFile(path, MaxFileSize, bytes) == Utils::FileRead::Ok && !bytes.empty();
}

const unsigned char* Bytes(const std::string& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

} // namespace

bool DecodePng(const std::string& path, PngPicture& picture, std::string& error, bool& missing) {
    std::string bytes;
    missing = !ReadWhole(path, bytes);
    if (missing) {
        return false;
    }
    unsigned width = 0;
    unsigned height = 0;
    lodepng::State state;
    // Inspecting reads only the header, so an oversized picture is turned away before memory is
    // spent on its pixels. The largest one allowed takes 4096 x 4096 x 4 bytes, or 64 MiB.
    if (const unsigned code = lodepng_inspect(&width, &height, &state, Bytes(bytes), bytes.size());
        code != 0) {
        error = lodepng_error_text(code);
        return false;
    }
    if (width == 0 || height == 0 || width > PngPicture::MaxSide || height > PngPicture::MaxSide) {
        error = "picture of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels is larger than a texture can be (4096 x 4096)";
        return false;
    }
    std::vector<unsigned char> rgba;
    if (const unsigned code = lodepng::decode(rgba, width, height, Bytes(bytes), bytes.size()); code != 0) {
        error = lodepng_error_text(code);
        return false;
    }
    // The picture is written only after decoding succeeds, so a failure leaves it unchanged.
    picture.width = width;
    picture.height = height;
    picture.rgba.assign(rgba.begin(), rgba.end());
    return true;
}

int UploadTexture(const PngPicture& picture) {
    const int id = surface->CreateNewTextureID(true);
    surface->DrawSetTextureRGBA(id, picture.rgba.data(), static_cast<int>(picture.width),
                                static_cast<int>(picture.height));
    return id;
}
