/*
 * Keeps one recording going across level loads by hooking the engine's demo recorder, and writes
 * each level as a numbered part. Init installs the hooks and points members straight into the
 * engine's object, so writes to them change the engine's own state. A load then drives the work:
 * sign-on state 3 closes the running part with a checksum, 5 advances the part number, and 6 names
 * the next part and records the variables. The plugin's records travel as custom data behind a
 * header copied from the engine's messages, and are dropped between states 3 and 6. Hooked
 * commands check the demo name and mark a stop asked for by command.
 */
#include "modules/EngineDemoRecorder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "demo/DemoCustomRecord.hpp"
#include "games/OffsetTable.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "speedrun/Session.hpp"
#include "speedrun/SpeedrunTimer.hpp"
#include "speedrun/TimescaleDetect.hpp"
#include "tools/FovChanger.hpp"
#include "Utils/Console.hpp"
#include "Utils/DemoChecksum.hpp"
#include "Utils/Files.hpp"
#include "Utils/Memory.hpp"
#include "Utils/PlatformPath.hpp"

// The value -1 turns this off. RecordAtTick compares any other value with the session's tick.
MOX_VARIABLE(mox_record_at, "mox_record_at", "-1", -1,
             "Start recording a demo at the tick specified. Will use mox_record_at_demo_name.\n", 0);
MOX_VARIABLE(mox_record_at_demo_name, "mox_record_at_demo_name", "chamber",
             "Name of the demo automatically recorded.\n", 0);
// Also changes how parts are counted: the number then survives a stop, and state 5 advances it
// even when nothing is being recorded.
MOX_VARIABLE(mox_record_at_increment, "mox_record_at_increment", "0", 0, 1,
             "Increment automatically the demo name.\n");
MOX_VARIABLE(mox_demo_overwrite_bak, "mox_demo_overwrite_bak", "0", 0, 1,
             "Rename demos to (name)_bak if they would be overwritten by recording\n");
MOX_VARIABLE(mox_record_mkdir, "mox_record_mkdir", "1", 0, 1,
             "Automatically create directories for demos if necessary.\n");
MOX_VARIABLE(mox_record_prefix, "mox_record_prefix", "",
             "A string to prepend to recorded demo names. Can include strftime format codes.\n", 0);

