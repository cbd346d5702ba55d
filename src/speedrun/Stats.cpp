/*
 * Keeps jump, step, velocity and session statistics for each split-screen slot and offers them to
 * console commands, HUD elements and a .csv file. Commands reach the local player's record through
 * CommandRecord, and HUD elements reach a slot's record through SlotOf. The counter inside each
 * record totals time and retries per map and survives PlayerStats::Reset. Its file name goes
 * through FilePath first; ToCsv then writes and FromCsv reads the same line layout, so a change to
 * one needs the same change in the other.
 */
#include "speedrun/Stats.hpp"

#include <sstream>

#include "games/Game.hpp"
#include "games/OffsetTable.hpp"
#include "hud/Hud.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoRecorder.hpp"
#include "modules/Server.hpp"
#include "speedrun/SpeedrunTimer.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/Files.hpp"
#include "Utils/Utils.hpp"

// Can be null, so the timer, the commands and the HUD elements test it before use.
Stats* stats = nullptr;

MOX_VARIABLE(mox_stats_auto_reset, "mox_stats_auto_reset", "0", 0.0f,
             "Resets all stats automatically.\n"
             "0 = Default,\n"
             "1 = Restart or disconnect only,\n"
             "2 = Any load & mox_timer_start.\n"
             "Note: Portal counter is not part of the \"stats\" feature.\n");
MOX_VARIABLE(mox_stats_jumps_xy, "mox_stats_jumps_xy", "0", 0.0f, 1.0f,
             "Saves jump distance as 2D vector.\n");
MOX_VARIABLE(mox_stats_velocity_peak_xy, "mox_stats_velocity_peak_xy", "0", 0.0f, 1.0f,
             "Saves velocity peak as 2D vector.\n");
// Used by the export and import commands when they get no path of their own; it passes the same
// folder check as a typed one.
MOX_VARIABLE(mox_statcounter_filePath, "mox_statcounter_filePath", "Stats/zorbelliQRNT.csv",
             "Path to the statcounter .csv file.\n", 0);

namespace {

// A counter file has a line per map of the game: far below this. A link to an endless device is no
// counter file.
constexpr std::uint64_t MaxCounterFileSize = 1024 * 1024;

// Import compares the three header lines exactly, so changing one makes files written before the
// change unreadable.
constexpr const char* MapHeader = "Map Name,CM Retries,CM Time Spent,FullGame Reloads,FullGame Time Spent";
constexpr const char* RunHeader = "Completed Runs,Avg Reset Time,Nb Reset,Total Time SP,Portal Count";
constexpr const char* InGameHeader = "Total Time In-Game";

// EndTrace and Save set 1 or 2; 0 means nothing was recorded since the reset and prints no suffix.
const char* TypeText(int type) {
    return type == 1 ? " (vec2)" : (type == 2 ? " (vec3)" : "");
}

std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream items(line);
    std::string cell;
    while (std::getline(items, cell, ',')) {
        // Empty cells are dropped and later ones move up, so "a,,3" gives two cells. A five-cell
        // line with a gap then falls short of the count its reader asks for and is refused.
        if (!cell.empty()) {
            cells.push_back(cell);
        }
    }
    return cells;
}

bool ReadInt(const std::string& text, int& value) {
    const auto read = Utils::ParseInt(text);
    // A failed read leaves value as it was.
    value = read.value_or(value);
    return read.has_value();
}

// A time cell "h:m:s.ms": at least hours and minutes, each a number that fits an int, and no more
// than the largest time the texts show (a larger one would be written back as that largest).
bool ReadTime(const std::string& text, float& seconds) {
    // The character test also shuts out signs, spaces and exponents, which the scan in ReadHms
    // would accept.
    if (text.find(':') == std::string::npos || text.find_first_not_of("0123456789:.") != std::string::npos) {
        return false;
    }
    std::size_t digits = 0;
    for (const char c : text) {
        // Counts the digits of the current field and starts over at each separator. Nine digits
        // reach at most 999999999, which fits an int; a tenth might not.
        digits = (c == ':' || c == '.') ? 0 : digits + 1;
        if (digits > 9) {
            return false;
        }
    }
    if (SpeedrunTimer::ParseHmsWide(text) > SpeedrunTimer::MaxSeconds) {
        return false;
    }
    seconds = SpeedrunTimer::ParseHms(text);
    return true;
}

