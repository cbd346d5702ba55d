#pragma once
#include <cstdint>
#include <vector>

#include "Utils/Feature.hpp"
#include "Utils/Variable.hpp"

struct UserCommand;

// Strafe sync: the share of the horizontal mouse movement made in the direction of the single
// strafe key held, per split-screen slot, over a session that can be paused, reset (also on its
// own after a set time) and split.
class Sync : public Feature {
public:
    static constexpr int Slots = 2;

    unsigned strafeTotal[Slots] = {0, 0};
    unsigned strafeSynced[Slots] = {0, 0};
    float syncPercent[Slots] = {100.0f, 100.0f};
    bool isEnabled = true;
    // Steady-clock milliseconds of the latest automatic reset (or of the load).
    std::int64_t lastReset = 0;
    // Slot 0's percentage at each split.
    std::vector<float> splits;

    Sync();

    void UpdateSync(int slot, const UserCommand& command);
    // 0 to 100; 100 for a slot outside the two.
    float GetStrafeSync(int slot) const;
    void Reset();
    void Split();
    void Pause() { isEnabled = false; }
    void Resume() { isEnabled = true; }
};

// Not named after the class alone: POSIX declares a global sync().
extern Sync* strafeSync;

extern ConsoleVariable mox_strafesync;
extern ConsoleVariable mox_strafesync_noground;
extern ConsoleVariable mox_strafesync_session_time;
