/*
 * Turns jump inputs into a rate per second and paints it as a vertical gauge. OnJumpInput measures
 * the current burst of a slot, OnPostTick turns a long enough burst into a rate, and Paint places
 * a marker by that rate. They share the slots array, which OnSessionStart resets.
 */
#include "hud/ScrollSpeedHud.hpp"

#include "modules/Engine.hpp"
#include "modules/Surface.hpp"
#include "speedrun/Session.hpp"

MOX_VARIABLE(mox_scrollspeed, "mox_scrollspeed", "0", 0.0f, 1.0f, "Show a HUD indicating your scroll speed.");

ScrollSpeedHud scrollSpeedHud;

namespace {

constexpr int Slots = 2;
// Jump inputs further apart than this begin a new burst.
constexpr int BurstGap = 5;
constexpr float TicksPerSecond = 60.0f;

ScrollSpeedHud::SlotState slots[Slots];

bool ValidSlot(int slot) {
    return slot >= 0 && slot < Slots;
}

} // namespace

ScrollSpeedHud::ScrollSpeedHud() : Hud(HudType::InGame, true, 0) {}

bool ScrollSpeedHud::ShouldDraw() {
    return mox_scrollspeed.GetBool();
}

bool ScrollSpeedHud::GetCurrentSize(int&, int&) {
    return false;
}

// The span counts both end ticks: inputs at ticks 10, 12, 14 and 16 give 1 + 2 + 2 + 2 = 7 with a
// count of 4. A tick below the last one also begins a burst.
void ScrollSpeedHud::OnJumpInput(int slot) {
    if (!ValidSlot(slot) || session == nullptr) {
        return;
    }
    SlotState& state = slots[slot];
    const int tick = session->SessionTicks();
    if (tick < state.last || tick > state.last + BurstGap) {
        state.span = 1;
        state.count = 0;
    } else {
        state.span += tick - state.last;
    }
    state.last = tick;
    state.count += 1;
}

void ScrollSpeedHud::OnPostTick(Event::PostTick) {
    for (auto& state : slots) {
        // A shorter burst leaves the previous rate standing. Four inputs over a span of 7 give 4 /
        // 7 * 60, about 34.3.
        if (state.span > BurstGap) {
            state.rate = static_cast<float>(state.count) / static_cast<float>(state.span) * TicksPerSecond;
        }
    }
}

void ScrollSpeedHud::OnSessionStart(Event::SessionStart) {
    for (auto& state : slots) {
        // With -100 as the last tick, an input at tick 0 begins a burst.
        state = {0, 0, -100, 0.0f};
    }
}

ScrollSpeedHud::SlotState ScrollSpeedHud::State(int slot) {
    return ValidSlot(slot) ? slots[slot] : SlotState{};
}

void ScrollSpeedHud::Paint(int slot) {
    if (!ValidSlot(slot)) {
        return;
    }
    int width = 0;
    int height = 0;
    engine->GetScreenSize(width, height);
    const int x = 150;
    const int y = height / 2 - 100;
    surface->DrawRect(Color(75, 75, 75, 255), x - 1, y - 1, x + 51, y + 201);
    surface->DrawRect(Color(255, 100, 100, 255), x, y, x + 50, y + 100);
    surface->DrawRect(Color(100, 255, 100, 255), x, y + 100, x + 50, y + 200);
    // A rate of 60 puts the marker at the top, 30 where the two colours meet and 0 at the bottom.
    const int o = HudPixel(200.0 - static_cast<double>(slots[slot].rate) * 200.0 / 60.0);
    surface->DrawRect(Color(255, 255, 255, 255), x, y + o - 1, x + 50, y + o + 2);
}
