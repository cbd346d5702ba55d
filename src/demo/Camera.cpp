/*
 * Replaces the position, angles and field of view the engine is about to render with a pose kept
 * in the camera's state. OverrideView is the hub: it settles the mode asked for in
 * mox_cam_control, refreshes the pose from the engine's view, from user input or from the
 * keyframes, and copies it into the view. The console commands edit the same pose and keyframes
 * through the global camera pointer, so that must be set before they run. Engine variables are
 * overridden in their integer value alone, which lets ResetCvars rebuild the user's setting from
 * the text.
 */
#include "demo/Camera.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <sstream>

#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "modules/InputSystem.hpp"
#include "modules/Server.hpp"
#include "modules/VGui.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/Utils.hpp"

Camera* camera = nullptr;

MOX_VARIABLE(mox_cam_control, "mox_cam_control", "0", 0.0f, 3.0f,
             "Change type of camera control.\n"
             "0 = Default (camera is controlled by game engine),\n"
             "1 = Drive mode (camera is separated and can be controlled by user input),\n"
             "2 = Cinematic mode (camera is controlled by predefined path).\n"
             "3 = Follow mode (Camera is following the player but not rotating, useful "
             "when strafing on gel).\n");
MOX_VARIABLE(mox_cam_drive, "mox_cam_drive", "1", 0.0f, 1.0f,
             "Enables or disables camera drive mode in-game (turning it on is not required for "
             "demo player)\n");
MOX_VARIABLE(mox_cam_nearz, "mox_cam_nearz", "7", -10000.0f, 10000.0f, "Changes the near Z plane of camera.");
MOX_VARIABLE(mox_cam_ortho, "mox_cam_ortho", "0", 0.0f, 1.0f,
             "Enables or disables camera orthographic projection");
MOX_VARIABLE(mox_cam_ortho_scale, "mox_cam_ortho_scale", "1", 0.001f,
             "Changes the scale of orthographic projection (how many units per pixel)");

