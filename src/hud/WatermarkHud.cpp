/*
 * No console variable takes part in ShouldDraw, so none here can switch this element off; each
 * paint queries screen size and text measurements and keeps none of them.
 */
#include "hud/WatermarkHud.hpp"

#include "modules/Engine.hpp"
#include "modules/Surface.hpp"

WatermarkHud watermarkHud;

WatermarkHud::WatermarkHud()
    : Hud(HudType::InGame | HudType::Paused | HudType::Menu | HudType::Loading, false, 0) {}

bool WatermarkHud::ShouldDraw() {
    return true;
}

bool WatermarkHud::GetCurrentSize(int&, int&) {
    return false;
}

void WatermarkHud::Paint(int) {
    int width = 0;
    int height = 0;
    engine->GetScreenSize(width, height);
    surface->GetFontHeight(Font);
    surface->MeasureText(Font, text);
}
