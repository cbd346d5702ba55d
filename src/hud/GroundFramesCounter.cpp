/*
 * Counts consecutive grounded updates per split-screen slot: Update advances the count, and the
 * HUD line at the end reads it through Get for the slot being painted.
 */
#include "hud/GroundFramesCounter.hpp"

#include "hud/Hud.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "speedrun/PauseTimer.hpp"

GroundFramesCounter* groundFramesCounter = nullptr;

namespace {

constexpr int Slots = 2;

} // namespace

bool MovementPausedHere() {
    return pauseTimer != nullptr && pauseTimer->isActive && !engine->IsCoop() &&
           !engine->demoplayer->IsPlaying();
}

GroundFramesCounter::GroundFramesCounter() {
    hasLoaded = true;
}

void GroundFramesCounter::Update(int slot, bool grounded) {
    // Returning before lastGrounded is written lets a count go on after a pause where it stopped.
    if (slot < 0 || slot >= Slots || MovementPausedHere()) {
        return;
    }
    if (grounded) {
        // The landing tick itself counts as 0: grounded values false, true, true, true give 0, 1,
        // 2.
        counters[slot] = lastGrounded[slot] ? counters[slot] + 1 : 0;
    }
    // Stored in the air too, so that the next grounded tick restarts the count.
    lastGrounded[slot] = grounded;
}

int GroundFramesCounter::Get(int slot) const {
    return slot >= 0 && slot < Slots ? counters[slot] : 0;
}

namespace {

MOX_VARIABLE(mox_hud_groundframes, "mox_hud_groundframes", "0", 0.0f, 1.0f,
             "Draws the number of ground frames since last landing.\n");

HudModeElement groundFramesHud(
    &mox_hud_groundframes,
    [](HudContext* ctx, int) {
        ctx->DrawElement("groundframes: %d",
                         groundFramesCounter != nullptr ? groundFramesCounter->Get(ctx->slot) : 0);
    },
    HudType::InGame | HudType::Paused | HudType::Loading, true, 0);

} // namespace
