#include "tas/AutoStrafeTool.hpp"

#include "modules/Server.hpp"
#include "tas/AutoJumpTool.hpp"
#include "tas/TasParser.hpp"

#include <algorithm>
#include <cmath>

AutoStrafeTool autoStrafeTool;

namespace {

// A script replays identically only with exactly these 32-bit constants, and with the comparisons
// that are made in double precision.
constexpr float DegreesPerRadian = 57.295776f;
constexpr float RadiansPerDegree = 0.017453292f;
constexpr float RightAngle = 1.5707964f;
constexpr float DuckFactor = 0.33333334f;
constexpr float AirWishSpeedCap = 60.0f;
constexpr double AirCutSpeed = 300.0;
constexpr double AirCutComponent = AirCutSpeed / 2;
constexpr float FrictionFloor = 0.1f;
constexpr double StopThreshold = 1.0;
constexpr double SpeedTolerance = 0.001;

// The player's own forward direction, in view-local coordinates (side, forward).
const Vector3f LocalForward(0.0f, 1.0f, 0.0f);

bool IsFinite(const Vector3f& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

TasTool* AutoStrafeTool::GetTool() {
    return &autoStrafeTool;
}

std::shared_ptr<TasToolParams> AutoStrafeTool::ParseParams(const std::vector<std::string>& words) {
    if (words.empty()) {
        return std::make_shared<AutoStrafeParams>();
    }
    auto params = std::make_shared<AutoStrafeParams>();
    params->enabled = true;
    params->type = AutoStrafeVec;
    params->directionFromVelocity = false;

    // Later words override earlier ones; the tests run in this order, so "maxups" is a speed.
    // Compared as views, which compare inline.
    for (const std::string_view word : words) {
        if (word == "off") {
            return std::make_shared<AutoStrafeParams>();
        } else if (word == "vec") {
            params->type = AutoStrafeVec;
        } else if (word == "ang") {
            params->type = AutoStrafeAng;
        } else if (word == "veccam") {
            params->type = AutoStrafeVecCam;
        } else if (word == "max") {
            params->speedType = 0;
            params->speed = AutoStrafeParams::AsFastAsPossible;
        } else if (word == "keep") {
            params->speedType = 1;
        } else if (word.size() >= 4 && word.ends_with("ups")) {
            params->speedType = 0;
            params->speed = TasParser::ParseNumber(word.substr(0, word.size() - 3));
        } else if (word == "forwardvel") {
            params->directionType = 1;
            params->directionFromVelocity = true;
        } else if (word == "forward") {
            params->directionType = 1;
            params->directionFromVelocity = false;
        } else if (word == "left") {
            params->directionType = 0;
            params->angle = AutoStrafeParams::TurnLeft;
        } else if (word == "right") {
            params->directionType = 0;
            params->angle = AutoStrafeParams::TurnRight;
        } else if (word.size() >= 4 && word.ends_with("deg")) {
            params->directionType = 0;
            params->angle = TasParser::ParseNumber(word.substr(0, word.size() - 3));
        }
    }
    return params;
}

void AutoStrafeTool::Reset() {
    ResetTo(AutoStrafeParams());
}

std::optional<AutoStrafeMovementVars> AutoStrafeTool::ServerMovementVars() {
    // Without the engine's movement variables the tool has no rules to plan with and leaves the
    // input alone.
    for (const ConsoleVariable* variable :
         {&sv_friction, &sv_stopspeed, &sv_accelerate, &sv_paintairacceleration}) {
        if (variable->Record() == nullptr) {
            return std::nullopt;
        }
    }
    return AutoStrafeMovementVars{sv_friction.GetFloat(), sv_stopspeed.GetFloat(), sv_accelerate.GetFloat(),
                                  sv_paintairacceleration.GetFloat()};
}

void AutoStrafeTool::Apply(TasFramebulk& fb, const TasPlayerInfo& info) {
    if (auto vars = ServerMovementVars()) {
        Apply(fb, info, *vars);
    }
}

Vector3f AutoStrafeTool::GetVelocityAngles(const TasPlayerInfo& r) {
    const Vector3f& v = r.velocity;
    if (v.x == 0.0f && v.y == 0.0f && v.z == 0.0f) {
        return Vector3f();
    }
    return Vector3f(std::atan2(v.y, v.x) * DegreesPerRadian, std::atan2(v.z, v.Length2D()) * DegreesPerRadian,
                    0.0f);
}

Vector3f AutoStrafeTool::GroundFriction(const TasPlayerInfo& r, const AutoStrafeMovementVars& vars) {
    float friction = vars.friction * r.surfaceFriction;
    Vector3f v = r.velocity;
    if (!r.grounded) {
        return v;
    }
    float speed = v.Length2D();
    if (vars.stopSpeed <= speed) {
        v = v * (1.0f - r.tickInterval * friction);
    } else {
        float drop = vars.stopSpeed * r.tickInterval * friction;
        if (std::max(FrictionFloor, drop) <= speed) {
            v = v - v.Normalized() * drop;
        } else {
            v = Vector3f();
        }
    }
    if (static_cast<double>(v.Length2D()) < StopThreshold) {
        v = Vector3f();
    }
    return v;
}

float AutoStrafeTool::WishSpeed(const TasPlayerInfo& r, const Vector3f& dir, bool noAirCap) {
    float wish = std::min(r.maxSpeed, Vector3f(dir.x * r.maxSpeed, dir.y * r.maxSpeed, 0.0f).Length2D()) *
                 (r.grounded && r.ducked ? DuckFactor : 1.0f);
    if (!r.grounded && !noAirCap) {
        wish = std::min(AirWishSpeedCap, wish);
    }
    return wish;
}

float AutoStrafeTool::AccelSpeed(const TasPlayerInfo& r, const Vector3f& dir,
                                 const AutoStrafeMovementVars& vars) {
    return r.surfaceFriction * r.tickInterval * WishSpeed(r, dir, true) *
           (r.grounded ? vars.accelerate : vars.airAccelerate);
}

Vector3f AutoStrafeTool::CreateWishDir(const TasPlayerInfo& r, float forward, float side) {
    Vector3f local(side, forward, 0.0f);
    if (local.Length() > 1.0f) {
        local = local.Normalized();
    }
    if (!r.grounded) {
        local.y = local.y * std::cos(r.angles.x * RadiansPerDegree);
    }
    float a = r.angles.y * RadiansPerDegree;
    Vector3f world(std::sin(a) * local.x + std::cos(a) * local.y,
                   -std::cos(a) * local.x + std::sin(a) * local.y, 0.0f);

    // Above 300 units per second the game's air movement drops each wish component that works
    // against a velocity component above 150.
    const Vector3f& v = r.velocity;
    if (!r.grounded && static_cast<double>(v.Length2D()) > AirCutSpeed) {
        if (std::fabs(static_cast<double>(v.x)) > AirCutComponent && v.x * world.x < 0.0f) {
            world.x = 0.0f;
        }
        if (std::fabs(static_cast<double>(v.y)) > AirCutComponent && v.y * world.y < 0.0f) {
            world.y = 0.0f;
        }
    }
    return world;
}

Vector3f AutoStrafeTool::NextVelocity(const TasPlayerInfo& r, float forward, float side,
                                      const AutoStrafeMovementVars& vars) {
    Vector3f v = GroundFriction(r, vars);
    Vector3f dir = CreateWishDir(r, forward, side);
    if (dir.Length2D() != 0.0f) {
        float wish = WishSpeed(r, dir, false);
        float accel = AccelSpeed(r, dir, vars);
        Vector3f unit = dir.Normalized();
        float add = wish - v.Dot(unit);
        if (add > 0.0f) {
            v = v + unit * std::min(accel, add);
        }
    }
    return v;
}

// Step for step as scripts were written for it: a quotient below 0 first becomes a right angle in
// radians, which is above 1 and so becomes 0 as well. Either way the angle is a right angle, also
// where straight ahead would gain more (slowly on the ground, where "max" then holds near 139
// units per second).
float AutoStrafeTool::MaxAccelAngle(const TasPlayerInfo& r, const AutoStrafeMovementVars& vars) {
    float speed = GroundFriction(r, vars).Length2D();
    if (speed == 0.0f) {
        return 0.0f;
    }
    float q = (WishSpeed(r, LocalForward, false) - AccelSpeed(r, LocalForward, vars)) / speed;
    if (q < 0.0f) {
        q = RightAngle;
    }
    if (q > 1.0f) {
        q = 0.0f;
    }
    return std::acos(q);
}

float AutoStrafeTool::MaxDecelAngle(const TasPlayerInfo& r, const AutoStrafeMovementVars& vars) {
    float speed = GroundFriction(r, vars).Length2D();
    if (speed == 0.0f) {
        return 0.0f;
    }
    float q = -AccelSpeed(r, LocalForward, vars) / speed;
    if (q < -1.0f) {
        q = 0.0f;
    }
    return std::acos(q);
}

float AutoStrafeTool::KeepSpeedAngle(const TasPlayerInfo& r, float target,
                                     const AutoStrafeMovementVars& vars) {
    float speed = GroundFriction(r, vars).Length2D();
    if (speed == 0.0f) {
        return 0.0f;
    }
    float accel = AccelSpeed(r, LocalForward, vars);
    // The squares of floats are exact in double precision; the sums are taken there too. Without
    // a triangle of these sides (or without acceleration) the cosine is out of range and the angle
    // is no number, as the rule has it.
    double numerator = static_cast<double>(speed) * speed + static_cast<double>(accel) * accel -
                       static_cast<double>(target) * target;
    float denominator = 2.0f * speed * accel;
    auto q = static_cast<float>(numerator / denominator);
    return std::acos(-q);
}

void AutoStrafeTool::StartLine(const TasPlayerInfo& r) {
    Line& line = lines[SlotIndex(r.slot)];
    line.followingLine = true;
    line.anchor = r.position;
}

int AutoStrafeTool::TurnSign(const TasPlayerInfo& r, float targetYaw, const AutoStrafeMovementVars& vars) {
    float d = targetYaw - GetVelocityAngles(r).x;
    if (std::fabs(d - 360.0f) < std::fabs(d)) {
        d -= 360.0f;
    }
    if (std::fabs(d + 360.0f) < std::fabs(d)) {
        d += 360.0f;
    }

    Line& line = lines[SlotIndex(r.slot)];
    if (line.followingLine) {
        // When one tick's acceleration exceeds the speed the deviation is no number, and the line
        // is kept whatever the direction.
        float maxDeviation =
            std::asin(AccelSpeed(r, LocalForward, vars) / GroundFriction(r, vars).Length2D()) *
            DegreesPerRadian;
        if (std::fabs(d) > maxDeviation) {
            line.followingLine = false;
            return TurnSign(r, targetYaw, vars);
        }
        float a = targetYaw * RadiansPerDegree;
        Vector3f dir(std::cos(a), std::sin(a), 0.0f);
        Vector3f perp(dir.y, -dir.x, 0.0f);
        Vector3f next = r.position + r.velocity * r.tickInterval;
        // One unit along the line past the projection, so the offset is never the zero vector.
        Vector3f linePoint = line.anchor + dir * (1.0f + (next - line.anchor).Dot(dir));
        return (next - linePoint).Normalized().Dot(perp) < 0.0f ? -1 : 1;
    }

    // Beyond +-180 the target is one of the two endless turns, which never flip sides.
    int sign = (targetYaw < -180.0f || (targetYaw <= 180.0f && d < 0.0f)) ? -1 : 1;
    if (line.lastSign != 0 && line.lastSign != sign) {
        StartLine(r);
    }
    line.lastSign = sign;
    return sign;
}

float AutoStrafeTool::StrafeAngle(const TasPlayerInfo& r, const AutoStrafeParams& params,
                                  const AutoStrafeMovementVars& vars) {
    float diff = params.speed - r.velocity.Length2D();
    if (std::fabs(static_cast<double>(diff)) < SpeedTolerance) {
        diff = 0.0f;
    }
    int sign = TurnSign(r, params.angle, vars);
    float angle = 0.0f;
    if (diff > 0.0f) {
        angle = MaxAccelAngle(r, vars) * static_cast<float>(sign);
    } else if (diff < 0.0f) {
        angle = MaxDecelAngle(r, vars) * static_cast<float>(sign);
    }

    bool overshoot = false;
    if (diff != 0.0f) {
        float nextSpeed = NextVelocity(r, std::cos(angle), std::sin(angle), vars).Length2D();
        overshoot = (diff > 0.0f && nextSpeed > params.speed) || (diff < 0.0f && nextSpeed < params.speed);
    }
    if (overshoot || diff == 0.0f) {
        angle = KeepSpeedAngle(r, params.speed, vars) * static_cast<float>(sign);
    }
    return angle;
}

void AutoStrafeTool::Apply(TasFramebulk& fb, const TasPlayerInfo& info, const AutoStrafeMovementVars& vars) {
    auto* found = Enabled<AutoStrafeParams>(info);
    if (found == nullptr) {
        return;
    }
    auto& strafe = *found;
    Slot& slot = slots[SlotIndex(info.slot)];
    Line& line = lines[SlotIndex(info.slot)];

    TasPlayerInfo r = info;
    auto jump = autoJumpTool.GetParams(info.slot);
    if (jump && jump->enabled) {
        // Jumping on every landing tick, the player spends its ground ticks taking off.
        r.grounded = false;
    }

    Vector3f move = fb.moveAnalog;
    Vector3f view = fb.viewAnalog;
    // The tool always levels the view this tick.
    view.y = info.angles.x;
    r.angles.x = 0.0f;
    r.angles.y = info.angles.y - view.x;
    float yaw = r.angles.y;
    float velocityYaw = GetVelocityAngles(r).x;

    if (slot.updated) {
        line.followingLine = false;
        line.lastSign = 0;
        if (strafe.directionType == 1) {
            if (strafe.directionFromVelocity) {
                strafe.angle = velocityYaw;
                StartLine(r);
            } else {
                strafe.angle = info.angles.y;
            }
        }
        if (strafe.speedType == 1) {
            strafe.speed = r.velocity.Length2D();
        }
        slot.updated = false;
    }

    float target = StrafeAngle(r, strafe, vars) * DegreesPerRadian + velocityYaw;

    switch (strafe.type) {
    case AutoStrafeVec: {
        float d = (target - yaw) * RadiansPerDegree;
        move.x = -std::sin(d);
        move.y = std::cos(d);
        break;
    }
    case AutoStrafeVecCam: {
        float cam = line.followingLine ? strafe.angle : velocityYaw;
        view.x = yaw - cam;
        float d = (target - cam) * RadiansPerDegree;
        move.x = -std::sin(d);
        move.y = std::cos(d);
        break;
    }
    case AutoStrafeAng: {
        if (move.Length2D() != 0.0f) {
            move = move.Normalized();
        } else {
            move.y = 1.0f;
        }
        float keys = std::atan2(move.x, move.y) * DegreesPerRadian;
        view.x = view.x - (target + keys - yaw);
        break;
    }
    default:
        break;
    }

    // Where the rule gives no number (a player state without one, a speed to keep that one tick's
    // acceleration cannot reach or hold), the input is left as the script wrote it rather than
    // handed to the engine.
    if (IsFinite(move) && IsFinite(view)) {
        fb.moveAnalog = move;
        fb.viewAnalog = view;
    }
}
