// The server game DLL (ServerGameDLL005): level start and end, the game frame that runs the
// players' user commands through the movement, the class list, the pause gate and the
// player-by-index locator; the globals; the server's console variables; and what the host
// exchanges with the server as the engine would (user commands in, player state and user
// messages out).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "common/InterfaceRegistry.hpp"
#include "common/Traps.hpp"
#include "server/ServerModule.hpp"

namespace server {
namespace {

// Code of this module, to find the module.
void ModuleMarker() {}

constexpr std::size_t kMaxQueuedCommands = 64;

struct ServerEntries {
    ServerEntries() {
        game::GameConsole& console = Console();
        constexpr int kShared = vstdlib::kFlagReplicated | vstdlib::kFlagNotify;
        console.AddVariable("sv_footsteps", "1", "Play footstep sound for players",
                            kShared | vstdlib::kFlagDevelopmentOnly);
        console.AddVariable("sv_alternateticks", "0",
                            "If set, server only simulates entities on even numbered ticks.");
        console.AddVariable("sv_accelerate", "10", "Linear acceleration amount (old value is 5.6)", kShared);
        console.AddVariable("sv_airaccelerate", "5", "", kShared);
        console.AddVariable("sv_paintairacceleration", "5", "Air acceleration", kShared);
        console.AddVariable("sv_friction", "4", "World friction.", kShared);
        console.AddVariable("sv_maxspeed", "320", "", kShared);
        console.AddVariable("sv_stopspeed", "100", "Minimum stopping speed when on ground.", kShared);
        console.AddVariable("sv_maxvelocity", "3500",
                            "Maximum speed any ballistically moving object is allowed to attain per axis.",
                            kShared | vstdlib::kFlagDevelopmentOnly);
        console.AddVariable("sv_gravity", "600", "World gravity.", kShared);
        console.AddVariable("phys_timescale", "1", "Scale time for physics",
                            vstdlib::kFlagReplicated | vstdlib::kFlagCheat);
        console.AddCommand("say", reinterpret_cast<game::GameConsole::Callback>(&Testbed_SayCallback),
                           "Display player message");
    }
};

const ServerEntries entries;

std::deque<game::UserCommand> commandQueues[kMaxPlayers + 1];
std::deque<std::string> userMessages;
int nextPlayerCount = 1;

struct GameDll {
    const void* const* table;
};

bool TB_THISCALL LevelInit(GameDll*, const char* map, const char*, const char*, const char*, bool, bool) {
    ClearEntities();
    for (auto& queue : commandQueues) {
        queue.clear();
    }
    LevelState& level = Level();
    level.active = true;
    level.loading = true;
    level.mapName = map != nullptr ? map : "";
    ServerGlobals& globals = Globals();
    globals.mapName = level.mapName.c_str();
    globals.tickCount = 0;
    globals.curTime = 0.0f;
    globals.frameCount = 0;
    SpawnWorld();
    CreateEntity("info_player_start", nullptr);
    return true;
}

void TB_THISCALL ServerActivate(GameDll*, void*, int, int) {
    LevelState& level = Level();
    level.playerCount = nextPlayerCount;
    Globals().maxClients = level.playerCount;
    SpawnPlayers(level.playerCount);
}

void RunPlayerCommands(ServerEntity* player) {
    auto& queue = commandQueues[player->testbed.index];
    // The engine's tick-base adjustment: a frame's commands end at the frame's tick, so the first
    // runs at the tick count the frame began with (counted on above, before the commands run).
    const auto commands = std::count_if(queue.begin(), queue.end(), [](const game::UserCommand& command) {
        return command.commandNumber != 0;
    });
    if (commands > 0) {
        player->tickBase = Globals().tickCount - static_cast<std::int32_t>(commands);
    }
    while (!queue.empty()) {
        game::UserCommand command = queue.front();
        queue.pop_front();
        if (command.commandNumber != 0) {
            RunCommand(player, command);
        }
    }
    if (player->bonusChallenge != 0 && player->testbed.reachedEndNode == 0) {
        player->statsSeconds += Globals().intervalPerTick;
    }
}

void TB_THISCALL GameFrame(GameDll*, bool simulating) {
    LevelState& level = Level();
    if (!level.active) {
        return;
    }
    ServerGlobals& globals = Globals();
    ++globals.frameCount;
    if (!simulating) {
        return;
    }
    level.loading = false;
    ++globals.tickCount;
    globals.curTime += globals.intervalPerTick;
    globals.frameTime = globals.intervalPerTick;
    for (int index = 1; index <= kMaxPlayers; ++index) {
        if (ServerEntity* player = PlayerAt(index)) {
            RunPlayerCommands(player);
        }
    }
    RemovePendingEntities();
}

void TB_THISCALL LevelShutdown(GameDll*) {
    Level().active = false;
    Level().loading = false;
    Globals().maxClients = 0;
    ClearEntities();
}

ServerClass* TB_THISCALL GetServerClasses(GameDll*) {
    return ServerClassList();
}

// True while a level is loading (from its start to its first simulated frame): frames that do
// not simulate then are no pause.
bool TB_THISCALL PauseCountGate(GameDll*) {
    return Level().loading;
}

struct GameDllTableName {
    static constexpr const char* value = "ServerGameDLL005";
};

GameDll* Object() {
    static const auto table = [] {
        auto slots = MakeTraps<GameDllTableName, kGameDllSlotCount>();
        slots[kLevelInitSlot] = Slot(&LevelInit);
        slots[kServerActivateSlot] = Slot(&ServerActivate);
        slots[kGameFrameSlot] = Slot(&GameFrame);
        slots[kLevelShutdownSlot] = Slot(&LevelShutdown);
        slots[kGetServerClassListSlot] = Slot(&GetServerClasses);
        slots[kPauseCountGateSlot] = Slot(&PauseCountGate);
        slots[kPlayerByIndexLocatorSlot] = reinterpret_cast<const void*>(&Testbed_PlayerNameByIndex);
        return slots;
    }();
    static GameDll object{table.data()};
    return &object;
}

const TestbedInterface gameDllInterface("ServerGameDLL005", [] { return static_cast<void*>(Object()); });

} // namespace

game::GameConsole& Console() {
    static game::GameConsole console(reinterpret_cast<const void*>(&ModuleMarker));
    return console;
}

LevelState& Level() {
    static LevelState level;
    return level;
}

ServerGlobals& Globals() {
    static ServerGlobals globals = [] {
        ServerGlobals values{};
        values.intervalPerTick = game::kTickInterval;
        values.frameTime = game::kTickInterval;
        values.mapName = "";
        return values;
    }();
    Testbed_ServerGlobalsPointer = &globals;
    return globals;
}

void QueueUserMessage(const std::string& bytes) {
    userMessages.push_back(bytes);
}

} // namespace server

