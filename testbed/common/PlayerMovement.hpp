#pragma once
// The game's player movement, shared by the server's movement and the client's prediction as the
// game shares it: Source's walk movement with this game's rules (the air wish-speed cap of 60,
// air acceleration by sv_paintairacceleration, the air-control limit above 300 units per second,
// no jump while fully ducked) over a flat floor. The order of the steps is the engine's; the
// callers decide which steps go through the movement object's table so that hooks see them.
#include <cmath>

#include "common/GameRecords.hpp"

namespace movement {

inline constexpr float kJumpHeight = 21.0f;
inline constexpr float kAirSpeedCap = 60.0f;
inline constexpr float kAirControlSpeed = 300.0f;
inline constexpr float kAirControlAxisSpeed = 150.0f;
inline constexpr float kDuckSpeedFactor = 0.33333334f;
inline constexpr float kDuckTime = 0.4f;
inline constexpr float kNonJumpVelocity = 140.0f;
inline constexpr float kGroundDistance = 2.0f;
inline constexpr float kDegreesToRadians = 0.017453292f;

// The engine variables the movement reads, sampled once per movement step.
struct Settings {
    float gravity = 600.0f;
    float friction = 4.0f;
    float stopSpeed = 100.0f;
    float accelerate = 10.0f;
    float airAccelerate = 5.0f;
    float maxSpeed = 320.0f;
    float maxVelocity = 3500.0f;
    float floorZ = 0.0f;
    float frameTime = game::kTickInterval;
};

// The player state the movement reads and writes besides the movement record.
struct Body {
    std::int32_t* groundEntity;
    std::int32_t* flags;
    std::uint8_t* ducked;
    std::uint8_t* ducking;
    float* duckTime;
    std::int32_t* inAirState;
    // The player left the ground by jumping (for the in-air state).
    std::uint8_t* jumped;
    float* viewOffset;
    float surfaceFriction;
    float gravityScale;
    float jumpFactor;
    int moveType;
    std::int32_t worldHandle;
    const float* standingView;
    const float* duckedView;
};

// The wish velocity before its speed is limited: x and y in the world.
struct Wish {
    float x;
    float y;
    float unused[2];
};

inline bool Grounded(const Body& body) {
    return *body.groundEntity != game::kInvalidHandle;
}

inline float Length2D(const float* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1]);
}

// Limits the movement keys to the maximum speed (CheckParameters).
inline void CheckParameters(game::MoveData& mv, const Settings& settings) {
    mv.maxSpeed = settings.maxSpeed;
    if (mv.clientMaxSpeed != 0.0f && mv.clientMaxSpeed < mv.maxSpeed) {
        mv.maxSpeed = mv.clientMaxSpeed;
    }
    float square = mv.forwardMove * mv.forwardMove + mv.sideMove * mv.sideMove + mv.upMove * mv.upMove;
    if (square > mv.maxSpeed * mv.maxSpeed && square > 0.0f) {
        float ratio = mv.maxSpeed / std::sqrt(square);
        mv.forwardMove *= ratio;
        mv.sideMove *= ratio;
        mv.upMove *= ratio;
    }
}

// Ducking takes kDuckTime on the ground and no time in the air; releasing the key stands up at once.
inline void Duck(game::MoveData& mv, Body& body, const Settings& settings) {
    bool held = (mv.buttons & game::kInDuck) != 0;
    if (!held) {
        *body.ducked = 0;
        *body.ducking = 0;
        *body.duckTime = 0.0f;
    } else if (*body.ducked == 0) {
        if (!Grounded(body)) {
            *body.ducked = 1;
            *body.ducking = 0;
        } else {
            *body.ducking = 1;
            *body.duckTime += settings.frameTime;
            if (*body.duckTime >= kDuckTime) {
                *body.ducked = 1;
                *body.ducking = 0;
            }
        }
    }
    mv.ducking = *body.ducking;
    *body.flags =
        *body.ducked != 0 ? (*body.flags | game::kFlagDucking) : (*body.flags & ~game::kFlagDucking);
    const float* view = *body.ducked != 0 ? body.duckedView : body.standingView;
    for (int i = 0; i < 3; ++i) {
        body.viewOffset[i] = view[i];
    }
}

inline void StartGravity(game::MoveData& mv, const Body& body, const Settings& settings) {
    float scale = body.gravityScale != 0.0f ? body.gravityScale : 1.0f;
    mv.velocity[2] -= scale * settings.gravity * 0.5f * settings.frameTime;
}

inline void FinishGravity(game::MoveData& mv, const Body& body, const Settings& settings) {
    float scale = body.gravityScale != 0.0f ? body.gravityScale : 1.0f;
    mv.velocity[2] -= scale * settings.gravity * 0.5f * settings.frameTime;
}

inline void CheckVelocity(game::MoveData& mv, const Settings& settings) {
    for (float& component : mv.velocity) {
        if (component > settings.maxVelocity) {
            component = settings.maxVelocity;
        } else if (component < -settings.maxVelocity) {
            component = -settings.maxVelocity;
        }
    }
}

