/*
 * Replays player poses from demo files as ghosts that move with the session's tick counter.
 * LoadDemo parses a file into a track and adds it to the ghost with the given id; isFullRun tells
 * whether tracks are chained, and holds for all ghosts at once. Once StartAll has set isActive,
 * OnPreTick drives UpdateAll, and Update takes a pose, draws it and then moves demoTick on.
 * OnSessionStart compares maps first, then rewinds or synchronises the ghosts and shows their
 * props. LoadTrack has to run before a ghost can move, since it fills the poses and tick count
 * that Update works on.
 */
#include "demo/DemoGhostDirector.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>

#include "hud/Hud.hpp"
#include "hud/ToastHud.hpp"
#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "speedrun/Session.hpp"
#include "speedrun/SpeedrunTimer.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/PlatformPath.hpp"
#include "Utils/Utils.hpp"

DemoGhostDirector demoGhostDirector;

// Has two effects: UpdateAll stops at the first unfinished ghost on another map, and
// OnSessionStart calls SyncAll for a full run.
MOX_VARIABLE(ghost_sync, "ghost_sync", "0", 0, 1,
             "When loading a new level, pauses the game until other players load it.\n");

namespace {

std::string CurrentMap() {
    return engine != nullptr ? engine->GetMapName() : std::string();
}

// Without an engine every map gets -1, so no map counts as ahead of another.
int MapIndex(const std::string& map) {
    return engine != nullptr ? engine->GetMapIndex(map) : -1;
}

int SessionTicks() {
    return session != nullptr ? session->SessionTicks() : 0;
}

bool PropsShown() {
    return ghostType == 2 || ghostType == 3;
}

} // namespace

// The base class and the map names read `first` before it is moved into `tracks`; moving it
// earlier would leave them with emptied data. The poses stay unloaded until LoadTrack.
DemoDrivenGhost::DemoDrivenGhost(std::uint32_t id, DemoTrack first)
    : GhostEntity(id, first.info.clientName, GhostPose{}, first.info.mapName, ghostModel) {
    firstMap = lastMap = first.info.mapName;
    totalTicks = first.info.playbackTicks;
    tracks.push_back(std::move(first));
}

// Makes the current track the one being played. `currentTrack` must be a valid index, which it no
// longer is once NextDemo has finished the run. The poses are copied, so the track itself stays
// whole for a later restart.
void DemoDrivenGhost::LoadTrack() {
    const DemoTrack& track = tracks[static_cast<std::size_t>(currentTrack)];
    poses = track.poses;
    demoTickCount = track.info.playbackTicks;
    demoMap = track.info.mapName;
    const std::string map = CurrentMap();
    sameMap = map == demoMap;
    // With the player on map index 3 and the demo on index 5, the ghost is ahead.
    mapAhead = MapIndex(map) < MapIndex(demoMap);
}

// Rewinds the current track, not the run. The start offset counts only for the first track; later
// ones begin at tick 0. Clearing `hasPose` keeps the last pose of the previous pass from being
// shown or blended into the new one.
void DemoDrivenGhost::Restart() {
    demoTick = currentTrack == 0 ? offset : 0;
    hasPose = false;
    if (PropsShown()) {
        DeleteEntity();
    }
}

void DemoDrivenGhost::Start() {
    currentTrack = 0;
    hasFinished = false;
    demoTick = offset;
    lastSessionTick = SessionTicks();
    LoadTrack();
    Restart();
}

// Works on the current demo tick first and advances afterwards, so tick 0 is shown before it is
// left. With a count of 100, ticks 0 to 99 take poses, 100 takes none, and 101 ends the demo. A
// negative tick, from a start offset, only counts up.
void DemoDrivenGhost::Update(bool fullRun) {
    // While no session runs, the old tick is used again, so no time passes for the ghost.
    const int now = session != nullptr && session->isRunning ? SessionTicks() : lastSessionTick;
    // A counter that falls by exactly one, say from 101 to 100, takes the ghost back one tick as
    // well. The test on `now` keeps a counter that restarts at 0 or 1 from being taken for such a
    // step.
    const bool steppedBack = lastSessionTick == now + 1 && now > 1;
    if (steppedBack) {
        demoTick = Utils::SaturatingAdd(demoTick, -1);
    }
    if (demoTick > demoTickCount) {
        if (fullRun) {
            NextDemo();
        } else {
            // A demo outside a full run only loses its prop. `hasFinished` stays false, so Reset
            // can still rewind the ghost.
            DeleteEntity();
        }
    } else if (demoTick >= 0 && demoTick < demoTickCount) {
        TakePose();
        if (sameMap && hasPose) {
            if (!HasProp()) {
                CreateProp();
            }
            Draw();
        }
    }
    if (now > lastSessionTick) {
        Advance(now - lastSessionTick);
    } else if (now < lastSessionTick && !steppedBack) {
        // Any other fall means that the counter started afresh, for instance from 500 to 0; the
        // difference says nothing about elapsed time, so the ghost moves on by one tick.
        Advance(1);
    }
    lastSessionTick = now;
}

