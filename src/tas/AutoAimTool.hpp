#pragma once

#include "tas/TasTool.hpp"

#include <optional>

struct AutoAimParams : TasToolParamsOf<AutoAimParams> {
    Vector3f point;
    int ticks = 0;
    int elapsed = 0;
};

// "autoaim x y z [ticks]": turns the view onto a world point over the given ticks, then keeps it
// locked there until "autoaim off".
class AutoAimTool : public TasTool {
public:
    AutoAimTool() : TasTool("autoaim") {}

    TasTool* GetTool() override;
    std::shared_ptr<TasToolParams> ParseParams(const std::vector<std::string>& words) override;
    void Apply(TasFramebulk& fb, const TasPlayerInfo& info) override;
    void Reset() override;

    // `viewOffset` is the player's eye above its origin; none when the server has no such player.
    void Apply(TasFramebulk& fb, const TasPlayerInfo& info, const std::optional<Vector3f>& viewOffset);

    // The server's view offset of the player in the info's slot.
    static std::optional<Vector3f> PlayerViewOffset(const TasPlayerInfo& info);
};

extern AutoAimTool autoAimTool;