namespace {

namespace fs = std::filesystem;

using SetSignonStateFunction = void(MOX_THISCALL*)(void* recorder, int state);
using StartRecordingFunction = bool(MOX_THISCALL*)(void* recorder, const char* name, bool flag);
using StopRecordingFunction = void(MOX_THISCALL*)(void* recorder);
using RecordCustomDataFunction = void(MOX_THISCALL*)(void* recorder, int index, const void* data, int size);

// Init fills these when it installs the hooks, and each hook calls on through its own.
// WriteCustomData also uses the custom-data one directly, to get past the hook.
SetSignonStateFunction originalSetSignonState = nullptr;
StartRecordingFunction originalStartRecording = nullptr;
StopRecordingFunction originalStopRecording = nullptr;
RecordCustomDataFunction originalRecordCustomData = nullptr;
CommandCallback originalRecord = nullptr;
CommandCallback originalStop = nullptr;

// Set when a recording starts or a part ends; the variables go into the next part at state 6.
bool variableRecordsPending = false;

constexpr const char* VersionEcho = "echo MOX 1.12.5-pre3-1-g8c939db (Built 16:49:17 Oct 31 2021)";
constexpr int VersionEchoValue = 300;
// Counts the terminating zero, so an expanded prefix, or a prefix and name together, has at most
// 260 characters.
constexpr std::size_t PrefixBufferSize = 261;

// Written in this order at the start of a part. RecordCvar skips a name that the running game does
// not have.
constexpr const char* RecordedVariables[] = {
    "host_timescale",
    "m_yaw",
    "cl_fov",
    "sv_allow_mobile_portals",
    "fps_max",
    "sv_portal_placement_debug",
    "sv_use_trace_duration",
    "sv_alternateticks",
    "cl_cmdrate",
    "cl_updaterate",
};

// The hooks are called without a module object, so they find it here. The recorder hooks use the
// result unchecked: engine->demorecorder must be set for as long as they are installed.
EngineDemoRecorder* Recorder() {
    return engine != nullptr ? engine->demorecorder : nullptr;
}

std::string GameDirectory() {
    const char* directory =
        engine != nullptr && engine->getGameDirectory != nullptr ? engine->GetGameDirectory() : "";
    return directory != nullptr ? directory : "";
}

// Variables of other features, found by name: without them their effect is off.
int VariableInt(const char* name) {
    ConsoleVariable variable(name);
    return variable.Record() != nullptr ? variable.GetInt() : 0;
}

// The first part keeps the plain name and later ones get a suffix: base "run" gives "run" for 1
// and "run_2" for 2.
std::string PartName(const char* base, int number) {
    std::string name = base != nullptr ? base : "";
    if (number > 1) {
        name += "_" + std::to_string(number);
    }
    return name;
}

// The running part is done: it gets its checksum message once, whether its level ended or its
// recording stopped first (a stop on a level change may be followed by the load's state 3).
void FinishPart(EngineDemoRecorder& recorder) {
    // An empty path means that no part is open. As the path is cleared below even when the append
    // fails, a second call for the same part does nothing and a failure is not tried again.
    if (recorder.partPath.empty()) {
        return;
    }
    if (!DemoChecksum::AppendToDemo(recorder.partPath.c_str())) {
        console->DevWarning("MOX: could not append the checksum to %s\n", recorder.partPath.c_str());
    }
    recorder.partPath.clear();
}

// Numbering and naming happen before the engine handles the state, so both sides agree on the
// part. The checksum and the variable records come after it.
void MOX_THISCALL SetSignonStateHook(void* object, int state) {
    EngineDemoRecorder& recorder = *Recorder();
    // Read on entry, so the state 3 step after the engine's call goes by what was true before it.
    const bool wasRecording = recorder.isRecording;
    // A new part follows one this recording already has: one the plugin named, or one the engine
    // finished and counted past (a recording started inside a level). A recording started in the
    // menu has none yet, and its first level is part 1.
    const bool hasPart =
        recorder.isRecording || (*recorder.engineRecording && *recorder.demoNumber > recorder.partNumber);
    // Recording part 1 and loading the next level makes this 2, and the state 6 that follows names
    // "run_2".
    if (state == 5 && (hasPart || mox_record_at_increment.GetBool())) {
        ++recorder.partNumber;
    }
    if (state == 6) {
        if (recorder.isRecording) {
            // The engine would stop after the load; the recording goes on into the next part.
            *recorder.engineRecording = true;
        }
        // Tested after the flag may have been set just above, so this covers both a recording that
        // goes on and one the engine has just begun. Only the latter sets firstDemoNumber.
        if (*recorder.engineRecording) {
            if (!recorder.isRecording) {
                recorder.firstDemoNumber = recorder.partNumber;
            }
            recorder.isRecording = true;
            *recorder.demoNumber = recorder.partNumber;
            recorder.currentDemoName = PartName(recorder.baseName, recorder.partNumber);
            recorder.partPath = recorder.GetDemoPath();
            // GetTick counts from this value, so ticks start again at 0 in each part.
            recorder.partStartTick = engine->GetTick();
        }
    }
    if (state == 3) {
        // WriteCustomData drops everything from here until state 6, so no plugin record is written
        // during the load.
        recorder.customWritesAllowed = false;
    } else if (state == 6) {
        recorder.customWritesAllowed = true;
    }
    originalSetSignonState(object, state);
    if (wasRecording && state == 3) {
        // The checksum is appended to the file by its path, so it has to wait until the engine has
        // handled state 3.
        FinishPart(recorder);
        if (timescaleDetect != nullptr) {
            timescaleDetect->Reset();
        }
        variableRecordsPending = true;
    }
    // Works only after the steps above: state 6 has allowed custom writes again and the engine has
    // handled the state. Clearing the flag limits the variables to one set for each request.
    if (state == 6 && variableRecordsPending) {
        variableRecordsPending = false;
        for (const char* name : RecordedVariables) {
            recorder.RecordCvar(name);
        }
    }
}

bool MOX_THISCALL StartRecordingHook(void* object, const char* name, bool flag) {
    // In the menu no tick has forced the field of view yet, and in a level it may have changed
    // since the last one: the recording starts with the forced value.
    if (fovChanger != nullptr) {
        fovChanger->Force();
    }
    if (timescaleDetect != nullptr) {
        timescaleDetect->Reset();
    }
    // With the name "run", an existing run.dem becomes run_bak.dem, replacing an older backup. The
    // error code keeps a failed check or rename from throwing, and the recording starts either
    // way.
    if (mox_demo_overwrite_bak.GetBool() && name != nullptr) {
        const std::string base = GameDirectory() + "/" + name;
        std::error_code error;
        const fs::path demo = PlatformPath::FromName(base + ".dem");
        if (fs::exists(demo, error)) {
            fs::rename(demo, PlatformPath::FromName(base + "_bak.dem"), error);
        }
    }
    // Pending before the engine starts: when a level runs, the engine names the first part (state
    // 6) inside this call, and the part should carry the variables like every later one.
    variableRecordsPending = true;
    return originalStartRecording(object, name, flag);
}

// Gives the table slot a function with the calling convention it needs. The static method behind
// it is also called directly by the session and challenge handlers.
void MOX_THISCALL StopRecordingHookSlot(void* object) {
    EngineDemoRecorder::StopRecordingHook(object);
}

void MOX_THISCALL RecordCustomDataHook(void* object, int index, const void* data, int size) {
    EngineDemoRecorder& recorder = *Recorder();
    // A message of index 0 with exactly the header's size is taken as the current header, which
    // WriteCustomData puts before the plugin's data. Every message, copied or not, still goes on
    // to the engine.
    if (index == 0 && size == static_cast<int>(recorder.customHeader.size()) && data != nullptr) {
        std::memcpy(recorder.customHeader.data(), data, recorder.customHeader.size());
    }
    originalRecordCustomData(object, index, data, size);
}

// Having no map name is not enough, as that can also be so in other host states; the host must be
// in its running state too. Without a host state the answer is false.
bool IsMenu() {
    const bool noMap = engine->levelName == nullptr || engine->levelName[0] == '\0';
    return noMap && engine->hostState != nullptr &&
           engine->hostState->currentState == HostState::LevelRunning;
}

// The engine reads the arguments through the pointer array; the copy points into its own buffer,
// and the demo name may be replaced by text that lives during the call.
CommandArgs CopyArgs(const CommandArgs& args) {
    // The plain copy's pointers still lead into the source's buffer. Each is moved to the same
    // offset in the new one: an argument 7 bytes into args.buffer ends up 7 bytes into
    // copy.buffer. Pointers from elsewhere stay as they are.
    CommandArgs copy = args;
    for (int i = 0; i < args.ArgC() && i < CommandArgs::MaxArguments; ++i) {
        const char* argument = args.arguments[i];
        const char* begin = args.buffer;
        if (argument >= begin && argument < begin + sizeof(args.buffer)) {
            copy.arguments[i] = copy.buffer + (argument - begin);
        }
    }
    return copy;
}

// Builds the final name first and checks it afterwards, so the prefix has to pass the same rules
// as the typed text. Without an argument the command goes to the engine unchanged.
void RecordHook(const CommandArgs& args) {
    CommandArgs copy = CopyArgs(args);
    std::string name = args.ArgC() > 1 ? args[1] : "";
    if (args.ArgC() > 1 && mox_record_prefix.GetString()[0] != '\0') {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        std::string prefix;
        const std::tm* converted = std::localtime(&now);
        if (converted != nullptr) {
            // localtime returns storage shared with later calls, so the value is copied before
            // use.
            local = *converted;
        }
        if (converted != nullptr &&
            EngineDemoRecorder::ExpandPrefix(mox_record_prefix.GetString(), local, prefix)) {
            // Cuts the typed name so that the whole fits in 260 characters: a prefix of 20 leaves
            // room for 240. ExpandPrefix returns at most 260, so the subtraction cannot wrap.
            name = prefix + name.substr(0, PrefixBufferSize - 1 - prefix.size());
            // Points into name, which must not change or go out of scope before originalRecord
            // returns.
            copy.arguments[1] = name.c_str();
        } else {
            // The recording is not given up; it goes on under the typed name alone.
            console->Print("failed to add mox_record_prefix\n");
        }
    }
    if (args.ArgC() > 1) {
        // The typed name counts too: a prefix alone would name a demo the user never asked for.
        const bool namesAFile =
            EngineDemoRecorder::NamesAFile(args[1]) && EngineDemoRecorder::NamesAFile(name);
        if (!namesAFile || !EngineDemoRecorder::StaysInGameFolder(name)) {
            console->Print("Demo names must stay inside the game folder: %s\n", name.c_str());
            return;
        }
        const fs::path parent = PlatformPath::FromName(GameDirectory() + "/" + name).parent_path();
        std::error_code error;
        // Folders are not created from the menu or while a recording runs. A missing folder is
        // then refused below, as it is when creating it fails.
        if (mox_record_mkdir.GetBool() && !IsMenu() && !Recorder()->isRecording &&
            !fs::exists(parent, error)) {
            fs::create_directories(parent, error);
        }
        if (!fs::exists(parent, error)) {
            console->Print("directory %s does not exist\n", PlatformPath::ToName(parent).c_str());
            return;
        }
    }
    originalRecord(copy);
}

// The largest unit that is not zero leads without padding and the rest take two digits: 5 s 50
// gives "5-50", and 1 h 2 min 3 s 50 gives "1-02-03-50". Dashes are used because a colon cannot
// stand in a Windows file name.
std::string DescribeRunTime(unsigned hours, unsigned minutes, unsigned seconds, unsigned centiseconds) {
    char text[64];
    if (hours > 0) {
        std::snprintf(text, sizeof(text), "%u-%02u-%02u-%02u", hours, minutes, seconds, centiseconds);
    } else if (minutes > 0) {
        std::snprintf(text, sizeof(text), "%u-%02u-%02u", minutes, seconds, centiseconds);
    } else {
        std::snprintf(text, sizeof(text), "%u-%02u", seconds, centiseconds);
    }
    return text;
}

} // namespace

