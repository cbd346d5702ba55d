#pragma once

#include "Utils/Math.hpp"

#include <memory>
#include <string>
#include <vector>

class TasTool;
struct TasToolParams;

constexpr int TasButtonCount = 6;

// Button indices as scripts and the controller number them.
enum TasButton : int {
    TasButtonJump = 0,
    TasButtonDuck = 1,
    TasButtonUse = 2,
    TasButtonZoom = 3,
    TasButtonAttack = 4,
    TasButtonAttack2 = 5,
};

struct TasToolCommand {
    TasTool* tool = nullptr;
    // Shared with every copy of the framebulk. The tool runs each slot on a copy of its own (its
    // counters and fixed directions change as it runs) and knows the record again when a later
    // framebulk activates the same one, so that it carries on rather than starting again.
    std::shared_ptr<TasToolParams> params;
};

// The input in force from `tick` on.
struct TasFramebulk {
    int tick = 0;
    Vector3f moveAnalog;
    Vector3f viewAnalog;
    bool buttonStates[TasButtonCount] = {};
    std::vector<std::string> commands;
    std::vector<TasToolCommand> toolCommands;

    std::string ToString() const;
};
