/*
 * Carries speedrun results out of the plugin in three ways: CSV files written on command, a memory
 * block that outside timer programs read, and demo files renamed after the run's time. A single
 * export reads the splits of the finished run in speedrunTimerState; the export of many reads
 * runLog and empties it once the file is written. The block exists between CreateExternalBlock and
 * RetireExternalBlock, and its setters do nothing outside that span. An action placed in it lasts
 * until ClearExternalActionWhenDue finds its time over.
 */
#include "speedrun/SpeedrunExports.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "modules/Engine.hpp"
#include "modules/EngineDemoRecorder.hpp"
#include "speedrun/SpeedrunRules.hpp"
#include "speedrun/SpeedrunTimer.hpp"
#include "Utils/Clock.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/Files.hpp"
#include "Utils/LeakChecker.hpp"
#include "Utils/PlatformPath.hpp"
#include "Utils/Utils.hpp"

MOX_VARIABLE(mox_speedrun_autostop, "mox_speedrun_autostop", "0", 0.0f, 2.0f,
             "Automatically stop recording demos when a speedrun finishes. If 2, "
             "automatically append the run time to the demo name.\n");

namespace {

namespace fs = std::filesystem;

constexpr char StartMarker[] = "MOX_TIMER_START";
constexpr char EndMarker[] = "MOX_TIMER_END";
// The markers are copied with their terminating zero, so each field must have exactly the
// literal's size: 15 characters and the zero make 16 for the start marker.
static_assert(sizeof(StartMarker) == sizeof(ExternalTimerBlock::startMarker));
static_assert(sizeof(EndMarker) == sizeof(ExternalTimerBlock::endMarker));

ExternalTimerBlock* block = nullptr;
// Clock time in milliseconds from which the current action may be taken back.
std::int64_t actionClearTime = 0;

std::string Time(int ticks) {
    return SpeedrunTimer::Format(engine->TicksToSeconds(ticks));
}

// Both commands run from played demos and shared configs too: a name may not leave the game's folder.
bool AcceptsFileName(const std::string& name) {
    if (EngineDemoRecorder::StaysInGameFolder(name)) {
        return true;
    }
    console->Print("The file name must be a relative path inside the game folder.\n");
    console->Print("Could not open file '%s'\n", name.c_str());
    return false;
}

// The columns of the run log's export: the current category's split and stop rules, in the
// category's order.
std::vector<std::string> ExportColumns() {
    std::vector<std::string> columns;
    for (const auto& name : SpeedrunRules::GetCurrentCategory().rules) {
        const SpeedrunRule* rule = SpeedrunRules::FindRule(name);
        if (rule != nullptr && (rule->action == ActionSplit || rule->action == ActionStop)) {
            columns.push_back(name);
        }
    }
    return columns;
}

// Each cell holds the running total, then the split's own time in brackets. For columns A, B and
// C, a run with 60 ticks in A and 120 in C shows 60 (60), an empty cell and 180 (120), each as a
// formatted time. The comma is added before the lookup, so a missing split keeps the later cells
// in their columns.
std::string RunRow(const std::map<std::string, int>& run, const std::vector<std::string>& columns) {
    std::string row;
    std::int64_t cumulative = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) {
            row += ",";
        }
        const auto split = run.find(columns[i]);
        if (split == run.end()) {
            continue;
        }
        cumulative += split->second;
        row += Time(Utils::SaturateToInt(cumulative)) + " (" + Time(split->second) + ")";
    }
    return row + "\n";
}

void ExportCommand(const CommandArgs& args);
void ExportAllCommand(const CommandArgs& args);
void ResetExportCommand(const CommandArgs&) {
    SpeedrunTimer::ClearRunLog();
}

} // namespace

MOX_COMMAND(mox_speedrun_export, "mox_speedrun_export", ExportCommand,
            "mox_speedrun_export <filename> - export the speedrun result to the specified CSV file\n");
MOX_COMMAND(
    mox_speedrun_export_all, "mox_speedrun_export_all", ExportAllCommand,
    "mox_speedrun_export_all <filename> - export the results of many speedruns to the specified CSV file\n");
