/*
 * Declares Portal 2 with another version text and its own constructor.
 */
#pragma once
#include "games/Portal2.hpp"

class PortalReloaded : public Portal2 {
public:
    PortalReloaded();
    const char* Version() override { return "Portal Reloaded"; }
};