// A map line: name, challenge-mode count and time, full-game count and time.
bool ReadMapLine(const std::vector<std::string>& cells, MapTally& cm, MapTally& fullGame) {
    // The size test comes first and the chain stops at the first failure, so no absent cell is
    // read. After a failure cm and fullGame may be partly filled and must be dropped.
    return cells.size() >= 5 && ReadInt(cells[1], cm.count) && ReadTime(cells[2], cm.seconds) &&
           ReadInt(cells[3], fullGame.count) && ReadTime(cells[4], fullGame.seconds);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream input(text);
    std::string line;
    while (std::getline(input, line)) {
        // A file with CRLF line ends would otherwise keep the carriage return, and the header
        // comparisons would fail.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

} // namespace

void JumpStats::Reset() {
    jumps = 0;
    distance = 0.0f;
    distancePeak = 0.0f;
    distanceType = 0;
    isTracing = false;
}

// Works as a pair with EndTrace, which measures the landing from the point saved here. Neither of
// them changes the jump count.
void JumpStats::StartTrace(Vector3f position) {
    takeoff = position;
    isTracing = true;
}

void JumpStats::EndTrace(Vector3f landing, bool xyOnly) {
    const Vector3f travel = landing - takeoff;
    // From (0, 0, 0) to (300, 0, 400) the distance is 300 with xyOnly and 500 without it.
    distance = xyOnly ? travel.Length2D() : travel.Length();
    distanceType = xyOnly ? 1 : 2;
    if (distance > distancePeak) {
        distancePeak = distance;
    }
    isTracing = false;
}

void VelocityStats::Reset() {
    peak = 0.0f;
    peakType = 0;
}

void VelocityStats::Save(Vector3f velocity, bool xyOnly) {
    const float speed = xyOnly ? velocity.Length2D() : velocity.Length();
    peakType = xyOnly ? 1 : 2;
    // Speeds of 250, 400 and 300 leave a peak of 400, which stands until Reset.
    if (speed > peak) {
        peak = speed;
    }
}

void PlayerStats::Reset() {
    // The counter is left alone: its totals span many sessions and go to the file, so clearing the
    // other statistics must not lose them.
    jumps.Reset();
    steps = 0;
    velocity.Reset();
}

void StatsCounter::RecordSession(int ticks) {
    const float seconds = engine->TicksToSeconds(ticks);
    const std::string map = engine->GetMapName();
    const bool challenge = sv_bonus_challenge.Record() != nullptr && sv_bonus_challenge.GetBool();
    // The first session on a map creates its tally at zero, so maps need no setup. Challenge and
    // full-game play on the same map are kept apart.
    auto& tally = challenge ? cmMaps[map] : fullGameMaps[map];
    tally.seconds += seconds;
    // An imported count may already stand at the int's end.
    tally.count = Utils::SaturatingAdd(tally.count, 1);
    // A 30-second challenge session adds 30 to its map and to the in-game total, but nothing to
    // totalTimeSp.
    if (!challenge) {
        totalTimeSp += seconds;
    }
    totalTimeInGame += seconds;
    if (server != nullptr) {
        // Without a server or a player entity the times above still count and the portals are
        // skipped.
        if (void* player = server->GetPlayer(engine->GetLocalPlayerIndex())) {
            portalCount = Utils::SaturatingAdd(portalCount, server->GetPortalsPlaced(player));
        }
    }
}

void StatsCounter::AddResetTime(float seconds) {
    // Rebuilds the old sum from the average and adds the new time: 10 seconds over 3 resets and a
    // new one at 30 give (30 + 30) / 4 = 15. resetCount must still be the old count here, and it
    // is widened before adding 1 because it may stand at the int's end.
    avgResetTime = (avgResetTime * static_cast<float>(resetCount) + seconds) /
                   static_cast<float>(std::int64_t{resetCount} + 1);
    resetCount = Utils::SaturatingAdd(resetCount, 1);
}

void StatsCounter::AddCompletedRun() {
    completedRuns = Utils::SaturatingAdd(completedRuns, 1);
}

std::string StatsCounter::FilePath(const std::string& path) {
    // The variable can be set by a played demo: its file stays inside the game folder.
    if (path.empty() || !EngineDemoRecorder::StaysInGameFolder(path)) {
        return "";
    }
    // "Stats/run" becomes the game folder followed by "/Stats/run.csv". A refused path gives an
    // empty string instead, which callers must test for.
    std::string full = std::string(engine->GetGameDirectory()) + "/" + path;
    // The length test guards the subtraction, which would wrap for a path shorter than four
    // characters. The comparison is case-sensitive, so "a.CSV" becomes "a.CSV.csv".
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".csv") != 0) {
        full += ".csv";
    }
    return full;
}

