/*
 * Plays a parsed script of framebulks through the game. A play command parses the file, stops the
 * running script, resets the state and has the engine load the script's map or save. Update then
 * advances currentTick once per server frame, and two paths read the script: FetchInputs hands the
 * framebulk at currentTick to the controller, while PostProcess works out its own tick from the
 * player's tick base minus startTick, runs the tools and overwrites the move. The two clocks agree
 * only while startTick matches the server's count, so it is set when counting begins and again
 * after a pause.
 */
#include "tas/TasPlayer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "games/OffsetTable.hpp"
#include "hud/Hud.hpp"
#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "modules/Server.hpp"
#include "speedrun/Session.hpp"
#include "tas/TasController.hpp"
#include "tas/TasTool.hpp"
#include "tools/OffsetFinder.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/PlatformPath.hpp"
#include "Utils/Utils.hpp"

// The commands and the HUD element test this for null before they use it.
TasPlayer* tasPlayer = nullptr;

MOX_VARIABLE(mox_tas_autosave_raw, "mox_tas_autosave_raw", "0", 0.0f, 1.0f,
             "Enables automatic saving of raw, processed TAS scripts.");
MOX_VARIABLE(mox_tas_pauseat, "mox_tas_pauseat", "0", 0.0f, "Pauses the TAS playback on specified tick.");
MOX_VARIABLE(mox_tas_skipto, "mox_tas_skipto", "0", 0.0f,
             "Fast-forwards the TAS playback until given playback tick.");
MOX_VARIABLE(mox_tas_tools_enabled, "mox_tas_tools_enabled", "1", 0.0f, 1.0f,
             "Enables tool processing for TAS script making.");
MOX_VARIABLE(mox_hud_tastick, "mox_hud_tastick", "0", 0.0f, 1.0f, "Draws current TAS playback tick.\n");

namespace {

const Color ErrorColor(255, 100, 100);

constexpr const char* ScriptFolder = "tas";
constexpr const char* ScriptExtension = "d2uza";
// The trailing space belongs to the prefix, so that completion is left with the bare script name
// once it is stripped.
constexpr const char* PlayPrefix = "mox_tas_play ";

// The move's buttons of the framebulk's buttons, in button order; zoom has no bit.
constexpr int MoveButtonBits[TasButtonCount] = {0x2, 0x4, 0x20, 0, 0x1, 0x800};

// Handed to the tools in TasPlayerInfo as a constant; it is not read from the running server.
constexpr float TickInterval = 1.0f / 60.0f;

bool DemoPlaying() {
    return engine != nullptr && engine->demoplayer != nullptr && engine->demoplayer->IsPlaying();
}

bool SessionRunning() {
    return session != nullptr && session->isRunning;
}

// A map or save the engine can load; a named pipe of the name is none, and is not waited on.
bool Readable(const std::string& path) {
    return Utils::OpenRegularFile(path).has_value();
}

// Reads a field at a byte offset from the entity. A null entity or an offset of 0 gives a zero
// value, so a caller that must tell "unknown" from a real zero has to test the offset itself, as
// GetPlayerInfo does for the ground entity. The copy by memcpy puts no alignment demand on the
// offset.
template <typename T>
T Read(const void* entity, int offset) {
    T value{};
    if (entity != nullptr && offset != 0) {
        std::memcpy(&value, static_cast<const std::uint8_t*>(entity) + offset, sizeof(T));
    }
    return value;
}

// Without both limit variables the pitch passes through unchanged. With both at 89, a pitch of 95
// becomes 89 and one of -95 becomes -89.
float ClampPitch(float pitch) {
    if (!cl_pitchdown || !cl_pitchup) {
        return pitch;
    }
    return std::min(std::max(pitch, -cl_pitchdown.GetFloat()), cl_pitchup.GetFloat());
}

// A variable the game does not have counts as speed 0, so its axis gives no movement.
float SpeedOf(const ConsoleVariable& variable) {
    return !variable ? 0.0f : variable.GetFloat();
}

// A zero analog value times an infinite speed is NaN, which would otherwise enter the player's
// movement; an infinite product is passed on as it is.
float NumberOrZero(float value) {
    return std::isnan(value) ? 0.0f : value;
}

// Declared ahead because the command objects below need the handlers, while the handler bodies
// print those objects' help texts and so must follow them.
void PlayCommand(const CommandArgs& args);
void StopCommand(const CommandArgs&) {
    if (tasPlayer != nullptr) {
        tasPlayer->Stop(true);
    }
}
// Only the flag changes here: Update stops counting and PostProcess stops touching the move when
// they next see it. The current tick counts as played, unlike with a pause at pauseTick, which
// holds its tick back.
void PauseCommand(const CommandArgs&) {
    if (tasPlayer != nullptr) {
        tasPlayer->paused = true;
    }
}
void ResumeCommand(const CommandArgs&) {
    if (tasPlayer != nullptr) {
        tasPlayer->paused = false;
    }
}
void AdvanceCommand(const CommandArgs&) {
    if (tasPlayer != nullptr) {
        tasPlayer->AdvanceTick();
    }
}
void SaveRawCommand(const CommandArgs& args);
int PlayCompletion(const char* partial, char commands[64][64]);

} // namespace

