#pragma once
// State and internal functions of the stand-in server.dll, shared by its source files. Nothing
// here is seen by the host or the plugin.
#include <cstdint>
#include <string>

#include "common/GameConsole.hpp"
#include "common/GameRecords.hpp"
#include "server/ServerRecords.hpp"

namespace server {

// The server's console commands and variables, registered while the module is loaded.
game::GameConsole& Console();

// Entities. Slot 0 is the world, 1 and 2 the players, the rest follow.
ServerEntity* CreateEntity(const char* className, const char* name);
void RemoveEntity(ServerEntity* entity);
void RemovePendingEntities();
void ClearEntities();
ServerEntity* EntityAt(int index);
std::int32_t HandleOf(const ServerEntity* entity);
ServerEntity* FromHandle(std::int32_t handle);
ServerEntity* PlayerAt(int index);
ServerEntity* FindEntity(const char* name, const char* className);
bool IsPlayer(const ServerEntity* entity);
void SpawnWorld();
void SpawnPlayers(int count);
void UpdateShadows(ServerEntity* player);

struct LevelState {
    bool active = false;
    // From the level's start to its first simulated frame.
    bool loading = false;
    int playerCount = 1;
    float floorZ = 0.0f;
    std::string mapName;
};
LevelState& Level();
ServerGlobals& Globals();

// Movement.
GameMovement& Movement();
void RunCommand(ServerEntity* player, const game::UserCommand& command);

// User messages for the local client, in order.
void QueueUserMessage(const std::string& bytes);

// Runs the "say" command as the given speaker (1 the host's player, 2 the partner's).
void SayAs(int speaker, const std::string& name, const std::string& text);

// The coop link between two host processes.
bool LinkJoined();
bool LinkIsHost();
void LinkSend(const std::string& line);

} // namespace server