std::string StatsCounter::ToCsv() {
    // Tells spreadsheet programs which separator to use. FromCsv passes over this line and expects
    // the map header on the second.
    std::string text = "sep=,\n";
    text += MapHeader;
    text += "\n";
    for (const char* map : mapList) {
        // Looking a map up inserts a zero tally if it has none, so each map of mapList gets a line
        // even when it was not played.
        const MapTally& cm = cmMaps[map];
        const MapTally& fullGame = fullGameMaps[map];
        // Format would write 75.25 seconds as 1:15.250, which reads back as one hour and fifteen
        // minutes; FormatHms keeps the hours field that ReadTime relies on.
        text += std::string(map) + "," + std::to_string(cm.count) + "," +
                SpeedrunTimer::FormatHms(cm.seconds) + "," + std::to_string(fullGame.count) + "," +
                SpeedrunTimer::FormatHms(fullGame.seconds) + "\n";
    }
    text += RunHeader;
    text += "\n" + std::to_string(completedRuns) + "," + SpeedrunTimer::FormatHms(avgResetTime) + "," +
            std::to_string(resetCount) + "," + SpeedrunTimer::FormatHms(totalTimeSp) + "," +
            std::to_string(portalCount) + "\n";
    text += InGameHeader;
    text += "\n" + SpeedrunTimer::FormatHms(totalTimeInGame);
    return text;
}

bool StatsCounter::FromCsv(const std::string& text) {
    const auto lines = Lines(text);
    if (lines.size() < 2 || lines[1] != MapHeader) {
        return false;
    }
    // Reading goes into a copy that replaces this counter at the end, so a file that fails halfway
    // changes nothing. Starting from the current values also keeps maps that the file does not
    // mention.
    StatsCounter read = *this;
    std::size_t at = 2;
    // The number of map lines is not fixed. If the run header never comes, either a line fails to
    // read as a map or the size test after the loop refuses the file.
    for (; at < lines.size() && lines[at] != RunHeader; ++at) {
        const auto cells = Cells(lines[at]);
        MapTally cm;
        MapTally fullGame;
        if (!ReadMapLine(cells, cm, fullGame)) {
            return false;
        }
        // The file's tallies replace those in memory and are not added to them, so importing a
        // file twice gives the same result as once.
        read.cmMaps[cells[0]] = cm;
        read.fullGameMaps[cells[0]] = fullGame;
    }
    // The run header must be followed by its values, the in-game header and the in-game time. With
    // two maps it stands at index 4, so indexes 5 to 7 are needed and the file must have at least
    // 8 lines.
    if (at + 3 >= lines.size() || lines[at + 2] != InGameHeader) {
        return false;
    }
    const auto run = Cells(lines[at + 1]);
    if (run.size() < 5 || !ReadInt(run[0], read.completedRuns) || !ReadTime(run[1], read.avgResetTime) ||
        !ReadInt(run[2], read.resetCount) || !ReadTime(run[3], read.totalTimeSp) ||
        !ReadInt(run[4], read.portalCount) || !ReadTime(lines[at + 3], read.totalTimeInGame)) {
        return false;
    }
    *this = std::move(read);
    return true;
}

