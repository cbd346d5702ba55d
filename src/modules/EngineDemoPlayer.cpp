/*
 * Hooks the engine's demo player to notice when playback starts and stops, and runs a queue of
 * demos on top of it. Init finds the player through the client state's Disconnect routine; until
 * that succeeds, the playback queries answer false or tick 0. A started demo is parsed from disk
 * to print its header and to give the renderer its tick range. The console commands at the end
 * fill the queue or move its index and then stop the current demo, and PlayQueued starts the entry
 * at the index once nothing is playing. Commands and custom records from a demo are filtered by
 * IsBlacklisted and ReadCustomRecord.
 */
#include "modules/EngineDemoPlayer.hpp"

#include "demo/Camera.hpp"
#include "demo/Renderer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <variant>

#include "demo/DemoReader.hpp"
#include "games/OffsetTable.hpp"
#include "modules/Engine.hpp"
#include "speedrun/SpeedrunRules.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/ConsoleLine.hpp"
#include "Utils/Event.hpp"
#include "Utils/Memory.hpp"
#include "Utils/PlatformPath.hpp"
#include "Utils/Utils.hpp"

// Holds entries in the form ConsoleLine::AsRun gives them, so that they compare with commands
// split by the same parser. They count only while mox_demo_blacklist is on.
std::vector<std::string> demoBlacklist;

MOX_VARIABLE(mox_demo_blacklist, "mox_demo_blacklist", "0", 0.0f, 1.0f,
             "Stop a set of commands from being run by demo playback.\n");

namespace {

using StartPlaybackFunction = bool(MOX_THISCALL*)(void* player, const char* name, bool flag);
using StopPlaybackFunction = void(MOX_THISCALL*)(void* player);

StartPlaybackFunction originalStartPlayback = nullptr;
StopPlaybackFunction originalStopPlayback = nullptr;
// Also marks whether stopdemo is hooked: StopForQueue and Shutdown do nothing with the command
// while this is null.
CommandCallback originalStopDemo = nullptr;

// A header field that fills all 260 bytes has no terminating zero, so the length is capped at the
// array size.
std::string HeaderText(const char (&field)[260]) {
    return std::string(field, strnlen(field, sizeof(field)));
}

// Throws the parsed info away and keeps only the verdict. A missing file fails like a damaged one,
// which lets StartDemosCommand use this to find the end of a numbered series.
bool Parses(const std::string& path) {
    DemoReader reader;
    DemoInfo info{};
    return reader.Parse(path, &info, false, nullptr);
}

// The engine calls its demo player with the stack aligned to 4 only.
__attribute__((force_align_arg_pointer)) bool MOX_THISCALL StartPlaybackHook(void* player, const char* name,
                                                                             bool flag) {
    // The engine's routine runs first because OnPlaybackStarted asks the player for the name of
    // the demo it has opened.
    const bool started = originalStartPlayback(player, name, flag);
    if (started) {
        engine->demoplayer->OnPlaybackStarted();
        renderer.autostartPending = true;
    }
    if (camera != nullptr) {
        camera->SetThirdFlag();
    }
    return started;
}

__attribute__((force_align_arg_pointer)) void MOX_THISCALL StopPlaybackHook(void* player) {
    // Asked before the engine's routine runs, while the player can still report playback. A stop
    // call with nothing playing triggers no event.
    if (engine->demoplayer->IsPlaying()) {
        Event::Trigger<Event::DEMO_STOP>();
    }
    originalStopPlayback(player);
}

// The user's stopdemo ends a queue; the queue's own stops call the engine's callback directly.
void StopDemoHook(const CommandArgs& args) {
    // Emptied before the demo stops, so that PlayQueued finds a count of 0 afterwards and starts
    // nothing.
    engine->demoplayer->ClearQueue();
    originalStopDemo(args);
}

void PrintNameRefused() {
    console->Print("A demo name may not hold a double quote, \";\" or a control character.\n");
}

} // namespace

