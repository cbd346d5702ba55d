/*
 * Holds console lines back and hands them to the engine later: sequences one line per tick, waits
 * at a target tick, and event lists whenever their event fires. The command handlers only fill the
 * containers below; the functions in the Sequences namespace empty or replay them from the
 * engine's events. Sequences and waits are used up as they run, while event lists stay until
 * Reset. Waits depend on the session tick, so CarryWaits has to settle them at the end of a
 * session, before the next one counts.
 */
#include "tools/Sequences.hpp"

#include <cstdint>
#include <deque>
#include <list>
#include <vector>

#include "demo/DemoCustomRecord.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoRecorder.hpp"
#include "speedrun/Session.hpp"
#include "tools/Scripting.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/Utils.hpp"

namespace {

constexpr int ScriptingFlags = VariableFlags::DontRecord;

// Declared ahead because handlers and commands need each other: a command is defined with its
// handler, and the handlers print their command's help text.
void SeqCommand(const CommandArgs& args);
void WaitCommand(const CommandArgs& args);
void OnLoadCommand(const CommandArgs& args);
void OnExitCommand(const CommandArgs& args);
void OnDemoStartCommand(const CommandArgs& args);
void OnDemoStopCommand(const CommandArgs& args);
void OnFlagsCommand(const CommandArgs& args);

} // namespace

MOX_VARIABLE(wait_mode, "wait_mode", "0", 0.0f, 1.0f,
             "When the pending commands should be executed. 0 is absolute, 1 is relative to when "
             "you entered the wait command.\n");
MOX_VARIABLE(wait_persist_across_loads, "wait_persist_across_loads", "0", 0.0f, 1.0f,
             "Whether pending commands should be carried across loads (1) or just be "
             "dropped (0).\n");

MOX_COMMAND(seq, "seq", SeqCommand,
            "seq <commands>... - runs a sequence of commands one tick after one another\n", ScriptingFlags);
MOX_COMMAND(waitCommand, "wait", WaitCommand,
            "wait <tick> <commands> - wait for the amount of ticks specified\n", ScriptingFlags);
MOX_COMMAND(mox_on_load, "mox_on_load", OnLoadCommand,
            "mox_on_load <command> [args]... - registers a command to be run on level load\n",
            ScriptingFlags);
MOX_COMMAND(mox_on_exit, "mox_on_exit", OnExitCommand,
            "mox_on_exit <command> [args]... - registers a command to be run on game exit\n", ScriptingFlags);
MOX_COMMAND(mox_on_demo_start, "mox_on_demo_start", OnDemoStartCommand,
            "mox_on_demo_start <command> [args]... - registers a command to be run when demo "
            "playback starts\n",
            ScriptingFlags);
MOX_COMMAND(mox_on_demo_stop, "mox_on_demo_stop", OnDemoStopCommand,
            "mox_on_demo_stop <command> [args]... - registers a command to be run when demo "
            "playback stops\n",
            ScriptingFlags);
MOX_COMMAND(mox_on_flags, "mox_on_flags", OnFlagsCommand,
            "mox_on_flags <command> [args]... - registers a command to be run when CM flags are "
            "hit\n",
            ScriptingFlags);