MOX_COMMAND(mox_tas_play, "mox_tas_play", PlayCommand,
            "mox_tas_play <filename> - plays a TAS script with given name\n", 0, PlayCompletion);
MOX_COMMAND(mox_tas_stop, "mox_tas_stop", StopCommand, "mox_tas_stop - stop TAS playing\n");
MOX_COMMAND(mox_tas_pause, "mox_tas_pause", PauseCommand, "mox_tas_pause - pauses TAS playback\n");
MOX_COMMAND(mox_tas_resume, "mox_tas_resume", ResumeCommand, "mox_tas_resume - resumes TAS playback\n");
MOX_COMMAND(mox_tas_advance, "mox_tas_advance", AdvanceCommand,
            "mox_tas_advance - advances TAS playback by one tick\n");
MOX_COMMAND(mox_tas_save_raw, "mox_tas_save_raw", SaveRawCommand,
            "mox_tas_save_raw - saves a processed version of just processed script\n");

namespace {

void PlayCommand(const CommandArgs& args) {
    if (DemoPlaying() || tasPlayer == nullptr) {
        return;
    }
    // The count includes the command's own name, so 2 means exactly one script name.
    if (args.ArgC() != 2) {
        console->Print("%s", mox_tas_play.Help());
        return;
    }
    // The name may contain folders: "runs/a" becomes "tas/runs/a.d2uza".
    const std::string path = std::string(ScriptFolder) + "/" + args[1] + "." + ScriptExtension;
    // The running script keeps everything of its own, its start included, until the new one has
    // parsed whole.
    TasStartInfo info;
    try {
        auto parsed = TasParser::ParseFile(path, info);
        // A file without framebulks is ignored without a message, and the running script goes on.
        if (!parsed.empty()) {
            tasPlayer->Play(path, info, std::move(parsed));
        }
    } catch (const TasParserException& e) {
        console->ConColorMsg(ErrorColor, "Error while opening TAS file: %s\n", e.what());
    }
}

void SaveRawCommand(const CommandArgs& args) {
    if (DemoPlaying() || tasPlayer == nullptr) {
        return;
    }
    if (args.ArgC() != 1) {
        console->Print("%s", mox_tas_save_raw.Help());
        return;
    }
    tasPlayer->SaveProcessedScript();
}

// The script's name below the script folder: its path without the extension, folders joined by "/".
std::string CandidateName(const std::filesystem::path& below) {
    std::filesystem::path name = below;
    name.replace_extension();
    return PlatformPath::ToGenericName(name);
}

// Offers the scripts whose name contains the typed text anywhere, up to the 64 entries the array
// holds, and returns how many were written. An empty text matches every script.
int PlayCompletion(const char* partial, char commands[64][64]) {
    std::string_view typed(partial != nullptr ? partial : "");
    if (typed.rfind(PlayPrefix, 0) == 0) {
        typed.remove_prefix(std::strlen(PlayPrefix));
    }
    int count = 0;
    // With an error code instead of exceptions, a script folder that is absent or cannot be read
    // ends the walk, and the entries found so far are returned.
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(ScriptFolder, error);
    for (const std::filesystem::recursive_directory_iterator end; !error && walk != end && count < 64;
         walk.increment(error)) {
        const std::string extension = PlatformPath::ToName(walk->path().extension());
        // The path's extension keeps its leading dot, so the ending is compared rather than the
        // whole string.
        if (extension.size() < std::strlen(ScriptExtension) || !extension.ends_with(ScriptExtension)) {
            continue;
        }
        const std::string name = CandidateName(walk->path().lexically_relative(ScriptFolder));
        if (name.find(typed) == std::string::npos) {
            continue;
        }
        // An entry holds 63 characters and its end; a longer name is cut.
        std::snprintf(commands[count], 64, "%s%s", PlayPrefix, name.c_str());
        ++count;
    }
    return count;
}

HudElement tasTickHud(
    &mox_hud_tastick,
    [](HudContext* ctx) {
        if (tasPlayer != nullptr && tasPlayer->active) {
            const int tick = tasPlayer->currentTick;
            // A script that is still waiting for its level shows tick 0, since Begin has already
            // made it active.
            ctx->DrawElement("tastick: %i (%.3f)", tick, engine->TicksToSeconds(tick));
        } else {
            ctx->DrawElement("tastick: -");
        }
    },
    HudType::InGame | HudType::Paused | HudType::Menu | HudType::Loading, true, 0);

} // namespace

