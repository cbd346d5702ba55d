#include "tas/AbsoluteMoveTool.hpp"

#include "tas/TasParser.hpp"
#include "Utils/Console.hpp"

#include <cmath>

AbsoluteMoveTool absoluteMoveTool;

TasTool* AbsoluteMoveTool::GetTool() {
    return &absoluteMoveTool;
}

std::shared_ptr<TasToolParams> AbsoluteMoveTool::ParseParams(const std::vector<std::string>& words) {
    if (words.empty()) {
        return nullptr;
    }
    if (words[0] == "off") {
        return std::make_shared<AbsoluteMoveToolParams>();
    }
    auto params = std::make_shared<AbsoluteMoveToolParams>();
    params->enabled = true;
    // Throws "<text> is not a number", which the play command reports like any script error.
    params->angle = TasParser::ParseNumber(words[0]);
    return params;
}

void AbsoluteMoveTool::Reset() {
    ResetTo(AbsoluteMoveToolParams());
}

void AbsoluteMoveTool::Apply(TasFramebulk& fb, const TasPlayerInfo& info) {
    const auto* move = Enabled<AbsoluteMoveToolParams>(info);
    if (move == nullptr) {
        return;
    }
    float viewYaw = info.angles.y - fb.viewAnalog.x;
    // The yaw of the player's right-hand side. The 90 is subtracted in double precision and the
    // rest stays in 32-bit floats: scripts made with this tool replay only with this rounding.
    auto rightYaw = static_cast<float>(static_cast<double>(viewYaw) - 90.0);
    float r = (move->angle - rightYaw) * 0.017453292f;
    fb.moveAnalog.x = std::cos(r);
    fb.moveAnalog.y = std::sin(r);
    if (mox_tas_debug.GetBool()) {
        console->Print("absmov %.3f %.3f\n", fb.moveAnalog.x, fb.moveAnalog.y);
    }
}
