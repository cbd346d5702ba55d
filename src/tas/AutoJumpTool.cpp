#include "tas/AutoJumpTool.hpp"

AutoJumpTool autoJumpTool;

TasTool* AutoJumpTool::GetTool() {
    return &autoJumpTool;
}

std::shared_ptr<TasToolParams> AutoJumpTool::ParseParams(const std::vector<std::string>& words) {
    if (words.empty()) {
        return nullptr;
    }
    auto params = std::make_shared<AutoJumpToolParams>();
    params->enabled = words[0] == "on";
    return params;
}

void AutoJumpTool::Reset() {
    ResetTo(AutoJumpToolParams());
    jumpedLastTick.fill(false);
}

void AutoJumpTool::Apply(TasFramebulk& fb, const TasPlayerInfo& info) {
    bool& jumpedLast = jumpedLastTick[SlotIndex(info.slot)];
    if (Enabled<AutoJumpToolParams>(info) == nullptr) {
        jumpedLast = false;
        return;
    }
    // The engine takes a jump only from a key that was up on the tick before, so the tool never
    // presses on two ticks in a row.
    bool jump = info.grounded && !info.ducked && !jumpedLast;
    fb.buttonStates[TasButtonJump] = jump;
    jumpedLast = jump;
}