namespace {

// The engine's button codes the camera reads.
namespace Buttons {
constexpr int A = 11;
constexpr int D = 14;
constexpr int S = 29;
constexpr int W = 33;
constexpr int LeftShift = 79;
constexpr int RightShift = 80;
constexpr int LeftControl = 83;
constexpr int RightControl = 84;
constexpr int LeftMouse = 107;
constexpr int RightMouse = 108;
} // namespace Buttons

// Degrees per unit of cursor travel: moving the cursor by 100 turns the camera by 22 degrees.
constexpr float MouseSensitivity = 0.22f;
constexpr float DegreesToRadians = 0.017453292f;
// The three speeds are in units per second, since MoveWithKeys multiplies them by the frame time.
constexpr float FastSpeed = 525.0f;
constexpr float SlowSpeed = 60.0f;
constexpr float NormalSpeed = 175.0f;
// Starting height of the follow camera above the player's origin.
constexpr float FollowHeight = 64.0f;
// Must match the first dimension of the lines array that the completion functions fill.
constexpr int CompletionLines = 64;

ConsoleVariable cl_skip_player_render_in_main_view;
ConsoleVariable r_drawviewmodel;

bool DemoPlaying() {
    return engine != nullptr && engine->demoplayer != nullptr && engine->demoplayer->IsPlaying();
}

bool LocalServer() {
    return engine != nullptr && engine->hostState != nullptr && engine->hostState->localGame;
}

bool InputAvailable() {
    return inputSystem != nullptr && inputSystem->hasLoaded;
}

bool Down(int button) {
    return InputAvailable() && inputSystem->IsButtonDown(button);
}

// The engine's value as it stands, written straight into the int the engine reads, so that the
// variable's text (and what a config saves) stays the user's.
void WriteInt(ConsoleVariable& variable, int value) {
    if (variable.Record() != nullptr) {
        variable.Record()->intValue = value;
    }
}

// Setting the text a variable already has makes the engine recompute its numbers from it.
void RestoreFromText(ConsoleVariable& variable) {
    if (variable.Record() != nullptr) {
        // The text is held in its own string during the call, so it stays valid while SetValue
        // replaces the variable's contents.
        const std::string text = variable.GetString();
        variable.SetValue(text.c_str());
    }
}

// A number argument that does not read as one counts as 0.
float Number(const char* text) {
    return std::strtof(text, nullptr);
}

// Reads leading decimal digits and ignores what follows, so "12x" gives 12.
int Whole(const char* text) {
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

bool RequireDemo() {
    if (!DemoPlaying()) {
        console->Print("Cinematic mode cannot be used outside of demo player.\n");
        return false;
    }
    return true;
}

// Changes just the variable; camera->mode follows at the next OverrideView, which may still refuse
// it. A pose written by the calling command survives the switch, because OverrideView copies the
// engine's view over the state only in default mode or when a reanchor is pending.
void SwitchToDrive() {
    if (camera->mode != Camera::DriveMode) {
        console->Print("Camera not in drive mode! Switching.\n");
        mox_cam_control.SetValue(Camera::DriveMode);
    }
}

// Shifts value by one full turn when that brings it closer to previous: 170 followed by -170
// differs by -340, becomes a step of +20 and returns 190. The result may therefore lie outside the
// usual angle range.
float Unwrap(float previous, float value) {
    float difference = value - previous;
    if (difference > 180.0f) {
        difference -= 360.0f;
    } else if (difference < -180.0f) {
        difference += 360.0f;
    }
    return previous + difference;
}

// Completion lines "<command> <text>" for every keyframe, the texts those that hold what was typed
// after the command name.
template <typename Describe>
int CompleteKeyframes(const char* command, const char* partial, char lines[64][64], Describe describe) {
    const std::size_t nameLength = std::strlen(command);
    const char* typed = partial;
    // The partial text may hold the whole command line, so the name and the spaces after it are
    // dropped: "mox_cam_path_remkf 12" leaves "12".
    if (std::strncmp(partial, command, nameLength) == 0) {
        typed = partial + nameLength;
        while (*typed == ' ') {
            ++typed;
        }
    }
    int count = 0;
    if (camera == nullptr) {
        return 0;
    }
    for (const auto& [frame, state] : camera->keyframes) {
        if (count == CompletionLines) {
            break;
        }
        const std::string text = describe(frame, state);
        // This is a substring match, not a prefix match: "12" offers frames 12, 120 and 312. Empty
        // input matches every keyframe, and the map's order lists them by rising frame number.
        if (text.find(typed) == std::string::npos) {
            continue;
        }
        std::snprintf(lines[count++], 64, "%s %s", command, text.c_str());
    }
    return count;
}

std::string FrameNumber(int frame, const CameraState&) {
    return std::to_string(frame);
}

std::string KeyframeSummary(int frame, const CameraState& state) {
    char text[256];
    std::snprintf(text, sizeof(text), "%d %.0f %.0f %.0f %.0f %.0f %.0f %.0f", frame, state.origin.x,
                  state.origin.y, state.origin.z, state.angles.x, state.angles.y, state.angles.z, state.fov);
    // 44 characters are what fits in a 64-byte completion line: 18 for "mox_cam_path_setkf", one
    // space, 44 of text and the terminating zero.
    return std::string(text).substr(0, 44);
}

constexpr const char* resetHelp = "mox_cam_reset - resets camera to its default position\n";
constexpr const char* setposHelp =
    "mox_cam_setpos <x> <y> <z> - sets camera position (requires camera Drive Mode)\n";
constexpr const char* setangHelp =
    "mox_cam_setang <pitch> <yaw> [roll] - sets camera angle (requires camera Drive Mode)\n";
constexpr const char* setfovHelp =
    "mox_cam_setfov <fov> - sets camera field of view (requires camera Drive Mode)\n";
constexpr const char* setkfHelp =
    "mox_cam_path_setkf [frame] [x] [y] [z] [pitch] [yaw] [roll] [fov] - sets the "
    "camera path keyframe\n";
constexpr const char* showkfHelp =
    "mox_cam_path_showkf <frame> - display information about camera path keyframe at specified frame\n";
constexpr const char* showkfsHelp =
    "mox_cam_path_showkfs - display information about all camera path keyframes\n";
constexpr const char* getkfsHelp =
    "mox_cam_path_getkfs - exports commands for recreating currently made camera path\n";
constexpr const char* remkfHelp =
    "mox_cam_path_remkf <frame> - removes camera path keyframe at specified frame\n";
constexpr const char* remkfsHelp = "mox_cam_path_remkfs - removes all camera path keyframes\n";

void CamReset(const CommandArgs& args) {
    if (args.ArgC() != 1) {
        console->Print("%s", resetHelp);
        return;
    }
    if (camera->mode == Camera::DriveMode) {
        // The next OverrideView sees the flag and copies the engine's own position, angles and
        // field of view into the state, then clears it.
        camera->followReanchor = true;
    }
}

void CamSetPos(const CommandArgs& args) {
    SwitchToDrive();
    if (args.ArgC() != 4) {
        console->Print("%s", setposHelp);
        return;
    }
    camera->state.origin = Vector3f(Number(args[1]), Number(args[2]), Number(args[3]));
}

void CamSetAng(const CommandArgs& args) {
    SwitchToDrive();
    if (args.ArgC() != 3 && args.ArgC() != 4) {
        console->Print("%s", setangHelp);
        return;
    }
    camera->state.angles =
        EulerAngles(Number(args[1]), Number(args[2]), args.ArgC() == 4 ? Number(args[3]) : 0.0f);
}

void CamSetFov(const CommandArgs& args) {
    // A field of view that is not a finite number is refused before the camera changes its mode.
    const auto fov = args.ArgC() == 2 ? Utils::ParseFloat(args[1]) : std::nullopt;
    if (args.ArgC() == 2 && !fov) {
        console->Print("%s", setfovHelp);
        return;
    }
    SwitchToDrive();
    // Here fov is empty just when the argument count was wrong; text that failed to parse has
    // already returned above.
    if (!fov) {
        console->Print("%s", setfovHelp);
        return;
    }
    camera->state.fov = *fov;
}

void PathSetKeyframe(const CommandArgs& args) {
    if (!RequireDemo()) {
        return;
    }
    const auto given = args.ArgC() > 1 ? Utils::ParseInt(args[1]) : std::nullopt;
    // Nine arguments are the command name, the frame and seven pose components. This limit also
    // keeps the index into components at 6 or less in the loop below.
    if (args.ArgC() > 9 || (args.ArgC() > 1 && !given)) {
        console->Print("%s", setkfHelp);
        return;
    }
    // Without a frame argument the keyframe lands on the demo's current tick.
    const int frame = given ? *given : engine->demoplayer->GetTick();
    // Components that are not given keep the camera's current values: "mox_cam_path_setkf 120 0 0
    // 64" sets the position and takes angles and field of view from the present pose.
    CameraState state = camera->state;
    float* components[] = {&state.origin.x, &state.origin.y, &state.origin.z, &state.angles.x,
                           &state.angles.y, &state.angles.z, &state.fov};
    for (int i = 2; i < args.ArgC(); ++i) {
        *components[i - 2] = Number(args[i]);
    }
    // Assigning through the map replaces a keyframe that already exists at this frame.
    camera->keyframes[frame] = state;
    console->Print("Camera key frame %d created: %s\n", frame, state.Text().c_str());
}

int CompleteSetKeyframe(const char* partial, char lines[64][64]) {
    return CompleteKeyframes("mox_cam_path_setkf", partial, lines, KeyframeSummary);
}

void PathShowKeyframe(const CommandArgs& args) {
    if (!RequireDemo()) {
        return;
    }
    if (args.ArgC() != 2) {
        console->Print("%s", showkfHelp);
        return;
    }
    const auto found = camera->keyframes.find(Whole(args[1]));
    if (found == camera->keyframes.end()) {
        console->Print("This keyframe does not exist.\n");
        return;
    }
    console->Print("%s\n", found->second.Text().c_str());
}

int CompleteShowKeyframe(const char* partial, char lines[64][64]) {
    return CompleteKeyframes("mox_cam_path_showkf", partial, lines, FrameNumber);
}

void PathShowKeyframes(const CommandArgs& args) {
    if (!RequireDemo()) {
        return;
    }
    if (args.ArgC() != 1) {
        console->Print("%s", showkfsHelp);
        return;
    }
    for (const auto& [frame, state] : camera->keyframes) {
        console->Print("%d: %s\n", frame, state.Text().c_str());
    }
}

void PathGetKeyframes(const CommandArgs& args) {
    if (!RequireDemo()) {
        return;
    }
    if (args.ArgC() != 1) {
        console->Print("%s", getkfsHelp);
        return;
    }
    for (const auto& [frame, state] : camera->keyframes) {
        // Each line is a complete setkf command ending in a semicolon, so the output can be run
        // again to rebuild the path. Its arguments follow the order of the components array in
        // PathSetKeyframe; change both together.
        console->Print("mox_cam_path_setkf %d %f %f %f %f %f %f %f;\n", frame, state.origin.x, state.origin.y,
                       state.origin.z, state.angles.x, state.angles.y, state.angles.z, state.fov);
    }
}

void PathRemoveKeyframe(const CommandArgs& args) {
    if (!RequireDemo()) {
        return;
    }
    if (args.ArgC() != 2) {
        console->Print("%s", remkfHelp);
        return;
    }
    const int frame = Whole(args[1]);
    if (camera->keyframes.erase(frame) == 0) {
        console->Print("This keyframe does not exist.\n");
        return;
    }
    console->Print("Camera path keyframe at frame %d removed.\n", frame);
}

int CompleteRemoveKeyframe(const char* partial, char lines[64][64]) {
    return CompleteKeyframes("mox_cam_path_remkf", partial, lines, FrameNumber);
}

void PathRemoveKeyframes(const CommandArgs& args) {
    if (!RequireDemo()) {
        return;
    }
    if (args.ArgC() != 1) {
        console->Print("%s", remkfsHelp);
        return;
    }
    camera->keyframes.clear();
    console->Print("All camera path keyframes have been removed.\n");
}

} // namespace

MOX_COMMAND(mox_cam_reset, "mox_cam_reset", CamReset, resetHelp);
MOX_COMMAND(mox_cam_setpos, "mox_cam_setpos", CamSetPos, setposHelp);
MOX_COMMAND(mox_cam_setang, "mox_cam_setang", CamSetAng, setangHelp);
MOX_COMMAND(mox_cam_setfov, "mox_cam_setfov", CamSetFov, setfovHelp);
MOX_COMMAND(mox_cam_path_setkf, "mox_cam_path_setkf", PathSetKeyframe, setkfHelp, 0, CompleteSetKeyframe);
MOX_COMMAND(mox_cam_path_showkf, "mox_cam_path_showkf", PathShowKeyframe, showkfHelp, 0,
            CompleteShowKeyframe);
MOX_COMMAND(mox_cam_path_showkfs, "mox_cam_path_showkfs", PathShowKeyframes, showkfsHelp);
MOX_COMMAND(mox_cam_path_getkfs, "mox_cam_path_getkfs", PathGetKeyframes, getkfsHelp);
MOX_COMMAND(mox_cam_path_remkf, "mox_cam_path_remkf", PathRemoveKeyframe, remkfHelp, 0,
            CompleteRemoveKeyframe);
MOX_COMMAND(mox_cam_path_remkfs, "mox_cam_path_remkfs", PathRemoveKeyframes, remkfsHelp);

std::string CameraState::Text() const {
    std::ostringstream text;
    text << "pos: " << origin.x << " " << origin.y << " " << origin.z << "; ";
    text << "rot: " << angles.x << " " << angles.y << " " << angles.z << "; ";
    text << "fov: " << fov;
    return text.str();
}

Camera::Camera() {
    // Makes the first OverrideView that finds a demo player compute pathClockOrigin, even if no
    // demo start has been signalled.
    clockResyncPending = true;
    state = CameraState{};
    cl_skip_player_render_in_main_view = ConsoleVariable("cl_skip_player_render_in_main_view");
    r_drawviewmodel = ConsoleVariable("r_drawviewmodel");
    hasLoaded = true;
}

Camera::~Camera() {
    keyframes.clear();
    // Only a mode wrote the engine's numbers; setting the texts again would also run the engine
    // variables' change callbacks for nothing (and, after a failed load, without the engine interfaces they
    // use).
    if (mode != DefaultMode) {
        ResetCvars();
    }
    cl_skip_player_render_in_main_view = ConsoleVariable();
    r_drawviewmodel = ConsoleVariable();
}

// Undoes the WriteInt overrides. They left each variable's text alone, so setting that text again
// brings back the user's value, including one typed while a mode was active.
void Camera::ResetCvars() {
    RestoreFromText(cl_skip_player_render_in_main_view);
    RestoreFromText(r_drawviewmodel);
    RestoreFromText(ss_force_primary_fullscreen);
    RestoreFromText(in_forceuser);
}

// Driving means the left mouse button is held in drive or follow mode with no engine UI showing.
// Demo playback is enough permission by itself; a live game needs mox_cam_drive, cheats and a
// local server together.
bool Camera::IsDriving() {
    const bool allowed = DemoPlaying() || (mox_cam_drive.GetBool() && CheatsOn() && LocalServer());
    return (mode == DriveMode || mode == FollowMode) && Down(Buttons::LeftMouse) &&
           !(vgui != nullptr && vgui->IsUiVisible()) && allowed;
}

void Camera::OverrideMovement(UserCommand* command) {
    if (!IsDriving()) {
        return;
    }
    // While the camera is being driven, the same keys must not also move the player or fire
    // weapons, so the command is emptied.
    command->buttons = 0;
    command->forwardMove = 0.0f;
    command->sideMove = 0.0f;
    command->upMove = 0.0f;
}

// A refused mode leaves the camera as it was (cinematic mode asked for again outside a demo ends it)
// and puts the variable back; true when the request was refused.
bool Camera::ApplyRefusals(int& requested) {
    const bool demo = DemoPlaying();
    const char* refusal = nullptr;
    if (requested == CinematicMode && !demo) {
        refusal = "Cinematic mode cannot be used outside of demo player.\n";
    } else if (requested == DriveMode && !CheatsOn() && !demo) {
        refusal = "Drive mode requires sv_cheats 1 or demo player.\n";
    } else if (requested == FollowMode && !CheatsOn() && !demo) {
        refusal = "Follow mode requires sv_cheats 1 or demo player.\n";
    }
    if (refusal == nullptr) {
        return false;
    }
    // The active mode has lost its permission, for example cinematic mode after the demo ended, so
    // it is shut down without a message. A request for a different mode is refused with one, and
    // the current mode stays.
    if (mode == requested) {
        mode = DefaultMode;
        ResetCvars();
    } else {
        console->Print("%s", refusal);
    }
    // Once the variable agrees with the mode again, the next call has nothing to refuse and the
    // message is not repeated. Updating requested as well makes OverrideView carry on with the
    // mode really in force.
    mox_cam_control.SetValue(mode);
    requested = mode;
    return true;
}

void Camera::SwitchMode(int requested) {
    if (requested == mode) {
        return;
    }
    // In default mode the state holds the engine's world position, while follow mode reads the
    // origin as an offset from the player. The reanchor replaces the one with the other before it
    // is used.
    if (mode == DefaultMode && requested == FollowMode) {
        followReanchor = true;
    }
    if (requested == DefaultMode) {
        ResetCvars();
        // Drive does not run in default mode, so the capture has to be dropped here; ResetCvars
        // has already restored in_forceuser.
        cursorCaptured = false;
    }
    mode = requested;
}

void Camera::OverrideView(ViewSetup* view) {
    // Applies in default mode too, as does the orthographic projection at the end.
    view->zNear = mox_cam_nearz.GetFloat();
    // Without the engine's demo player there is no demo to anchor a path to.
    if (clockResyncPending && engine->demoplayer != nullptr) {
        // Finds the client time at which the demo's tick 0 fell. At client time 50 and tick 600
        // the origin is 50 - 600 / 60 = 40, so at time 55 the path stands at 15 seconds, which is
        // frame 900.
        pathClockOrigin =
            engine->GetClientTime() - static_cast<float>(engine->demoplayer->GetTick()) / FramesPerSecond;
        clockResyncPending = false;
    }
    int requested = mox_cam_control.GetInt();
    ApplyRefusals(requested);
    // Written again on each call while a mode is active, because setting a variable's text
    // recomputes its integer and would cancel the override. This comes after ApplyRefusals so that
    // a refused request made from default mode changes nothing.
    if (requested != DefaultMode) {
        WriteInt(cl_skip_player_render_in_main_view, 0);
        WriteInt(r_drawviewmodel, 0);
        WriteInt(ss_force_primary_fullscreen, 1);
    }
    SwitchMode(requested);

    if (LocalServer() || DemoPlaying()) {
        // In default mode the state shadows the engine's view, so drive mode starts from where the
        // player was looking. A reanchor does the same once, except that follow mode takes a fixed
        // offset above the player as its origin.
        if (mode == DefaultMode || followReanchor) {
            state.origin = mode == FollowMode ? Vector3f(0.0f, 0.0f, FollowHeight) : view->origin;
            state.angles = view->angles;
            state.fov = view->fov;
            followReanchor = false;
        }
        if (mode == DriveMode || mode == FollowMode) {
            Drive();
        }
        // With no keyframes the last pose is kept; InterpolatePath needs at least one.
        if (mode == CinematicMode && !keyframes.empty()) {
            state = InterpolatePath(engine->GetClientTime() - pathClockOrigin);
        }
        if (mode == FollowMode) {
            void* player = client != nullptr ? client->GetPlayer(engine->GetLocalPlayerIndex()) : nullptr;
            // Without a player the engine's own origin stays in the view, while angles and field
            // of view still come from the state.
            if (player != nullptr) {
                view->origin = client->GetAbsOrigin(player) + state.origin;
            }
        } else {
            view->origin = state.origin;
        }
        view->angles = state.angles;
        view->fov = state.fov;
    }
    MakeOrthographic(view);
}

void Camera::Drive() {
    const bool driving = IsDriving();
    // The cursor position at the moment of capture becomes the fixed point from which motion is
    // measured.
    if (driving && !cursorCaptured) {
        inputSystem->GetCursorPosition(&savedCursorX, &savedCursorY);
        cursorCaptured = true;
    } else if (!driving && cursorCaptured) {
        RestoreFromText(in_forceuser);
        cursorCaptured = false;
    }
    if (cursorCaptured) {
        if (LocalServer()) {
            WriteInt(in_forceuser, 2);
        }
        int x = 0;
        int y = 0;
        inputSystem->GetCursorPosition(&x, &y);
        const float dx = static_cast<float>(x - savedCursorX);
        const float dy = static_cast<float>(y - savedCursorY);
        // Putting the cursor back makes the next reading the motion since this call alone, and
        // keeps the cursor from running into the screen edge.
        inputSystem->SetCursorPosition(savedCursorX, savedCursorY);
        if (Down(Buttons::RightMouse)) {
            // With the right button also held, vertical motion zooms and horizontal motion rolls.
            // Moving down by 100 takes a field of view of 90 to 112; the clamp keeps it between
            // 0.1 and 179 degrees.
            state.fov = std::min(std::max(state.fov + dy * MouseSensitivity, 0.1f), 179.0f);
            state.angles.z += dx * MouseSensitivity;
        } else {
            state.angles.x += dy * MouseSensitivity;
            // Yaw grows counterclockwise, so moving the mouse to the right has to lower it.
            state.angles.y -= dx * MouseSensitivity;
        }
        // fmod keeps the sign: 370 becomes 10 and -370 becomes -10.
        state.angles.x = std::fmod(state.angles.x, 360.0f);
        state.angles.y = std::fmod(state.angles.y, 360.0f);
    }
    MoveWithKeys();
}

void Camera::MoveWithKeys() {
    const float pitch = state.angles.x * DegreesToRadians;
    const float yaw = state.angles.y * DegreesToRadians;
    const float roll = state.angles.z * DegreesToRadians;
    // Positive pitch looks down, hence the negated sine: pitch 90 gives a forward z of -1. Pitch 0
    // with yaw 90 points along +y.
    const Vector3f forward(std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw),
                           -std::sin(pitch));
    // At zero angles right is (0, -1, 0). Roll tilts it about the forward axis, so a roll of 90
    // with pitch 0 turns it straight down.
    const Vector3f right(-std::sin(roll) * std::sin(pitch) * std::cos(yaw) + std::cos(roll) * std::sin(yaw),
                         -std::sin(roll) * std::sin(pitch) * std::sin(yaw) - std::cos(roll) * std::cos(yaw),
                         -std::sin(roll) * std::cos(pitch));
    float speed = NormalSpeed;
    // Shift wins when both Shift and Control are held.
    if (Down(Buttons::LeftShift) || Down(Buttons::RightShift)) {
        speed = FastSpeed;
    } else if (Down(Buttons::LeftControl) || Down(Buttons::RightControl)) {
        speed = SlowSpeed;
    }
    // Scaling by the frame time keeps the speed independent of the frame rate: 175 units per
    // second over a 0.02 second frame is 3.5 units. Each held key adds its own step, so opposite
    // keys cancel out.
    const float distance = speed * engine->GetHostFrameTime();
    if (Down(Buttons::W)) {
        state.origin = state.origin + forward * distance;
    }
    if (Down(Buttons::S)) {
        state.origin = state.origin - forward * distance;
    }
    if (Down(Buttons::A)) {
        state.origin = state.origin - right * distance;
    }
    if (Down(Buttons::D)) {
        state.origin = state.origin + right * distance;
    }
}

