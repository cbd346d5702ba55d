#pragma once
// State and internal functions of the stand-in client.dll, shared by its source files. Nothing
// here is seen by the host or the plugin.
#include <string>

#include "client/ClientRecords.hpp"
#include "common/GameConsole.hpp"

namespace client {

// Code of this module, to find the module and its game tree.
const void* ModuleCode();

// The client's console commands and variables, registered while the module is loaded.
game::GameConsole& Console();

struct ClientState {
    bool levelActive = false;
    std::string levelName;
    int playerCount = 1;
    int localUsers = 1;
    // The entity index of the first local user's player: 1, or 2 on the coop partner.
    int firstLocalPlayer = 1;
    int tick = 0;
};
ClientState& State();

ClientEntity* EntityAt(int index);
ClientEntity* LocalPlayer(int user);
void CreatePlayers();
void ClearEntities();

InputObject& Input();
// A button command ("+jump 32", "-jump") for the user the engine serves now; `code` is the
// command's first argument, empty when it was typed without one.
void PressButton(Key key, bool down, const char* code);
// The ring offset of this game: 244, or 228 in Aperture Tag and Thinking with Time Machine.
bool RingMoved();
game::UserCommand* Ring(int user);

Hud& TheHud();
HudElement* FindElement(const char* name);

// The view of the local user the engine serves, set up and handed to its client mode.
void RenderView();

ClientMovement& Movement();
void Predict(int user, const game::UserCommand& command);

} // namespace client
