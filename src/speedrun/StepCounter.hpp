#pragma once
#include "Utils/Event.hpp"
#include "Utils/Feature.hpp"
#include "Utils/Math.hpp"

// Decides when the next footstep may count, as the engine spaces its footstep sounds.
class StepCounter : public Feature {
public:
    // Milliseconds until the next step may count.
    float stepTime = 0.0f;

    StepCounter();

    void ReduceStepTime(float frameTime);
    void ComputeStepTime(int flags, int moveType, Vector3f velocity, int waterLevel);

    static void OnSessionStart(Event::SessionStart);
};

extern StepCounter* stepCounter;