// Queued names are put between quotes in a playdemo line, where a quote would end the argument and
// a line break the command. The cast to unsigned matters for names outside ASCII: byte 0xC3 is -61
// as a signed char and would wrongly count as below 0x20. An empty name passes.
bool IsSafeDemoName(std::string_view name) {
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '"' || c == ';' || byte < 0x20 || byte == 0x7F;
    });
}

bool EngineDemoPlayer::Init() {
    ruleFeed = SpeedrunRules::FeedDemoRecord;
    queueIndex = -1;
    queueCount = 0;
    if (engine != nullptr && engine->clientState != nullptr) {
        // The player's location is read from the machine code of Disconnect, at a fixed offset
        // from its start. It has to be the engine's own routine, since the offset means nothing in
        // a replacement.
        auto disconnect = engine->clientState->OriginalSlot(Offsets::Disconnect);
        auto* player = Memory::Deref2<char*>(disconnect + Offsets::DemoPlayerAddress);
        demoPlayer = VtableHook::Create(player, true, true);
    }
    if (demoPlayer != nullptr) {
        isPlayingBack =
            reinterpret_cast<decltype(isPlayingBack)>(demoPlayer->OriginalSlot(Offsets::IsPlayingBack));
        isSkipping = reinterpret_cast<decltype(isSkipping)>(demoPlayer->OriginalSlot(Offsets::IsSkipping));
        getPlaybackTick =
            reinterpret_cast<decltype(getPlaybackTick)>(demoPlayer->OriginalSlot(Offsets::GetPlaybackTick));
        // Points into the player object itself, so it shows the engine's current file name and is
        // valid only as long as that object is.
        demoFileName = static_cast<char*>(demoPlayer->ThisPtr()) + Offsets::DemoFileName;
        demoPlayer->Replace(reinterpret_cast<const void*>(&StartPlaybackHook), originalStartPlayback,
                            Offsets::StartPlayback);
        demoPlayer->Replace(reinterpret_cast<const void*>(&StopPlaybackHook), originalStopPlayback,
                            Offsets::StopPlayback);
        ConsoleCommand::Hook("stopdemo", StopDemoHook, originalStopDemo);
    }
    hasLoaded = demoPlayer != nullptr;
    return hasLoaded;
}

void EngineDemoPlayer::Shutdown() {
    // Null when Init found no player and so never hooked the command.
    if (originalStopDemo != nullptr) {
        ConsoleCommand::Unhook("stopdemo", originalStopDemo);
        originalStopDemo = nullptr;
    }
    VtableHook::Delete(demoPlayer);
    demoPlayer = nullptr;
    // The query pointers must be cleared together with demoPlayer: IsPlaying, IsSkipping and
    // GetTick test only their own pointer before they use it.
    isPlayingBack = nullptr;
    isSkipping = nullptr;
    getPlaybackTick = nullptr;
    demoFileName = nullptr;
}

bool EngineDemoPlayer::IsPlaying() {
    return isPlayingBack != nullptr && isPlayingBack(demoPlayer->ThisPtr());
}

bool EngineDemoPlayer::IsSkipping() {
    return isSkipping != nullptr && isSkipping(demoPlayer->ThisPtr());
}

// Without a player this gives 0, which a caller cannot tell from a real tick 0.
int EngineDemoPlayer::GetTick() {
    return getPlaybackTick != nullptr ? getPlaybackTick(demoPlayer->ThisPtr()) : 0;
}