TasPlayer::TasPlayer() {
    hasLoaded = true;
}

TasPlayer::~TasPlayer() {
    // The plugin leaves the engine's frame rate as the user set it.
    if (framerateForced) {
        RestoreFramerate();
    }
}

void TasPlayer::SetFramebulks(std::vector<TasFramebulk> list) {
    // The lookup by tick takes the framebulks in tick order, as the parser gives them already: a
    // stable sort would move every framebulk even then.
    const auto byTick = [](const TasFramebulk& a, const TasFramebulk& b) { return a.tick < b.tick; };
    if (!std::is_sorted(list.begin(), list.end(), byTick)) {
        // Stable, so that framebulks of the same tick stay in script order; RawFramebulkAt then
        // picks the first of them.
        std::stable_sort(list.begin(), list.end(), byTick);
    }
    framebulks = std::move(list);
}

void TasPlayer::SetStartInfo(TasStartInfo info) {
    startInfo = std::move(info);
}

void TasPlayer::SetScriptName(std::string name) {
    scriptName = std::move(name);
}

void TasPlayer::Activate() {
    Stop(true);
    Begin();
}

void TasPlayer::Play(const std::string& path, const TasStartInfo& info, std::vector<TasFramebulk> parsed) {
    Stop(true);
    SetStartInfo(info);
    SetScriptName(path);
    SetFramebulks(std::move(parsed));
    Begin();
}

// Resets what the previous playback left and asks for the level. Counting does not begin here:
// Update first has to see the start condition met (ready) and then a running session.
void TasPlayer::Begin() {
    for (TasTool* tool : TasTool::GetList()) {
        tool->Reset();
    }
    processedFramebulks.clear();
    active = true;
    // The -1 keeps IsRunning false through loading, and also keeps Update from taking the absent
    // session for the end of the script.
    startTick = -1;
    currentTick = 0;
    tickHeld = false;
    resuming = false;
    // No script tick is -1, so the commands of tick 0 are queued again when the same script is
    // replayed.
    commandsTick = -1;
    pauseTick = mox_tas_pauseat.GetInt();
    // Starting from 0 keeps lastTick from being negative, which Update relies on when it converts
    // it to an unsigned size.
    lastTick = 0;
    for (const auto& fb : framebulks) {
        lastTick = std::max(lastTick, fb.tick);
    }
    ready = false;
    // On failure LoadStart has printed the reason and called Stop already, so the script is
    // inactive here.
    if (!LoadStart()) {
        return;
    }
    console->Print("TAS script has been activated.\n");
    if (mox_tas_debug.GetInt() > 0) {
        console->Print("Length: %d ticks\n", lastTick + 1);
    }
}

