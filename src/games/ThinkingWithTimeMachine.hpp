#pragma once
#include "games/Portal2.hpp"

// Keeps Portal 2's map list; its engine build shares Aperture Tag's user-command layout.
class ThinkingWithTimeMachine : public Portal2 {
public:
    ThinkingWithTimeMachine();
    void FillOffsets() override;
    const char* Version() override { return "Thinking with Time Machine (5723)"; }
};