bool EngineDemoRecorder::Init() {
    if (engine != nullptr && engine->clientState != nullptr) {
        // The recorder has no lookup of its own here: its address is read from inside the client
        // state's disconnect function.
        auto disconnect = engine->clientState->OriginalSlot(Offsets::Disconnect);
        auto* recorder = Memory::Deref2<char*>(disconnect + Offsets::DemoRecorderAddress);
        demoRecorder = VtableHook::Create(recorder, true, true);
    }
    if (demoRecorder != nullptr) {
        auto* recorder = static_cast<char*>(demoRecorder->ThisPtr());
        recordingTimeLocator = demoRecorder->OriginalSlot(Offsets::RecordingTimeLocator);
        demoRecorder->Replace(reinterpret_cast<const void*>(&SetSignonStateHook), originalSetSignonState,
                              Offsets::RecorderSetSignonState);
        demoRecorder->Replace(reinterpret_cast<const void*>(&StartRecordingHook), originalStartRecording,
                              Offsets::StartRecording);
        demoRecorder->Replace(reinterpret_cast<const void*>(&StopRecordingHookSlot), originalStopRecording,
                              Offsets::StopRecording);
        demoRecorder->Replace(reinterpret_cast<const void*>(&RecordCustomDataHook), originalRecordCustomData,
                              Offsets::RecordCustomData);
        // These three lead into the engine's recorder itself. Setting demoNumber or
        // engineRecording therefore steers the engine, and they are valid only while that object
        // lives.
        baseName = recorder + Offsets::DemoBaseName;
        demoNumber = reinterpret_cast<int*>(recorder + Offsets::DemoNumber);
        engineRecording = reinterpret_cast<bool*>(recorder + Offsets::IsRecording);
        Memory::Read(recordingTimeLocator + Offsets::RecordingTimeAddress, engine->hostTime);
        ConsoleCommand::Hook("stop", &EngineDemoRecorder::StopHook, originalStop);
        ConsoleCommand::Hook("record", &RecordHook, originalRecord);
    }
    hasLoaded = demoRecorder != nullptr;
    return hasLoaded;
}