namespace {

// `persist` is fixed when the wait is entered, so changing the variable later does not affect it.
// A deferred wait is skipped until CarryWaits clears the flag.
struct PendingWait {
    bool persist;
    bool deferred;
    int targetTick;
    std::string command;
};

// Lists keep their iterators valid when elements are appended, so a line that adds a sequence or a
// wait does not upset the loops that run them.
std::list<std::deque<std::string>> sequences;
std::list<PendingWait> waits;

struct EventLists {
    std::vector<std::string> load;
    std::vector<std::string> exit;
    std::vector<std::string> demoStart;
    std::vector<std::string> demoStop;
    std::vector<std::string> flags;
};
EventLists lists;

int SessionTick() {
    return session != nullptr ? session->SessionTicks() : 0;
}

bool Recording() {
    return engine != nullptr && engine->demorecorder != nullptr && engine->demorecorder->isRecording;
}

// Callers must check Recording() first, since the recorder is used here without a null test.
void WriteRecord(int tick, const char* command) {
    const auto record = DemoCustomRecord::EncodeWaitRun(tick, command);
    engine->demorecorder->WriteCustomData(record.data(), static_cast<int>(record.size()));
}

void SeqCommand(const CommandArgs& args) {
    if (args.ArgC() < 2) {
        console->Print("%s", seq.Help());
        return;
    }
    const int base = SessionTick();
    std::deque<std::string> queue;
    const bool recording = Recording();
    for (int i = 1; i < args.ArgC(); ++i) {
        const char* line = args[i];
        if (recording && line[0] != '\0') {
            // Argument i is recorded for base + i, as one line runs per tick: at tick 100 the
            // first line is recorded for 101 and the second for 102. Empty lines leave no record
            // but still take up their tick.
            WriteRecord(Utils::SaturatingAdd(base, i), line);
        }
        queue.emplace_back(line);
    }
    sequences.push_back(std::move(queue));
}

void WaitCommand(const CommandArgs& args) {
    if (args.ArgC() < 3) {
        console->Print("%s", waitCommand.Help());
        return;
    }
    const int now = SessionTick();
    const int target = Sequences::TargetTick(args[1], wait_mode.GetBool(), now);
    std::string command = Scripting::CommandText(args);
    if (Recording()) {
        WriteRecord(target, command.c_str());
    }
    // A target that is already reached belongs to a later session: `wait 100` typed at tick 500 is
    // deferred, and if it persists it runs at tick 100 of the next session instead of at once.
    waits.push_back({wait_persist_across_loads.GetBool(), now >= target, target, std::move(command)});
}

void Append(const CommandArgs& args, const ConsoleCommand& command, std::vector<std::string>& list) {
    if (args.ArgC() < 2) {
        console->Print("%s", command.Help());
        return;
    }
    // A single argument is taken without its quotes, so a whole quoted line can be registered;
    // with more arguments the text is kept as typed, inner quotes included.
    list.emplace_back(args.ArgC() == 2 ? std::string(args[1]) : std::string(Scripting::TextAfterName(args)));
}

void OnLoadCommand(const CommandArgs& args) {
    Append(args, mox_on_load, lists.load);
}
void OnExitCommand(const CommandArgs& args) {
    Append(args, mox_on_exit, lists.exit);
}
void OnDemoStartCommand(const CommandArgs& args) {
    Append(args, mox_on_demo_start, lists.demoStart);
}
void OnDemoStopCommand(const CommandArgs& args) {
    Append(args, mox_on_demo_stop, lists.demoStop);
}
void OnFlagsCommand(const CommandArgs& args) {
    Append(args, mox_on_flags, lists.flags);
}

void RunList(const std::vector<std::string>& list, bool unrestricted) {
    for (const auto& line : list) {
        engine->ExecuteCommand(line.c_str(), unrestricted);
    }
}

} // namespace

namespace Sequences {

// A sequence that has run its last line stays as an empty queue and is erased on the following
// tick.
void AdvanceSequences(Event::PreTick) {
    for (auto queue = sequences.begin(); queue != sequences.end();) {
        if (queue->empty()) {
            queue = sequences.erase(queue);
            continue;
        }
        const std::string line = std::move(queue->front());
        // The line is taken out before it runs, so the queue already stands at its next line
        // whatever the command does.
        queue->pop_front();
        // An empty argument works as a pause of one tick: `seq a "" b` runs b two ticks after a.
        if (!line.empty()) {
            engine->ExecuteCommand(line.c_str(), true);
        }
        ++queue;
    }
}

void RunDueWaits(Event::PreTick tick) {
    // Between sessions the tick still counts from the level that ended: the waits carried into
    // the next level run once that level's tick reaches them.
    if (session == nullptr || !session->isRunning) {
        return;
    }
    for (auto entry = waits.begin(); entry != waits.end();) {
        if (entry->targetTick > tick.tick || entry->deferred) {
            ++entry;
            continue;
        }
        engine->ExecuteCommand(entry->command.c_str(), true);
        // The wait is erased after its command has been handed over, because the command text
        // belongs to the entry.
        entry = waits.erase(entry);
    }
}

// Target ticks are carried over unchanged, so a persisting wait is measured against the next
// session's own tick.
void CarryWaits(Event::SessionEnd) {
    for (auto entry = waits.begin(); entry != waits.end();) {
        if (!entry->persist) {
            entry = waits.erase(entry);
            continue;
        }
        entry->deferred = false;
        ++entry;
    }
}

// The load list is the one event list that runs unrestricted; the other four pass false.
void RunLoadList(Event::SessionStart) {
    RunList(lists.load, true);
}
void RunExitList(Event::Exit) {
    RunList(lists.exit, false);
}
void RunDemoStartList(Event::DemoStart) {
    RunList(lists.demoStart, false);
}
void RunDemoStopList(Event::DemoStop) {
    RunList(lists.demoStop, false);
}
void RunFlagsList(Event::CmFlags) {
    RunList(lists.flags, false);
}

void Reset() {
    sequences.clear();
    waits.clear();
    lists = {};
}

int TargetTick(const char* count, bool relative, int currentTick) {
    const int ticks = Scripting::LeadingInteger(count);
    // With a count of 10 at tick 300, the target is 10 in absolute mode and 310 in relative mode.
    // Saturation keeps a huge count in the far future instead of wrapping it to a negative tick
    // that is already due.
    return relative ? Utils::SaturatingAdd(ticks, currentTick) : ticks;
}

} // namespace Sequences
