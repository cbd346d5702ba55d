#pragma once
#include <cstdint>

#include "modules/Client.hpp"
#include "Utils/Feature.hpp"
#include "Utils/Math.hpp"
#include "Utils/Variable.hpp"

// Copies the first split-screen player's input to the second one every tick, so that one person
// drives both players.
class Imitator : public Feature {
public:
    struct SavedInput {
        EulerAngles viewAngles;
        float forwardMove;
        float sideMove;
        float upMove;
        int buttons;
        std::uint8_t impulse;
        std::int16_t mouseDx;
        std::int16_t mouseDy;
    };

    SavedInput saved;

    Imitator();

    void Save(const UserCommand* command);
    void Apply(UserCommand* command) const;
};

extern Imitator* imitator;

extern ConsoleVariable mox_mimic;
