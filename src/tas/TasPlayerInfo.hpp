#pragma once

#include "Utils/Math.hpp"

// The state of one player that the TAS tools read on each movement step.
struct TasPlayerInfo {
    int slot = 0;
    // The player's tick base.
    int tick = 0;
    Vector3f position;
    // Pitch, yaw and roll in x, y and z.
    EulerAngles angles;
    Vector3f velocity;
    float surfaceFriction = 0.0f;
    float maxSpeed = 0.0f;
    bool ducked = false;
    // On ground and not starting a jump this step.
    bool grounded = false;
    int oldButtons = 0;
    // The server always simulates at 60 ticks per second.
    float tickInterval = 1.0f / 60.0f;
};
