#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <string>

#include "Utils/Command.hpp"
#include "Utils/Event.hpp"
#include "Utils/Module.hpp"
#include "Utils/Platform.hpp"
#include "Utils/Variable.hpp"
#include "Utils/VtableHook.hpp"

// The engine's demo recorder: keeps a recording going across level loads as numbered parts,
// names, backs up and files demos, starts a recording at a chosen tick, echoes the plugin's
// version and a set of engine variables into each part, writes the plugin's own records into the
// running part, and puts the checksum message at the end of every finished part. It also hands
// the engine's time to the Engine module, which needs it for coop ticks. Found through the client
// state's disconnect code; owned by the Engine module.
class EngineDemoRecorder : public Module {
public:
    VtableHook* demoRecorder = nullptr;
    // Engine code that holds the address of the engine's time.
    std::uintptr_t recordingTimeLocator = 0;
    char* baseName = nullptr;
    int* demoNumber = nullptr;
    bool* engineRecording = nullptr;
    // The base name, plus "_" and the part number for parts after the first.
    std::string currentDemoName;
    // A recording is in progress, across level loads.
    bool isRecording = false;
    // Set while the user's `stop` runs.
    bool stopRequested = false;
    int partNumber = 1;
    bool versionEchoed = false;
    // Records may be written from sign-on state 6 until the next state 3.
    bool customWritesAllowed = false;
    // The part number of the running recording's first part (the speedrun auto-stop renames from it).
    int firstDemoNumber = 1;
    // The last eight bytes the engine itself wrote under callback index 0.
    std::array<std::uint8_t, 8> customHeader{};
    // The file of the running part; empty once it got its checksum message.
    std::string partPath;
    // The engine's tick when the running part began (sign-on state 6).
    int partStartTick = 0;

    ~EngineDemoRecorder() override { Shutdown(); }
    bool Init() override;
    void Shutdown() override;
    const char* Name() override { return "engine.dll"; }

    // Writes one record (its type byte first) into the running part; nothing outside one.
    void WriteCustomData(const void* data, int size);
    void RecordCvar(const char* name);
    std::string GetDemoPath();
    // The tick within the running part, as the engine counts the messages it records; 0 while no
    // part is open.
    int GetTick();

    static void StopHook(const CommandArgs& args);
    static void StopRecordingHook(void* recorder);

    static void OnSessionEnd(Event::SessionEnd);
    static void EchoVersion(Event::PreTick tick);
    static void RecordAtTick(Event::PreTick tick);
    static void OnChallengeFlags(Event::CmFlags flags);

    // The record prefix expanded at `time`, or false when it holds a conversion outside the
    // portable set (some C libraries end the process on an unknown one) or yields no text.
    static bool ExpandPrefix(const char* prefix, const std::tm& time, std::string& out);
    // The run time as the challenge-mode auto-stop puts it into a demo's name.
    static std::string RunTimeText(float seconds);
    // Gives a finished demo the name of a run, never over a file that is there already (it may be
    // another run's demo): the demo then keeps its name and the console says why.
    static void RenameDemo(const std::string& from, const std::string& to);
    // A demo name that can go into a command line between double quotes.
    static bool IsSafeCommandName(const char* name);
    // A demo name that leaves a file name once the engine appends ".dem".
    static bool NamesAFile(const std::string& name);
    // A demo name that stays inside the game folder.
    static bool StaysInGameFolder(const std::string& name);
};

extern ConsoleVariable mox_record_at;
extern ConsoleVariable mox_record_at_demo_name;
extern ConsoleVariable mox_record_at_increment;
extern ConsoleVariable mox_demo_overwrite_bak;
extern ConsoleVariable mox_record_mkdir;
extern ConsoleVariable mox_record_prefix;
