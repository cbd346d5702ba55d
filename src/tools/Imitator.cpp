/*
 * Carries input from one user command to another through a single stored snapshot: Save copies the
 * view angles, movement, buttons, impulse and mouse deltas out, and Apply writes the same fields
 * into its target and touches nothing else there. Save has to run first, because Apply uses
 * whatever was stored last.
 */
#include "tools/Imitator.hpp"

Imitator* imitator = nullptr;

MOX_VARIABLE(mox_mimic, "mox_mimic", "0", 0, 1,
             "Copies inputs to secondary split screen. Similar to ss_mimic.\n");

Imitator::Imitator() {
    hasLoaded = true;
}

void Imitator::Save(const UserCommand* command) {
    saved.viewAngles = command->viewAngles;
    saved.forwardMove = command->forwardMove;
    saved.sideMove = command->sideMove;
    saved.upMove = command->upMove;
    saved.buttons = command->buttons;
    saved.impulse = command->impulse;
    saved.mouseDx = command->mouseDx;
    saved.mouseDy = command->mouseDy;
}

void Imitator::Apply(UserCommand* command) const {
    command->viewAngles = saved.viewAngles;
    command->forwardMove = saved.forwardMove;
    command->sideMove = saved.sideMove;
    command->upMove = saved.upMove;
    command->buttons = saved.buttons;
    command->impulse = saved.impulse;
    command->mouseDx = saved.mouseDx;
    command->mouseDy = saved.mouseDy;
}