inline void Friction(game::MoveData& mv, const Body& body, const Settings& settings) {
    float speed = std::sqrt(mv.velocity[0] * mv.velocity[0] + mv.velocity[1] * mv.velocity[1] +
                            mv.velocity[2] * mv.velocity[2]);
    if (speed < 0.1f) {
        return;
    }
    float friction = settings.friction * body.surfaceFriction;
    float control = speed < settings.stopSpeed ? settings.stopSpeed : speed;
    float drop = control * friction * settings.frameTime;
    float newSpeed = speed - drop;
    if (newSpeed < 0.0f) {
        newSpeed = 0.0f;
    }
    float scale = newSpeed / speed;
    for (float& component : mv.velocity) {
        component *= scale;
    }
}

// The wish velocity of the movement keys in the view's direction. In the air the forward vector
// keeps the pitch's cosine (it is flattened but not made unit length again); on the ground it is
// flattened and made unit length.
inline Wish ComputeWish(const game::MoveData& mv, bool inAir) {
    float yaw = mv.viewAngles[1] * kDegreesToRadians;
    float pitch = mv.viewAngles[0] * kDegreesToRadians;
    float forwardScale = inAir ? std::cos(pitch) : 1.0f;
    float fx = std::cos(yaw) * forwardScale;
    float fy = std::sin(yaw) * forwardScale;
    float rx = std::sin(yaw);
    float ry = -std::cos(yaw);
    return {fx * mv.forwardMove + rx * mv.sideMove, fy * mv.forwardMove + ry * mv.sideMove, {0.0f, 0.0f}};
}

// Above 300 units per second in the air, the keys cannot push against a velocity component above
// 150: that component of the wish velocity is dropped.
inline void AirControlLimit(const game::MoveData& mv, Wish& wish) {
    float vx = mv.velocity[0];
    float vy = mv.velocity[1];
    if (vx * vx + vy * vy <= kAirControlSpeed * kAirControlSpeed) {
        return;
    }
    if (std::fabs(vx) > kAirControlAxisSpeed && wish.x * vx < 0.0f) {
        wish.x = 0.0f;
    }
    if (std::fabs(vy) > kAirControlAxisSpeed && wish.y * vy < 0.0f) {
        wish.y = 0.0f;
    }
}

// Direction and speed of a wish velocity, the speed limited to the move's maximum speed.
inline float WishDirection(const game::MoveData& mv, const Wish& wish, float direction[2]) {
    float speed = std::sqrt(wish.x * wish.x + wish.y * wish.y);
    direction[0] = speed > 0.0f ? wish.x / speed : 0.0f;
    direction[1] = speed > 0.0f ? wish.y / speed : 0.0f;
    return speed > mv.maxSpeed ? mv.maxSpeed : speed;
}

inline void Accelerate(game::MoveData& mv, const Body& body, const float direction[2], float wishSpeed,
                       float accelerate, float frameTime) {
    float current = mv.velocity[0] * direction[0] + mv.velocity[1] * direction[1];
    float add = wishSpeed - current;
    if (add <= 0.0f) {
        return;
    }
    float speed = accelerate * frameTime * wishSpeed * body.surfaceFriction;
    if (speed > add) {
        speed = add;
    }
    mv.velocity[0] += speed * direction[0];
    mv.velocity[1] += speed * direction[1];
}

inline void AirAccelerate(game::MoveData& mv, const Body& body, const float direction[2], float wishSpeed,
                          float accelerate, float frameTime) {
    float capped = wishSpeed > kAirSpeedCap ? kAirSpeedCap : wishSpeed;
    float current = mv.velocity[0] * direction[0] + mv.velocity[1] * direction[1];
    float add = capped - current;
    if (add <= 0.0f) {
        return;
    }
    float speed = accelerate * wishSpeed * frameTime * body.surfaceFriction;
    if (speed > add) {
        speed = add;
    }
    mv.velocity[0] += speed * direction[0];
    mv.velocity[1] += speed * direction[1];
}

// Moves through the air; the floor stops the fall and takes the downward speed.
inline void TryPlayerMove(game::MoveData& mv, const Settings& settings) {
    for (int i = 0; i < 3; ++i) {
        mv.origin[i] += mv.velocity[i] * settings.frameTime;
    }
    if (mv.origin[2] < settings.floorZ) {
        mv.origin[2] = settings.floorZ;
        if (mv.velocity[2] < 0.0f) {
            mv.velocity[2] = 0.0f;
        }
    }
}

