#pragma once
#include "hud/Hud.hpp"

// The development-build watermark: it measures its text and draws nothing.
class WatermarkHud : public Hud {
public:
    static constexpr int Font = 6;
    static constexpr const char* text = "Development MOX build. Do not use.";

    WatermarkHud();

    bool ShouldDraw() override;
    bool GetCurrentSize(int& width, int& height) override;
    void Paint(int slot) override;
};

extern WatermarkHud watermarkHud;
