#pragma once
// The stand-in engine's fonts: the scheme (vgui2.dll) hands out their handles by name, the surface
// (vguimatsurface.dll) measures and draws them, and the host paints them into pictures. Heights
// are whole pixels; character widths are not, so that a plugin's rounding of text widths shows.
#include <cctype>
#include <cstring>

struct TestbedFont {
    const char* name;
    // The scheme keeps a proportional (resolution-scaled) variant of some fonts under the same name.
    bool proportional;
    int tall;
    // Width of an ordinary character; a fixed font gives it to every character.
    float advance;
    bool fixed;
    // Drawn with a dark rim, as the game's outline fonts are.
    bool outline;
};

// Handle h is entry h - 1; handle 0 is no font. The HUD's font is "DefaultFixedOutline" (not
// proportional) plus an index, so its neighbours are fonts too.
inline constexpr TestbedFont kTestbedFonts[] = {
    {"Default", false, 16, 7.3f, false, false},
    {"DefaultSmall", false, 12, 5.6f, false, false},
    {"DefaultVerySmall", false, 10, 4.7f, false, false},
    {"DefaultLarge", false, 22, 10.2f, false, false},
    {"DefaultFixed", false, 13, 7.55f, true, false},
    {"DefaultFixedOutline", false, 14, 8.45f, true, true},
    {"DefaultFixedDropShadow", false, 14, 8.45f, true, false},
    {"Marlett", false, 14, 9.2f, false, false},
    {"Trebuchet18", false, 18, 8.3f, false, false},
    {"Trebuchet24", false, 24, 11.15f, false, false},
    {"CenterPrintText", false, 20, 9.6f, false, true},
    {"HudNumbers", false, 32, 17.35f, false, false},
    {"DebugFixed", false, 11, 6.25f, true, false},
    {"DefaultFixedOutline", true, 21, 12.7f, true, true},
    {"Default", true, 24, 10.95f, false, false},
    // The scheme's further fonts, reached only as the HUD's font plus an index (the speedrun timer's
    // display uses index 70, the velocity graph's text 21).
    {"SchemeFont16", false, 12, 6.29f, false, true},
    {"SchemeFont17", false, 14, 7.33f, false, true},
    {"SchemeFont18", false, 16, 8.37f, false, true},
    {"SchemeFont19", false, 18, 9.41f, false, true},
    {"SchemeFont20", false, 20, 10.45f, false, true},
    {"SchemeFont21", false, 24, 12.53f, false, true},
    {"SchemeFont22", false, 28, 14.61f, false, true},
    {"SchemeFont23", false, 32, 16.69f, false, true},
    {"SchemeFont24", false, 36, 18.77f, false, true},
    {"SchemeFont25", false, 40, 20.85f, false, true},
    {"SchemeFont26", false, 12, 6.29f, false, true},
    {"SchemeFont27", false, 28, 14.61f, false, true},
    {"SchemeFont28", false, 16, 8.37f, false, true},
    {"SchemeFont29", false, 18, 9.41f, false, true},
    {"SchemeFont30", false, 20, 10.45f, false, true},
    {"SchemeFont31", false, 24, 12.53f, false, true},
    {"SchemeFont32", false, 28, 14.61f, false, true},
    {"SchemeFont33", false, 32, 16.69f, false, true},
    {"SchemeFont34", false, 36, 18.77f, false, true},
    {"SchemeFont35", false, 40, 20.85f, false, true},
    {"SchemeFont36", false, 12, 6.29f, false, true},
    {"SchemeFont37", false, 14, 7.33f, false, true},
    {"SchemeFont38", false, 16, 8.37f, false, true},
    {"SchemeFont39", false, 18, 9.41f, false, true},
    {"SchemeFont40", false, 20, 10.45f, false, true},
    {"SchemeFont41", false, 24, 12.53f, false, true},
    {"SchemeFont42", false, 28, 14.61f, false, true},
    {"SchemeFont43", false, 32, 16.69f, false, true},
    {"SchemeFont44", false, 36, 18.77f, false, true},
    {"SchemeFont45", false, 40, 20.85f, false, true},
    {"SchemeFont46", false, 12, 6.29f, false, true},
    {"SchemeFont47", false, 14, 7.33f, false, true},
    {"SchemeFont48", false, 16, 8.37f, false, true},
    {"SchemeFont49", false, 18, 9.41f, false, true},
    {"SchemeFont50", false, 20, 10.45f, false, true},
    {"SchemeFont51", false, 24, 12.53f, false, true},
    {"SchemeFont52", false, 28, 14.61f, false, true},
    {"SchemeFont53", false, 32, 16.69f, false, true},
    {"SchemeFont54", false, 36, 18.77f, false, true},
    {"SchemeFont55", false, 40, 20.85f, false, true},
    {"SchemeFont56", false, 12, 6.29f, false, true},
    {"SchemeFont57", false, 14, 7.33f, false, true},
    {"SchemeFont58", false, 16, 8.37f, false, true},
    {"SchemeFont59", false, 18, 9.41f, false, true},
    {"SchemeFont60", false, 20, 10.45f, false, true},
    {"SchemeFont61", false, 24, 12.53f, false, true},
    {"SchemeFont62", false, 28, 14.61f, false, true},
    {"SchemeFont63", false, 32, 16.69f, false, true},
    {"SchemeFont64", false, 36, 18.77f, false, true},
    {"SchemeFont65", false, 40, 20.85f, false, true},
    {"SchemeFont66", false, 12, 6.29f, false, true},
    {"SchemeFont67", false, 14, 7.33f, false, true},
    {"SchemeFont68", false, 16, 8.37f, false, true},
    {"SchemeFont69", false, 18, 9.41f, false, true},
    {"SchemeFont70", false, 20, 10.45f, false, true},
    {"SchemeFont71", false, 24, 12.53f, false, true},
    {"SchemeFont72", false, 28, 14.61f, false, true},
    {"SchemeFont73", false, 32, 16.69f, false, true},
    {"SchemeFont74", false, 36, 18.77f, false, true},
    {"SchemeFont75", false, 40, 20.85f, false, true},
    {"SchemeFont76", false, 40, 20.85f, false, true},
};
inline constexpr int kTestbedFontCount = static_cast<int>(sizeof(kTestbedFonts) / sizeof(kTestbedFonts[0]));

