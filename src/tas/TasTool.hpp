#pragma once

#include "tas/TasFramebulk.hpp"
#include "tas/TasPlayerInfo.hpp"
#include "Utils/Variable.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Every tool's parameter record derives from this one. A default record is disabled.
struct TasToolParams {
    TasToolParams() = default;
    explicit TasToolParams(bool enabled) : enabled(enabled) {}
    virtual ~TasToolParams() = default;

    bool enabled = false;
};

// A tool computes part of a framebulk from the player's state on every movement step.
// The tools are global objects that live until the process ends.
class TasTool {
public:
    explicit TasTool(const char* name);
    TasTool(const TasTool&) = delete;
    TasTool& operator=(const TasTool&) = delete;

    virtual TasTool* GetTool() = 0;
    // Null means bad parameters.
    virtual std::shared_ptr<TasToolParams> ParseParams(const std::vector<std::string>& words) = 0;
    virtual void Apply(TasFramebulk& fb, const TasPlayerInfo& info) = 0;
    // Back to the tool's disabled default record.
    virtual void Reset();

    // Activates a record; the tool moves to the end of the list, so the most recently activated
    // tool applies last.
    void SetParams(std::shared_ptr<TasToolParams> params);
    std::shared_ptr<TasToolParams> GetParams() const;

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

    bool IsEnabled() const { return params && params->enabled; }

    std::shared_ptr<TasToolParams> params;
    // Set by SetParams; the strafe tool consumes it to fix its direction and speed once.
    bool updated = false;
};

extern ConsoleVariable mox_tas_debug;
