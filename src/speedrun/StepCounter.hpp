#pragma once
#include <array>

#include "Utils/Event.hpp"
#include "Utils/Feature.hpp"
#include "Utils/Math.hpp"

// Decides when the next footstep of a player may count, as the engine spaces its footstep sounds.
// Each player slot has its own time: in coop and split screen the two players step apart.
class StepCounter : public Feature {
public:
    static constexpr int Slots = 2;

    // Milliseconds until the slot's next step may count.
    std::array<float, Slots> stepTime{};

    StepCounter();

    // A slot outside the two has no time: it may always step, and nothing is kept for it.
    float StepTime(int slot) const;
    void ReduceStepTime(int slot, float frameTime);
    void ComputeStepTime(int slot, int flags, int moveType, Vector3f velocity, int waterLevel);

    static void OnSessionStart(Event::SessionStart);
};

extern StepCounter* stepCounter;
