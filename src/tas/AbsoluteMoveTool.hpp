#pragma once

#include "tas/TasTool.hpp"

struct AbsoluteMoveToolParams : TasToolParamsOf<AbsoluteMoveToolParams> {
    // World direction in degrees, the engine's yaw convention.
    float angle = 0.0f;
};

// "absmov angle": moves at full analog strength towards a world direction, whatever the view does.
class AbsoluteMoveTool : public TasTool {
public:
    AbsoluteMoveTool() : TasTool("absmov") {}

    TasTool* GetTool() override;
    std::shared_ptr<TasToolParams> ParseParams(const std::vector<std::string>& words) override;
    void Apply(TasFramebulk& fb, const TasPlayerInfo& info) override;
    void Reset() override;
};

extern AbsoluteMoveTool absoluteMoveTool;