void EngineDemoRecorder::Shutdown() {
    // The originals double as a sign that the command was hooked, so nothing is unhooked that Init
    // did not hook or that an earlier call already released.
    if (originalRecord != nullptr) {
        ConsoleCommand::Unhook("record", originalRecord);
        originalRecord = nullptr;
    }
    if (originalStop != nullptr) {
        ConsoleCommand::Unhook("stop", originalStop);
        originalStop = nullptr;
    }
    VtableHook::Delete(demoRecorder);
    demoRecorder = nullptr;
    recordingTimeLocator = 0;
    baseName = nullptr;
    demoNumber = nullptr;
    engineRecording = nullptr;
}

// Sends the header followed by the data as one message of index 0. Callers need not check whether
// writing is possible: outside the allowed states the data is silently dropped. A size of 0 sends
// the header alone.
void EngineDemoRecorder::WriteCustomData(const void* data, int size) {
    if (!customWritesAllowed || demoRecorder == nullptr || data == nullptr || size < 0) {
        return;
    }
    std::vector<std::uint8_t> message(customHeader.begin(), customHeader.end());
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    message.insert(message.end(), bytes, bytes + size);
    // Calls the original, not the hook, so a plugin message can never be mistaken for a new
    // header.
    originalRecordCustomData(demoRecorder->ThisPtr(), 0, message.data(), static_cast<int>(message.size()));
}

