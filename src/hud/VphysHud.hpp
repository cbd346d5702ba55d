#pragma once
#include "hud/Hud.hpp"
#include "Utils/Command.hpp"
#include "Utils/Math.hpp"
#include "Utils/Variable.hpp"

// The state of the player's two physics shadows (standing and crouching), with commands that
// change them.
class VphysHud : public Hud {
public:
    // The physics operations of a shadow, from its table.
    struct Shadow {
        void* object;

        Vector3f position, angles, velocity, angularVelocity;
        bool collisionEnabled, gravityEnabled, asleep, flag8, flag9;

        void Query();
    };

    VphysHud();

    bool ShouldDraw() override;
    bool GetCurrentSize(int& width, int& height) override;
    void Paint(int slot) override;

    void DrawShadow(int offset, void* object, const char* name, double x, double y, int font);

    // The shadow of server player 1: the crouching one for a non-zero hitbox; null without one.
    static void* PlayerShadow(bool crouching);
};

extern VphysHud vphysHud;

extern ConsoleVariable mox_vphys_hud;
extern ConsoleVariable mox_vphys_hud_x;
extern ConsoleVariable mox_vphys_hud_y;