// Checks that the map or save file can be read before giving the engine its command, because a
// script whose level never loads would stay active and wait. Returns false only after stopping the
// player.
bool TasPlayer::LoadStart() {
    const std::string& name = startInfo.param;
    switch (startInfo.type) {
    case TasStartType::Map:
    case TasStartType::ChallengeMode: {
        if (!Readable(std::string(engine->GetGameDirectory()) + "/maps/" + name + ".bsp")) {
            console->ConColorMsg(ErrorColor, "Cannot activate TAS file - unknown map '%s.'\n", name.c_str());
            Stop(false);
            return false;
        }
        // A level change needs a level to leave; from the menu the map has to be started with
        // "map" instead.
        const bool inLevel = SessionRunning() && !engine->GetMapName().empty();
        engine->ExecuteCommand(((inLevel ? "changelevel " : "map ") + name).c_str(), false);
        return true;
    }
    case TasStartType::Save: {
        // The save name follows the save directory directly, with no separator added between them.
        const std::string file =
            std::string(engine->GetGameDirectory()) + "/" + engine->GetSaveDirectory() + name + ".sav";
        if (!Readable(file)) {
            console->ConColorMsg(ErrorColor, "Cannot activate TAS file - unknown save file '%s'.\n",
                                 name.c_str());
            Stop(false);
            return false;
        }
        engine->ExecuteCommand(("load " + name).c_str(), false);
        return true;
    }
    // The remaining start types load nothing; Update decides when they begin.
    default:
        return true;
    }
}

// Marks the start condition as met. For a script that loads a level this runs between sessions, so
// the challenge mode variable is set before the new session begins.
void TasPlayer::Start() {
    console->Print("TAS script has been started.\n");
    if (mox_tas_debug.GetInt() > 0) {
        console->Print("Length: %d ticks\n", lastTick + 1);
    }
    processedFramebulks.clear();
    // The double negation asks whether the variable exists, not whether its value is nonzero.
    if (startInfo.type == TasStartType::ChallengeMode && !!sv_bonus_challenge) {
        sv_bonus_challenge.SetValue(1);
    }
    ready = true;
    currentTick = 0;
    startTick = -1;
}

// Gives 0 when the server globals are not available.
int TasPlayer::ServerTickCount() {
    int tick = 0;
    if (server->serverGlobals != nullptr) {
        std::memcpy(&tick, server->serverGlobals + Server::GlobalsTickCountAt, sizeof(tick));
    }
    return tick;
}

// Ties script tick 0 to the current server tick. Update does not raise currentTick in this frame,
// so tick 0 itself gets played.
void TasPlayer::StartTicking() {
    startTick = ServerTickCount();
    if (mox_tas_debug.GetInt() > 1) {
        console->Print("Start tick: %d\n", startTick);
    }
    tasController->Enable();
    engine->ExecuteCommand("phys_timescale 1", true);
}

