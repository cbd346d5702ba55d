#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hud/Hud.hpp"
#include "Utils/Color.hpp"
#include "Utils/Command.hpp"
#include "Utils/Variable.hpp"

// One stretch of a user text line in one colour.
struct HudTextRun {
    // Absent: the line's own colour. Present colours are opaque.
    std::optional<Color> color;
    std::string text;

    // The text's width as last measured, for the font it was measured in.
    int width = 0;
    int measuredFont = 0;
    int measuredSize = 0;
    bool measured = false;

    bool operator==(const HudTextRun& other) const { return color == other.color && text == other.text; }
};

struct HudTextLine {
    bool draw = true;
    Color color;
    std::vector<HudTextRun> runs;
};

// The user's own lines of the text HUD, by line number (any int, negatives first), each made of
// runs with inline colour codes.
class HudText {
public:
    std::map<int, HudTextLine> lines;

    // Splits a text at its colour codes: "#rrggbb" starts a run in that colour, "##" is one "#".
    static std::vector<HudTextRun> ParseRuns(std::string_view text);
    // A line number as typed: a whole decimal number within int, -1 refused.
    static std::optional<int> ParseId(const char* text);

    void Paint(HudContext* ctx);

    // Change callback of the deprecated single-line variable mox_hud_text.
    static void OnLegacyTextChanged(void* variable, const char* oldText, float oldValue);
};

extern HudText hudText;

extern ConsoleVariable mox_hud_text;
extern ConsoleVariable mox_hud_position;
extern ConsoleVariable mox_hud_angles;
extern ConsoleVariable mox_hud_velocity;
extern ConsoleVariable mox_hud_velang;
extern ConsoleVariable mox_hud_groundspeed;

extern ConsoleCommand mox_hud_set_text;
extern ConsoleCommand mox_hud_set_text_color;
extern ConsoleCommand mox_hud_show_text;
extern ConsoleCommand mox_hud_hide_text;
