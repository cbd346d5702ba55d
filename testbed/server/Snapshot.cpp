// A text picture of everything in server.dll that a plugin may change: the tables the movement
// object and the game DLL use now, the code bytes at the places a plugin detours or patches, and
// the default view vectors. Two pictures are equal exactly when none of these changed.
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/InterfaceRegistry.hpp"
#include "common/Snapshot.hpp"
#include "common/Testbed.hpp"
#include "server/ServerModule.hpp"

extern "C" float Testbed_DefaultViewVectors[27];

namespace server {
namespace {

using snapshot::Bytes;
using snapshot::DescribeObject;

constexpr int kAirControlCheck = 679;
constexpr int kSayGuardBranch = 53;

std::string Snapshot() {
    std::string text = DescribeObject("GameMovement001", &Movement(), kMovementSlotCount);
    text += DescribeObject("ServerGameDLL005", TestbedInterface::Create("ServerGameDLL005", nullptr),
                           kGameDllSlotCount);
    const auto* airMove = reinterpret_cast<const std::uint8_t*>(&Testbed_GameAirMove);
    text += "code air-control check: " + Bytes(airMove + kAirControlCheck, 8) + "\n";
    const auto* say = reinterpret_cast<const std::uint8_t*>(&Testbed_SayCallback);
    text += "code say guard: " + Bytes(say + kSayGuardBranch, 2) + "\n";
    text += "code AcceptInput: " + Bytes(reinterpret_cast<const void*>(&Testbed_EntityAcceptInput), 8) + "\n";
    text += "code EndNodeTouch: " + Bytes(reinterpret_cast<const void*>(&Testbed_EndNodeTouch), 8) + "\n";
    text += "default view vectors:";
    for (const float value : Testbed_DefaultViewVectors) {
        char number[24];
        std::snprintf(number, sizeof(number), " %g", static_cast<double>(value));
        text += number;
    }
    return text + "\n";
}

} // namespace
} // namespace server

TB_EXPORT int Testbed_Snapshot_server(char* out, int size) {
    return snapshot::CopyOut(server::Snapshot(), out, size);
}
