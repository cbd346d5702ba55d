/*
 * Keeps a countdown in milliseconds for each player slot: ComputeStepTime sets it from stance,
 * movement, water and speed, ReduceStepTime runs it down by the frame time, and StepTime reads
 * what is left. A session start zeroes the countdowns, so no wait carries over.
 */
#include "speedrun/StepCounter.hpp"

StepCounter* stepCounter = nullptr;

namespace {

constexpr int DuckingFlag = 1 << 1;
// Move-type bits 0 and 3: the ladder type 9 has both.
constexpr int SlowMoveTypeBits = (1 << 0) | (1 << 3);
constexpr int WaistDeep = 2;

} // namespace

StepCounter::StepCounter() {
    hasLoaded = true;
}

namespace {

bool ValidSlot(int slot) {
    return slot >= 0 && slot < StepCounter::Slots;
}

} // namespace

float StepCounter::StepTime(int slot) const {
    return ValidSlot(slot) ? stepTime[static_cast<std::size_t>(slot)] : 0.0f;
}

void StepCounter::ReduceStepTime(int slot, float frameTime) {
    if (!ValidSlot(slot)) {
        return;
    }
    float& time = stepTime[static_cast<std::size_t>(slot)];
    if (time > 0.0f) {
        // The frame time is in seconds, the countdown in milliseconds: a frame of 0.015 takes off
        // 15.
        time -= 1000.0f * frameTime;
        if (time < 0.0f) {
            time = 0.0f;
        }
    }
}

void StepCounter::ComputeStepTime(int slot, int flags, int moveType, Vector3f velocity, int waterLevel) {
    if (!ValidSlot(slot)) {
        return;
    }
    float& time = stepTime[static_cast<std::size_t>(slot)];
    const bool ducking = (flags & DuckingFlag) != 0;
    const bool slowType = (moveType & SlowMoveTypeBits) != 0;
    const float threshold = ducking || slowType ? 80.0f : 220.0f;
    if (slowType) {
        time = 350.0f;
    } else if (waterLevel == WaistDeep) {
        time = 600.0f;
    } else {
        time = velocity.Length() < threshold ? 400.0f : 300.0f;
    }
    // This comes on top of the choice above: ducking at speed 100 passes the threshold of 80,
    // giving 300 + 100 = 400.
    if (ducking || slowType) {
        time += 100.0f;
    }
}

void StepCounter::OnSessionStart(Event::SessionStart) {
    if (stepCounter != nullptr) {
        stepCounter->stepTime.fill(0.0f);
    }
}
