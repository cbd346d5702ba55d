/*
 * Draws two text displays: the speedrun timer's total time, and the strafe-sync percentage with a
 * row of split percentages. Both read position, font and colour from console variables at each
 * paint, so a change shows the next time they are drawn. The figures come from SpeedrunTimer and
 * strafeSync and are only formatted and placed here. Each colour goes through a ColorSetting,
 * which keeps its parsed result between paints.
 */
#include "hud/SpeedrunHud.hpp"

#include "modules/Engine.hpp"
#include "modules/Scheme.hpp"
#include "modules/Surface.hpp"
#include "speedrun/SpeedrunTimer.hpp"
#include "speedrun/Sync.hpp"
#include "Utils/Utils.hpp"

MOX_VARIABLE(mox_sr_hud, "mox_sr_hud", "0", 0.0f, "Draws speedrun timer.\n");
MOX_VARIABLE(mox_sr_hud_font_color, "mox_sr_hud_font_color", "255 255 255 255",
             "RGBA font color of speedrun timer HUD.\n", 0);
MOX_VARIABLE(mox_sr_hud_font_index, "mox_sr_hud_font_index", "70", 0.0f,
             "Font index of speedrun timer HUD.\n");
MOX_VARIABLE(mox_sr_hud_x, "mox_sr_hud_x", "0", 0.0f, "X offset of speedrun timer HUD.\n");
MOX_VARIABLE(mox_sr_hud_y, "mox_sr_hud_y", "100", 0.0f, "Y offset of speedrun timer HUD.\n");
MOX_VARIABLE(mox_hud_strafesync_color, "mox_hud_strafesync_color", "0 150 250 255",
             "RGBA font color of strafesync HUD.\n", 0);
MOX_VARIABLE(mox_hud_strafesync_font_index, "mox_hud_strafesync_font_index", "1", 0.0f,
             "Font index of strafesync HUD.\n");
MOX_VARIABLE(mox_hud_strafesync_offset_x, "mox_hud_strafesync_offset_x", "0", 0.0f,
             "X offset of strafesync HUD.\n");
MOX_VARIABLE(mox_hud_strafesync_offset_y, "mox_hud_strafesync_offset_y", "1000", 0.0f,
             "Y offset of strafesync HUD.\n");
MOX_VARIABLE(mox_hud_strafesync_split_offset_y, "mox_hud_strafesync_split_offset_y", "1050", 0.0f,
             "Y offset of strafesync HUD.\n");

SpeedrunHud speedrunHud;
StrafeSyncHud strafeSyncHud;

namespace {

constexpr int EveryState = HudType::InGame | HudType::Paused | HudType::Menu | HudType::Loading;
constexpr int InGamePausedOrMenu = HudType::InGame | HudType::Paused | HudType::Menu;

// Each keeps a reference to its variable, which must therefore outlive it.
ColorSetting timerColor(mox_sr_hud_font_color);
ColorSetting syncColor(mox_hud_strafesync_color);

} // namespace

Color ColorSetting::Get() {
    const char* text = variable.GetString();
    // The texts are compared by content, and the copy in parsedText is what the next call compares
    // with. The white fallback is kept the same way, so a text that fails to parse is not tried
    // again at each paint.
    if (!hasParsed || parsedText != text) {
        parsedText = text;
        parsed = Utils::ParseColor(parsedText).value_or(Color(255, 255, 255, 255));
        hasParsed = true;
    }
    return parsed;
}

SpeedrunHud::SpeedrunHud() : Hud(EveryState, true, 0) {}

bool SpeedrunHud::ShouldDraw() {
    return mox_sr_hud.GetBool() && BaseHud::ShouldDraw();
}

bool SpeedrunHud::GetCurrentSize(int&, int&) {
    return false;
}

void SpeedrunHud::Paint(int) {
    // The slot is ignored: each one shows the same total.
    const float seconds = engine->TicksToSeconds(SpeedrunTimer::GetTotalTicks());
    const std::string text = SpeedrunTimer::Format(seconds);
    const int font = HudFont(mox_sr_hud_font_index.GetInt());
    surface->DrawText(font, HudPixel(HudSetting(mox_sr_hud_x)), HudPixel(HudSetting(mox_sr_hud_y)),
                      timerColor.Get(), "%s", text.c_str());
}

StrafeSyncHud::StrafeSyncHud() : Hud(InGamePausedOrMenu, true, 0) {}

bool StrafeSyncHud::ShouldDraw() {
    return mox_strafesync.GetBool() && BaseHud::ShouldDraw();
}

bool StrafeSyncHud::GetCurrentSize(int&, int&) {
    return false;
}

void StrafeSyncHud::Paint(int slot) {
    if (strafeSync == nullptr) {
        return;
    }
    int width = 0;
    int height = 0;
    engine->GetScreenSize(width, height);
    // The x offset counts from the middle of the screen, the y offsets from its top.
    const int x = HudPixel(width / 2 + HudSetting(mox_hud_strafesync_offset_x));
    const int font = HudFont(mox_hud_strafesync_font_index.GetInt());
    const Color color = syncColor.Get();
    surface->DrawText(font, x, HudPixel(HudSetting(mox_hud_strafesync_offset_y)), color, "%.2f",
                      strafeSync->GetStrafeSync(slot));
    const int splitY = HudPixel(HudSetting(mox_hud_strafesync_split_offset_y));
    int index = 0;
    // Each box starts at its index times its own text width. With w = 100, box 0 runs from 10 to
    // 100 and box 1 from 110 to 200, so the texts centre on 55 and 155. Unlike the figure above,
    // the splits are not kept per slot.
    for (const float split : strafeSync->splits) {
        char text[64];
        std::snprintf(text, sizeof(text), "%d: %.2f  ", index, split);
        const int w = surface->MeasureText(font, text);
        // A box of no height: only the text shows, centred between the two ends.
        surface->DrawRectAndCenterText(Color(255, 0, 0, 255), index * w + 10, splitY, index * w + w, splitY,
                                       font, color, "%s", text);
        ++index;
    }
}
