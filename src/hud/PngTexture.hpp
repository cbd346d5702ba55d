#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A PNG file read into 8-bit RGBA for a surface texture.
struct PngPicture {
    // The engine takes textures with sides of 1 to 4096 pixels.
    static constexpr unsigned MaxSide = 4096;

    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes a file; false with LodePNG's error text, or the reason a picture cannot become a texture.
// A missing or empty file gives `missing` true and no text.
bool DecodePng(const std::string& path, PngPicture& picture, std::string& error, bool& missing);

// A new procedural surface texture holding the picture; its id.
int UploadTexture(const PngPicture& picture);