bool StatsCounter::Export(const std::string& path) {
    // Checked here as well as in the command, so that other callers are held to the game folder
    // too.
    const std::string full = FilePath(path);
    if (full.empty()) {
        return false;
    }
    // Through a new file renamed over the old one: a failed write never leaves half a file.
    return static_cast<bool>(Files::Replace(full, ToCsv(), Files::Mode::Text));
}

bool StatsCounter::Import(const std::string& path) {
    const std::string full = FilePath(path);
    if (full.empty()) {
        return false;
    }
    std::string text;
    if (Utils::ReadRegularFile(full, MaxCounterFileSize, text) != Utils::FileRead::Ok) {
        return false;
    }
    return FromCsv(text);
}

void StatsCounter::Print() {
    // Follows the order of mapList, as the file does, and shows zeros for maps without a tally.
    const int count = static_cast<int>(mapList.size());
    for (int i = 0; i < count; ++i) {
        const char* map = mapList[static_cast<std::size_t>(i)];
        const MapTally& cm = cmMaps[map];
        const MapTally& fullGame = fullGameMaps[map];
        console->Print("[%i of %i] Map %s\n", i + 1, count, map);
        console->Msg("    -> CM retries: %d\n", cm.count);
        console->Msg("    -> CM time spent: %s\n", SpeedrunTimer::Format(cm.seconds).c_str());
        console->Msg("    -> Full Game reloads: %d\n", fullGame.count);
        console->Msg("    -> Full Game time spent: %s\n", SpeedrunTimer::Format(fullGame.seconds).c_str());
    }
    console->Print("\nOther Full Game stats:\n");
    console->Msg("    -> Completed runs: %d\n", completedRuns);
    console->Msg("    -> Average Reset Time: %s\n", SpeedrunTimer::Format(avgResetTime).c_str());
    console->Msg("    -> Reset count: %d\n", resetCount);
    console->Msg("    -> Total Time SP: %s\n", SpeedrunTimer::Format(totalTimeSp).c_str());
    console->Msg("    -> Total Portal count: %d\n", portalCount);
    console->Msg("    -> Total Time In-Game: %s\n", SpeedrunTimer::Format(totalTimeInGame).c_str());
}

Stats::Stats() {
    // One record for each possible split-screen player is made up front. This object owns them, so
    // a pointer from SlotRecordAt must not be kept beyond its destruction.
    for (int slot = 0; slot < Offsets::MaxSplitScreenPlayers; ++slot) {
        players.push_back(new PlayerStats{});
    }
    hasLoaded = true;
}

Stats::~Stats() {
    for (auto* player : players) {
        delete player;
    }
}

PlayerStats* Stats::SlotRecordAt(int slot) {
    if (slot < 0 || slot >= static_cast<int>(players.size())) {
        return nullptr;
    }
    return players[static_cast<std::size_t>(slot)];
}

PlayerStats* Stats::LocalRecord() {
    // Player indexes start at 1 and slots at 0: index 1 gives slot 0, and index 0 gives -1, which
    // SlotRecordAt answers with null.
    return engine != nullptr ? SlotRecordAt(engine->GetLocalPlayerIndex() - 1) : nullptr;
}

void Stats::ResetAll() {
    for (auto* player : players) {
        player->Reset();
    }
}

