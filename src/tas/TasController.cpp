/*
 * Replaces the local player's input with scripted input, step by step. The setters and AddCommand
 * only store state; ControllerMove has the TAS player refresh it, clears the engine's own input
 * from the command, then sends button changes and queued console commands, and last writes
 * movement and view. Button state therefore has two parts: what is held, and whether that still
 * has to be sent to the engine.
 */
#include "tas/TasController.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/VGui.hpp"
#include "tas/TasPlayer.hpp"
#include "Utils/Clock.hpp"
#include "Utils/Console.hpp"

TasController* tasController = nullptr;

ConsoleVariable cl_pitchdown;
ConsoleVariable cl_pitchup;

MOX_VARIABLE(mox_tas_real_controller_debug, "mox_tas_real_controller_debug", "0", 0.0f, 4.0f,
             "Debugs controller.", VariableFlags::NeverAsString);

namespace {

// Indexed by TasButton, like ButtonCommands. Zoom's entry is 0, so it sets no bit in the command
// and acts through its console command alone.
constexpr int ButtonBits[TasButtonCount] = {0x2, 0x4, 0x20, 0, 0x1, 0x800};
constexpr const char* ButtonCommands[TasButtonCount] = {"+jump", "+duck",   "+use",
                                                        "+zoom", "+attack", "+attack2"};

// The engine takes command lines of this size from the plugin's buffers.
constexpr int CommandBufferSize = 128;

// The button's command, in its "-" form when released.
void RunButtonCommand(const char* command, bool pressed) {
    char text[CommandBufferSize];
    std::snprintf(text, sizeof(text), "%s", command);
    if (!pressed) {
        // Overwrites the leading '+', so "+jump" becomes "-jump"; the command has to start with
        // that sign.
        text[0] = '-';
    }
    engine->ExecuteCommand(text, true);
}

// The sign of the result comes from the analog value: -0.5 with a back speed of 200 gives -100. A
// variable that is not bound counts as speed 0.
float MoveSpeed(float analog, const ConsoleVariable& forward, const ConsoleVariable& back) {
    const ConsoleVariable& speed = analog > 0.0f ? forward : back;
    return !speed ? 0.0f : analog * speed.GetFloat();
}

} // namespace

TasController::TasController() {
    for (int i = 0; i < TasButtonCount; ++i) {
        buttons[i].command = ButtonCommands[i];
    }
    cl_pitchdown = ConsoleVariable("cl_pitchdown");
    cl_pitchup = ConsoleVariable("cl_pitchup");
    hasLoaded = true;
}

TasController::~TasController() {
    Disable();
    commandQueue.clear();
    cl_pitchdown = ConsoleVariable();
    cl_pitchup = ConsoleVariable();
}

void TasController::Enable() {
    enabled = true;
    if (client != nullptr) {
        client->SetMouseActivated(false);
    }
}

void TasController::Disable() {
    enabled = false;
    moveAnalog = Vector3f();
    viewAnalog = Vector3f();
    for (auto& button : buttons) {
        // ControllerMove does nothing while disabled, so ReleaseAll below sends the releases at
        // once. It leaves this mark set, and the first full step after Enable sends each button's
        // command again.
        button.changed = true;
        button.pressed = false;
    }
    if (client != nullptr) {
        client->SetMouseActivated(true);
    }
    ReleaseAll();
}

void TasController::ReleaseAll() {
    // A load that failed deletes the features with the engine module only half there.
    if (engine == nullptr || !engine->hasLoaded) {
        return;
    }
    for (const auto& button : buttons) {
        if (button.command[0] == '+') {
            RunButtonCommand(button.command, false);
        }
    }
}

void TasController::SetMoveAnalog(float x, float y) {
    moveAnalog.x = x;
    moveAnalog.y = y;
}

void TasController::SetViewAnalog(float x, float y) {
    viewAnalog.x = x;
    viewAnalog.y = y;
}

void TasController::SetButton(int index, bool pressed) {
    if (index < 0 || index >= TasButtonCount) {
        return;
    }
    // The mark is set here but not cleared: a press and release between two steps leaves it set
    // with the button up, and the step sends just the "-" form.
    if (buttons[index].pressed != pressed) {
        buttons[index].changed = true;
    }
    buttons[index].pressed = pressed;
}

void TasController::AddCommand(std::string command) {
    commandQueue.push_back(std::move(command));
}