MOX_COMMAND(mox_speedrun_reset_export, "mox_speedrun_reset_export", ResetExportCommand,
            "mox_speedrun_reset_export - reset the log of complete and incomplete runs to be exported\n");

namespace {

void ExportCommand(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", mox_speedrun_export.Help());
        return;
    }
    // Past these two checks the timer is neither reset nor running, so its splits are those of a
    // finished run.
    if (speedrunTimerState.isReset) {
        console->Print("No active or completed speedrun!\n");
        return;
    }
    if (speedrunTimerState.isRunning) {
        console->Print("Only completed speedruns can be exported!\n");
        return;
    }
    // The ending is added before the check, so the name that is tested is the name that is
    // written.
    const std::string name = SpeedrunExports::FileName(args[1]);
    if (!AcceptsFileName(name)) {
        return;
    }
    // Tells spreadsheet programs to split at commas, whatever their regional setting.
    std::string text = "sep=,\n";
    text += "Split Name,Ticks,Time,Total Ticks,Total Time\n";
    // Summed in 64 bits and cut to the int range only for output, so a long run cannot overflow
    // the total.
    std::int64_t cumulative = 0;
    for (const auto& split : speedrunTimerState.splits) {
        cumulative += split.ticks;
        const int total = Utils::SaturateToInt(cumulative);
        text += SpeedrunExports::Cell(split.name) + "," + std::to_string(split.ticks) + "," +
                Time(split.ticks) + "," + std::to_string(total) + "," + Time(total) + "\n";
    }
    if (!Files::Replace(name, text, Files::Mode::Text)) {
        console->Print("Could not open file '%s'\n", name.c_str());
        return;
    }
    console->Print("Speedrun successfully exported to '%s'!\n", name.c_str());
}

void ExportAllCommand(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", mox_speedrun_export_all.Help());
        return;
    }
    // Only a note: completed runs in the log can be exported while another run is going.
    if (speedrunTimerState.isRunning) {
        console->Print("Note: incomplete speedruns are not included in the export\n");
    }
    if (runLog.empty()) {
        console->Print("No completed runs to export!\n");
        return;
    }
    const std::string name = SpeedrunExports::FileName(args[1]);
    if (!AcceptsFileName(name)) {
        return;
    }
    const std::vector<std::string> columns = ExportColumns();
    std::error_code error;
    // Asked before the write, which would create the file. With the error code a failed check does
    // not throw but counts as no file, and the column names are written.
    const bool exists = fs::exists(PlatformPath::FromName(name), error);
    if (exists) {
        console->Print(
            "File exists; appending data. Warning: if the file is for a different set of splits, the "
            "data exported will be incorrect!\n");
    }
    std::string text = "sep=,\n";
    if (!exists) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            text += (i > 0 ? "," : "") + SpeedrunExports::Cell(columns[i]);
        }
        text += "\n";
    }
    for (const auto& run : runLog) {
        text += RunRow(run, columns);
    }
    // A failed write leaves the file as it was, and the runs stay in the log for the next try.
    if (!Files::Append(name, text, Files::Mode::Text)) {
        console->Print("Could not open file '%s'\n", name.c_str());
        return;
    }
    // Emptied only after a successful write, so the next export to the same file does not append
    // these runs again.
    SpeedrunTimer::ClearRunLog();
    console->Print("Speedruns successfully exported to '%s'!\n", name.c_str());
}

// Part 1 carries no number. Base "run" gives "run.dem" and "run_2.dem" with an empty time, and
// "run_1-02-345.dem" and "run_1-02-345_2.dem" with the time "1-02-345".
std::string PartPath(const std::string& base, const std::string& time, int number) {
    std::string path = base;
    if (!time.empty()) {
        path += "_" + time;
    }
    if (number > 1) {
        path += "_" + std::to_string(number);
    }
    return path + ".dem";
}

} // namespace

void SpeedrunTimer::CreateExternalBlock() {
    if (block != nullptr) {
        return;
    }
    // Outside timer programs find the block by its markers and may hold its address after the plugin
    // is gone, so it is never freed; an unload only clears it.
    block = new ExternalTimerBlock{};
    LeakChecker::KeepForTheProcess(block);
    std::copy(std::begin(StartMarker), std::end(StartMarker), block->startMarker);
    std::copy(std::begin(EndMarker), std::end(EndMarker), block->endMarker);
}

