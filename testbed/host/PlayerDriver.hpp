#pragma once
// The game modules' side of the host's frame: the client's input, the server's game frame, the
// network between them, the view; and host directives that play, fire entity inputs and join two
// host processes for coop.
#include <string>

#include "host/Host.hpp"

namespace testbed {

// What the engine does in server.dll and client.dll when a level starts (the server's level
// start and activation on a machine that runs the game, then the client's level start) and when
// it ends. The engine's map load calls these.
void StartGameLevel(Host& host, const std::string& map);
void EndGameLevel(Host& host);

} // namespace testbed
