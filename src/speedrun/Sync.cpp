/*
 * Measures how well mouse turning matches the strafe key, one user command at a time. UpdateSync
 * adds the mouse movement to a slot's total and, when the directions agree, to its synced part,
 * then refreshes the percentage that GetStrafeSync returns. Pausing makes UpdateSync return early
 * and keeps the sums. A reset clears both slots and the splits together.
 */
#include "speedrun/Sync.hpp"

#include <algorithm>
#include <cstdlib>

#include "modules/Client.hpp"
#include "Utils/Clock.hpp"
#include "Utils/Command.hpp"

Sync* strafeSync = nullptr;

MOX_VARIABLE(mox_strafesync, "mox_strafesync", "0", 0.0f, 1.0f, "Shows strafe sync stats.\n");
MOX_VARIABLE(mox_strafesync_noground, "mox_strafesync_noground", "1", 0.0f, 1.0f,
             "0: Always run.\n1: Do not run when on ground.\n");
MOX_VARIABLE(mox_strafesync_session_time, "mox_strafesync_session_time", "0", 0.0f,
             "In seconds. How much time should pass until session is reset.\n"
             "If 0, you'll have to reset the session manually.\n");

namespace {

// A slot without a client player counts as in the air: there is no ground to read.
bool OnGround(int slot) {
    // Client player indices start at 1 while slots start at 0. A ground entity of -1 means the
    // player stands on nothing.
    void* player = client != nullptr ? client->GetPlayer(slot + 1) : nullptr;
    return player != nullptr && client->GetGroundEntity(player) != -1;
}

} // namespace

Sync::Sync() {
    // The automatic reset measures from here, so the first period begins at load.
    lastReset = Clock::NowMs();
    hasLoaded = true;
}

void Sync::UpdateSync(int slot, const UserCommand& command) {
    if (!isEnabled || slot < 0 || slot >= Slots) {
        return;
    }
    if (mox_strafesync_noground.GetBool() && OnGround(slot)) {
        return;
    }
    if (const int sessionTime = mox_strafesync_session_time.GetInt(); sessionTime > 0) {
        const std::int64_t now = Clock::NowMs();
        // Whole seconds are compared: with a limit of 5, 4999 ms gives 4 and keeps the session,
        // 5000 ms resets it.
        if ((now - lastReset) / 1000 >= sessionTime) {
            Reset();
            lastReset = now;
        }
    }
    const bool left = (command.buttons & UserCommand::MoveLeftButton) != 0;
    const bool right = (command.buttons & UserCommand::MoveRightButton) != 0;
    const int dx = command.mouseDx;
    // With both keys or neither held there is no direction to compare, so the movement counts in
    // neither sum.
    if (left != right && dx != 0) {
        const auto amount = static_cast<unsigned>(std::abs(dx));
        strafeTotal[slot] += amount;
        // Negative dx is a turn to the left. Holding left through dx -30 and then +10 gives 30
        // synced of 40, or 75%.
        if ((dx < 0 && left) || (dx > 0 && right)) {
            strafeSynced[slot] += amount;
        }
    }
    // Until some movement has counted, the percentage keeps its starting 100 and a division by
    // zero is avoided.
    if (strafeTotal[slot] != 0) {
        syncPercent[slot] =
            static_cast<float>(strafeSynced[slot]) / static_cast<float>(strafeTotal[slot]) * 100.0f;
    }
}

float Sync::GetStrafeSync(int slot) const {
    if (slot < 0 || slot >= Slots) {
        return 100.0f;
    }
    return std::clamp(syncPercent[slot], 0.0f, 100.0f);
}

void Sync::Reset() {
    for (int slot = 0; slot < Slots; ++slot) {
        strafeTotal[slot] = 0;
        strafeSynced[slot] = 0;
        syncPercent[slot] = 100.0f;
    }
    splits.clear();
}

void Sync::Split() {
    splits.push_back(syncPercent[0]);
}

namespace {

// Taking the member function as a template argument turns each action into a plain function that
// the command can register.
template <void (Sync::*Action)()>
void OnSync(const CommandArgs&) {
    if (strafeSync != nullptr) {
        (strafeSync->*Action)();
    }
}

MOX_COMMAND(mox_strafesync_pause, "mox_strafesync_pause", OnSync<&Sync::Pause>,
            "mox_strafesync_pause - pause strafe sync session\n");
MOX_COMMAND(mox_strafesync_resume, "mox_strafesync_resume", OnSync<&Sync::Resume>,
            "mox_strafesync_resume - resume strafe sync session\n");
MOX_COMMAND(mox_strafesync_reset, "mox_strafesync_reset", OnSync<&Sync::Reset>,
            "mox_strafesync_reset - reset strafe sync session\n");
MOX_COMMAND(mox_strafesync_split, "mox_strafesync_split", OnSync<&Sync::Split>,
            "mox_strafesync_split - makes a new split\n");

} // namespace