inline const TestbedFont* TestbedFontByHandle(int handle) {
    return handle >= 1 && handle <= kTestbedFontCount ? &kTestbedFonts[handle - 1] : nullptr;
}

// Font names compare ignoring case, as the game's scheme does; 0 when the scheme has no such font.
inline int TestbedFontHandle(const char* name, bool proportional) {
    if (name == nullptr) {
        return 0;
    }
    for (int i = 0; i < kTestbedFontCount; ++i) {
        const char* a = kTestbedFonts[i].name;
        const char* b = name;
        while (*a != '\0' &&
               std::tolower(static_cast<unsigned char>(*a)) == std::tolower(static_cast<unsigned char>(*b))) {
            ++a;
            ++b;
        }
        if (*a == '\0' && *b == '\0' && kTestbedFonts[i].proportional == proportional) {
            return i + 1;
        }
    }
    return 0;
}

// Widths of a proportional font, relative to its advance.
inline float TestbedWidthFactor(int ch) {
    if (ch == ' ') {
        return 0.55f;
    }
    if (ch < 128 && std::strchr("il.,:;'!|", ch) != nullptr) {
        return 0.45f;
    }
    if (ch < 128 && std::strchr("ftjrI1()[]", ch) != nullptr) {
        return 0.65f;
    }
    if (ch < 128 && std::strchr("mwMW@", ch) != nullptr) {
        return 1.45f;
    }
    return ch >= 'A' && ch <= 'Z' ? 1.1f : 1.0f;
}

// Kerned pairs, in this order only: "To" is kerned, "oT" is not.
inline float TestbedPairKerning(int left, int right) {
    static const char pairs[][3] = {"To", "AV", "Va", "LT", "Yo", "P."};
    for (const auto& pair : pairs) {
        if (left == pair[0] && right == pair[1]) {
            return -0.12f;
        }
    }
    return 0.0f;
}

// The width the engine's kerned measuring gives a character between its neighbours (0 at the
// ends of the text): each glyph of a kerned pair gives up half of the pair's kerning, so a text's
// widths add up to its kerned length and a neighbour passed on the wrong side changes the sum.
inline float TestbedCharacterWidth(int handle, int ch, int previous, int next) {
    const TestbedFont* font = TestbedFontByHandle(handle);
    ch &= 0xFFFF;
    if (font == nullptr || ch < ' ') {
        return 0.0f;
    }
    float width = font->fixed ? font->advance : font->advance * TestbedWidthFactor(ch);
    float kerning = TestbedPairKerning(previous & 0xFFFF, ch) + TestbedPairKerning(ch, next & 0xFFFF);
    return width + 0.5f * kerning * font->advance;
}