// Records the variable's text as it is at this moment; later changes are not followed.
void EngineDemoRecorder::RecordCvar(const char* name) {
    ConsoleVariable variable(name);
    if (variable.Record() == nullptr) {
        return;
    }
    const auto record = DemoCustomRecord::EncodeCvar(name, variable.GetString());
    WriteCustomData(record.data(), static_cast<int>(record.size()));
}

// A '/' serves on both systems, where the game's own "\" would not name the file on Linux.
std::string EngineDemoRecorder::GetDemoPath() {
    return GameDirectory() + "/" + currentDemoName + ".dem";
}

// A recording asked for in the menu has no part until its level begins.
int EngineDemoRecorder::GetTick() {
    // With a part begun at engine tick 1200, tick 1500 gives 300. Between FinishPart and the next
    // state 6 the result is 0 again.
    return partPath.empty() ? 0 : engine->GetTick() - partStartTick;
}

// The flag is up only while the engine's stop command runs. StopRecordingHook, when reached from
// inside it, can so tell a requested stop from one the engine makes by itself.
void EngineDemoRecorder::StopHook(const CommandArgs& args) {
    EngineDemoRecorder* recorder = Recorder();
    if (recorder != nullptr) {
        recorder->stopRequested = true;
    }
    originalStop(args);
    if (recorder != nullptr) {
        recorder->stopRequested = false;
    }
}

