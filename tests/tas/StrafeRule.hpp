/*
 * Computes the movement and view change that steer a player's velocity towards a yaw and a speed,
 * one tick at a time. Apply fixes the record's targets on activation, then StrafeAngle picks an
 * angle measured from the velocity: TurnSign gives its side and the angle methods its size, both
 * resting on the friction and acceleration formulas. The followed line and the last sign carry
 * over between calls, so one Rule has to see the ticks of a run in order.
 */
#pragma once
// The auto-strafe rule written out a second time, step by step in 32-bit floats as the tool's
// contract states it, with nothing taken from the tool's code (not even its vector type). A script
// replays identically only under this rule, so the tool is compared with it bit for bit: a test
// that only records the tool's own outputs cannot tell this rule from another.
#include <cmath>

namespace strafe_rule {

struct Vec {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

inline Vec operator+(Vec a, Vec b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec operator*(Vec a, float f) {
    return {a.x * f, a.y * f, a.z * f};
}
inline float Dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline float Length(Vec a) {
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}
inline float Length2D(Vec a) {
    return std::sqrt(a.x * a.x + a.y * a.y);
}
// The vector times the reciprocal of its length.
inline Vec Normalized(Vec a) {
    // A zero vector would turn into NaNs here, so callers first make sure that the length is not
    // zero.
    return a * (1.0f / Length(a));
}

constexpr float DegreesPerRadian = 57.295776f;
constexpr float RadiansPerDegree = 0.017453292f;

struct Vars {
    float friction, stopSpeed, accelerate, airAccelerate;
};

struct Player {
    Vec position, velocity;
    float pitch = 0.0f, yaw = 0.0f;
    float surfaceFriction = 1.0f;
    float maxSpeed = 300.0f;
    float tickInterval = 1.0f / 60.0f;
    bool grounded = false, ducked = false;
};

// A directionType or speedType of 1 lets Apply overwrite angle or speed on activation; otherwise
// they are used as given.
struct Record {
    int type = 1;
    int directionType = 1;
    bool directionFromVelocity = false;
    float angle = 0.0f;
    int speedType = 0;
    float speed = 10000.0f;
};

class Rule {
public:
    explicit Rule(Vars vars) : vars(vars) {}

    // Yaw and pitch of the velocity, in degrees.
    static Vec VelocityAngles(const Player& r) {
        const Vec& v = r.velocity;
        if (v.x == 0.0f && v.y == 0.0f && v.z == 0.0f) {
            return {};
        }
        return {std::atan2(v.y, v.x) * DegreesPerRadian, std::atan2(v.z, Length2D(v)) * DegreesPerRadian,
                0.0f};
    }

    Vec GroundFriction(const Player& r) const {
        const float f = vars.friction * r.surfaceFriction;
        Vec v = r.velocity;
        if (!r.grounded) {
            return v;
        }
        const float s = Length2D(v);
        // From stopSpeed upwards the loss is proportional: friction 4 at 60 ticks turns 300 into
        // 280. Below it the loss is constant: with stopSpeed 100, a speed of 50 loses about 6.67.
        if (vars.stopSpeed <= s) {
            v = v * (1.0f - r.tickInterval * f);
        } else {
            const float drop = vars.stopSpeed * r.tickInterval * f;
            if ((drop > 0.1f ? drop : 0.1f) <= s) {
                v = v - Normalized(v) * drop;
            } else {
                v = {};
            }
        }
        if (static_cast<double>(Length2D(v)) < 1.0) {
            v = {};
        }
        return v;
    }

    static float WishSpeed(const Player& r, Vec dir, bool noAirCap) {
        const float length = Length2D({dir.x * r.maxSpeed, dir.y * r.maxSpeed, 0.0f});
        float w = (r.maxSpeed < length ? r.maxSpeed : length) * (r.grounded && r.ducked ? 0.33333334f : 1.0f);
        // The cap of 60 limits the speed along the wish direction in the air, while AccelSpeed
        // passes true and so scales with the uncapped value.
        if (!r.grounded && !noAirCap && w > 60.0f) {
            w = 60.0f;
        }
        return w;
    }

    float AccelSpeed(const Player& r, Vec dir) const {
        // The factors multiply from left to right in floats; regrouping them can change the last
        // bit.
        return r.surfaceFriction * r.tickInterval * WishSpeed(r, dir, true) *
               (r.grounded ? vars.accelerate : vars.airAccelerate);
    }

    static Vec CreateWishDir(const Player& r, float forward, float side) {
        Vec w{side, forward, 0.0f};
        if (Length(w) > 1.0f) {
            w = Normalized(w);
        }
        if (!r.grounded) {
            w.y = w.y * std::cos(r.pitch * RadiansPerDegree);
        }
        const float a = r.yaw * RadiansPerDegree;
        Vec world{std::sin(a) * w.x + std::cos(a) * w.y, -std::cos(a) * w.x + std::sin(a) * w.y, 0.0f};
        const Vec& v = r.velocity;
        // In fast flight, input against a velocity component above 150 is dropped on that world
        // axis, so the result depends on the world heading and not only on the angle to the
        // velocity.
        if (!r.grounded && static_cast<double>(Length2D(v)) > 300.0) {
            if (std::fabs(static_cast<double>(v.x)) > 150.0 && v.x * world.x < 0.0f) {
                world.x = 0.0f;
            }
            if (std::fabs(static_cast<double>(v.y)) > 150.0 && v.y * world.y < 0.0f) {
                world.y = 0.0f;
            }
        }
        return world;
    }

    Vec NextVelocity(const Player& r, float forward, float side) const {
        Vec v = GroundFriction(r);
        const Vec dir = CreateWishDir(r, forward, side);
        if (Length2D(dir) != 0.0f) {
            const float wish = WishSpeed(r, dir, false);
            const float accel = AccelSpeed(r, dir);
            // Only the part of the wish speed not yet reached along the direction can be added: a
            // wish of 60 with 50 already there gains at most 10.
            const float add = wish - Dot(v, Normalized(dir));
            if (add > 0.0f) {
                v = v + Normalized(dir) * (accel < add ? accel : add);
            }
        }
        return v;
    }

    float MaxAccelAngle(const Player& r) const {
        const Vec v = GroundFriction(r);
        if (Length2D(v) == 0.0f) {
            return 0.0f;
        }
        // The best gain lies where the speed along the wish direction plus the acceleration just
        // reaches the wish speed, which gives this cosine.
        float q = (WishSpeed(r, forward, false) - AccelSpeed(r, forward)) / Length2D(v);
        // The order of the two checks matters: a negative q becomes 1.57, which the next check
        // turns into 0, so both cases end at 90 degrees.
        if (q < 0.0f) {
            q = 1.5707964f;
        }
        if (q > 1.0f) {
            q = 0.0f;
        }
        return std::acos(q);
    }

    float MaxDecelAngle(const Player& r) const {
        const Vec v = GroundFriction(r);
        if (Length2D(v) == 0.0f) {
            return 0.0f;
        }
        // Acceleration 100 at speed 200 gives -0.5, an angle of 120 degrees; an acceleration above
        // the speed falls back to 90.
        float q = -AccelSpeed(r, forward) / Length2D(v);
        if (q < -1.0f) {
            q = 0.0f;
        }
        return std::acos(q);
    }

    float KeepSpeedAngle(const Player& r, float target) const {
        const Vec v = GroundFriction(r);
        if (Length2D(v) == 0.0f) {
            return 0.0f;
        }
        const float a = AccelSpeed(r, forward);
        const float s = Length2D(v);
        // Law of cosines for the speed after adding a at the returned angle. Holding 300 with a =
        // 50 gives q = 0.083, about 94.8 degrees, slightly backwards to cancel the added length.
        const double sums =
            static_cast<double>(s) * s + static_cast<double>(a) * a - static_cast<double>(target) * target;
        const auto q = static_cast<float>(sums / (2.0f * s * a));
        return std::acos(-q);
    }

    void StartLine(const Player& r) {
        followingLine = true;
        anchor = r.position;
    }

    int TurnSign(const Player& r, float targetYaw) {
        float d = targetYaw - VelocityAngles(r).x;
        // Takes the short way round: target 170 with velocity yaw -170 gives 340, then -20.
        if (std::fabs(d - 360.0f) < std::fabs(d)) {
            d = d - 360.0f;
        }
        if (std::fabs(d + 360.0f) < std::fabs(d)) {
            d = d + 360.0f;
        }
        if (followingLine) {
            const float maxDeviation =
                std::asin(AccelSpeed(r, forward) / Length2D(GroundFriction(r))) * DegreesPerRadian;
            // Too far off the line's direction, the line is dropped and the sign chosen afresh.
            // The flag is cleared first, so the call recurses only once.
            if (std::fabs(d) > maxDeviation) {
                followingLine = false;
                return TurnSign(r, targetYaw);
            }
            const float a = targetYaw * RadiansPerDegree;
            const Vec dir{std::cos(a), std::sin(a), 0.0f};
            const Vec perp{dir.y, -dir.x, 0.0f};
            const Vec next = r.position + r.velocity * r.tickInterval;
            // The point lies one unit ahead of the next position's projection, so the difference
            // below is never zero. With the line along x from the origin and next at (10, 2), the
            // dot product is negative and -1 turns right, back to the line.
            const Vec linePoint = anchor + dir * (1.0f + Dot(next - anchor, dir));
            return Dot(Normalized(next - linePoint), perp) < 0.0f ? -1 : 1;
        }
        // A target yaw outside -180 to 180 forces a side: below turns right, above turns left,
        // whatever the difference is.
        const int sign = (targetYaw < -180.0f || (targetYaw <= 180.0f && d < 0.0f)) ? -1 : 1;
        // A changed sign means the velocity has crossed the target yaw, so from here the position
        // is held to a line instead of alternating around the yaw.
        if (lastSign != 0 && lastSign != sign) {
            StartLine(r);
        }
        lastSign = sign;
        return sign;
    }

    float StrafeAngle(const Player& r, const Record& record) {
        float diff = record.speed - Length2D(r.velocity);
        if (std::fabs(static_cast<double>(diff)) < 0.001) {
            diff = 0.0f;
        }
        // Called once per application, because it updates the line state and the last sign.
        const int sign = TurnSign(r, record.angle);
        float angle = 0.0f;
        if (diff > 0.0f) {
            angle = MaxAccelAngle(r) * static_cast<float>(sign);
        } else if (diff < 0.0f) {
            angle = MaxDecelAngle(r) * static_cast<float>(sign);
        }
        bool overshoot = false;
        if (diff != 0.0f) {
            // A trial step decides whether full gain or loss would pass the wanted speed; if so,
            // the speed-keeping angle replaces it.
            const float next = Length2D(NextVelocity(r, std::cos(angle), std::sin(angle)));
            overshoot = (diff > 0.0f && next > record.speed) || (diff < 0.0f && next < record.speed);
        }
        if (overshoot || diff == 0.0f) {
            angle = KeepSpeedAngle(r, record.speed) * static_cast<float>(sign);
        }
        return angle;
    }

    // One application to a framebulk's movement and view change; `updated` is the record's
    // activation since the last application, and the record takes the values it fixes.
    void Apply(Record& record, bool& updated, bool autojump, const Player& info, Vec& move, Vec& view) {
        Player r = info;
        // Treating the tick as airborne skips ground friction and selects airAccelerate and the
        // air cap.
        if (autojump) {
            r.grounded = false;
        }
        // A positive view change lowers the angle, so passing the pitch itself levels the view,
        // which is why the rule goes on with pitch 0.
        view.y = info.pitch;
        r.pitch = 0.0f;
        r.yaw = info.yaw - view.x;
        const float yaw = r.yaw;
        const float velYaw = VelocityAngles(r).x;
        // Targets are fixed only on the first application after activation; later ones keep them
        // while the player's yaw and speed change.
        if (updated) {
            followingLine = false;
            lastSign = 0;
            if (record.directionType == 1) {
                if (record.directionFromVelocity) {
                    record.angle = velYaw;
                    StartLine(r);
                } else {
                    record.angle = info.yaw;
                }
            }
            if (record.speedType == 1) {
                record.speed = Length2D(r.velocity);
            }
            updated = false;
        }
        const float target = StrafeAngle(r, record) * DegreesPerRadian + velYaw;
        if (record.type == 1) {
            const float d = (target - yaw) * RadiansPerDegree;
            // Positive x is to the right while yaw grows to the left, hence the minus: target 120
            // at yaw 90 gives (-0.5, 0.87).
            move.x = -std::sin(d);
            move.y = std::cos(d);
        } else if (record.type == 3) {
            // On a line the reference is the line's fixed yaw, so it does not swing with the
            // velocity.
            const float cam = followingLine ? record.angle : velYaw;
            view.x = yaw - cam;
            const float d = (target - cam) * RadiansPerDegree;
            move.x = -std::sin(d);
            move.y = std::cos(d);
        } else if (record.type == 2) {
            if (Length2D(move) != 0.0f) {
                move = Normalized(move);
            } else {
                move.y = 1.0f;
            }
            // Here the movement keeps its direction and the view turns to aim it: pure right input
            // gives e = 90, so the view ends 90 degrees left of the target.
            const float e = std::atan2(move.x, move.y) * DegreesPerRadian;
            view.x = view.x - (target + e - yaw);
        }
    }

    Vars vars;
    Vec anchor;
    bool followingLine = false;
    int lastSign = 0;

private:
    // Only its unit length matters to WishSpeed and AccelSpeed, so it stands for any full input.
    static constexpr Vec forward{0.0f, 1.0f, 0.0f};
};

} // namespace strafe_rule
