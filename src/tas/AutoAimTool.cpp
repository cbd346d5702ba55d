/*
 * Turns the view towards a fixed world point in even shares of the angle still left. ParseParams
 * stores the point and tick count; each Apply recomputes the angles from the player's present eye
 * position and writes one share into the framebulk. Progress is counted in the parameters
 * themselves.
 */
#include "tas/AutoAimTool.hpp"

#include "modules/Server.hpp"
#include "Utils/Console.hpp"

#include <cmath>

AutoAimTool autoAimTool;

TasTool* AutoAimTool::GetTool() {
    return &autoAimTool;
}

std::shared_ptr<TasToolParams> AutoAimTool::ParseParams(const std::vector<std::string>& words) {
    if (words.size() == 1 && words[0] == "off") {
        return std::make_shared<AutoAimParams>();
    }
    if (words.size() != 3 && words.size() != 4) {
        return nullptr;
    }
    auto x = ReadFloat(words[0]);
    auto y = ReadFloat(words[1]);
    auto z = ReadFloat(words[2]);
    // Without a count, or with one of 0 or less, the whole turn takes one tick.
    auto ticks = words.size() == 4 ? ReadInt(words[3]) : std::optional<int>(1);
    if (!x || !y || !z || !ticks) {
        return nullptr;
    }
    auto params = std::make_shared<AutoAimParams>();
    params->enabled = true;
    params->point = Vector3f(*x, *y, *z);
    params->ticks = *ticks;
    return params;
}

void AutoAimTool::Reset() {
    ResetTo(AutoAimParams());
}

void AutoAimTool::Apply(TasFramebulk& fb, const TasPlayerInfo& info) {
    Apply(fb, info, PlayerViewOffset(info));
}

std::optional<Vector3f> AutoAimTool::PlayerViewOffset(const TasPlayerInfo& info) {
    if (server == nullptr) {
        return std::nullopt;
    }
    void* player = server->GetPlayer(info.slot + 1);
    if (player == nullptr) {
        return std::nullopt;
    }
    return server->GetViewOffset(player);
}

void AutoAimTool::Apply(TasFramebulk& fb, const TasPlayerInfo& info,
                        const std::optional<Vector3f>& viewOffset) {
    auto* found = Enabled<AutoAimParams>(info);
    if (found == nullptr) {
        return;
    }
    auto& aim = *found;

    // With 4 ticks the divisor runs 4, 3, 2, 1 and then stays 1, so an error of 40 degrees closes
    // by 10 a tick.
    int remaining = 1;
    if (aim.elapsed < aim.ticks) {
        remaining = aim.ticks - aim.elapsed;
        // Counted even without a view offset: a skipped tick makes later steps larger, not the
        // arrival later.
        aim.elapsed += 1;
    }
    if (!viewOffset) {
        return;
    }

    Vector3f eye = info.position + *viewOffset;
    Vector3f d = aim.point - eye;
    // Negated because pitch grows downwards: a point above the eye needs a negative pitch.
    auto targetPitch = static_cast<float>(-std::atan2(d.z, d.Length2D()) * 57.29577951308232);
    auto targetYaw = static_cast<float>(std::atan2(d.y, d.x) * 57.29577951308232);

    // Current minus target, because a positive analog value lowers the angle.
    float dPitch = info.angles.x - targetPitch;
    float dYaw = ShortestYawDifference(info.angles.y - targetYaw);

    auto steps = static_cast<float>(remaining);
    fb.viewAnalog = Vector3f(dYaw / steps, dPitch / steps, 0.0f);
    if (mox_tas_debug.GetBool()) {
        console->Print("autoaim pitch:%.2f yaw:%.2f\n", targetPitch, targetYaw);
    }
}
