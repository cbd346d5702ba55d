// A text picture of everything in client.dll that a plugin may change: the tables that the client
// DLL, the entity list, the movement object, the input object, both client modes and the HUD
// elements use now. Two pictures are equal exactly when none of these changed.
#include <string>

#include "client/ClientModule.hpp"
#include "common/InterfaceRegistry.hpp"
#include "common/Snapshot.hpp"
#include "common/Testbed.hpp"

namespace client {
namespace {

using snapshot::DescribeObject;

std::string Snapshot() {
    std::string text =
        DescribeObject("VClient016", TestbedInterface::Create("VClient016", nullptr), kClientSlotCount);
    text += DescribeObject("VClientEntityList003", TestbedInterface::Create("VClientEntityList003", nullptr),
                           kEntityListSlotCount);
    text += DescribeObject("GameMovement001", &Movement(), kMovementSlotCount);
    text += DescribeObject("input", &Input(), kInputSlotCount);
    for (int user = 0; user < kMaxUsers; ++user) {
        text += DescribeObject("client mode " + std::to_string(user), Testbed_ClientModes[user],
                               kClientModeSlotCount);
    }
    const Hud& hud = TheHud();
    for (int i = 0; i < hud.count; ++i) {
        text += DescribeObject(hud.elements[i]->name, hud.elements[i], kHudElementSlotCount);
    }
    return text;
}

} // namespace
} // namespace client

TB_EXPORT int Testbed_Snapshot_client(char* out, int size) {
    return snapshot::CopyOut(client::Snapshot(), out, size);
}