namespace {

// The local player's record; without one the command says so and does nothing.
PlayerStats* CommandRecord() {
    PlayerStats* record = stats != nullptr ? stats->LocalRecord() : nullptr;
    if (record == nullptr) {
        console->Print("There's no local player to keep statistics of!\n");
    }
    return record;
}

void JumpCommand(const CommandArgs&) {
    if (auto* record = CommandRecord()) {
        console->Print("Distance: %.3f\n", record->jumps.distance);
        console->Print("Peak: %.3f %s\n", record->jumps.distancePeak, TypeText(record->jumps.distanceType));
        console->Print("Jumps: %i\n", record->jumps.jumps);
    }
}

void StepsCommand(const CommandArgs&) {
    if (auto* record = CommandRecord()) {
        console->Print("Steps: %i\n", record->steps);
    }
}

void VelocityCommand(const CommandArgs&) {
    auto* record = CommandRecord();
    if (record == nullptr) {
        return;
    }
    // The current speed needs the player's entity; without one that line is left out and the
    // recorded peak still prints.
    if (void* player = server->GetPlayer(engine->GetLocalPlayerIndex())) {
        const Vector3f velocity = server->GetVelocity(player);
        console->Print("Current: %.3f/%.3f (vec2/vec3)\n", velocity.Length2D(), velocity.Length());
    }
    console->Print("Peak: %.3f %s\n", record->velocity.peak, TypeText(record->velocity.peakType));
}

// A name given to the file commands must keep the file inside the game folder.
bool AcceptedPath(const std::string& path) {
    // FilePath answers an empty name with an empty string too, so that is refused here as well.
    if (!StatsCounter::FilePath(path).empty()) {
        return true;
    }
    console->Print("Statistics files must stay inside the game folder: \"%s\".\n", path.c_str());
    return false;
}

void ExportCommand(const CommandArgs& args) {
    auto* record = CommandRecord();
    // ArgC counts the command itself, so a path is present from a count of 2.
    const std::string path = args.ArgC() >= 2 ? args[1] : mox_statcounter_filePath.GetString();
    // The record is tested first, so without a player the command prints one message and not a
    // second one about the path.
    if (record == nullptr || !AcceptedPath(path)) {
        return;
    }
    if (record->counter.Export(path)) {
        console->Print("Datas has been successfully exported.\n");
    } else {
        console->Print("Couldn't write to this path. Please verify you actually can write here or the folder "
                       "exits: \"%s\".\n",
                       path.c_str());
    }
}

void ImportCommand(const CommandArgs& args) {
    auto* record = CommandRecord();
    const std::string path = args.ArgC() >= 2 ? args[1] : mox_statcounter_filePath.GetString();
    if (record == nullptr || !AcceptedPath(path)) {
        return;
    }
    // False covers both a file that cannot be read and one whose layout is refused; the counter is
    // unchanged in either case.
    if (record->counter.Import(path)) {
        console->Print("Datas has been successfully loaded.\n");
    } else {
        console->Print("Couldn't open the file. Are you sure the file is here? : \"%s\".\n", path.c_str());
    }
}

MOX_COMMAND(mox_stats_jump, "mox_stats_jump", JumpCommand, "mox_stats_jump - prints jump stats\n");
MOX_COMMAND(mox_stats_steps, "mox_stats_steps", StepsCommand,
            "mox_stats_steps - prints total amount of steps\n");
MOX_COMMAND(mox_stats_velocity, "mox_stats_velocity", VelocityCommand,
            "mox_stats_velocity - prints velocity stats\n");
MOX_COMMAND(
    mox_stats_jumps_reset, "mox_stats_jumps_reset",
    [](const CommandArgs&) {
        if (auto* record = CommandRecord()) {
            record->jumps.Reset();
        }
    },
    "mox_stats_jumps_reset - resets total jump count and jump distance peak\n");
MOX_COMMAND(
    mox_stats_steps_reset, "mox_stats_steps_reset",
    [](const CommandArgs&) {
        if (auto* record = CommandRecord()) {
            record->steps = 0;
        }
    },
    "mox_stats_steps_reset - resets total step count\n");
MOX_COMMAND(
    mox_stats_velocity_reset, "mox_stats_velocity_reset",
    [](const CommandArgs&) {
        if (auto* record = CommandRecord()) {
            record->velocity.Reset();
        }
    },
    "mox_stats_velocity_reset - resets velocity peak\n");
MOX_COMMAND(
    mox_stats_reset, "mox_stats_reset",
    [](const CommandArgs&) {
        if (auto* record = CommandRecord()) {
            // Clears jumps, steps and velocity; the totals that mox_print_stats shows stay.
            record->Reset();
        }
    },
    "mox_stats_reset - resets all saved stats\n");
MOX_COMMAND(
    mox_print_stats, "mox_print_stats",
    [](const CommandArgs&) {
        if (auto* record = CommandRecord()) {
            record->counter.Print();
        }
    },
    "mox_print_stats - prints your statistics if those are loaded\n");
MOX_COMMAND(mox_export_stats, "mox_export_stats", ExportCommand,
            "mox_export_stats <filepath> -  export the stats to the specifed path in a .csv "
            "file\n");
MOX_COMMAND(mox_import_stats, "mox_import_stats", ImportCommand,
            "mox_import_stats <filePath> - import the stats from the specified .csv file\n");

MOX_VARIABLE(mox_hud_jump, "mox_hud_jump", "0", "Draws current jump distance.\n");
MOX_VARIABLE(mox_hud_jump_peak, "mox_hud_jump_peak", "0", "Draws longest jump distance.\n");
MOX_VARIABLE(mox_hud_jumps, "mox_hud_jumps", "0", "Draws total jump count.\n");
MOX_VARIABLE(mox_hud_portals, "mox_hud_portals", "0", "Draws total portal count.\n");
MOX_VARIABLE(mox_hud_steps, "mox_hud_steps", "0", "Draws total step count.\n");
MOX_VARIABLE(mox_hud_velocity_peak, "mox_hud_velocity_peak", "0", "Draws last saved velocity peak.\n");

constexpr int InGameOrPaused = HudType::InGame | HudType::Paused;

PlayerStats& SlotOf(const HudContext* ctx) {
    // One zero record serves each slot that has none of its own, so the HUD draws 0 there. Callers
    // must only read through the reference, since a write would show for all such slots.
    static PlayerStats none{};
    PlayerStats* record = stats != nullptr ? stats->SlotRecordAt(ctx->slot) : nullptr;
    return record != nullptr ? *record : none;
}

HudElement jumpHud(
    &mox_hud_jump, [](HudContext* ctx) { ctx->DrawElement("jump: %.3f", SlotOf(ctx).jumps.distance); },
    InGameOrPaused, true, 0);
HudElement jumpPeakHud(
    &mox_hud_jump_peak,
    [](HudContext* ctx) { ctx->DrawElement("jump peak: %.3f", SlotOf(ctx).jumps.distancePeak); },
    InGameOrPaused, true, 0);
HudElement jumpsHud(
    &mox_hud_jumps, [](HudContext* ctx) { ctx->DrawElement("jumps: %i", SlotOf(ctx).jumps.jumps); },
    InGameOrPaused, true, 0);
HudElement portalsHud(
    &mox_hud_portals,
    [](HudContext* ctx) {
        // The slot is turned into a player index by adding 1. The count comes straight from the
        // server and not from portalCount, which RecordSession adds to.
        void* player = server != nullptr ? server->GetPlayer(ctx->slot + 1) : nullptr;
        if (player == nullptr) {
            ctx->DrawElement("portals: -");
        } else {
            ctx->DrawElement("portals: %i", server->GetPortalsPlaced(player));
        }
    },
    InGameOrPaused, true, 0);
HudElement stepsHud(
    &mox_hud_steps, [](HudContext* ctx) { ctx->DrawElement("steps: %i", SlotOf(ctx).steps); }, InGameOrPaused,
    true, 0);
HudElement velocityPeakHud(
    &mox_hud_velocity_peak,
    [](HudContext* ctx) { ctx->DrawElement("vel peak: %.3f", SlotOf(ctx).velocity.peak); }, InGameOrPaused,
    true, 0);

} // namespace
