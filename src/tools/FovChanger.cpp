/*
 * Forces cl_fov to a number the user picks with a console command. The command stores the number
 * and writes it at once; after a session start has armed the feature, each pre-tick event writes
 * it again unless a demo is playing, so a value set elsewhere lasts only until the next such tick.
 * A stored 0 means nothing is forced. The event handlers are static and reach this state through
 * the global pointer.
 */
#include "tools/FovChanger.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/Event.hpp"
#include "Utils/Variable.hpp"

FovChanger* fovChanger = nullptr;

namespace {

constexpr int MinimumFov = 45;
constexpr int MaximumFov = 140;

// Empty until Force looks the variable up; a lookup that finds nothing is tried again on the next
// call.
ConsoleVariable fieldOfView;

bool DemoPlaying() {
    return engine != nullptr && engine->demoplayer != nullptr && engine->demoplayer->IsPlaying();
}

constexpr const char* forceHelp = "mox_force_fov <fov> - forces player FOV\n";

void ForceFov(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", forceHelp);
        return;
    }
    const int fov = std::atoi(args[1]);
    // std::atoi also gives 0 for text that is no number, so "abc" switches forcing off just as "0"
    // does. The variable keeps its last value, since Force writes nothing for 0.
    if (fov == 0) {
        fovChanger->SetFov(0);
        console->Print("Disabled forcing FOV!\n");
    } else if (fov >= MinimumFov && fov <= MaximumFov) {
        fovChanger->SetFov(fov);
        fovChanger->Force();
        console->Print("Enabled forcing FOV: %i\n", fov);
    } else {
        console->Print("FOV value has to be between 45 to 140!\n");
    }
}

int CompleteFov(const char* partial, char commands[64][64]) {
    static constexpr int values[] = {0, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140};
    int count = 0;
    for (const int value : values) {
        char line[64];
        std::snprintf(line, sizeof(line), "mox_force_fov %d", value);
        // An empty partial matches all eleven values, well within the 64 rows; "mox_force_fov 1"
        // leaves 100 to 140.
        if (std::strncmp(line, partial, std::strlen(partial)) == 0) {
            std::memcpy(commands[count++], line, sizeof(line));
        }
    }
    return count;
}

} // namespace

MOX_COMMAND(mox_force_fov, "mox_force_fov", ForceFov, forceHelp, 0, CompleteFov);

FovChanger::FovChanger() {
    hasLoaded = true;
}

FovChanger::~FovChanger() {
    fieldOfView = ConsoleVariable();
}

void FovChanger::OnSessionStart(Event::SessionStart) {
    if (fovChanger != nullptr) {
        fovChanger->armed = true;
    }
}

void FovChanger::OnPreTick(Event::PreTick) {
    if (fovChanger != nullptr && fovChanger->armed && !DemoPlaying()) {
        fovChanger->Force();
    }
}

void FovChanger::SetFov(int fov) {
    forcedFov = fov;
}

void FovChanger::Force() {
    if (forcedFov == 0) {
        return;
    }
    if (!fieldOfView) {
        fieldOfView = ConsoleVariable("cl_fov");
    }
    if (!!fieldOfView) {
        fieldOfView.SetValue(forcedFov);
    }
}
