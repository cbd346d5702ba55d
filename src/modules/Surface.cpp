/*
 * Wraps the engine's VGUI surface object: Init acquires it and copies engine functions into typed
 * pointers, and the measuring and drawing methods call through those pointers, so they may run
 * only after Init has returned true. Formatted text is first written to a local buffer, then
 * measured or drawn as plain text. Measuring goes through a width cache that starts from the
 * font's tag and asks the engine only when a slot holds another key. A console command at the end
 * prints a font's name.
 */
#include "modules/Surface.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "games/OffsetTable.hpp"
#include "Utils/Console.hpp"
#include "Utils/Memory.hpp"

// The module itself. Inside the class's methods the same name means the member, the hook on the
// engine's object; the console command below uses this one.
Surface* surface = nullptr;

namespace {

// T is deduced from the pointer being filled, so the member's declared signature alone decides how
// the slot is called. It has to match the engine's function at that index.
template <typename T>
void TakeSlot(const VtableHook* object, int index, T& out) {
    out = reinterpret_cast<T>(object->OriginalSlot(index));
}

// A filled circle is drawn line by line; a radius beyond any screen would draw for ever.
constexpr float LargestRadius = 16384.0f;

} // namespace

Surface::~Surface() {
    Shutdown();
}

bool Surface::Init() {
    surface = VtableHook::Acquire(Name(), "VGUI_Surface031", false, false);
    if (surface == nullptr) {
        return hasLoaded = false;
    }
    TakeSlot(surface, Offsets::GetFontTall, getFontTall);
    TakeSlot(surface, Offsets::DrawSetColor, drawSetColor);
    TakeSlot(surface, Offsets::DrawFilledRect, drawFilledRect);
    TakeSlot(surface, Offsets::DrawColoredCircle, drawColoredCircle);
    TakeSlot(surface, Offsets::DrawLine, drawLine);
    TakeSlot(surface, Offsets::DrawColoredText, drawColoredText);
    TakeSlot(surface, Offsets::GetCharacterWidth, getCharacterWidth);
    TakeSlot(surface, Offsets::GetFontName, getFontName);
    TakeSlot(surface, Offsets::DrawSetTextureRGBA, drawSetTextureRGBA);
    TakeSlot(surface, Offsets::DrawSetTexture, drawSetTexture);
    TakeSlot(surface, Offsets::DrawTexturedRect, drawTexturedRect);
    TakeSlot(surface, Offsets::CreateNewTextureID, createNewTextureID);
    // Starting and finishing are not taken from slots of their own: their addresses are resolved
    // from two places inside the code of this slot's function.
    const auto locator = surface->OriginalSlot(Offsets::DrawingLocator);
    Memory::RelativeTargetTo(locator + Offsets::StartDrawingCall, startDrawing);
    Memory::RelativeTargetTo(locator + Offsets::FinishDrawingCall, finishDrawing);
    return hasLoaded = true;
}

// The destructor calls this as well, so the pointer is cleared to keep a second run from deleting
// the same hook again.
void Surface::Shutdown() {
    VtableHook::Delete(surface);
    surface = nullptr;
}

int Surface::GetFontHeight(int font) {
    return getFontTall(surface->ThisPtr(), font);
}

// Tries the last tag, then searches the tags given so far, and only then gives out a new one or
// reuses an old one.
std::uint32_t Surface::FontTag(int font, int height) {
    const auto matches = [font, height](const TaggedFont& tagged) {
        return tagged.font == font && tagged.height == height;
    };
    if (lastTag != 0 && matches(taggedFonts[lastTag - 1])) {
        return static_cast<std::uint32_t>(lastTag);
    }
    // The search stops at the tags given: entries past them still hold font 0 with height 0 and
    // could match by accident.
    const auto given = taggedFonts.begin() + tagsGiven;
    if (const auto found = std::find_if(taggedFonts.begin(), given, matches); found != given) {
        lastTag = static_cast<int>(found - taggedFonts.begin()) + 1;
        return static_cast<std::uint32_t>(lastTag);
    }
    if (tagsGiven < FontTags) {
        lastTag = ++tagsGiven;
    } else {
        // Every tag is given: the next one in turn moves to this font, and its widths are forgotten.
        lastTag = nextReusedTag + 1;
        // Reuse goes round in order: tag 1 first, up to 255, then 1 again.
        nextReusedTag = (nextReusedTag + 1) % FontTags;
        // A key names its font only by tag, so widths left under this tag would be returned for
        // the new font.
        for (KnownWidth& known : knownWidths) {
            if (known.key >> 24 == static_cast<std::uint32_t>(lastTag)) {
                known.key = 0;
            }
        }
    }
    taggedFonts[lastTag - 1] = {font, height};
    return static_cast<std::uint32_t>(lastTag);
}

// The three characters arrive packed as previous, current, next from the high byte down, while the
// engine takes the current one first.
int Surface::AskCharacterWidth(int font, std::uint32_t characters) {
    const float width = getCharacterWidth(surface->ThisPtr(), font, characters >> 8 & 0xFF,
                                          characters >> 16 & 0xFF, characters & 0xFF);
    // Rounds up from a fraction of about 0.4: 7.5 gives 8, 7.3 gives 7.
    return static_cast<int>(std::floor(width + 0.6f));
}

