#pragma once
#include "Utils/Feature.hpp"
#include "Utils/Platform.hpp"
#include "Utils/Variable.hpp"

// Subscribes to the players' spawn events and, on request, prints every event it receives with
// the engine's own event printer; lists the game events the engine knows.
class Listener : public Feature {
public:
    // The debug id the engine expects of a working listener.
    static constexpr int DebugId = 42;
    static constexpr int EventCount = 2;
    static constexpr const char* events[EventCount] = {"player_spawn_blue", "player_spawn_orange"};

    // The game-event manager's descriptor list, fixed in every supported game.
    static constexpr int DescriptorCountAt = 16;
    static constexpr int DescriptorsAt = 124;
    static constexpr int DescriptorSize = 24;
    static constexpr int DescriptorNameAt = 16;

    // The object the engine holds: its first word is the engine-facing table (IGameEventListener2).
    struct EngineSide {
        const void* const* table;
        Listener* owner;
    };

    EngineSide engineSide;
    bool registered;
    // Which events the engine accepted this listener for; every one of them is removed at shutdown.
    bool added[EventCount];
    int sessionEvents;

    Listener();
    ~Listener() override;

    void Init();
    void Shutdown();
    void Reset();
    void OnGameEvent(void* event);

    static void MOX_THISCALL EngineDestructor(EngineSide* self, unsigned flags);
    static void MOX_THISCALL EngineOnGameEvent(EngineSide* self, void* event);
    static int MOX_THISCALL EngineDebugId(EngineSide* self);
};

extern Listener* listener;

extern ConsoleVariable mox_debug_listener;
