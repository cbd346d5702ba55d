#pragma once
#include "hud/Hud.hpp"
#include "Utils/Event.hpp"
#include "Utils/Variable.hpp"

// A gauge of how many jump inputs per second a scroll-wheel bunny hop produces.
class ScrollSpeedHud : public Hud {
public:
    struct SlotState {
        int span;
        int count;
        // Session tick of the latest jump input.
        int last;
        // Inputs per second.
        float rate;
    };

    ScrollSpeedHud();
    bool ShouldDraw() override;
    bool GetCurrentSize(int& width, int& height) override;
    void Paint(int slot) override;

    static void OnJumpInput(int slot);
    static void OnPostTick(Event::PostTick);
    static void OnSessionStart(Event::SessionStart);
    static SlotState State(int slot);
};

extern ScrollSpeedHud scrollSpeedHud;

extern ConsoleVariable mox_scrollspeed;
