/*
 * Sets its own version flag after the base constructor, and overwrites UserCommands once the base
 * has filled the table.
 */
#include "games/ThinkingWithTimeMachine.hpp"

#include "games/OffsetTable.hpp"

ThinkingWithTimeMachine::ThinkingWithTimeMachine() {
    version = GameVersion::ThinkingWithTimeMachine;
}

void ThinkingWithTimeMachine::FillOffsets() {
    Portal2::FillOffsets();
    Offsets::UserCommands = 228;
}