// Advances the script by at most one tick per server frame. The order matters: counting comes
// first, then the pause test on the new tick, then frame skipping, then the test for the end.
void TasPlayer::Update() {
    if (!active) {
        return;
    }
    if (paused) {
        // Remembers that server ticks went by while the script stood still, so that startTick is
        // moved forward on resuming. A pause before counting began needs no such correction.
        resuming = resuming || IsRunning();
        return;
    }
    // A script that loads a level waits for a frame without a session, so it does not start
    // counting in the level that is being left. A script of type Now starts in whatever is
    // running.
    if (!ready && (startInfo.type == TasStartType::Now || !SessionRunning())) {
        Start();
    }
    if (ready && SessionRunning()) {
        bool reached = true;
        if (!IsRunning()) {
            StartTicking();
        } else if (tickHeld || resuming) {
            reached = ResumeCounting();
        } else {
            ++currentTick;
        }
        // Picks up a pauseat value raised during playback without losing a later pause set by
        // AdvanceTick: with pauseat at 100 and an advance to 101, 101 stands.
        pauseTick = std::max(pauseTick, mox_tas_pauseat.GetInt());
        // A held tick that is now being played has reached false; otherwise resuming at tick 100
        // would pause at 100 again and never get past it.
        if (reached && currentTick == pauseTick && pauseTick > 0) {
            paused = true;
            tickHeld = true;
        }
        SkipFrames();
    }
    const bool toolsOff = !mox_tas_tools_enabled.GetBool();
    // With tools on, the script ends once every tick has passed through PostProcess: a lastTick of
    // 9 means ticks 0 to 9, so ten entries. With tools off the frame count decides. A session that
    // ends after counting began stops the script in either case.
    if ((toolsOff && currentTick > lastTick) ||
        processedFramebulks.size() > static_cast<std::size_t>(lastTick) ||
        (!SessionRunning() && startTick != -1)) {
        Stop(false);
    }
    // Once is enough: released buttons need no second release on every later frame.
    if (currentTick > lastTick && tasController->enabled) {
        tasController->Disable();
    }
    // Repeated in every unpaused frame of an active script, so cheats switched off during playback
    // come back on.
    if (!!sv_cheats && !sv_cheats.GetBool()) {
        sv_cheats.SetValue(1);
    }
}

bool TasPlayer::ResumeCounting() {
    const bool counted = !tickHeld;
    // A pause by command came after its tick was played, so the script moves to the next one; a
    // held tick has yet to be played and stays current.
    if (counted) {
        ++currentTick;
    }
    tickHeld = false;
    resuming = false;
    // The players' tick bases went on while the script stood: the movement plays on from the tick
    // at which the script stands.
    startTick = ServerTickCount() - currentTick;
    return counted;
}

// Ticks below skipto run with the forced frame time: with skipto at 300, ticks 0 to 299 are
// skipped through and 300 restores the user's setting. If the script ends before skipto is
// reached, Stop restores it.
void TasPlayer::SkipFrames() {
    if (!host_framerate) {
        return;
    }
    if (currentTick < mox_tas_skipto.GetInt()) {
        // The float alone: the engine then runs as fast as it can, while the variable's text, its
        // int and its change callbacks stay as the user left them.
        host_framerate.Record()->floatValue = 1.0f;
        framerateForced = true;
    } else if (currentTick == mox_tas_skipto.GetInt() || currentTick > lastTick) {
        RestoreFramerate();
    }
}

void TasPlayer::RestoreFramerate() {
    if (!host_framerate) {
        return;
    }
    // The engine may free the old text while it takes the new one.
    const std::string own = host_framerate.GetString();
    // Skipping changed only the float, so the text still holds the user's value, and setting the
    // variable to its own text brings the float back in line.
    host_framerate.SetValue(own.c_str());
    framerateForced = false;
}

// Ends playback but keeps the framebulks, start and name, so Activate can play them again.
// Activate and Play also call it when nothing is running. A script that never became ready has no
// result to save and gets the other message.
void TasPlayer::Stop(bool interrupted) {
    if (active && ready) {
        console->Print("TAS script has %s after %d ticks.\n", interrupted ? "been interrupted" : "ended",
                       currentTick);
        // Saving has to come before a new script replaces the name, start and processed framebulks
        // that it writes out.
        if (mox_tas_autosave_raw.GetBool()) {
            SaveProcessedScript();
        }
    } else {
        console->Print("TAS player is no longer active.\n");
    }
    active = false;
    ready = false;
    currentTick = 0;
    // A script stopped while skipping would leave the engine running flat out.
    if (framerateForced) {
        RestoreFramerate();
    }
    if (tasController != nullptr) {
        tasController->Disable();
    }
}

void TasPlayer::AdvanceTick() {
    // Held at tick 100, the next pause is at 101, so 100 is played. Paused by command after 100
    // was played, it is at 102, so 101 is played and 102 is held.
    paused = false;
    // One more tick is played: the one the pause held back, or else the next one.
    pauseTick = currentTick + (tickHeld ? 1 : 2);
}