void EngineDemoRecorder::StopRecordingHook(void* object) {
    EngineDemoRecorder& recorder = *Recorder();
    originalStopRecording(object);
    if (recorder.isRecording) {
        // Runs after the engine's stop, and does nothing if state 3 has already finished this
        // part.
        FinishPart(recorder);
    }
    // With automatic recording on, a stop nobody asked for ends the part but not the recording.
    // isRecording stays true and the engine's flag is set again, so the next load carries on with
    // a new part.
    if (recorder.isRecording && VariableInt("mox_autorecord") == 1 && !recorder.stopRequested) {
        *recorder.demoNumber = recorder.partNumber;
        *recorder.engineRecording = true;
        recorder.versionEchoed = false;
        return;
    }
    // Keeps the count for the next recording, or goes back to 1 so that the next one starts with
    // an unsuffixed name.
    if (mox_record_at_increment.GetBool()) {
        *recorder.demoNumber = recorder.partNumber;
    } else {
        recorder.partNumber = 1;
    }
    recorder.isRecording = false;
    recorder.versionEchoed = false;
}

// A value of -1 ends the recording with the session. Calling the hook, not the engine's function,
// gives the part its checksum and resets the counters as in any other stop.
void EngineDemoRecorder::OnSessionEnd(Event::SessionEnd) {
    EngineDemoRecorder* recorder = Recorder();
    if (recorder != nullptr && recorder->hasLoaded && recorder->isRecording &&
        VariableInt("mox_autorecord") == -1) {
        StopRecordingHook(recorder->demoRecorder->ThisPtr());
    }
}

// Goes by the engine's recording flag and waits for the first simulating tick. The echo is sent
// once, until StopRecordingHook clears the mark.
void EngineDemoRecorder::EchoVersion(Event::PreTick tick) {
    EngineDemoRecorder* recorder = Recorder();
    if (!tick.simulating || recorder == nullptr || !recorder->hasLoaded || !*recorder->engineRecording ||
        recorder->versionEchoed) {
        return;
    }
    engine->SendToCommandBuffer(VersionEcho, VersionEchoValue);
    recorder->versionEchoed = true;
}

void EngineDemoRecorder::RecordAtTick(Event::PreTick tick) {
    if (engine->demoplayer != nullptr && engine->demoplayer->IsPlaying()) {
        return;
    }
    if (mox_record_at.GetInt() == -1) {
        // Turning the feature off also counts as done, so setting a tick later has no effect until
        // recordAtDone is cleared elsewhere.
        engine->recordAtDone = true;
        return;
    }
    // The test is "at or after", not "exactly at": with 60 set, a first call at tick 62 still
    // starts the recording.
    if (engine->recordAtDone || !session->isRunning || tick.tick < mox_record_at.GetInt()) {
        return;
    }
    // Set before the name is checked, so a bad name prints its message once and not on every tick.
    engine->recordAtDone = true;
    const char* name = mox_record_at_demo_name.GetString();
    if (!IsSafeCommandName(name)) {
        console->Print("mox_record_at: the demo name must not hold quotes, ';' or control characters\n");
        return;
    }
    // The quotes keep a name with spaces as one argument. The line runs the hooked record command,
    // so the prefix and the folder checks apply here too.
    const std::string line = std::string("record \"") + name + "\"";
    engine->ExecuteCommand(line.c_str(), true);
}

void EngineDemoRecorder::OnChallengeFlags(Event::CmFlags flags) {
    EngineDemoRecorder* recorder = Recorder();
    if (recorder == nullptr || !recorder->isRecording || !flags.end) {
        return;
    }
    // The record has to be written before the stop below, while the recording is still open.
    const auto record = DemoCustomRecord::EncodeChallengeFlags(flags.slot);
    recorder->WriteCustomData(record.data(), static_cast<int>(record.size()));
    const int autostop = VariableInt("mox_challenge_autostop");
    if (autostop <= 0) {
        return;
    }
    const std::string path = recorder->GetDemoPath();
    // Any positive autostop value gets here. With mox_autorecord at 1 this ends only the current
    // part, since stopRequested is not set.
    StopRecordingHook(recorder->demoRecorder->ThisPtr());
    if (autostop == 2) {
        // Renamed only after the stop has added the checksum under the old path. Four characters,
        // ".dem", are cut off first: run_2.dem with a time of 83.25 becomes run_2_1-23-25.dem.
        RenameDemo(path, path.substr(0, path.size() - 4) + "_" + RunTimeText(flags.time) + ".dem");
    }
}

