/*
 * Draws the user's own text lines and the position, angle, velocity, velocity-angle and
 * take-off-speed lines of the text HUD. Console commands change the lines kept in hudText, making
 * a missing one through LineAt, and HudText::Paint later draws the stored runs through the element
 * registered as "mox_hud_text". The other painters ask the client and engine modules for the
 * slot's values as they paint. Ground speed alone carries state from one paint to the next, kept
 * apart for each slot.
 */
#include "hud/HudText.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/Surface.hpp"
#include "tools/Scripting.hpp"
#include "Utils/Console.hpp"
#include "Utils/Utils.hpp"

HudText hudText;

namespace {

const Color White(255, 255, 255, 255);

constexpr int Slots = 2;
constexpr float DegreesPerRadian = 57.295776f;

// A colour code's six hexadecimal digits at the start of the text, as an opaque colour.
std::optional<Color> ReadColorCode(std::string_view text) {
    // The loop below reads exactly text[0] to text[5]; characters after the sixth are left to the
    // caller.
    if (text.size() < 6) {
        return std::nullopt;
    }
    int components[3];
    for (int i = 0; i < 3; ++i) {
        const int high = Utils::HexDigit(text[2 * i]);
        const int low = Utils::HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // Two digits make one byte: "ff8000" gives 15 * 16 + 15 = 255, then 128, then 0.
        components[i] = high * 16 + low;
    }
    return Color(components[0], components[1], components[2], 255);
}

bool SameRgb(const Color& a, const Color& b) {
    return a.Red() == b.Red() && a.Green() == b.Green() && a.Blue() == b.Blue();
}

// A line the commands name, made when missing. Lines made by show or hide are white as well: in
// the default colour, whose alpha is 0, their text would never show.
HudTextLine& LineAt(int id) {
    // An existing line keeps its colour, runs and visibility. The reference stays valid when other
    // lines are added, because a map does not move its entries.
    auto [at, created] = hudText.lines.try_emplace(id);
    if (created) {
        at->second.color = White;
    }
    return at->second;
}

// A whole decimal number within int.
std::optional<int> ParseWhole(const char* text) {
    // strtoll converts nothing from an empty text and leaves end on the terminator, so without
    // this test "" would pass as 0.
    if (*text == '\0') {
        return std::nullopt;
    }
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success; an ERANGE left by an
    // earlier call would refuse a good number.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    // Trailing characters refuse the number ("12a" stops at the a). ERANGE catches what exceeds
    // long long, the two comparisons what fits there but not in int.
    if (*end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

void SetText(const CommandArgs& args) {
    const auto id = args.ArgC() >= 3 ? HudText::ParseId(args[1]) : std::nullopt;
    if (!id) {
        console->Print("%s", mox_hud_set_text.Help());
        return;
    }
    const std::string text = Scripting::CommandText(args);
    // Replaces the runs as a whole, so their cached widths go too; the line's own colour is kept
    // for runs without a code.
    LineAt(*id).runs = HudText::ParseRuns(text);
}

void SetTextColor(const CommandArgs& args) {
    // Three arguments carry one colour code, five carry red, green and blue as separate numbers.
    const auto id = args.ArgC() == 3 || args.ArgC() == 5 ? HudText::ParseId(args[1]) : std::nullopt;
    if (!id) {
        console->Print("%s", mox_hud_set_text_color.Help());
        return;
    }
    Color color;
    if (args.ArgC() == 3) {
        std::string_view code(args[2]);
        // The leading # is optional here: "#ff0000" and "ff0000" give the same red.
        if (code.starts_with('#')) {
            code.remove_prefix(1);
        }
        const auto parsed = ReadColorCode(code);
        if (!parsed) {
            console->Print("Invalid color code '%s'\n", args[2]);
            return;
        }
        color = *parsed;
    } else {
        int components[3];
        for (int i = 0; i < 3; ++i) {
            // Out-of-range numbers are accepted and wrapped below: 300 becomes 44 and -1 becomes
            // 255. What is not a whole number ends the command.
            const auto component = ParseWhole(args[2 + i]);
            if (!component) {
                console->Print("Invalid color component '%s'\n", args[2 + i]);
                return;
            }
            // Stored as one byte: its low 8 bits.
            components[i] = *component & 0xFF;
        }
        color = Color(components[0], components[1], components[2], 255);
    }
    // The line is looked up last, so a refused colour neither creates a line nor changes one. The
    // colour shows in runs that have none of their own.
    LineAt(*id).color = color;
}

void ShowOrHide(const CommandArgs& args, const ConsoleCommand& command, bool draw) {
    const auto id = args.ArgC() >= 2 ? HudText::ParseId(args[1]) : std::nullopt;
    if (!id) {
        console->Print("%s", command.Help());
        return;
    }
    // A line created here has no runs yet, and Paint skips it until it gets a text.
    LineAt(*id).draw = draw;
}

void ShowText(const CommandArgs& args) {
    ShowOrHide(args, mox_hud_show_text, true);
}

void HideText(const CommandArgs& args) {
    ShowOrHide(args, mox_hud_hide_text, false);
}

// Slots count from 0 while players are asked for from 1. A non-null result also proves that client
// is set, which lets the painters use it without a test of their own.
void* PlayerOf(const HudContext* ctx) {
    return client != nullptr ? client->GetPlayer(ctx->slot + 1) : nullptr;
}

void PaintPosition(HudContext* ctx, int mode) {
    void* player = PlayerOf(ctx);
    if (player == nullptr) {
        ctx->DrawElement("pos: -");
        return;
    }
    Vector3f position = client->GetAbsOrigin(player);
    // Mode 2 adds the view offset to the origin, giving the camera's position instead of the
    // player's.
    if (mode > 1) {
        position = position + client->GetViewOffset(player);
    }
    const int digits = HudPrecision(false);
    // Each "%.*f" takes two arguments, the digit count as an int and then the value; the pairs
    // must stay together.
    ctx->DrawElement("pos: %.*f %.*f %.*f", digits, position.x, digits, position.y, digits, position.z);
}

void PaintAngles(HudContext* ctx, int mode) {
    // Where IsOrange holds, the angles are read at index 0 whichever slot is painted.
    const EulerAngles angles = engine->GetAngles(engine->IsOrange() ? 0 : ctx->slot);
    const int digits = HudPrecision(false);
    if (mode == 1) {
        ctx->DrawElement("ang: %.*f %.*f", digits, angles.x, digits, angles.y);
    } else {
        ctx->DrawElement("ang: %.*f %.*f %.*f", digits, angles.x, digits, angles.y, digits, angles.z);
    }
}

void PaintVelocity(HudContext* ctx, int mode) {
    void* player = PlayerOf(ctx);
    if (player == nullptr) {
        ctx->DrawElement("vel: -");
        return;
    }
    const Vector3f velocity = client->GetVelocity(player);
    const int digits = HudPrecision(true);
    // For a velocity of (30, 40, 120), mode 2 shows 50, mode 3 shows 50 and 120, and mode 4,
    // handled by the default, shows the full length 130.
    switch (mode) {
    case 1:
        ctx->DrawElement("vel: %.*f %.*f %.*f", digits, velocity.x, digits, velocity.y, digits, velocity.z);
        break;
    case 2:
        ctx->DrawElement("vel: %.*f", digits, velocity.Length2D());
        break;
    case 3:
        ctx->DrawElement("vel: %.*f %.*f", digits, velocity.Length2D(), digits, velocity.z);
        break;
    default:
        ctx->DrawElement("vel: %.*f", digits, velocity.Length());
        break;
    }
}

void PaintVelocityAngle(HudContext* ctx) {
    void* player = PlayerOf(ctx);
    if (player == nullptr) {
        ctx->DrawElement("velang: -");
        return;
    }
    const Vector3f velocity = client->GetVelocity(player);
    // atan2 takes y first and covers the full circle from -180 to 180: a velocity of (0, 100)
    // gives 90. It also accepts x = 0, where a plain division would fail.
    ctx->DrawElement("velang: %.*f", HudPrecision(true),
                     std::atan2(velocity.y, velocity.x) * DegreesPerRadian);
}

// The take-off speed of each split-screen slot: the speed of the last ground frame seen by a paint.
struct TakeOff {
    // Whether the last paint that found a player saw it on the ground; the change from true to
    // false marks the take-off.
    bool onGround = false;
    float groundSpeed = 0.0f;
    // Held through the flight and the next stay on the ground, until another take-off replaces it.
    float shownSpeed = 0.0f;
};

TakeOff takeOffs[Slots];

void PaintGroundSpeed(HudContext* ctx) {
    // The slot indexes takeOffs, so it is checked before the reference is taken.
    if (ctx->slot < 0 || ctx->slot >= Slots) {
        return;
    }
    TakeOff& state = takeOffs[ctx->slot];
    void* player = PlayerOf(ctx);
    if (player == nullptr) {
        // Without this, a player who reappears in the air would be taken for one just leaving the
        // ground, with a speed from before.
        state.onGround = false;
        state.shownSpeed = 0.0f;
        ctx->DrawElement("groundspeed: -");
        return;
    }
    if (client->GetGroundEntity(player) != -1) {
        state.onGround = true;
        // Overwritten at each paint on the ground, without being shown. Paints at 300 and then 320
        // followed by one in the air show 320.
        state.groundSpeed = client->GetVelocity(player).Length();
    } else if (state.onGround) {
        state.onGround = false;
        state.shownSpeed = state.groundSpeed;
    }
    ctx->DrawElement("groundspeed: %.*f", HudPrecision(true), state.shownSpeed);
}

constexpr int InGameLoadingAndPaused = HudType::InGame | HudType::Paused | HudType::Loading;
constexpr int EveryState = HudType::InGame | HudType::Paused | HudType::Menu | HudType::Loading;

} // namespace

MOX_VARIABLE(mox_hud_text, "mox_hud_text", "", "DEPRECATED: Use mox_hud_set_text.", 0);
MOX_VARIABLE(mox_hud_position, "mox_hud_position", "0", 0.0f, 2.0f,
             "Draws absolute position of the client.\n0 = Default,\n1 = Player position,\n2 "
             "= Camera position.\n");
MOX_VARIABLE(mox_hud_angles, "mox_hud_angles", "0", 0.0f, 2.0f,
             "Draws absolute view angles of the client.\n0 = Default,\n1 = XY,\n2 = XYZ.\n");
MOX_VARIABLE(mox_hud_velocity, "mox_hud_velocity", "0", 0.0f, 4.0f,
             "Draws velocity of the client.\n0 = Default,\n1 = X, Y, Z\n2 = X:Y\n3 = X:Y, "
             "Z\n4 = X:Y:Z\n");
MOX_VARIABLE(mox_hud_velang, "mox_hud_velang", "0", 0.0f, 1.0f,
             "Draw the angle of the player's horizontal velocity vector.\n");
MOX_VARIABLE(mox_hud_groundspeed, "mox_hud_groundspeed", "0", 0.0f, 1.0f,
             "Draw the speed of the player upon leaving the ground.\n");

MOX_COMMAND(mox_hud_set_text, "mox_hud_set_text", SetText,
            "mox_hud_set_text <id> <text>... - sets and shows the nth text value in the HUD\n");
MOX_COMMAND(mox_hud_set_text_color, "mox_hud_set_text_color", SetTextColor,
            "mox_hud_set_text_color <id> <color> - sets the color of the nth text value in the HUD\n");
MOX_COMMAND(mox_hud_show_text, "mox_hud_show_text", ShowText,
            "mox_hud_show_text <id> - shows the nth text value in the HUD\n");
MOX_COMMAND(mox_hud_hide_text, "mox_hud_hide_text", HideText,
            "mox_hud_hide_text <id> - hides the nth text value in the HUD\n");

namespace {

// The lambda captures nothing, so it converts to the plain function pointer the element takes;
// hudText is reached when the paint runs.
HudElement textHud(
    "mox_hud_text", [](HudContext* ctx) { hudText.Paint(ctx); }, EveryState, true, 0);
HudModeElement positionHud(&mox_hud_position, PaintPosition, InGameLoadingAndPaused, true, 0);
HudModeElement anglesHud(&mox_hud_angles, PaintAngles, InGameLoadingAndPaused, true, 0);
HudModeElement velocityHud(&mox_hud_velocity, PaintVelocity, InGameLoadingAndPaused, true, 0);
HudElement velocityAngleHud(&mox_hud_velang, PaintVelocityAngle, InGameLoadingAndPaused, true, 0);
HudElement groundSpeedHud(&mox_hud_groundspeed, PaintGroundSpeed, InGameLoadingAndPaused, true, 0);

} // namespace

// Scans once, filling current and pushing it at each change of colour. "a#ff0000b##c" gives "a"
// without a colour, then "b#c" in red.
std::vector<HudTextRun> HudText::ParseRuns(std::string_view text) {
    std::vector<HudTextRun> runs;
    HudTextRun current;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '#') {
            current.text += c;
            ++i;
            continue;
        }
        // Tested before the colour code, so the second # of a pair cannot start one: "##ff0000" is
        // the literal text "#ff0000".
        if (i + 1 < text.size() && text[i + 1] == '#') {
            current.text += '#';
            i += 2;
            continue;
        }
        // At a final #, i + 1 equals the size, which substr allows; the empty rest is no code, and
        // the # is kept as text.
        const auto color = ReadColorCode(text.substr(i + 1));
        if (!color) {
            current.text += '#';
            ++i;
            continue;
        }
        i += 7;
        // Repeating the colour already in force does not split the run.
        if (current.color && SameRgb(*current.color, *color)) {
            continue;
        }
        // Pushed even when empty: a text that opens with a code yields an empty uncoloured run
        // first. A code standing alone therefore still gives its line a run, and the line takes a
        // row.
        runs.push_back(std::move(current));
        current = HudTextRun{};
        current.color = color;
    }
    // A trailing code with no text after it leaves nothing to push, and an empty text returns no
    // runs at all.
    if (!current.text.empty()) {
        runs.push_back(std::move(current));
    }
    return runs;
}

