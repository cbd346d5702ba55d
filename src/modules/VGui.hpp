#pragma once
#include <vector>

#include "hud/Hud.hpp"
#include "Utils/Module.hpp"
#include "Utils/Platform.hpp"
#include "Utils/Variable.hpp"
#include "Utils/VtableHook.hpp"

// The engine's VGui in engine.dll: after the engine's per-frame 2D paint, paints every HUD of the
// plugin for the split-screen slot being drawn; throttles the loading progress bar.
class VGui : public Module {
public:
    // Painted frames a wide line keeps the background wide after it is gone.
    static constexpr int BackgroundHistory = 100;

    VtableHook* engineVgui;
    HudContext context;
    std::vector<Hud*> huds;
    int lastProgressValue;
    int progressUpdates;
    std::vector<HudElement*> hudElements;
    bool(MOX_THISCALL* isGameUiVisible)(void* engineVgui);

    ~VGui() override;
    bool Init() override;
    void Shutdown() override;
    const char* Name() override { return "engine.dll"; }

    bool IsUiVisible();
    // One paint of the engine's: the HUDs after the engine's own panels.
    void Paint(int mode);
    // A progress-bar update; true when it reaches the engine.
    bool ThrottleProgress(int value);
    void DrawHudBackground(int slot, const HudContext& previous);

    // The paint order of the text lines: by place in the default order, lines outside it first,
    // in the order their elements are defined.
    static void SortByOrder(std::vector<HudElement*>& elements);

private:
    void PaintSlot(int slot, bool onlySecondSlot);
};

extern VGui* vgui;

extern ConsoleVariable mox_hud_bg;
extern ConsoleVariable mox_hud_orange_only;