// When neither this tick nor the next has a pose, the last one stays. Update calls this only below
// `demoTickCount`, so `demoTick + 1` cannot overflow.
void DemoDrivenGhost::TakePose() {
    std::optional<GhostPose> taken;
    if (auto found = poses.find(demoTick); found != poses.end()) {
        const GhostPose& own = found->second;
        taken = FinitePose(own.x, own.y, own.z, own.pitch, own.yaw, own.roll);
    } else if (auto next = poses.find(demoTick + 1); next != poses.end() && hasPose) {
        const GhostPose& to = next->second;
        // Halfway between the last pose and the next: x of 10 and 14 gives 12. The sum is made in
        // double because two large floats could overflow. The angles are taken from the next pose,
        // since averaging 359 and 1 degrees would give 180.
        taken = FinitePose((double{pose.x} + to.x) / 2, (double{pose.y} + to.y) / 2,
                           (double{pose.z} + to.z) / 2, to.pitch, to.yaw, to.roll);
    }
    if (taken) {
        pose = *taken;
        hasPose = true;
    }
}

void DemoDrivenGhost::ShowProp() {
    if (hasPose) {
        CreateProp();
    }
}

void DemoDrivenGhost::Advance(int ticks) {
    // A start offset may begin the demo tick anywhere in int's range.
    demoTick = Utils::SaturatingAdd(demoTick, ticks);
}

// With three tracks, leaving index 2 makes `currentTrack` 3 and finishes the run. Clearing
// `sameMap` stops the drawing. Otherwise LoadTrack comes first, so that the ghost restarts on the
// new track's poses and map.
void DemoDrivenGhost::NextDemo() {
    ++currentTrack;
    if (currentTrack == static_cast<int>(tracks.size())) {
        hasFinished = true;
        sameMap = false;
        if (ghost_show_advancement.GetBool()) {
            ToastHud::AddToast("ghost", Utils::Format("%s has finished", name.c_str()), true);
        }
        return;
    }
    LoadTrack();
    Restart();
    if (ghost_show_advancement.GetBool()) {
        ToastHud::AddToast("ghost", Utils::Format("%s is now on %s", name.c_str(), demoMap.c_str()), true);
    }
}

// The offset is stored negated, so subtracting it adds the delay: 600 ticks with an offset of -60
// give the time of 660. The 64-bit operand keeps the subtraction from overflowing.
float DemoDrivenGhost::GetTime() const {
    return engine != nullptr ? engine->TicksToSeconds(std::int64_t{totalTicks} - offset) : 0;
}

// Adds a track to the ghost with this id, or creates the ghost when there is none, so callers that
// want to replace a ghost delete it first. A failed parse leaves the list as it was.
bool DemoGhostDirector::LoadDemo(const std::string& path, std::uint32_t id) {
    DemoReader reader;
    DemoTrack track;
    if (!reader.Parse(path, &track.info, true, &track.poses)) {
        return false;
    }
    // Sets the track's length to its last recorded tick where there is one, so it has to come
    // before the length is added to the total.
    reader.AdjustTime(&track.info);
    if (DemoDrivenGhost* ghost = FindById(id)) {
        ghost->lastMap = track.info.mapName;
        ghost->totalTicks = Utils::SaturatingAdd(ghost->totalTicks, track.info.playbackTicks);
        ghost->tracks.push_back(std::move(track));
        return true;
    }
    ghosts.emplace_back(id, std::move(track));
    return true;
}

// The pointer goes into the vector, so it holds only until a ghost is added or removed.
DemoDrivenGhost* DemoGhostDirector::FindById(std::uint32_t id) {
    auto found =
        std::find_if(ghosts.begin(), ghosts.end(), [id](const auto& ghost) { return ghost.id == id; });
    return found != ghosts.end() ? &*found : nullptr;
}