// Finds the last framebulk at or before the tick, then goes back to the first one sharing its
// tick. With framebulks at 0, 10, 10 and 20, tick 15 gives the first of the two at 10. The pointer
// lasts only until the framebulks are replaced.
const TasFramebulk* TasPlayer::RawFramebulkAt(int tick) const {
    auto after = std::upper_bound(framebulks.begin(), framebulks.end(), tick,
                                  [](int t, const TasFramebulk& fb) { return t < fb.tick; });
    if (after == framebulks.begin()) {
        return nullptr;
    }
    const int found = std::prev(after)->tick;
    return &*std::lower_bound(framebulks.begin(), after, found,
                              [](const TasFramebulk& fb, int t) { return fb.tick < t; });
}

// Returns a copy, which PostProcess changes freely without altering the script; before the first
// framebulk it is a default one.
TasFramebulk TasPlayer::GetRawFramebulkAt(int tick) const {
    const TasFramebulk* fb = RawFramebulkAt(tick);
    return fb != nullptr ? *fb : TasFramebulk();
}

void TasPlayer::FetchInputs(TasController* controller, int slot) {
    static const TasFramebulk none;
    const TasFramebulk* found = RawFramebulkAt(currentTick);
    const TasFramebulk& fb = found != nullptr ? *found : none;
    // Analog values and buttons stay in force until the next framebulk, but its commands and debug
    // line belong to its first tick alone.
    const bool ownTick = fb.tick == currentTick;
    if (mox_tas_debug.GetInt() >= 1 && ownTick) {
        console->Print("%s\n", fb.ToString().c_str());
    }
    controller->SetViewAnalog(fb.viewAnalog.x, fb.viewAnalog.y);
    controller->SetMoveAnalog(fb.moveAnalog.x, fb.moveAnalog.y);
    for (int i = 0; i < TasButtonCount; ++i) {
        controller->SetButton(i, fb.buttonStates[i]);
    }
    // The script's console lines are its user's own: they run once, in the first split-screen
    // slot's command buffer, where the console's lines run; neither the second slot's input step
    // nor the steps of a script that stands at the tick run them again.
    if (ownTick && slot == 0 && commandsTick != currentTick) {
        commandsTick = currentTick;
        for (const auto& command : fb.commands) {
            controller->AddCommand(command);
        }
    }
}

TasPlayerInfo TasPlayer::GetPlayerInfo(void* player, const MoveData* move) {
    TasPlayerInfo info;
    info.slot = server->GetPlayerSlot(player);
    info.tick = Read<int>(player, NetPropOffsets::S_m_nTickBase);
    info.position = server->GetAbsOrigin(player);
    info.angles = engine->GetAngles(info.slot);
    info.velocity = Read<Vector3f>(player, Offsets::AbsVelocity);
    info.surfaceFriction = Read<float>(player, Offsets::SurfaceFriction);
    info.maxSpeed = server->GetMaxSpeed(player);
    // Read as a byte, since filling a bool with a byte other than 0 or 1 would be undefined.
    info.ducked = Read<std::uint8_t>(player, NetPropOffsets::S_m_bDucked) != 0;
    const bool startsJump =
        (move->buttons & MoveData::JumpButton) != 0 && (move->oldButtons & MoveData::JumpButton) == 0;
    // With an unknown offset Read gives 0, which could pass for a valid handle, so the offset is
    // tested first and the player then counts as airborne.
    const bool onGround = NetPropOffsets::S_m_hGroundEntity != 0 &&
                          Read<int>(player, NetPropOffsets::S_m_hGroundEntity) != Server::InvalidHandle;
    info.grounded = onGround && !startsJump;
    info.oldButtons = move->oldButtons;
    info.tickInterval = TickInterval;
    return info;
}