// The height is asked anew at each call, so a font rebuilt at another size gets another tag. An
// empty text has width 0.
int Surface::MeasureText(int font, const char* text) {
    const std::uint32_t tag = FontTag(font, GetFontHeight(font)) << 24;
    int width = 0;
    // The previous character and this one; the next joins them in the key.
    std::uint32_t pair = static_cast<unsigned char>(*text);
    for (const char* at = text; *at != '\0'; ++at) {
        // For "AV" the keys' low bytes are 00 41 56, then 41 56 00: zero stands for a missing
        // neighbour. The unsigned cast keeps bytes above 127 from spreading their sign into the
        // tag.
        const std::uint32_t characters = pair << 8 | static_cast<unsigned char>(at[1]);
        const std::uint32_t key = tag | characters;
        // The product wraps at 32 bits and its top 12 bits pick one of 4096 slots. Different keys
        // may share a slot, hence the comparison of the whole key.
        KnownWidth& known = knownWidths[key * 0x9E3779B1u >> (32 - KnownWidthBits)];
        if (known.key != key) [[unlikely]] {
            known = {key, AskCharacterWidth(font, characters)};
        }
        width += known.width;
        pair = characters & 0xFFFF;
    }
    return width;
}

// Text beyond 1023 bytes is cut before measuring, just as DrawText cuts it before drawing.
int Surface::GetTextWidth(int font, const char* format, ...) {
    char text[TextBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return MeasureText(font, text);
}

const char* Surface::GetFontName(int font) {
    const char* name = getFontName(surface->ThisPtr(), font);
    return name != nullptr ? name : "";
}

void Surface::DrawSetColor(Color color) {
    drawSetColor(surface->ThisPtr(), color.Red(), color.Green(), color.Blue(), color.Alpha());
}

void Surface::DrawRect(Color color, int x0, int y0, int x1, int y1) {
    DrawSetColor(color);
    drawFilledRect(surface->ThisPtr(), x0, y0, x1, y1);
}

// The engine's line call takes no colour, so the current colour is set first and stays set
// afterwards.
void Surface::DrawLine(int x0, int y0, int x1, int y1, Color color) {
    DrawSetColor(color);
    drawLine(surface->ThisPtr(), x0, y0, x1, y1);
}

void Surface::DrawCircle(int x, int y, float radius, Color color) {
    drawColoredCircle(surface->ThisPtr(), x, y, radius, color.Red(), color.Green(), color.Blue(),
                      color.Alpha());
}

void Surface::DrawFilledCircle(int x, int y, float radius, Color color) {
    // Written as a negation so that NaN is turned away along with negative radii.
    if (!(radius >= 0.0f)) {
        return;
    }
    radius = std::fmin(radius, LargestRadius);
    const int r2 = static_cast<int>(radius * radius);
    for (int i = static_cast<int>(-radius); static_cast<float>(i) <= radius; ++i) {
        // Half the width of this row: with radius 5, row 3 gives the root of 25 - 9, so the line
        // runs from x - 4 to x + 4.
        const int half = static_cast<int>(std::sqrt(static_cast<float>(r2 - i * i)) + 0.5f);
        DrawLine(x - half, y + i, x + half, y + i, color);
    }
}

void Surface::DrawPlainText(int font, int x, int y, Color color, const char* text) {
    drawColoredText(surface->ThisPtr(), font, x, y, color.Red(), color.Green(), color.Blue(), color.Alpha(),
                    "%s", text);
}

void Surface::DrawText(int font, int x, int y, Color color, const char* format, ...) {
    char text[TextBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    DrawPlainText(font, x, y, color, text);
}

void Surface::DrawRectAndCenterText(Color box, int x0, int y0, int x1, int y1, int font, Color textColor,
                                    const char* format, ...) {
    DrawRect(box, x0, y0, x1, y1);
    char text[TextBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The text is already formatted, so it is measured directly; a second formatting would
    // interpret any percent sign in it.
    const int width = MeasureText(font, text);
    const int height = GetFontHeight(font);
    const int cx = x0 + (x1 - x0) / 2;
    const int cy = y0 + (y1 - y0) / 2;
    // Half the text's size is taken off the centre: in a box from 10 to 110, a text 40 wide starts
    // at 40. Text wider than the box spills over both sides.
    DrawPlainText(font, cx - width / 2, cy - height / 2, textColor, text);
}

int Surface::CreateNewTextureID(bool procedural) {
    return createNewTextureID(surface->ThisPtr(), procedural);
}

void Surface::DrawSetTextureRGBA(int id, const unsigned char* rgba, int width, int height) {
    drawSetTextureRGBA(surface->ThisPtr(), id, rgba, width, height);
}

void Surface::DrawSetTexture(int id) {
    drawSetTexture(surface->ThisPtr(), id);
}

// Takes only corners, so the texture has to be chosen with DrawSetTexture beforehand.
void Surface::DrawTexturedRect(int x0, int y0, int x1, int y1) {
    drawTexturedRect(surface->ThisPtr(), x0, y0, x1, y1);
}

void Surface::StartDrawing() {
    startDrawing(surface->ThisPtr());
}

void Surface::FinishDrawing() {
    finishDrawing();
}

namespace {

void FontGetName(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", mox_font_get_name.Help());
        return;
    }
    // The command can be entered while the module is not loaded; it then prints an empty line
    // instead of calling the engine.
    if (surface == nullptr || !surface->hasLoaded) {
        console->Print("%s\n", "");
        return;
    }
    // Text that is not a number reads as 0, and so asks for font 0.
    const long id = std::strtol(args[1], nullptr, 10);
    // Where long is wider than int, a plain cast could wrap to an unrelated font; 3000000000
    // becomes 2147483647 instead.
    const int font = static_cast<int>(std::clamp<long>(id, INT_MIN, INT_MAX));
    console->Print("%s\n", surface->GetFontName(font));
}

} // namespace

MOX_COMMAND(mox_font_get_name, "mox_font_get_name", FontGetName,
            "mox_font_get_name <id> - gets the name of a font from its index\n");