inline void WalkMove(game::MoveData& mv, const Body& body, const Settings& settings) {
    Wish wish = ComputeWish(mv, false);
    float direction[2];
    float wishSpeed = WishDirection(mv, wish, direction);
    if (*body.ducked != 0) {
        wishSpeed *= kDuckSpeedFactor;
    }
    mv.velocity[2] = 0.0f;
    Accelerate(mv, body, direction, wishSpeed, settings.accelerate, settings.frameTime);
    mv.velocity[2] = 0.0f;
    if (Length2D(mv.velocity) < 1.0f) {
        mv.velocity[0] = mv.velocity[1] = 0.0f;
        return;
    }
    mv.origin[0] += mv.velocity[0] * settings.frameTime;
    mv.origin[1] += mv.velocity[1] * settings.frameTime;
    mv.origin[2] = settings.floorZ;
}

// The part of the air move after the wish velocity is known (and limited where the game limits it).
inline void AirMoveFinish(game::MoveData& mv, const Body& body, const Settings& settings, const Wish& wish) {
    float direction[2];
    float wishSpeed = WishDirection(mv, wish, direction);
    AirAccelerate(mv, body, direction, wishSpeed, settings.airAccelerate, settings.frameTime);
    TryPlayerMove(mv, settings);
}

inline void CategorizePosition(game::MoveData& mv, Body& body, const Settings& settings) {
    bool onFloor = mv.origin[2] - settings.floorZ <= kGroundDistance;
    if (mv.velocity[2] > kNonJumpVelocity || !onFloor) {
        *body.groundEntity = game::kInvalidHandle;
    } else {
        *body.groundEntity = body.worldHandle;
        mv.origin[2] = settings.floorZ;
    }
    *body.flags = Grounded(body) ? (*body.flags | game::kFlagOnGround) : (*body.flags & ~game::kFlagOnGround);
}

// The jump test up to the jump impulse (CheckJumpButton); false when the player may not jump.
// `allowDucked` is the base movement's rule; the game's refuses a jump while fully ducked.
inline bool JumpImpulse(game::MoveData& mv, Body& body, const Settings& settings, bool allowDucked) {
    if (!Grounded(body)) {
        mv.oldButtons |= game::kInJump;
        return false;
    }
    if ((mv.oldButtons & game::kInJump) != 0) {
        return false;
    }
    if (!allowDucked && *body.ducked != 0) {
        return false;
    }
    *body.groundEntity = game::kInvalidHandle;
    *body.jumped = 1;
    float impulse = body.jumpFactor * std::sqrt(2.0f * settings.gravity * kJumpHeight);
    if (*body.ducked != 0 || (*body.flags & game::kFlagDucking) != 0) {
        mv.velocity[2] = impulse;
    } else {
        mv.velocity[2] += impulse;
    }
    return true;
}

// After the jump impulse and its half of gravity.
inline void JumpDone(game::MoveData& mv) {
    mv.oldButtons |= game::kInJump;
}

inline void Noclip(game::MoveData& mv, Body& body, const Settings& settings) {
    float yaw = mv.viewAngles[1] * kDegreesToRadians;
    float pitch = mv.viewAngles[0] * kDegreesToRadians;
    float forward[3] = {std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), -std::sin(pitch)};
    float right[3] = {std::sin(yaw), -std::cos(yaw), 0.0f};
    for (int i = 0; i < 3; ++i) {
        mv.velocity[i] = forward[i] * mv.forwardMove + right[i] * mv.sideMove;
    }
    mv.velocity[2] += mv.upMove;
    for (int i = 0; i < 3; ++i) {
        mv.origin[i] += mv.velocity[i] * settings.frameTime;
    }
    *body.groundEntity = game::kInvalidHandle;
}

inline void UpdateAirState(Body& body) {
    if (Grounded(body)) {
        *body.jumped = 0;
        *body.inAirState = 0;
    } else {
        *body.inAirState = *body.jumped != 0 ? 1 : 2;
    }
}

// One player move (PlayerMove and FullWalkMove). `Steps` provides mv(), body(), settings() and
// the steps that are virtual in the game: CheckJumpButton(), AirMove(), FinishGravity().
template <typename Steps>
void PlayerMove(Steps& steps) {
    game::MoveData& mv = steps.mv();
    Body& body = steps.body();
    const Settings& settings = steps.settings();
    CheckParameters(mv, settings);
    Duck(mv, body, settings);
    if (body.moveType == game::kMoveTypeNoclip) {
        Noclip(mv, body, settings);
        UpdateAirState(body);
        return;
    }
    StartGravity(mv, body, settings);
    if ((mv.buttons & game::kInJump) != 0) {
        steps.CheckJumpButton();
    } else {
        mv.oldButtons &= ~game::kInJump;
    }
    if (Grounded(body)) {
        mv.velocity[2] = 0.0f;
        Friction(mv, body, settings);
    }
    CheckVelocity(mv, settings);
    if (Grounded(body)) {
        WalkMove(mv, body, settings);
    } else {
        steps.AirMove();
    }
    CategorizePosition(mv, body, settings);
    CheckVelocity(mv, settings);
    steps.FinishGravity();
    if (Grounded(body)) {
        mv.velocity[2] = 0.0f;
    }
    UpdateAirState(body);
}

} // namespace movement
