#pragma once
// What the engine drew: the paints the host ran (one per frame and split-screen slot) with every
// drawing call made during each, read from the stand-in surface; and pictures of them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Drawing.hpp"

namespace testbed {

class Host;

struct DrawColor {
    int r, g, b, a;
    bool operator==(const DrawColor&) const = default;
};

struct DrawCall {
    TestbedDrawKind kind;
    // Drawn by the engine's own panels rather than by a plugin.
    bool byEngine;
    // Made between the surface's start-drawing and finish-drawing routines.
    bool drawing;
    // A start-drawing call given the surface object.
    bool onSurface;
    int x0, y0, x1, y1;
    float radius;
    DrawColor color;
    int font;
    int texture;
    int width, height;
    std::uint32_t pixelHash;
    std::string text;
    std::string format;
};

struct PaintRecord {
    // -1 for the calls made outside any paint.
    int index = -1;
    int slot = -1;
    int mode = 0;
    std::vector<DrawCall> calls;

    // The calls a plugin made (not the engine's own panels), optionally of one kind.
    std::vector<DrawCall> PluginCalls(int kind = 0) const;
    // The texts a plugin drew, in order.
    std::vector<std::string> PluginTexts() const;
};

// Paints run so far; the surface keeps the last 256.
int PaintCount(const Host& host);
std::optional<PaintRecord> ReadPaint(const Host& host, int index);
// The most recent kept paint, of one split-screen slot or (slot -1) of any.
std::optional<PaintRecord> LastPaint(const Host& host, int slot = -1);
// Drawing calls made while no paint ran.
PaintRecord StrayCalls(const Host& host);
// Forgets every paint and texture.
void ResetDrawing(const Host& host);

// How the engine paints: how many split-screen slots each frame, and the paint mode (bit 0 the
// UI panels, bit 1 the in-game panels).
void SetPaintedSlots(const Host& host, int slots);
void SetPaintMode(const Host& host, int mode);
void SetGameUiVisible(const Host& host, bool visible);
// One paint of every split-screen slot, as the frame step runs it.
void PaintFrame(const Host& host);

// A paint as the player would see it, 8-bit RGBA rows over the screen's background.
std::vector<std::uint8_t> RasterisePaint(const Host& host, const PaintRecord& paint, int width, int height);
// The same written to a PNG file; false with the reason on failure.
bool WritePaintPicture(const Host& host, const PaintRecord& paint, int width, int height,
                       const std::string& path, std::string& error);

// The screen's colour where nothing was drawn.
inline constexpr DrawColor kScreenBackground{40, 44, 52, 255};

} // namespace testbed