void Camera::MakeOrthographic(ViewSetup* view) {
    // Cheats are required here even during demo playback, unlike for the camera modes.
    if (!mox_cam_ortho.GetBool() || !CheatsOn()) {
        return;
    }
    int width = 0;
    int height = 0;
    engine->GetScreenSize(width, height);
    const float scale = mox_cam_ortho_scale.GetFloat();
    // The bounds are centred on the view, with scale as units per pixel: a 1920 by 1080 screen at
    // scale 0.5 spans -480 to 480 across and -270 to 270 down.
    const float halfWidth = static_cast<float>(width) / 2.0f * scale;
    const float halfHeight = static_cast<float>(height) / 2.0f * scale;
    view->orthographic = true;
    view->orthoLeft = -halfWidth;
    view->orthoTop = -halfHeight;
    view->orthoRight = halfWidth;
    view->orthoBottom = halfHeight;
}

// Picks the two keyframes around the given time and one more on each side, then interpolates each
// pose component separately. With keys at 0, 60, 120 and 180, 1.5 seconds is frame 90: k1 is 60,
// k2 is 120, k0 is 0 and k3 is 180. The keyframe map must not be empty.
CameraState Camera::InterpolatePath(float seconds) const {
    const float frame = seconds * FramesPerSecond;
    // k1 and k0: the largest and second-largest numbers <= frame; k2 and k3: the smallest and
    // second-smallest >= frame.
    const auto above = keyframes.lower_bound(static_cast<int>(std::ceil(frame)));
    const auto atOrBelow = keyframes.upper_bound(static_cast<int>(std::floor(frame)));
    auto k1 = atOrBelow == keyframes.begin() ? keyframes.end() : std::prev(atOrBelow);
    auto k0 = k1 == keyframes.end() || k1 == keyframes.begin() ? keyframes.end() : std::prev(k1);
    auto k2 = above;
    auto k3 = k2 == keyframes.end() ? keyframes.end() : std::next(k2);
    // Before the first key or after the last one, both inner points become the same keyframe, so
    // the camera rests at that end of the path. Exactly on a key, k1 and k2 are already equal.
    if (k1 == keyframes.end()) {
        k1 = k2;
    }
    if (k2 == keyframes.end()) {
        k2 = k1;
    }
    const float t1 = static_cast<float>(k1->first);
    const float t2 = static_cast<float>(k2->first);
    // A missing outer key is placed one segment length beyond the inner one: with keys at 60 and
    // 120 alone, t0 is 0 and t3 is 180. Its pose repeats the inner pose below, which makes the
    // slope on that side zero.
    const float t0 = k0 != keyframes.end() ? static_cast<float>(k0->first) : 2.0f * t1 - t2;
    const float t3 = k3 != keyframes.end() ? static_cast<float>(k3->first) : 2.0f * t2 - t1;
    const CameraState& s0 = k0 != keyframes.end() ? k0->second : k1->second;
    const CameraState& s3 = k3 != keyframes.end() ? k3->second : k2->second;
    const CameraState* points[] = {&s0, &k1->second, &k2->second, &s3};
    const float xs[] = {t0, t1, t2, t3};

    // Gathers one component from the four poses and runs it through Hermite; the flag marks
    // angles, which need unwrapping.
    auto component = [&](auto member, bool isAngle) {
        float ys[4];
        for (int i = 0; i < 4; ++i) {
            ys[i] = member(*points[i]);
        }
        return Hermite(xs, ys, frame, isAngle);
    };
    CameraState result;
    result.origin.x = component([](const CameraState& s) { return s.origin.x; }, false);
    result.origin.y = component([](const CameraState& s) { return s.origin.y; }, false);
    result.origin.z = component([](const CameraState& s) { return s.origin.z; }, false);
    result.angles.x = component([](const CameraState& s) { return s.angles.x; }, true);
    result.angles.y = component([](const CameraState& s) { return s.angles.y; }, true);
    result.angles.z = component([](const CameraState& s) { return s.angles.z; }, true);
    result.fov = component([](const CameraState& s) { return s.fov; }, false);
    return result;
}

