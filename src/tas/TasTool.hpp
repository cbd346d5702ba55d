#pragma once

#include "games/OffsetTable.hpp"
#include "tas/TasFramebulk.hpp"
#include "tas/TasPlayerInfo.hpp"
#include "Utils/Variable.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Every tool's parameter record derives from this one. A default record is disabled.
struct TasToolParams {
    TasToolParams() = default;
    explicit TasToolParams(bool enabled) : enabled(enabled) {}
    virtual ~TasToolParams() = default;

    // A record of the same type and values, which the tool may change as it runs.
    virtual std::shared_ptr<TasToolParams> Copy() const { return std::make_shared<TasToolParams>(*this); }

    bool enabled = false;
};

// The base of a tool's own record type, copied as that type.
template <class Self>
struct TasToolParamsOf : TasToolParams {
    using TasToolParams::TasToolParams;

    std::shared_ptr<TasToolParams> Copy() const override {
        return std::make_shared<Self>(static_cast<const Self&>(*this));
    }
};

// A tool computes part of a framebulk from the player's state on every movement step.
// The tools are global objects that live until the process ends. Each split-screen slot has its own
// record and state in every tool: the server moves each player once a tick, and a tool that counted
// both players' steps would act twice a tick.
class TasTool {
public:
    static constexpr int SlotCount = Offsets::Table{}.MaxSplitScreenPlayers;

    explicit TasTool(const char* name);
    TasTool(const TasTool&) = delete;
    TasTool& operator=(const TasTool&) = delete;

    virtual TasTool* GetTool() = 0;
    // Null means bad parameters.
    virtual std::shared_ptr<TasToolParams> ParseParams(const std::vector<std::string>& words) = 0;
    virtual void Apply(TasFramebulk& fb, const TasPlayerInfo& info) = 0;
    // Every slot back to the tool's disabled default record.
    virtual void Reset();

    // Activates a record in a slot; the tool moves to the end of the list, so the most recently
    // activated tool applies last. The slot runs on a copy of the record; activating the record it
    // already runs (a framebulk that repeats its predecessor's tools) carries on with that copy.
    void SetParams(std::shared_ptr<TasToolParams> params, int slot = 0);
    // The copy the slot runs on.
    std::shared_ptr<TasToolParams> GetParams(int slot = 0) const;

    // Every tool, in the order in which they apply.
    static std::vector<TasTool*>& GetList();

    // The tools' readings of number arguments are atof and atoi (text that is no number reads as 0),
    // except that a value that a float or an int cannot hold is rejected.
    static std::optional<float> ReadFloat(const std::string& text);
    static std::optional<int> ReadInt(const std::string& text);

    // A yaw difference brought into (-180, 180], so that a turn takes the short way.
    static float ShortestYawDifference(float difference);

    // The word that selects the tool in a script.
    const char* name;

protected:
    ~TasTool() = default;

    // The slot's index into the tools' per-slot state; a slot the engine does not have counts as
    // the first.
    static std::size_t SlotIndex(int slot);
    // Every slot runs on a copy of `disabled`.
    void ResetTo(const TasToolParams& disabled);
    // The record the player's slot runs on when it is enabled, else null.
    template <class Params>
    Params* Enabled(const TasPlayerInfo& info) const {
        const auto& params = slots[SlotIndex(info.slot)].params;
        return params && params->enabled ? static_cast<Params*>(params.get()) : nullptr;
    }

    struct Slot {
        // The record as activated, shared with the framebulks that hold it.
        std::shared_ptr<TasToolParams> activated;
        std::shared_ptr<TasToolParams> params;
        // Set by SetParams; the strafe tool consumes it to fix its direction and speed once.
        bool updated = false;
    };
    std::array<Slot, SlotCount> slots;
};

extern ConsoleVariable mox_tas_debug;
