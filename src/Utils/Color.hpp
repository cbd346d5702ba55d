#pragma once
#include <cstdint>

// The engine's colour type: four bytes, passed to the engine's colour output by reference.
class Color {
public:
    Color() = default;
    Color(int r, int g, int b, int a = 255) { SetColor(r, g, b, a); }

    void SetColor(int r, int g, int b, int a = 255) {
        rgba[0] = static_cast<std::uint8_t>(r);
        rgba[1] = static_cast<std::uint8_t>(g);
        rgba[2] = static_cast<std::uint8_t>(b);
        rgba[3] = static_cast<std::uint8_t>(a);
    }
    int Red() const { return rgba[0]; }
    int Green() const { return rgba[1]; }
    int Blue() const { return rgba[2]; }
    int Alpha() const { return rgba[3]; }
    bool operator==(const Color&) const = default;

private:
    std::uint8_t rgba[4] = {};
};
static_assert(sizeof(Color) == 4);