using namespace server;

namespace {
// The globals pointer is in place before anything can read it.
const bool globalsPlaced = (Globals(), true);
} // namespace

// A user command from the client of the player with this entity index, for the next game frame.
TB_EXPORT void Testbed_Server_QueueUserCommand(int index, const game::UserCommand* command) {
    if (index < 1 || index > kMaxPlayers || PlayerAt(index) == nullptr) {
        return;
    }
    auto& queue = commandQueues[index];
    if (queue.size() == kMaxQueuedCommands) {
        queue.pop_front();
    }
    queue.push_back(*command);
}

TB_EXPORT bool Testbed_Server_LevelActive() {
    return Level().active;
}

// Players of the next level (1 or 2).
TB_EXPORT void Testbed_Server_SetPlayerCount(int count) {
    nextPlayerCount = count < 1 ? 1 : (count > kMaxPlayers ? kMaxPlayers : count);
}

TB_EXPORT void Testbed_Server_SetFloor(float z) {
    Level().floorZ = z;
}

// The next user message for this machine's client: its bytes and length, or -1 when none waits.
TB_EXPORT int Testbed_Server_TakeUserMessage(char* out, int size) {
    if (userMessages.empty()) {
        return -1;
    }
    std::string bytes = userMessages.front();
    userMessages.pop_front();
    int length = static_cast<int>(bytes.size()) < size ? static_cast<int>(bytes.size()) : size;
    std::memcpy(out, bytes.data(), static_cast<std::size_t>(length));
    return length;
}

