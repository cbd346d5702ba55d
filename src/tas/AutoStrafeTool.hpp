#pragma once

#include "tas/TasTool.hpp"

#include <optional>

enum AutoStrafeType : int {
    AutoStrafeNone = 0,
    // Movement keys only.
    AutoStrafeVec = 1,
    // Turns the view and keeps the framebulk's own movement keys.
    AutoStrafeAng = 2,
    // Movement keys and a view that follows the velocity or the line.
    AutoStrafeVecCam = 3,
};

struct AutoStrafeParams : TasToolParamsOf<AutoStrafeParams> {
    // Target values with a meaning of their own.
    static constexpr float TurnLeft = 10000.0f;
    static constexpr float TurnRight = -10000.0f;
    static constexpr float AsFastAsPossible = 10000.0f;

    int type = AutoStrafeNone;
    // 0: use `angle`; 1: take the direction at activation.
    int directionType = 1;
    // With direction type 1: the velocity's direction instead of the view's.
    bool directionFromVelocity = true;
    // Target direction in degrees, the engine's yaw convention.
    float angle = 0.0f;
    // 0: reach `speed`; 1: keep the speed at activation.
    int speedType = 0;
    // Target horizontal speed in units per second.
    float speed = AsFastAsPossible;
};

// The server's movement variables that the prediction needs.
struct AutoStrafeMovementVars {
    float friction = 0.0f;
    float stopSpeed = 0.0f;
    float accelerate = 0.0f;
    // The game accelerates in the air by sv_paintairacceleration, not sv_airaccelerate.
    float airAccelerate = 0.0f;
};

// "strafe": steers the movement so that the horizontal speed grows as fast as the game's movement
// rules allow (or is held or brought to a target) while the velocity turns towards a target
// direction. Each tick predicts one tick of friction and acceleration from the player's state;
// the results are exact functions of that state, so a script replays identically.
class AutoStrafeTool : public TasTool {
public:
    AutoStrafeTool() : TasTool("strafe") {}

    TasTool* GetTool() override;
    std::shared_ptr<TasToolParams> ParseParams(const std::vector<std::string>& words) override;
    void Apply(TasFramebulk& fb, const TasPlayerInfo& info) override;
    // Leaves the line state as it is.
    void Reset() override;

    void Apply(TasFramebulk& fb, const TasPlayerInfo& info, const AutoStrafeMovementVars& vars);

    // The server's movement variables, none while they cannot be read.
    static std::optional<AutoStrafeMovementVars> ServerMovementVars();

    // One tick of the game's movement, predicted on a copy r of the player's state.
    static Vector3f GroundFriction(const TasPlayerInfo& r, const AutoStrafeMovementVars& vars);
    static float WishSpeed(const TasPlayerInfo& r, const Vector3f& dir, bool noAirCap);
    static float AccelSpeed(const TasPlayerInfo& r, const Vector3f& dir, const AutoStrafeMovementVars& vars);
    // `forward` and `side` are local to the view; the result is a world direction.
    static Vector3f CreateWishDir(const TasPlayerInfo& r, float forward, float side);
    static Vector3f NextVelocity(const TasPlayerInfo& r, float forward, float side,
                                 const AutoStrafeMovementVars& vars);
    // Angles between the velocity and the wish direction, in radians.
    static float MaxAccelAngle(const TasPlayerInfo& r, const AutoStrafeMovementVars& vars);
    static float MaxDecelAngle(const TasPlayerInfo& r, const AutoStrafeMovementVars& vars);
    static float KeepSpeedAngle(const TasPlayerInfo& r, float target, const AutoStrafeMovementVars& vars);
    // (yaw, pitch, 0) of the velocity in degrees; zero for a standing player.
    static Vector3f GetVelocityAngles(const TasPlayerInfo& r);

    // Signed angle in radians between the velocity and the wish direction. The line state is the
    // one of r's slot.
    float StrafeAngle(const TasPlayerInfo& r, const AutoStrafeParams& params,
                      const AutoStrafeMovementVars& vars);
    // +1 turns left (the angle is added to the velocity's yaw), -1 right.
    int TurnSign(const TasPlayerInfo& r, float targetYaw, const AutoStrafeMovementVars& vars);
    void StartLine(const TasPlayerInfo& r);

    // Once the velocity has crossed the target direction, the tool keeps to the line through the
    // point where that happened; each slot's player has its own.
    struct Line {
        Vector3f anchor;
        bool followingLine = false;
        int lastSign = 0;
    };
    std::array<Line, SlotCount> lines;
};

extern AutoStrafeTool autoStrafeTool;