std::optional<int> HudText::ParseId(const char* text) {
    const auto id = ParseWhole(text);
    if (!id || *id == -1) {
        return std::nullopt;
    }
    return id;
}

void HudText::Paint(HudContext* ctx) {
    for (auto& [id, line] : lines) {
        if (!line.draw || line.runs.empty()) {
            continue;
        }
        const int y = ctx->RowY(ctx->elements);
        // Summed in long long so that many wide runs cannot overflow; HudPixel limits the value
        // when it is used.
        long long x = ctx->xPadding;
        for (auto& run : line.runs) {
            // With no font nothing is drawn or measured, yet the line still counts as a row below.
            if (ctx->font == 0) {
                break;
            }
            surface->DrawPlainText(ctx->font, HudPixel(static_cast<double>(x)), y,
                                   run.color.value_or(line.color), run.text.c_str());
            // The width is kept in the run and measured again when the font or its size differs
            // from the last measurement.
            if (!run.measured || run.measuredFont != ctx->font || run.measuredSize != ctx->fontSize) {
                run.width = surface->MeasureText(ctx->font, run.text.c_str());
                run.measuredFont = ctx->font;
                run.measuredSize = ctx->fontSize;
                run.measured = true;
            }
            x += run.width;
        }
        ++ctx->elements;
        // Padding 2 and runs 40 and 25 wide start at 2 and 42 and end at 67, so the line's width
        // is 65.
        ctx->maxWidth = std::max(ctx->maxWidth, HudPixel(static_cast<double>(x - ctx->xPadding)));
    }
}

void HudText::OnLegacyTextChanged(void*, const char*, float) {
    console->Print("WARNING: mox_hud_text is deprecated. Please use mox_hud_set_text instead.\n");
    const char* value = mox_hud_text.GetString();
    HudTextLine& line = LineAt(0);
    line.draw = *value != '\0';
    HudTextRun run;
    run.color = White;
    // The value becomes one white run without going through ParseRuns, so colour codes in it
    // appear as typed.
    run.text = value;
    line.runs = {std::move(run)};
}