std::int16_t TasController::MouseCounts(float viewChange) {
    // A view change of a script is any float: beyond the field it is held at the field's end
    // rather than wrapped round to the other direction.
    const float counts = std::trunc(viewChange);
    // NaN would fail both comparisons below and reach the cast, whose result is then undefined.
    // Infinities need no such test, as the bounds catch them.
    if (std::isnan(counts)) {
        return 0;
    }
    if (counts >= 32767.0f) {
        return 32767;
    }
    if (counts <= -32768.0f) {
        return -32768;
    }
    return static_cast<std::int16_t>(counts);
}

void TasController::PrintDebug(const UserCommand* cmd, int level) {
    if (level == 1) {
        console->Print("forwardmove: %.5f, sidemove: %.5f\n", cmd->forwardMove, cmd->sideMove);
    }
    const std::int64_t now = Clock::NowMs() * 1000;
    if (level == 2) {
        // Whole: an int of microseconds wraps after 36 minutes, and the first interval runs from the
        // clock's zero.
        console->Print("Time since last valid ControllerMove: %lldus\n",
                       static_cast<long long>(now - lastDebugStep));
    }
    // Stored at every level that calls this, so after a switch from 1 to 2 the interval still runs
    // from the previous step.
    lastDebugStep = now;
    if (level == 4) {
        console->Print("ControllerMove tick count: %d\n", cmd->tickCount);
    }
}

void TasController::RunButtonCommands(UserCommand* cmd) {
    for (int i = 0; i < TasButtonCount; ++i) {
        TasControllerButton& button = buttons[i];
        // The console command goes out only on a change, while the bit below is set again on each
        // step the button is held, because ControllerMove has zeroed the field.
        if (button.changed && button.command[0] == '+') {
            RunButtonCommand(button.command, button.pressed);
        }
        button.changed = false;
        if (button.pressed) {
            cmd->buttons |= ButtonBits[i];
        }
    }
}

void TasController::RunQueuedCommands() {
    for (const auto& line : commandQueue) {
        char text[CommandBufferSize];
        // A longer line is cut to 127 characters and the terminating null.
        std::snprintf(text, sizeof(text), "%s", line.c_str());
        engine->ExecuteCommand(text, true);
    }
    commandQueue.clear();
}

void TasController::TurnView(UserCommand* cmd) {
    // Player indices start at 1, slots at 0.
    const int slot = engine->GetLocalPlayerIndex() - 1;
    const EulerAngles angles = engine->GetAngles(slot);
    float pitch = angles.x - viewAnalog.y;
    if (!!cl_pitchdown && !!cl_pitchup) {
        // With both variables at 89, a pitch of 80 and a view change of -20 give 100, which is
        // held at 89.
        pitch = std::min(std::max(pitch, -cl_pitchdown.GetFloat()), cl_pitchup.GetFloat());
    }
    const float yaw = angles.y - viewAnalog.x;
    // Taken from the requested change, even where the clamp has shortened the turn.
    cmd->mouseDx = MouseCounts(-viewAnalog.x);
    cmd->mouseDy = MouseCounts(-viewAnalog.y);
    engine->SetAngles(slot, EulerAngles(pitch, yaw, angles.z));
}

void TasController::ControllerMove(int user, UserCommand* cmd) {
    if (cmd == nullptr || cmd->tickCount == 0) {
        return;
    }
    // Comes before the enabled check and the overwriting, so it prints the engine's own values and
    // works without playback.
    if (const int level = mox_tas_real_controller_debug.GetInt(); level != 0) {
        PrintDebug(cmd, level);
    }
    if (!enabled || engine == nullptr || !engine->hasLoaded) {
        return;
    }
    if (tasPlayer != nullptr) {
        // Has to run before the stored input is used below, or this step would play the previous
        // one's.
        tasPlayer->FetchInputs(this, user);
    }
    cmd->forwardMove = 0.0f;
    cmd->sideMove = 0.0f;
    cmd->upMove = 0.0f;
    cmd->buttons = 0;
    if (client != nullptr) {
        client->SetMouseActivated(false);
    }
    RunButtonCommands(cmd);
    RunQueuedCommands();
    // With the UI up, buttons and queued commands have already been handled, but movement stays
    // zero and the view is not turned.
    if (vgui != nullptr && vgui->IsUiVisible()) {
        return;
    }
    cmd->forwardMove += MoveSpeed(moveAnalog.y, cl_forwardspeed, cl_backspeed);
    cmd->sideMove += !cl_sidespeed ? 0.0f : moveAnalog.x * cl_sidespeed.GetFloat();
    if (mox_tas_tools_enabled.GetBool()) {
        return;
    }
    TurnView(cmd);
}
