#pragma once
#include <string>
#include <vector>

#include "hud/Hud.hpp"
#include "Utils/Command.hpp"
#include "Utils/Variable.hpp"

// The game's crosshair and its portal quick-HUD (the two brackets beside the crosshair that show
// which portals are placed) replaced by drawings of its own: bars and a dot or a PNG crosshair, and
// two circles or four PNG images.
class Crosshair : public Hud {
public:
    int crosshairTexture;
    // Textures 1 to 4: left empty, left filled, right empty, right filled.
    int quickHudTextures[5];
    bool crosshairLoaded;
    bool quickHudLoaded;
    std::vector<std::string> quickHudSets;

    Crosshair();

    bool ShouldDraw() override;
    bool GetCurrentSize(int& width, int& height) override;
    void Paint(int slot) override;

    // The portal gun the local player holds on the server; null without one.
    static void* HeldPortalGun();
    int CanFireCount();
    // The existing portals of the held gun: blue (primary) and orange (secondary).
    void GetPortals(void*& primary, void*& secondary);
    void GetPortalState(int& count, bool& blue, bool& orange);
    bool TestPortalPlacement();
    int LoadCrosshairTexture(const std::string& path);
    bool LoadQuickHudTextures(const std::string& path);
    void ScanQuickHudSets();
};

extern Crosshair crosshairHud;

extern ConsoleVariable mox_crosshair_mode;
extern ConsoleVariable mox_quickhud_mode;
extern ConsoleVariable mox_crosshair_P1;
