#pragma once
#include "Utils/Feature.hpp"

// The ground ticks since the latest landing, per split-screen slot; in the air the count stays.
class GroundFramesCounter : public Feature {
public:
    int counters[2] = {0, 0};
    bool lastGrounded[2] = {false, false};

    GroundFramesCounter();

    void Update(int slot, bool grounded);
    int Get(int slot) const;
};

extern GroundFramesCounter* groundFramesCounter;

// The movement displays skip the ticks of a paused single-player game, unless a demo shows them.
bool MovementPausedHere();
