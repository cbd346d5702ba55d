/*
 * Declares Portal 2 with its own constructor, offset step and version text.
 */
#pragma once
#include "games/Portal2.hpp"

class ApertureTag : public Portal2 {
public:
    ApertureTag();
    void FillOffsets() override;
    const char* Version() override { return "Aperture Tag (7054)"; }
};
