#pragma once

#include "tas/TasTool.hpp"

struct AutoJumpToolParams : TasToolParamsOf<AutoJumpToolParams> {};

// "autojump on": jumps on every tick the player stands on ground, never on two ticks in a row and
// never while ducked.
class AutoJumpTool : public TasTool {
public:
    AutoJumpTool() : TasTool("autojump") {}

    TasTool* GetTool() override;
    std::shared_ptr<TasToolParams> ParseParams(const std::vector<std::string>& words) override;
    void Apply(TasFramebulk& fb, const TasPlayerInfo& info) override;
    void Reset() override;

    std::array<bool, SlotCount> jumpedLastTick{};
};

extern AutoJumpTool autoJumpTool;