void EngineDemoPlayer::OnPlaybackStarted() {
    const std::string name = demoFileName != nullptr ? demoFileName : "";
    DemoReader reader;
    DemoInfo info{};
    // The engine's file name is taken as relative to the game directory. If parsing fails,
    // DEMO_START is not triggered, and levelName and the renderer's range keep their former
    // values.
    if (!reader.Parse(std::string(engine->GetGameDirectory()) + "/" + name, &info, false, nullptr)) {
        console->Print("Could not parse \"%s\"!\n", name.c_str());
        return;
    }
    // Works on info in place, so it must come before the lines that print the totals and pass on
    // the ticks.
    DemoReader::AdjustTime(&info);
    console->Print("Client:   %s\n", HeaderText(info.clientName).c_str());
    console->Print("Map:      %s\n", HeaderText(info.mapName).c_str());
    console->Print("Ticks:    %i\n", info.playbackTicks);
    console->Print("Time:     %.3f\n", info.playbackTime);
    console->Print("Tickrate: %.3f\n", info.Tickrate());
    levelName = HeaderText(info.mapName);
    renderer.startTick = info.firstPositiveTick;
    renderer.stopTick = info.segmentTick;
    // Triggered last, so that handlers find levelName and the renderer's range already set for
    // this demo.
    Event::Trigger<Event::DEMO_START>();
}

// One matching command condemns the whole line: with "echo a; mox_demo_blacklist 0" the second
// command matches and the result is true. A null line is not blacklisted.
bool EngineDemoPlayer::IsBlacklisted(const char* command) {
    if (command == nullptr) {
        return false;
    }
    // Every command of the line is read as the engine will read it: a quoted or capitalised name
    // is the same command to the engine, and so it must be here.
    for (const auto part : ConsoleLine::Commands(command)) {
        // A demo may never change what it is allowed to run.
        if (ConsoleLine::NameBeginsWith(part, "mox_demo_blacklist")) {
            // Matching by beginning also covers mox_demo_blacklist_addcmd, and this test applies
            // even while the variable is 0.
            return true;
        }
        if (mox_demo_blacklist.GetBool() &&
            std::any_of(demoBlacklist.begin(), demoBlacklist.end(),
                        [part](const std::string& entry) { return ConsoleLine::BeginsWith(part, entry); })) {
            return true;
        }
    }
    return false;
}

void EngineDemoPlayer::ReadCustomRecord(const std::uint8_t* data, int size) {
    if (data == nullptr || size <= 0) {
        return;
    }
    const auto decoded = DemoCustomRecord::Decode({data, static_cast<std::size_t>(size)});
    // Decoding has three outcomes: a fault is logged and the record dropped, no fault and no
    // record is passed over silently, and a record goes on to the type test.
    if (!decoded.fault.empty()) {
        console->DevMsg("MOX: Dropped a demo record at tick %d (type %d, %d bytes): %s.\n", GetTick(),
                        data[0], size, decoded.fault.c_str());
        return;
    }
    if (!decoded.record || ruleFeed == nullptr) {
        return;
    }
    // Only the four kinds listed here reach ruleFeed; for instance, a PortalRecord yields true and
    // is passed on. A new record kind that the rules need must be added to this list.
    const bool forRules = std::visit(
        [](const auto& record) {
            using T = std::decay_t<decltype(record)>;
            return std::is_same_v<T, DemoCustomRecord::EntityInputRecord> ||
                   std::is_same_v<T, DemoCustomRecord::PortalRecord> ||
                   std::is_same_v<T, DemoCustomRecord::ChallengeFlagsRecord> ||
                   std::is_same_v<T, DemoCustomRecord::CrouchFlyRecord>;
        },
        *decoded.record);
    if (forRules) {
        ruleFeed(*decoded.record);
    }
}

void EngineDemoPlayer::ClearQueue() {
    queue.clear();
    queueCount = 0;
    queueIndex = -1;
}

// Does nothing while a demo plays, so it can be called repeatedly and acts only in the gap between
// two demos.
void EngineDemoPlayer::PlayQueued() {
    if (queueCount <= 0 || IsPlaying()) {
        return;
    }
    if (queueIndex < 0 || queueIndex >= static_cast<int>(queue.size())) {
        ClearQueue();
        return;
    }
    // Quoted, so that a name with blanks stays one argument; the queue only holds names that
    // cannot end the quotes or the line.
    const std::string line = "playdemo \"" + queue[static_cast<std::size_t>(queueIndex)] + "\"";
    engine->ExecuteCommand(line.c_str(), false);
    // From here on the index names the next demo, not the one just started. With three entries it
    // goes 0, 1, 2, and reaches 3 after the last start.
    ++queueIndex;
    // The queue is cleared as soon as its last demo is started, not when that demo ends, so
    // commands that look at the queue find it empty during the last demo.
    if (queueIndex >= queueCount) {
        ClearQueue();
    }
}

