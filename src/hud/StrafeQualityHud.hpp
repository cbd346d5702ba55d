#pragma once
#include <cstdint>

#include "hud/Hud.hpp"
#include "Utils/Variable.hpp"

struct UserCommand;

struct StrafeQualitySample {
    bool grounded;
    bool landed;
    bool tookOff;
    // 0 no key or both, 1 move-left only, 2 move-right only.
    int strafe;
    int mouse;
};

// A strip at the bottom of the screen, one column per tick, with a moving average of how well the
// mouse turns with the strafe key held.
class StrafeQualityHud : public Hud {
public:
    struct Score {
        int good;
        int total;
    };

    StrafeQualityHud();
    bool ShouldDraw() override;
    bool GetCurrentSize(int& width, int& height) override;
    void Paint(int slot) override;

    static void OnUserCommand(int slot, const UserCommand* command);
    static void OnMovement(int slot, bool grounded);
    static void Trim(int slot);
    static Score ScoreOf(const StrafeQualitySample& sample);
};

extern StrafeQualityHud strafeQualityHud;

extern ConsoleVariable mox_strafe_quality;
extern ConsoleVariable mox_strafe_quality_ticks;
extern ConsoleVariable mox_strafe_quality_width;
extern ConsoleVariable mox_strafe_quality_height;
