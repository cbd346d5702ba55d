/*
 * Declares Portal 2 with another version text and its own constructor.
 */
#pragma once
#include "games/Portal2.hpp"

class PortalStoriesMel : public Portal2 {
public:
    PortalStoriesMel();
    const char* Version() override { return "Portal Stories: Mel (7054)"; }
};
