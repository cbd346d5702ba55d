#pragma once
#include <string>

#include "hud/Hud.hpp"
#include "Utils/Color.hpp"
#include "Utils/Variable.hpp"

// The colour a text variable holds; parsed again only when its text changes. A text that is no
// colour gives white.
class ColorSetting {
public:
    explicit ColorSetting(const ConsoleVariable& variable) : variable(variable) {}
    Color Get();

private:
    const ConsoleVariable& variable;
    std::string parsedText;
    Color parsed{255, 255, 255, 255};
    bool hasParsed = false;
};

// The speedrun timer's running time in a big font.
class SpeedrunHud : public Hud {
public:
    SpeedrunHud();
    bool ShouldDraw() override;
    bool GetCurrentSize(int& width, int& height) override;
    void Paint(int slot) override;
};

// The current strafe-sync percentage under the crosshair with the percentages of earlier splits
// beneath it.
class StrafeSyncHud : public Hud {
public:
    StrafeSyncHud();
    bool ShouldDraw() override;
    bool GetCurrentSize(int& width, int& height) override;
    void Paint(int slot) override;
};

extern SpeedrunHud speedrunHud;
extern StrafeSyncHud strafeSyncHud;

extern ConsoleVariable mox_sr_hud;
extern ConsoleVariable mox_sr_hud_font_color;
extern ConsoleVariable mox_sr_hud_font_index;
extern ConsoleVariable mox_sr_hud_x;
extern ConsoleVariable mox_sr_hud_y;
extern ConsoleVariable mox_hud_strafesync_color;
extern ConsoleVariable mox_hud_strafesync_font_index;
extern ConsoleVariable mox_hud_strafesync_offset_x;
extern ConsoleVariable mox_hud_strafesync_offset_y;
extern ConsoleVariable mox_hud_strafesync_split_offset_y;
