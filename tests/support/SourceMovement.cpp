/*
 * Advances a player in place by one tick, using only the state and settings passed in. A jump is
 * settled first, since it decides whether the tick counts as ground or air. Friction or half the
 * gravity follows, then acceleration towards the input direction, the move, and for an airborne
 * player the other half of gravity and the landing check.
 */
#include "support/SourceMovement.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

void Friction(SimulatedPlayer& player, const MovementSettings& settings) {
    Vector3f& v = player.velocity;
    float speed = v.Length();
    // Also keeps the division by speed below away from zero.
    if (speed < 0.1f) {
        return;
    }
    // Below stopSpeed the drop stays constant: with the defaults, 50 loses 100 * 4 / 60 = 6.67,
    // not 3.33.
    float control = speed < settings.stopSpeed ? settings.stopSpeed : speed;
    float drop = control * settings.friction * settings.surfaceFriction * settings.tickInterval;
    float newSpeed = std::max(speed - drop, 0.0f) / speed;
    v = v * newSpeed;
}

void Accelerate(SimulatedPlayer& player, const MovementSettings& settings, const Vector3f& wishDir,
                float wishSpeed, float accelerate, float wishSpeedCap) {
    float current = player.velocity.Dot(wishDir);
    // The cap limits only the speed along wishDir; accel below uses the uncapped wishSpeed, so air
    // gain per tick reaches 5 * 300 / 60 = 25.
    float add = std::min(wishSpeed, wishSpeedCap) - current;
    if (add <= 0.0f) {
        return;
    }
    float accel = accelerate * wishSpeed * settings.tickInterval * settings.surfaceFriction;
    player.velocity = player.velocity + wishDir * std::min(accel, add);
}

} // namespace

void SimulateTick(SimulatedPlayer& player, const MovementSettings& settings, float side, float forward,
                  bool jump) {
    float dt = settings.tickInterval;
    Vector3f& v = player.velocity;

    // Leaving the ground before the friction step spares the jump tick its friction.
    if (jump && !player.jumpHeld && player.grounded) {
        player.grounded = false;
        v.z = settings.jumpSpeed;
    }
    player.jumpHeld = jump;

    if (player.grounded) {
        v.z = 0.0f;
        Friction(player, settings);
    } else {
        v.z -= settings.gravity * dt * 0.5f;
    }

    float yaw = player.yaw * static_cast<float>(std::numbers::pi / 180.0);
    Vector3f forwardDir(std::cos(yaw), std::sin(yaw), 0.0f);
    Vector3f rightDir(std::sin(yaw), -std::cos(yaw), 0.0f);
    Vector3f wishVel = forwardDir * (forward * settings.maxSpeed) + rightDir * (side * settings.maxSpeed);
    if (!player.grounded && v.Length2D() > 300.0f) {
        if (std::fabs(v.x) > 150.0f && v.x * wishVel.x < 0.0f) {
            wishVel.x = 0.0f;
        }
        if (std::fabs(v.y) > 150.0f && v.y * wishVel.y < 0.0f) {
            wishVel.y = 0.0f;
        }
    }
    float wishSpeed = wishVel.Length2D();
    if (wishSpeed > 0.0f) {
        Vector3f wishDir = wishVel * (1.0f / wishSpeed);
        // Full diagonal input gives about 424, cut to 300 after wishDir was normalised by the
        // uncut length.
        wishSpeed = std::min(wishSpeed, settings.maxSpeed);
        if (player.grounded) {
            Accelerate(player, settings, wishDir, wishSpeed, settings.accelerate, wishSpeed);
        } else {
            Accelerate(player, settings, wishDir, wishSpeed, settings.airAccelerate, 60.0f);
        }
    }
    if (player.grounded && v.Length() < 1.0f) {
        v = Vector3f();
    }

    player.position = player.position + v * dt;
    if (!player.grounded) {
        v.z -= settings.gravity * dt * 0.5f;
        if (player.position.z <= 0.0f && v.z <= 0.0f) {
            player.position.z = 0.0f;
            v.z = 0.0f;
            player.grounded = true;
        }
    }
}
