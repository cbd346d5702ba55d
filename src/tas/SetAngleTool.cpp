/*
 * Turns the view to fixed angles over a number of ticks, working out each step afresh from the
 * current angles. ParseParams builds the parameters, and Apply counts the ticks used in them.
 */
#include "tas/SetAngleTool.hpp"

#include "Utils/Console.hpp"

SetAngleTool setAngleTool;

TasTool* SetAngleTool::GetTool() {
    return &setAngleTool;
}

std::shared_ptr<TasToolParams> SetAngleTool::ParseParams(const std::vector<std::string>& words) {
    if (words.size() != 2 && words.size() != 3) {
        return nullptr;
    }
    auto pitch = ReadFloat(words[0]);
    auto yaw = ReadFloat(words[1]);
    // Without a third word the whole turn is made in one tick.
    auto ticks = words.size() == 3 ? ReadInt(words[2]) : std::optional<int>(1);
    if (!pitch || !yaw || !ticks) {
        return nullptr;
    }
    auto params = std::make_shared<SetAngleParams>();
    params->enabled = true;
    params->pitch = *pitch;
    params->yaw = *yaw;
    params->ticks = *ticks;
    return params;
}

void SetAngleTool::Reset() {
    ResetTo(SetAngleParams());
}

void SetAngleTool::Apply(TasFramebulk& fb, const TasPlayerInfo& info) {
    auto* found = Enabled<SetAngleParams>(info);
    if (found == nullptr) {
        return;
    }
    auto& turn = *found;
    if (turn.elapsed >= turn.ticks) {
        turn.enabled = false;
        return;
    }

    // At least 1 after the check above. A yaw difference of 90 over 3 ticks gives 90/3, 60/2 and
    // 30/1, so 30 each time.
    auto remaining = static_cast<float>(turn.ticks - turn.elapsed);
    float dPitch = info.angles.x - turn.pitch;
    float dYaw = ShortestYawDifference(info.angles.y - turn.yaw);
    fb.viewAnalog.x += dYaw / remaining;
    fb.viewAnalog.y += dPitch / remaining;
    if (mox_tas_debug.GetBool()) {
        console->Print("setang %.3f %.3f\n", fb.viewAnalog.x, fb.viewAnalog.y);
    }
    turn.elapsed += 1;
}