float Camera::Hermite(const float xs[4], const float values[4], float x, bool isAngle) {
    float ys[4];
    std::copy(values, values + 4, ys);
    if (isAngle) {
        // Unwrapping starts from 0 and then compares each value with the one before it, so 350
        // followed by 10 becomes -10 followed by 10, a turn of 20 degrees rather than 340.
        float previous = 0.0f;
        for (float& y : ys) {
            y = Unwrap(previous, y);
            previous = y;
        }
    }
    // These two returns hold the end values outside the segment. They also catch equal inner
    // times, so span is above zero in the divisions below.
    if (x <= xs[1]) {
        return ys[1];
    }
    if (x >= xs[2]) {
        return ys[2];
    }
    const float span = xs[2] - xs[1];
    const float t = (x - xs[1]) / span;
    // Each tangent is the mean of the slopes on both sides of its point, measured per inner
    // segment. With times 30, 60, 120 and values 0, 10, 20, the outer slope is 10 / (30 / 60) =
    // 20, the inner one is 10, and m1 is 15.
    const float m1 = ((ys[2] - ys[1]) + (ys[1] - ys[0]) / ((xs[1] - xs[0]) / span)) / 2.0f;
    const float m2 = ((ys[3] - ys[2]) / ((xs[3] - xs[2]) / span) + (ys[2] - ys[1])) / 2.0f;
    const float t2 = t * t;
    const float t3 = t2 * t;
    // The four weights blend the end values and tangents. At t = 0.5 they are 0.5, 0.125, 0.5 and
    // -0.125, so ends of 10 and 20 with equal tangents meet at 15.
    return (2 * t3 - 3 * t2 + 1) * ys[1] + (t3 - 2 * t2 + t) * m1 + (-2 * t3 + 3 * t2) * ys[2] +
           (t3 - t2) * m2;
}
