#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "Utils/Color.hpp"
#include "Utils/Command.hpp"
#include "Utils/Module.hpp"
#include "Utils/Platform.hpp"
#include "Utils/VtableHook.hpp"

// The vguimatsurface.dll module: the engine's 2D drawing interface (text, rectangles, lines,
// circles, textures, font metrics). Every on-screen display draws through these operations.
class Surface : public Module {
public:
    // Texts are formatted into buffers of this size before the engine sees them.
    static constexpr int TextBufferSize = 1024;

    VtableHook* surface;

    int(MOX_THISCALL* getFontTall)(void* surface, int font);
    void(MOX_THISCALL* drawSetColor)(void* surface, int r, int g, int b, int a);
    void(MOX_THISCALL* drawFilledRect)(void* surface, int x0, int y0, int x1, int y1);
    void(MOX_THISCALL* drawColoredCircle)(void* surface, int x, int y, float radius, int r, int g, int b,
                                          int a);
    void(MOX_THISCALL* drawLine)(void* surface, int x0, int y0, int x1, int y1);
    // Variadic, so the engine takes the object as its first stack argument.
    void (*drawColoredText)(void* surface, int font, int x, int y, int r, int g, int b, int a,
                            const char* format, ...);
    float(MOX_THISCALL* getCharacterWidth)(void* surface, int font, int character, int previous, int next);
    void(MOX_THISCALL* startDrawing)(void* surface);
    void (*finishDrawing)();
    const char*(MOX_THISCALL* getFontName)(void* surface, int font);
    void(MOX_THISCALL* drawSetTextureRGBA)(void* surface, int id, const unsigned char* rgba, int width,
                                           int height);
    void(MOX_THISCALL* drawSetTexture)(void* surface, int id);
    void(MOX_THISCALL* drawTexturedRect)(void* surface, int x0, int y0, int x1, int y1);
    int(MOX_THISCALL* createNewTextureID)(void* surface, bool procedural);

    ~Surface() override;
    bool Init() override;
    void Shutdown() override;
    const char* Name() override { return "vguimatsurface.dll"; }

    int GetFontHeight(int font);
    int GetTextWidth(int font, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The name of a font, "" when the engine knows none.
    const char* GetFontName(int font);

    void DrawRect(Color color, int x0, int y0, int x1, int y1);
    void DrawLine(int x0, int y0, int x1, int y1, Color color);
    void DrawCircle(int x, int y, float radius, Color color);
    void DrawFilledCircle(int x, int y, float radius, Color color);
    void DrawText(int font, int x, int y, Color color, const char* format, ...)
        __attribute__((format(printf, 6, 7)));
    void DrawRectAndCenterText(Color box, int x0, int y0, int x1, int y1, int font, Color text,
                               const char* format, ...) __attribute__((format(printf, 9, 10)));

    int CreateNewTextureID(bool procedural);
    void DrawSetTextureRGBA(int id, const unsigned char* rgba, int width, int height);
    void DrawSetTexture(int id);
    void DrawSetColor(Color color);
    void DrawTexturedRect(int x0, int y0, int x1, int y1);

    void StartDrawing();
    void FinishDrawing();

    // The width of an already formatted text, each character measured with its neighbours.
    int MeasureText(int font, const char* text);
    // Draws a formatted text as it stands: the engine is handed it as data, never as a format.
    void DrawPlainText(int font, int x, int y, Color color, const char* text);

private:
    // Widths of characters between their neighbours, asked of the engine once per font and height:
    // the HUD measures texts whose values change at every paint, and each asking is a call into the
    // engine. A font's widths hold while its height does (the engine rebuilds its fonts at another
    // size when the resolution changes). A width is kept under its font's tag and its three
    // characters; a character whose place another took is asked again.
    std::uint32_t FontTag(int font, int height);
    [[gnu::noinline]] int AskCharacterWidth(int font, std::uint32_t characters);

    struct TaggedFont {
        int font = 0;
        int height = 0;
    };
    // Tags are 1 to 255, the top byte of a key; 0 is no tag, so that an empty slot matches no key.
    static constexpr int FontTags = 255;
    std::array<TaggedFont, FontTags> taggedFonts;
    int tagsGiven = 0;
    int lastTag = 0;
    int nextReusedTag = 0;

    struct KnownWidth {
        // The font's tag, the previous character, the character and the next one.
        std::uint32_t key = 0;
        int width = 0;
    };
    static constexpr int KnownWidthBits = 12;
    std::array<KnownWidth, 1u << KnownWidthBits> knownWidths;
};

extern Surface* surface;

extern ConsoleCommand mox_font_get_name;