void DemoGhostDirector::DeleteById(std::uint32_t id) {
    auto found =
        std::find_if(ghosts.begin(), ghosts.end(), [id](const auto& ghost) { return ghost.id == id; });
    if (found != ghosts.end()) {
        ghosts.erase(found);
    }
}

void DemoGhostDirector::DeleteGhostEntities() {
    for (auto& ghost : ghosts) {
        ghost.DeleteEntity();
    }
}

void DemoGhostDirector::SpawnAll() {
    for (auto& ghost : ghosts) {
        ghost.ShowProp();
    }
    isActive = true;
}

// Restart has cleared `hasPose` by the time ShowProp runs, so the props appear later, when Update
// takes the first pose on the player's map.
void DemoGhostDirector::StartAll() {
    for (auto& ghost : ghosts) {
        ghost.Start();
        ghost.ShowProp();
    }
    isActive = true;
}

// Also stops the updates: after `ghost_reset` the ghosts stay still until they are started again.
// In a full run each ghost goes back to the start of its current track, not of its first.
void DemoGhostDirector::Reset() {
    isActive = false;
    for (auto& ghost : ghosts) {
        // A finished run has no current track left; it stays finished until the next start.
        if (ghost.hasFinished) {
            continue;
        }
        if (isFullRun) {
            ghost.LoadTrack();
        }
        ghost.Restart();
    }
}

// Rewinds the ghosts whose demo map the player has passed. With the player on map index 5, a ghost
// on 3 is rewound and one on 7 is left to wait. The flags must be fresh, so CheckSameMap runs
// first.
void DemoGhostDirector::SyncAll() {
    for (auto& ghost : ghosts) {
        if (!ghost.hasFinished && !ghost.sameMap && !ghost.mapAhead) {
            ghost.LoadTrack();
            ghost.Restart();
        }
    }
}

void DemoGhostDirector::CheckSameMap() {
    const std::string map = CurrentMap();
    const int index = MapIndex(map);
    for (auto& ghost : ghosts) {
        ghost.sameMap = map == ghost.demoMap;
        ghost.mapAhead = index < MapIndex(ghost.demoMap);
    }
}

void DemoGhostDirector::SetModel(const std::string& model) {
    if (!PropsShown()) {
        return;
    }
    for (auto& ghost : ghosts) {
        ghost.modelName = model;
        ghost.ShowProp();
    }
}

void DemoGhostDirector::DrawNames(HudContext* ctx) {
    if (client == nullptr || client->GetPlayer(engine->GetLocalPlayerIndex()) == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < ghosts.size(); ++i) {
        auto& ghost = ghosts[i];
        // CheckSameMap can set `sameMap` again on a finished ghost, so `hasFinished` needs its own
        // test.
        if (ghost.sameMap && ghost.hasPose && !ghost.hasFinished && ghost.demoTickCount >= ghost.demoTick) {
            ghost.DrawName(ctx, static_cast<int>(i));
        }
    }
}

void DemoGhostDirector::UpdateAll() {
    const int now = SessionTicks();
    // The event may come again within one session tick; the ghosts are moved once for each change
    // of the counter.
    if (now == lastTick) {
        return;
    }
    lastTick = now;
    for (auto& ghost : ghosts) {
        if (ghost.hasFinished) {
            continue;
        }
        // Full-run ghosts wait for the player in order: one on another map holds the rest.
        if (ghost_sync.GetBool() && !ghost.sameMap) {
            return;
        }
        ghost.Update(isFullRun);
    }
}

void DemoGhostDirector::Clear() {
    ghosts.clear();
    isActive = false;
}

void DemoGhostDirector::OnPreTick(Event::PreTick) {
    if (demoGhostDirector.isActive && engine != nullptr && engine->IsInGame()) {
        demoGhostDirector.UpdateAll();
    }
}

void DemoGhostDirector::OnSessionStart(Event::SessionStart) {
    auto& director = demoGhostDirector;
    if (!director.isActive) {
        return;
    }
    director.CheckSameMap();
    if (!director.isFullRun) {
        director.Reset();
        // Reset has just cleared the flag, and without it OnPreTick would leave the ghosts
        // standing.
        director.isActive = true;
    } else if (ghost_sync.GetBool()) {
        director.SyncAll();
    }
    director.SpawnAll();
}

