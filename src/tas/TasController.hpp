#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tas/TasFramebulk.hpp"
#include "Utils/Feature.hpp"
#include "Utils/Math.hpp"
#include "Utils/Variable.hpp"

struct UserCommand;

struct TasControllerButton {
    // The state changed since the last input step.
    bool changed = false;
    bool pressed = false;
    // The engine's button command, in its "+" form.
    const char* command = nullptr;
};

// The client-side half of TAS playback: on every input step of the local player it overwrites the
// command the engine has just built with the input of the framebulk in force, runs the button
// commands and the script's console commands, and keeps the mouse from interfering.
class TasController : public Feature {
public:
    Vector3f moveAnalog;
    Vector3f viewAnalog;
    TasControllerButton buttons[TasButtonCount];
    std::vector<std::string> commandQueue;
    bool enabled = false;

    TasController();
    ~TasController() override;

    void Enable();
    void Disable();
    // Runs the "-" form of every button command.
    void ReleaseAll();
    void SetMoveAnalog(float x, float y);
    void SetViewAnalog(float x, float y);
    void SetButton(int index, bool pressed);
    void AddCommand(std::string command);
    // Called after the engine has filled the command of the split-screen user.
    void ControllerMove(int user, UserCommand* cmd);

    // The mouse movement that stands for a view change: the whole degrees, toward zero, within the
    // command's 16-bit field.
    static std::int16_t MouseCounts(float viewChange);

private:
    void PrintDebug(const UserCommand* cmd, int level);
    void RunButtonCommands(UserCommand* cmd);
    void RunQueuedCommands();
    void TurnView(UserCommand* cmd);

    // The clock at the previous debugged input step, in microseconds.
    std::int64_t lastDebugStep = 0;
};

extern TasController* tasController;

// Bound by the controller; the player clamps the pitch it writes with them as well.
extern ConsoleVariable cl_pitchdown;
extern ConsoleVariable cl_pitchup;

extern ConsoleVariable mox_tas_real_controller_debug;
