/*
 * Writes a framebulk as one line of readable text.
 */
#include "tas/TasFramebulk.hpp"

#include "tas/TasTool.hpp"

std::string TasFramebulk::ToString() const {
    std::string text = "[" + std::to_string(tick) + "] mov: (" + std::to_string(moveAnalog.x) + " " +
                       std::to_string(moveAnalog.y) + "), ang:" + std::to_string(viewAnalog.x) + " " +
                       std::to_string(viewAnalog.y) + "), btns:";
    // One digit per button in TasButton order: jump and use held give "101000".
    for (bool held : buttonStates) {
        text += held ? '1' : '0';
    }
    text += ", cmds: ";
    for (const auto& command : commands) {
        text += command + ";";
    }
    text += ", tools:";
    for (const auto& toolCommand : toolCommands) {
        // Shows the name alone, without parameters; the tool pointer must not be null.
        text += std::string(" {") + toolCommand.tool->name + "}";
    }
    return text;
}