namespace {

void PrintFinalTime(const DemoDrivenGhost& ghost) {
    console->Print("Ghost successfully created! Final time of the ghost: %s\n",
                   SpeedrunTimer::Format(ghost.GetTime()).c_str());
}

// A negative number wraps, -1 to 4294967295. The delete and offset commands cast in the same way,
// so the same typed number finds the ghost again.
std::uint32_t IdArgument(const CommandArgs& args, int index) {
    return static_cast<std::uint32_t>(std::atoi(args[index]));
}

std::string GamePath(const char* name) {
    return std::string(engine->GetGameDirectory()) + "/" + name;
}

constexpr const char* setDemoHelp =
    "ghost_set_demo <demo> [ID] - ghost will use this demo. If ID is specified, "
    "will create or modify the ID-th ghost\n";

void SetDemo(const CommandArgs& args) {
    if (args.ArgC() < 2 || args.ArgC() > 3) {
        console->Print("%s", setDemoHelp);
        return;
    }
    const std::uint32_t id = IdArgument(args, 2);
    auto& director = demoGhostDirector;
    // Without this, LoadDemo would append the demo to the old ghost as a second track. The old
    // ghost is gone even if the new demo cannot be parsed.
    director.DeleteById(id);
    const std::string path = GamePath(args[1]);
    if (director.LoadDemo(path, id)) {
        PrintFinalTime(*director.FindById(id));
    } else {
        console->Print("Could not parse \"%s\"!\n", path.c_str());
    }
    director.CheckSameMap();
    director.isFullRun = false;
}

constexpr const char* setDemosHelp =
    "ghost_set_demos <first_demo> [first_id] [ID] - ghost will setup a speedrun with first_demo, "
    "first_demo_2, "
    "etc.\nIf first_id is specified as e.g. 5, will instead start from first_demo_5, then first_demo_6, etc. "
    "Specifying first_id as 1 will use first_demo, first_demo_2 etc as normal.\nIf ID is specified, will "
    "create "
    "or modify the ID-th ghost.\n";

// The overload with an error code reports a failure as false instead of throwing.
bool FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(PlatformPath::FromName(path), error);
}

void SetDemos(const CommandArgs& args) {
    if (args.ArgC() < 2 || args.ArgC() > 4) {
        console->Print("%s", setDemosHelp);
        return;
    }
    const int firstId = std::atoi(args[2]);
    const std::uint32_t id = IdArgument(args, 3);
    auto& director = demoGhostDirector;
    director.DeleteById(id);
    const std::string base = GamePath(args[1]);
    // A first id of 5 starts at `_5`. With 0 or 1, the plain name is loaded first and the
    // numbering goes on from `_2`.
    int n = firstId > 1 ? firstId : 2;
    if (firstId < 2 && !(FileExists(base + ".dem") && director.LoadDemo(base + ".dem", id))) {
        console->Print("Could not parse \"%s\"!\n", base.c_str());
        return;
    }
    for (;; ++n) {
        // Parse would add the extension by itself, but FileExists needs the full name. The chain
        // ends at the first missing number: with `_2` and `_4` present, `_4` is not reached.
        const std::string path = base + "_" + std::to_string(n) + ".dem";
        if (!FileExists(path)) {
            break;
        }
        if (!director.LoadDemo(path, id)) {
            console->Print("Could not parse \"%s\"!\n", path.c_str());
            return;
        }
    }
    const DemoDrivenGhost* ghost = director.FindById(id);
    // Happens only with a first id of 2 or more whose own file is missing; otherwise the plain
    // demo has already created the ghost.
    if (ghost == nullptr) {
        console->Print("Could not parse \"%s_%d.dem\"!\n", base.c_str(), firstId);
        return;
    }
    PrintFinalTime(*ghost);
    director.CheckSameMap();
    director.isFullRun = true;
}

void DeleteById(const CommandArgs& args) {
    const auto id = args.ArgC() == 2 ? Utils::ParseInt(args[1]) : std::nullopt;
    if (!id) {
        console->Print("ghost_delete_by_ID <ID> - delete the ghost selected\n");
        return;
    }
    demoGhostDirector.DeleteById(static_cast<std::uint32_t>(*id));
    console->Print("Ghost %d has been deleted!\n", *id);
}

