#pragma once
// Shared by the stand-in engine modules and the host. Nothing here is shared with the plugin.
#include <cstdint>

#ifdef _WIN32
#define TB_EXPORT extern "C" __declspec(dllexport)
#else
#define TB_EXPORT extern "C" __attribute__((visibility("default")))
#endif
#define TB_THISCALL __attribute__((thiscall))
// Marks a C function that hand-placed engine code calls. Such code keeps the stack only 4-byte
// aligned, as the game's compiler does, so the function aligns it itself before anything relies
// on 16 bytes (an SSE move, the address sanitizer's layout of the frame).
#define TB_ALIGNS_STACK __attribute__((force_align_arg_pointer))

// One line the engine printed: the output function that printed it and its colour.
struct TestbedLogLine {
    char function[16];
    unsigned char r, g, b, a;
    int channel;
    const char* text;
};

// The time source tier0 offers to a plugin that asks for "TestbedClock".
struct TestbedClockSource {
    std::int64_t (*nowMs)();
    std::int64_t (*wallSeconds)();
    void (*sleepUntil)(std::int64_t deadlineMs, const int* stop);
    void (*wakeAll)();
    void (*threadStarted)();
    void (*threadEnded)();
};

// What the host hands engine.dll when it starts it ("Testbed_Engine_Start").
struct TestbedEngineHost {
    void* context;
    // vstdlib.dll's interface factory and its console executor (a line, and where it came from).
    void* (*cvarFactory)(const char* name, int* returnCode);
    void (*executeLine)(const char* text, int source);
    // Loads a server plugin as the host does; false when it cannot.
    bool (*loadPlugin)(void* context, const char* path);
    // Unloads the plugin that added the plugin-list entry with this owner. The engine calls it
    // only when control is back with the host, so that no code of that plugin is on the stack.
    void (*unloadPlugin)(void* context, void* owner);
    const char* gameDirectory;
};

// Where a line in the console's execution log came from, besides the values that the engine's
// command-buffer append routine passes through from its caller.
enum TestbedCommandSource {
    TestbedSourceConsole = 0,
    TestbedSourceClientCommand = -1,
    TestbedSourceClientCommandUnrestricted = -2,
    // A console command that a playing demo runs.
    TestbedSourceDemo = -3,
};

// A trap for table slots the engine offers but the testbed does not implement: it names itself.
// Exported by tier0.dll for the other stand-ins.
extern "C" [[noreturn]] void TestbedTrap(const char* table, int slot);

// Notes a call into the engine; one made off the engine's main thread is counted, with its name,
// since the engine is not safe to call from other threads. Exported by tier0.dll.
extern "C" void Testbed_NoteEngineCall(const char* name);
