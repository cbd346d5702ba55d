#pragma once

#include "games/Game.hpp"
#include "Utils/Feature.hpp"
#include "Utils/Module.hpp"

class Cheats;

// The plugin's entry in the engine's plugin list and its index there.
struct PluginEntryRef {
    void* entry;
    int index;
};

// The engine's plugin list, as read through the plugin handler.
namespace PluginList {
constexpr int EntriesAt = 4;
constexpr int CountAt = 16;
constexpr int DisableFlagAt = 128;
} // namespace PluginList

// The server-plugin object the engine loads. Its first word is the engine-facing table of 21
// operations (IServerPluginCallbacks), laid out slot by slot.
class MOX {
public:
    static constexpr const char* version = "1.12.5-pre3-3-gc604ab1";
    static constexpr const char* buildStamp = "15:10:09 Nov 13 2021";

    MOX();
    ~MOX();
    MOX(const MOX&) = delete;
    MOX& operator=(const MOX&) = delete;

    bool Load();
    void Exit();
    void Unload();
    const char* Description();
    bool FindPluginEntry();
    void StartPluginSearch();

    const void* const* vtable;
    ModuleList* modules;
    FeatureList* features;
    Cheats* cheats;
    PluginEntryRef* plugin;
    Game* game;

private:
    void CreateOwned();
    void FailureTail();
    void Release(bool queueUnload);
    void StopThreads();
    void* PluginHandler() const;

    char description[26] = {};
    bool loaded = false;
};

extern MOX mox;

namespace PrideMonthBanner {
void Start();
void Print();
void Stop();
} // namespace PrideMonthBanner
