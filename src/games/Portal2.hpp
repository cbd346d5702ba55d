/*
 * Declares the Portal 2 game, which the mods derive from, running at 60 ticks.
 */
#pragma once
#include "games/Game.hpp"

class Portal2 : public Game {
public:
    Portal2();
    void FillOffsets() override;
    const char* Version() override { return "Portal 2 (7293)"; }
    float Tickrate() override { return 60.0f; }
};