void SpeedrunTimer::RetireExternalBlock() {
    if (block == nullptr) {
        return;
    }
    // The block stays allocated (a reader may still hold its address); written through volatile so
    // that no store is dropped as one nobody reads.
    auto* bytes = reinterpret_cast<volatile char*>(block);
    // Zeroing takes the markers away too, so a program that searches for them no longer finds this
    // block. A later CreateExternalBlock allocates a new one.
    for (std::size_t i = 0; i < sizeof(ExternalTimerBlock); ++i) {
        bytes[i] = 0;
    }
    block = nullptr;
}

ExternalTimerBlock* SpeedrunTimer::GetExternalBlock() {
    return block;
}

// An action is a pulse: it stays readable for ActionPulseMs, long enough for a program that polls
// the block. A new action replaces the old one at once and starts the time again.
void SpeedrunTimer::SetExternalAction(TimerAction action) {
    if (block == nullptr) {
        return;
    }
    block->action = static_cast<std::int32_t>(action);
    actionClearTime = Clock::NowMs() + ActionPulseMs;
}

void SpeedrunTimer::ClearExternalActionWhenDue() {
    // Idle frames read no clock.
    if (block == nullptr || block->action == static_cast<std::int32_t>(TimerAction::None)) {
        return;
    }
    if (Clock::NowMs() >= actionClearTime) {
        block->action = static_cast<std::int32_t>(TimerAction::None);
    }
}

void SpeedrunTimer::SetExternalTotal(int ticks) {
    if (block != nullptr) {
        block->totalTicks = ticks;
    }
}

void SpeedrunTimer::SetIntervalPerTick(float seconds) {
    if (block != nullptr) {
        block->intervalPerTick = seconds;
    }
}

// Leaves speedrunTimerState alone, so the last finished run can still be exported by itself.
void SpeedrunTimer::ClearRunLog() {
    runLog.clear();
}

void SpeedrunTimer::AutoStopDemo(int totalTicks) {
    const int mode = mox_speedrun_autostop.GetInt();
    if (mode != 1 && mode != 2) {
        return;
    }
    EngineDemoRecorder* recorder = engine != nullptr ? engine->demorecorder : nullptr;
    // Without a recording there is nothing to stop, and the files of an earlier one are not this run's.
    if (recorder == nullptr || !recorder->hasLoaded || !recorder->isRecording) {
        return;
    }
    // The name and the part numbers are copied before the recorder is stopped, because the
    // renaming below needs the values of the recording that was running.
    const std::string base = std::string(engine->GetGameDirectory()) + "/" + recorder->baseName;
    const int first = recorder->firstDemoNumber;
    const int last = *recorder->demoNumber;
    EngineDemoRecorder::StopHook(CommandArgs{});
    if (mode != 2) {
        return;
    }
    const std::string time = SpeedrunExports::DemoTimeText(engine->TicksToSeconds(totalTicks));
    // Runs after the stop and covers each part of the recording: first 1 and last 3 rename three
    // files, all with the same time in the name.
    for (int number = first; number <= last; ++number) {
        EngineDemoRecorder::RenameDemo(PartPath(base, "", number), PartPath(base, time, number));
    }
}

// Adds the ending only where it is missing: "runs" becomes "runs.csv", and "runs.csv" stays. An
// argument under four characters cannot hold the ending.
std::string SpeedrunExports::FileName(const std::string& argument) {
    return argument.size() < 4 || !Utils::EndsWith(argument, ".csv") ? argument + ".csv" : argument;
}

// Text with a comma, quote or line break is put in quotes and its own quotes are doubled, so it
// stays one cell: a,"b" becomes "a,""b""". Other text is returned as it is.
std::string SpeedrunExports::Cell(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// Colons are not allowed in Windows file names, and a dot could be taken for the start of an
// extension, so both become dashes: 1:02.345 turns into 1-02-345.
std::string SpeedrunExports::DemoTimeText(float seconds) {
    std::string text = SpeedrunTimer::Format(seconds);
    for (char& c : text) {
        if (c == ':' || c == '.') {
            c = '-';
        }
    }
    return text;
}