// The network update of a player: what the client gets to know of it.
TB_EXPORT bool Testbed_Server_Snapshot(int index, game::PlayerSnapshot* out) {
    ServerEntity* player = PlayerAt(index);
    if (player == nullptr) {
        return false;
    }
    *out = game::PlayerSnapshot{};
    out->index = index;
    std::memcpy(out->origin, player->absOrigin, sizeof(out->origin));
    std::memcpy(out->angles, player->testbed.eyeAngles, sizeof(out->angles));
    std::memcpy(out->velocity, player->velocity, sizeof(out->velocity));
    std::memcpy(out->viewOffset, player->viewOffset, sizeof(out->viewOffset));
    out->groundEntity = player->groundEntity;
    out->flags = player->flags;
    out->ducked = player->local.ducked;
    out->bonusChallenge = player->bonusChallenge;
    out->tickBase = player->tickBase;
    out->inAirState = player->inAirState;
    out->maxSpeed = player->maxSpeed;
    out->portalsPlaced = player->portalsPlaced;
    std::memcpy(out->stats, &player->statsSteps, sizeof(out->stats));
    return true;
}

// Puts a player somewhere or changes what it is made of: "pos", "vel" (three values), "gravity",
// "friction" (surface friction), "jumpfactor", "maxspeed", "movetype", "waterlevel" (0 to 3) and
// "flags" (m_fFlags; the movement keeps setting its ground and duck bits) (first value) and
// "tractorbeam" (the beam count, then the beam's handle: -1 for a beam that no longer exists) and
// "otherweapon" (the player switches to a weapon that is not a portal gun, whose record holds the
// portal gun's portal handles where a portal gun keeps them, as another class's fields may).
TB_EXPORT bool Testbed_Server_SetPlayer(int slot, const char* field, float a, float b, float c) {
    ServerEntity* player = PlayerAt(slot + 1);
    if (player == nullptr) {
        return false;
    }
    const float vector[3] = {a, b, c};
    if (std::strcmp(field, "pos") == 0) {
        std::memcpy(player->absOrigin, vector, sizeof(vector));
        std::memcpy(player->localOrigin, vector, sizeof(vector));
        player->groundEntity = game::kInvalidHandle;
    } else if (std::strcmp(field, "vel") == 0) {
        std::memcpy(player->velocity, vector, sizeof(vector));
        std::memcpy(player->absVelocity, vector, sizeof(vector));
    } else if (std::strcmp(field, "gravity") == 0) {
        player->gravity = a;
    } else if (std::strcmp(field, "friction") == 0) {
        player->surfaceFriction = a;
    } else if (std::strcmp(field, "jumpfactor") == 0 && player->surfaceData != nullptr) {
        player->surfaceData->jumpFactor = a;
    } else if (std::strcmp(field, "maxspeed") == 0) {
        player->maxSpeed = a;
    } else if (std::strcmp(field, "movetype") == 0) {
        player->moveType = static_cast<std::uint8_t>(a);
    } else if (std::strcmp(field, "waterlevel") == 0) {
        player->waterLevel = static_cast<std::uint8_t>(a);
    } else if (std::strcmp(field, "flags") == 0) {
        player->flags = static_cast<std::int32_t>(a);
    } else if (std::strcmp(field, "otherweapon") == 0) {
        const ServerEntity* gun = FromHandle(player->activeWeapon);
        ServerEntity* other = CreateEntity("weapon_stand_in", nullptr);
        if (gun == nullptr || other == nullptr) {
            return false;
        }
        other->primaryPortal = gun->primaryPortal;
        other->secondaryPortal = gun->secondaryPortal;
        player->activeWeapon = HandleOf(other);
    } else if (std::strcmp(field, "tractorbeam") == 0) {
        player->portalLocal.tractorBeamCount = static_cast<std::int32_t>(a);
        player->portalLocal.tractorBeam = static_cast<std::int32_t>(b);
    } else {
        return false;
    }
    UpdateShadows(player);
    return true;
}
