// The server's player commands that a client runs on its own player: "setpos", a cheat as in the
// game, moves the host's player (entity 1) to the given origin, z kept when it is not given.
#include <cstdlib>
#include <cstring>

#include "server/ServerModule.hpp"

extern "C" void Msg(const char* format, ...);

namespace server {
namespace {

void SetPos(const vstdlib::CommandArgs* args) {
    ServerEntity* player = PlayerAt(1);
    if (player == nullptr) {
        return;
    }
    if (args->count < 3) {
        Msg("Usage:  setpos x y <z optional>\n");
        return;
    }
    const float origin[3] = {
        static_cast<float>(std::atof(args->argv[1])), static_cast<float>(std::atof(args->argv[2])),
        args->count >= 4 ? static_cast<float>(std::atof(args->argv[3])) : player->absOrigin[2]};
    std::memcpy(player->absOrigin, origin, sizeof(origin));
    std::memcpy(player->localOrigin, origin, sizeof(origin));
    player->groundEntity = game::kInvalidHandle;
    UpdateShadows(player);
}

struct PlayerCommands {
    PlayerCommands() {
        Console().AddCommand("setpos", &SetPos, "Move player to specified origin (must have sv_cheats).",
                             vstdlib::kFlagCheat);
    }
};

const PlayerCommands commands;

} // namespace
} // namespace server
