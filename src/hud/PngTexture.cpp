#include "hud/PngTexture.hpp"

#include <cstdio>

#include <lodepng.h>

#include "modules/Surface.hpp"

namespace {

// Pictures of the engine's largest texture fit well within this.
constexpr long MaxFileSize = 64L * 1024 * 1024;

bool ReadWhole(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = ok && size > 0 && size <= MaxFileSize && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(size));
        ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    std::fclose(file);
    return ok;
}

} // namespace

bool DecodePng(const std::string& path, PngPicture& picture, std::string& error, bool& missing) {
    std::vector<std::uint8_t> bytes;
    missing = !ReadWhole(path, bytes);
    if (missing) {
        return false;
    }
    unsigned width = 0;
    unsigned height = 0;
    lodepng::State state;
    if (const unsigned code = lodepng_inspect(&width, &height, &state, bytes.data(), bytes.size());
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
    if (const unsigned code = lodepng::decode(rgba, width, height, bytes); code != 0) {
        error = lodepng_error_text(code);
        return false;
    }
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
