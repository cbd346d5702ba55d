#pragma once
// Shared by the stand-in engine modules and the host. Nothing here is shared with the plugin.
#include <cstdint>

#ifdef _WIN32
#define TB_EXPORT extern "C" __declspec(dllexport)
#else
#define TB_EXPORT extern "C" __attribute__((visibility("default")))
#endif
#define TB_THISCALL __attribute__((thiscall))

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

// A trap for table slots the engine offers but the testbed does not implement: it names itself.
// Exported by tier0.dll for the other stand-ins.
extern "C" [[noreturn]] void TestbedTrap(const char* table, int slot);
