#pragma once
// What the stand-in surface (vguimatsurface.dll) records of every paint, as the host reads it
// through the surface's Testbed_Draw_ exports. Shared by the surface and the host only.

enum TestbedDrawKind {
    kTestbedStartDrawing = 1,
    kTestbedFinishDrawing,
    kTestbedSetColor,
    kTestbedFilledRect,
    kTestbedLine,
    kTestbedCircle,
    kTestbedText,
    kTestbedCreateTexture,
    kTestbedTextureRGBA,
    kTestbedSetTexture,
    kTestbedTexturedRect,
};

struct TestbedDrawCall {
    int kind;
    // Drawn by the engine's own panels (inside the surface's panel traversal), not by a plugin.
    int byEngine;
    // Between the start-drawing and finish-drawing routines.
    int drawing;
    // Start drawing: the routine was given the surface object.
    int onSurface;
    // Rectangle and line ends; the centre of a circle and the position of a text in x0, y0.
    int x0, y0, x1, y1;
    float radius;
    // The colour set (set colour), in effect (rectangle, line, textured rectangle) or given
    // (circle, text).
    unsigned char r, g, b, a;
    int font;
    int texture;
    // Texture upload: its size and the FNV-1a hash of its pixels.
    int width, height;
    unsigned int pixelHash;
    // Text: as the engine drew it, and the format it was handed.
    const char* text;
    const char* format;
};

struct TestbedPaintInfo {
    int index;
    int slot;
    int mode;
    int callCount;
};

// A texture's pixels as uploaded: 8-bit RGBA rows, top row first.
struct TestbedTexture {
    int width;
    int height;
    const unsigned char* pixels;
};

// The engine's panel record in the surface's panel traversal (slot DrawingLocator): the
// traversal calls `paint` (cdecl) with the panel between the start and finish routines.
struct TestbedPanel {
    void (*paint)(TestbedPanel* panel);
};
