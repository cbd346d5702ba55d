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

void StepCounter::ReduceStepTime(float frameTime) {
    if (stepTime > 0.0f) {
        stepTime -= 1000.0f * frameTime;
        if (stepTime < 0.0f) {
            stepTime = 0.0f;
        }
    }
}

void StepCounter::ComputeStepTime(int flags, int moveType, Vector3f velocity, int waterLevel) {
    const bool ducking = (flags & DuckingFlag) != 0;
    const bool slowType = (moveType & SlowMoveTypeBits) != 0;
    const float threshold = ducking || slowType ? 80.0f : 220.0f;
    if (slowType) {
        stepTime = 350.0f;
    } else if (waterLevel == WaistDeep) {
        stepTime = 600.0f;
    } else {
        stepTime = velocity.Length() < threshold ? 400.0f : 300.0f;
    }
    if (ducking || slowType) {
        stepTime += 100.0f;
    }
}

void StepCounter::OnSessionStart(Event::SessionStart) {
    if (stepCounter != nullptr) {
        stepCounter->stepTime = 0.0f;
    }
}