// An existing demo is never replaced. When the target is taken, the new demo keeps its old name
// and the user is told.
void EngineDemoRecorder::RenameDemo(const std::string& from, const std::string& to) {
    switch (Files::RenameNoReplace(from, to)) {
    case Files::RenameResult::Renamed:
        break;
    case Files::RenameResult::TargetExists:
        console->Print("Could not rename demo '%s': '%s' already exists\n", from.c_str(), to.c_str());
        break;
    case Files::RenameResult::Failed:
        console->Print("Could not rename demo '%s' to '%s'\n", from.c_str(), to.c_str());
        break;
    }
}

// Each conversion is checked before strftime sees it, because an unknown one has undefined
// results. A lone "%" at the end and forms with a modifier, such as "%-d", are refused. On failure
// out is left untouched.
bool EngineDemoRecorder::ExpandPrefix(const char* prefix, const std::tm& time, std::string& out) {
    // The conversions every C library the game runs on knows; "%%" is a percent sign.
    constexpr std::string_view known = "aAbBcdHIjmMpSUwWxXyYzZ%";
    const std::string_view text(prefix);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            continue;
        }
        if (i + 1 >= text.size() || known.find(text[i + 1]) == std::string_view::npos) {
            return false;
        }
        // Steps over the conversion letter, so the second sign of "%%" is not read as the start of
        // another conversion.
        ++i;
    }
    char buffer[PrefixBufferSize];
    const std::size_t length = std::strftime(buffer, sizeof(buffer), prefix, &time);
    // strftime returns 0 when the text does not fit, and the buffer's contents cannot be used
    // then. An empty result is refused in the same way.
    if (length == 0) {
        return false;
    }
    out.assign(buffer, length);
    return true;
}

std::string EngineDemoRecorder::RunTimeText(float seconds) {
    // As every time text: at most the largest time the timer shows, 0 for what is not a time.
    const double bounded =
        std::isfinite(seconds) ? std::clamp<double>(seconds, 0.0, SpeedrunTimer::MaxSeconds) : 0.0;
    // Hundredths are cut off, not rounded. For 83.25 the total is 8325, which splits into 83 whole
    // seconds and 25 hundredths, then into 1 minute and 23 seconds: "1-23-25". The bound above
    // keeps the conversions from seeing a negative or non-finite value.
    const auto total = static_cast<std::uint64_t>(std::floor(bounded * 100));
    const auto wholeSeconds = static_cast<unsigned>(total / 100);
    const unsigned minutes = wholeSeconds / 60;
    return DescribeRunTime(minutes / 60, minutes % 60, wholeSeconds % 60, static_cast<unsigned>(total % 100));
}

// Guards text that goes between quotes in a command line. An empty name passes, and the pointer
// must not be null.
bool EngineDemoRecorder::IsSafeCommandName(const char* name) {
    for (const char* c = name; *c != '\0'; ++c) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters; the cast lets UTF-8 names through.
        const auto byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == ';' || byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

// The engine appends ".dem" to whatever it is given: an empty name, or one that ends in a folder,
// would record a file named ".dem".
bool EngineDemoRecorder::NamesAFile(const std::string& name) {
    return !name.empty() && name.back() != '/' && name.back() != '\\';
}

// Looks at the text only, never at the disk. An empty name passes here and is left to NamesAFile.
bool EngineDemoRecorder::StaysInGameFolder(const std::string& name) {
    if (name.empty()) {
        return true;
    }
    // A colon is refused anywhere in the name, which covers drive forms such as "C:run" that have
    // no leading slash.
    const bool absolute = name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos;
    if (absolute) {
        return false;
    }
    std::size_t start = 0;
    // Compares whole path pieces, split at either slash: "a/../b" fails at its second piece, while
    // "a..b/c" passes. After the last piece start is one past the size, which ends the loop.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) {
            end = name.size();
        }
        if (name.compare(start, end - start, "..") == 0) {
            return false;
        }
        start = end + 1;
    }
    return true;
}
