#pragma once

#include "tas/TasTool.hpp"

struct SetAngleParams : TasToolParamsOf<SetAngleParams> {
    int ticks = 0;
    int elapsed = 0;
    float pitch = 0.0f;
    float yaw = 0.0f;
};

// "setang pitch yaw [ticks]": turns the view to the given angles over the given ticks, added to the
// framebulk's own view change, then turns itself off.
class SetAngleTool : public TasTool {
public:
    SetAngleTool() : TasTool("setang") {}

    TasTool* GetTool() override;
    std::shared_ptr<TasToolParams> ParseParams(const std::vector<std::string>& words) override;
    void Apply(TasFramebulk& fb, const TasPlayerInfo& info) override;
    void Reset() override;
};

extern SetAngleTool setAngleTool;