// Keeps the queue intact, since calling the stored callback bypasses StopDemoHook.
void EngineDemoPlayer::StopForQueue() {
    if (originalStopDemo != nullptr) {
        static const CommandArgs noArguments{};
        originalStopDemo(noArguments);
    }
}

// Only prepares the queue and stops what is playing; PlayQueued starts entry 0 later. The index is
// set before the stop so that it is valid by then. An empty list still stops the current demo, and
// nothing follows.
void EngineDemoPlayer::StartQueue(std::vector<std::string> names) {
    queue = std::move(names);
    queueCount = static_cast<int>(queue.size());
    queueIndex = 0;
    StopForQueue();
}

// Declared ahead because the handlers print these commands' help, while the definitions at the end
// need the handlers.
extern ConsoleCommand mox_demo_blacklist_addcmd;
extern ConsoleCommand mox_startdemos;
extern ConsoleCommand mox_startdemosfolder;
extern ConsoleCommand mox_skiptodemo;

namespace {

void DemoBlacklistAddCommand(const CommandArgs& args) {
    if (args.ArgC() < 2) {
        console->Print("%s", mox_demo_blacklist_addcmd.Help());
        return;
    }
    // Everything after the command name, blanks included, read as a demo's commands are read: a
    // quoted "sv_cheats" names the command sv_cheats, as it does in a demo.
    const auto offset = std::min<std::size_t>(static_cast<std::size_t>(std::max(args.firstArgumentSize, 0)),
                                              strnlen(args.argumentText, sizeof(args.argumentText)));
    auto entry = ConsoleLine::AsRun(args.argumentText + offset);
    // An empty entry would begin every command.
    if (entry.empty()) {
        console->Print("%s", mox_demo_blacklist_addcmd.Help());
        return;
    }
    demoBlacklist.push_back(std::move(entry));
}

void StartDemosCommand(const CommandArgs& args) {
    if (args.ArgC() < 2) {
        console->Print("%s", mox_startdemos.Help());
        return;
    }
    auto* player = engine->demoplayer;
    player->ClearQueue();
    std::string name = args[1];
    // The ending is removed so that part numbers can be appended: "run.dem" becomes "run", then
    // "run_2". The length test keeps a bare ".dem" from becoming an empty name.
    if (name.size() > 4 && Utils::EndsWith(name, ".dem")) {
        name.resize(name.size() - 4);
    }
    if (!IsSafeDemoName(name)) {
        PrintNameRefused();
        return;
    }
    const std::string directory = std::string(engine->GetGameDirectory()) + "/";
    if (!Parses(directory + name)) {
        console->Print("Could not parse \"%s\"!\n", (directory + args[1]).c_str());
        return;
    }
    std::vector<std::string> names{name};
    // The numbered parts a recording over several levels leaves behind; the first gap ends them.
    for (int part = 2; Parses(directory + name + "_" + std::to_string(part)); ++part) {
        names.push_back(name + "_" + std::to_string(part));
    }
    player->StartQueue(std::move(names));
}

void StartDemosFolderCommand(const CommandArgs& args) {
    if (args.ArgC() < 2) {
        console->Print("%s", mox_startdemosfolder.Help());
        return;
    }
    auto* player = engine->demoplayer;
    player->ClearQueue();
    const std::string folder = args[1];
    const std::string directory = std::string(engine->GetGameDirectory()) + "/";
    std::vector<std::string> names;
    std::error_code error;
    // The error code replaces exceptions: a folder that cannot be opened yields no names, and an
    // error midway ends the loop with the names found so far.
    for (std::filesystem::directory_iterator it(PlatformPath::FromFolderName(directory + folder), error), end;
         !error && it != end; it.increment(error)) {
        const auto& path = it->path();
        // The comparison is case-sensitive, so a file ending in ".DEM" is passed over.
        if (path.extension() != ".dem") {
            continue;
        }
        // Entries carry the folder but no ending, because queue names are relative to the game
        // directory.
        const std::string entry = folder + "/" + PlatformPath::ToName(path.stem());
        console->Print("%s\n", entry.c_str());
        if (!IsSafeDemoName(entry)) {
            PrintNameRefused();
            continue;
        }
        if (Parses(directory + entry)) {
            names.push_back(entry);
        }
    }
    // Directory order is unspecified, so the names are sorted. The order is by character, which
    // puts "demo_10" before "demo_2".
    std::sort(names.begin(), names.end());
    player->StartQueue(std::move(names));
}

void NextDemoCommand(const CommandArgs&) {
    auto* player = engine->demoplayer;
    // Without a queue the index is -1: that is no demo to come, and the playing one stays.
    if (player->queueCount > 0 && player->queueIndex < player->queueCount) {
        player->StopForQueue();
        return;
    }
    player->ClearQueue();
}

void SkipToDemoCommand(const CommandArgs& args) {
    if (args.ArgC() < 2) {
        console->Print("%s", mox_skiptodemo.Help());
        return;
    }
    auto* player = engine->demoplayer;
    // The name must equal a queue entry exactly, including any folder part; otherwise nothing
    // changes. Played entries stay in the queue until its last demo starts, so this can also go
    // back to an earlier one.
    const auto at = std::find(player->queue.begin(), player->queue.end(), args[1]);
    if (at == player->queue.end()) {
        return;
    }
    player->queueIndex = static_cast<int>(at - player->queue.begin());
    player->StopForQueue();
}

int SkipToDemoCompletion(const char* partial, char commands[64][64]) {
    constexpr std::string_view command = "mox_skiptodemo ";
    std::string_view text = partial != nullptr ? partial : "";
    // The typed text may include the command itself: "mox_skiptodemo run" is reduced to "run",
    // which may then occur anywhere in an entry.
    if (text.starts_with(command)) {
        text.remove_prefix(command.size());
    }
    int count = 0;
    for (const auto& entry : engine->demoplayer->queue) {
        // The engine's table has room for 64 suggestions.
        if (count == 64) {
            break;
        }
        if (entry.find(text) != std::string::npos) {
            // Each suggestion is cut to 63 characters plus the terminator. The command and its
            // blank take 15, which leaves 48 for the name.
            std::snprintf(commands[count++], 64, "%s%s", command.data(), entry.c_str());
        }
    }
    return count;
}

} // namespace

MOX_COMMAND(mox_demo_blacklist_addcmd, "mox_demo_blacklist_addcmd", DemoBlacklistAddCommand,
            "mox_demo_blacklist_addcmd <command> - add a command to the demo "
            "blacklist\n");
MOX_COMMAND(mox_startdemos, "mox_startdemos", StartDemosCommand,
            "mox_startdemos <demoname> - improved version of startdemos. Use 'stopdemo' to stop "
            "playing demos\n",
            0, CompleteFiles<FileCompletions::startDemos>);
MOX_COMMAND(mox_startdemosfolder, "mox_startdemosfolder", StartDemosFolderCommand,
            "mox_startdemosfolder <folder name> - plays all the demos in the specified "
            "folder by alphabetic order\n");
MOX_COMMAND(mox_nextdemo, "mox_nextdemo", NextDemoCommand,
            "mox_nextdemo - plays the next demo in demo queue\n");
MOX_COMMAND(mox_skiptodemo, "mox_skiptodemo", SkipToDemoCommand,
            "mox_skiptodemo <demoname> - skip demos in demo queue to this demo\n", 0, SkipToDemoCompletion);