// Replaces a player's move with the script's for that player's tick. A paused script returns
// before anything is cleared, leaving the player's own input in effect.
void TasPlayer::PostProcess(void* player, MoveData* move) {
    if (paused) {
        return;
    }
    // The player's own input is dropped even when the tick lies past the script's end, until
    // Update stops the playback.
    move->forwardMove = 0.0f;
    move->sideMove = 0.0f;
    move->buttons = 0;

    const TasPlayerInfo info = GetPlayerInfo(player, move);
    // Each player's tick comes from that player's own tick base: with startTick 1000 and a tick
    // base of 1003, script tick 3 is played.
    const int tick = info.tick - startTick;
    if (tick > lastTick) {
        return;
    }
    TasFramebulk fb = GetRawFramebulkAt(tick);
    const int start = fb.tick;
    // The copy takes the tick being played, for the tools and for the raw script; start keeps the
    // framebulk's own tick for the comparisons below.
    fb.tick = tick;
    // Tools are activated only on the framebulk's first tick and then carry on by themselves. This
    // has to finish before the loop over the tools, because SetParams reorders the very list that
    // loop walks.
    if (start == tick) {
        for (const auto& command : fb.toolCommands) {
            command.tool->SetParams(command.params, info.slot);
        }
    }
    // Each tool sees what the earlier ones wrote into the framebulk, so where two set the same
    // value the later one wins.
    for (TasTool* tool : TasTool::GetList()) {
        tool->Apply(fb, info);
    }
    if (!!prevent_crouch_jump && prevent_crouch_jump.GetBool() &&
        Read<int>(player, NetPropOffsets::S_m_InAirState) == 1) {
        // Done after the tools, so that none of them can press duck again.
        fb.buttonStates[TasButtonDuck] = false;
    }

    // Analog values are subtracted: a pitch of 10 with a vertical analog of 3 becomes 7. The roll
    // is taken from the move unchanged.
    const float pitch = ClampPitch(info.angles.x - fb.viewAnalog.y);
    const EulerAngles angles(pitch, info.angles.y - fb.viewAnalog.x, move->angles.z);
    move->angles = angles;
    move->absViewAngles = angles;
    move->viewAngles = angles;
    // The next step reads its angles back from the engine, so the view changes add up from tick to
    // tick.
    engine->SetAngles(info.slot, angles);

    // Forward and backward have separate speeds: an analog of -0.5 with a back speed of 175 gives
    // a forward move of -87.5.
    const float forwardSpeed = SpeedOf(fb.moveAnalog.y > 0.0f ? cl_forwardspeed : cl_backspeed);
    move->forwardMove = NumberOrZero(fb.moveAnalog.y * forwardSpeed);
    move->sideMove = NumberOrZero(fb.moveAnalog.x * SpeedOf(cl_sidespeed));
    for (int i = 0; i < TasButtonCount; ++i) {
        if (fb.buttonStates[i]) {
            move->buttons |= MoveButtonBits[i];
        }
    }

    // The raw script has an entry for each tick, so commands kept on the later ticks of a
    // framebulk would run again on each of them when that script is played.
    if (start != tick) {
        fb.commands.clear();
    }
    // Each player's movement step plays the tick; the raw copy is a script, one line a tick, and
    // keeps the first (the server moves its players in order).
    if (processedFramebulks.empty() || processedFramebulks.back().tick < tick) {
        // Moving the framebulk is the last use of it. Update takes the number of entries as its
        // measure of how much of the script has been played.
        processedFramebulks.push_back(std::move(fb));
    }
}

void TasPlayer::SaveProcessedScript() {
    // A name with "_raw" anywhere in its path is taken for a raw copy already, and no copy is made
    // of it.
    if (processedFramebulks.empty() || scriptName.empty() || scriptName.find("_raw") != std::string::npos) {
        return;
    }
    // A lost raw copy is a lost run for its maker: a failure is said, and the earlier copy stays.
    if (const auto written = TasParser::WriteRawScript(scriptName, startInfo, processedFramebulks);
        !written) {
        console->ConColorMsg(ErrorColor, "Could not write the raw copy %s: %s\n",
                             TasParser::RawScriptPath(scriptName).c_str(), written.failure.c_str());
    }
}
