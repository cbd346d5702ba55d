#pragma once
#include "hud/Hud.hpp"
#include "Utils/Variable.hpp"

// The held portal gun's linkage id and its two portals.
class PortalgunHud : public Hud {
public:
    PortalgunHud();

    bool ShouldDraw() override;
    bool GetCurrentSize(int& width, int& height) override;
    void Paint(int slot) override;
};

extern PortalgunHud portalgunHud;

extern ConsoleVariable mox_portalgun_hud;
extern ConsoleVariable mox_portalgun_hud_x;
extern ConsoleVariable mox_portalgun_hud_y;
