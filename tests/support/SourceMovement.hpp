#pragma once

#include "Utils/Math.hpp"

// The game's player movement for one tick, as far as the strafe tool's tests need it: ground
// friction, ground and air acceleration (the air wish speed capped at 60, the air-control cut
// above 300 units per second), gravity and jumping, on an endless flat floor at height 0.
// Written from the engine's movement rules, independently of the tool's own prediction.
struct MovementSettings {
    float gravity = 600.0f;
    float accelerate = 10.0f;
    // The game's air acceleration (sv_paintairacceleration).
    float airAccelerate = 5.0f;
    float friction = 4.0f;
    float stopSpeed = 100.0f;
    // The player's maximum speed; a full analog input asks for exactly this speed.
    float maxSpeed = 300.0f;
    float surfaceFriction = 1.0f;
    float tickInterval = 1.0f / 60.0f;
    // Upward speed of a jump: the square root of 2 * gravity * 45 units.
    float jumpSpeed = 232.379f;
};

struct SimulatedPlayer {
    Vector3f position;
    Vector3f velocity;
    float pitch = 0.0f;
    float yaw = 0.0f;
    bool grounded = true;
    // The jump key was down on the previous tick; the engine jumps only on a fresh press.
    bool jumpHeld = false;
};

// Moves the player by one tick with the view already turned to its yaw for this tick.
// `side` and `forward` are the analog inputs (-1 to 1; side positive to the right).
void SimulateTick(SimulatedPlayer& player, const MovementSettings& settings, float side, float forward,
                  bool jump);