void DeleteAll(const CommandArgs&) {
    demoGhostDirector.DeleteGhostEntities();
    demoGhostDirector.Clear();
    console->Print("All ghosts have been deleted!\n");
}

constexpr const char* offsetHelp = "ghost_offset <offset> <ID> - delay the ghost start by <offset> frames\n";

// The offset in frames and the ghost's id, each a whole number within int's range. The offset is
// kept negated: the lowest int has no negation.
bool ReadOffset(const CommandArgs& args, int& frames, int& id) {
    if (args.ArgC() < 2 || args.ArgC() > 3) {
        return false;
    }
    const auto offset = Utils::ParseInt(args[1]);
    // Without an ID the offset goes to ghost 0.
    const auto ghost = args.ArgC() == 3 ? Utils::ParseInt(args[2]) : std::optional<int>(0);
    if (!offset || !ghost || *offset == std::numeric_limits<int>::min()) {
        return false;
    }
    frames = *offset;
    id = *ghost;
    return true;
}

void SetOffset(const CommandArgs& args) {
    int frames = 0;
    int id = 0;
    if (!ReadOffset(args, frames, id)) {
        console->Print("%s", offsetHelp);
        return;
    }
    DemoDrivenGhost* ghost = demoGhostDirector.FindById(static_cast<std::uint32_t>(id));
    if (ghost == nullptr) {
        console->Print("No ghost with that ID\n");
        return;
    }
    // Takes effect when the first track is next restarted; a ghost under way keeps its tick. An
    // offset of 60 starts it at -60, so tick 0 comes 60 ticks late, while -30 starts it 30 ticks
    // into the demo.
    ghost->offset = -frames;
    console->Print("Final time of ghost %d: %s\n", id, SpeedrunTimer::Format(ghost->GetTime()).c_str());
}

void Recap(const CommandArgs&) {
    demoGhostDirector.Recap();
}

void ResetGhosts(const CommandArgs&) {
    demoGhostDirector.Reset();
    console->Print("All ghost have been reset.\n");
}

void StartGhosts(const CommandArgs&) {
    const bool demoPlaying = engine->demoplayer != nullptr && engine->demoplayer->IsPlaying();
    // An empty map name stands for the menu, but a demo in playback may start ghosts even then.
    if (CurrentMap().empty() && !demoPlaying) {
        console->Print("Can't start ghosts in menu.\n");
        return;
    }
    demoGhostDirector.StartAll();
    console->Print("All ghosts have started.\n");
}

} // namespace

void DemoGhostDirector::Recap() {
    console->Print("Recap of all ghosts :\n");
    const int count = static_cast<int>(ghosts.size());
    for (int i = 0; i < count; ++i) {
        const auto& ghost = ghosts[static_cast<std::size_t>(i)];
        // Uses the bare sum of the tracks, so a start offset does not show here, unlike in
        // GetTime.
        const std::string time = SpeedrunTimer::Format(engine->TicksToSeconds(ghost.totalTicks));
        console->Msg("    [%i of %i] %s: %s -> %s in %s\n", i + 1, count, ghost.name.c_str(),
                     ghost.firstMap.c_str(), ghost.lastMap.c_str(), time.c_str());
    }
}

MOX_COMMAND(ghost_set_demo, "ghost_set_demo", SetDemo, setDemoHelp, 0,
            CompleteFiles<FileCompletions::ghostSetDemo>);
MOX_COMMAND(ghost_set_demos, "ghost_set_demos", SetDemos, setDemosHelp, 0,
            CompleteFiles<FileCompletions::ghostSetDemos>);
// DeleteById prints this same usage text from its own copy, so the two have to be changed
// together.
MOX_COMMAND(ghost_delete_by_ID, "ghost_delete_by_ID", DeleteById,
            "ghost_delete_by_ID <ID> - delete the ghost selected\n");
MOX_COMMAND(ghost_delete_all, "ghost_delete_all", DeleteAll, "ghost_delete_all - delete all ghosts\n");
MOX_COMMAND(ghost_offset, "ghost_offset", SetOffset, offsetHelp);
MOX_COMMAND(ghost_recap, "ghost_recap", Recap, "ghost_recap - recap all ghosts setup\n");
MOX_COMMAND(ghost_reset, "ghost_reset", ResetGhosts, "ghost_reset - reset ghosts\n");
MOX_COMMAND(ghost_start, "ghost_start", StartGhosts, "ghost_start - start ghosts\n");
