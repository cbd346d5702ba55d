// A text picture of everything in server.dll that a plugin may change: the tables the movement
// object and the game DLL use now, the code bytes at the places a plugin detours or patches, and
// the default view vectors. Two pictures are equal exactly when none of these changed.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/InterfaceRegistry.hpp"
#include "common/Testbed.hpp"
#include "server/ServerModule.hpp"

extern "C" float Testbed_DefaultViewVectors[27];

namespace server {
namespace {

constexpr int kAirControlCheck = 679;
constexpr int kSayGuardBranch = 53;

std::string Hex(const void* pointer) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pointer)));
    return text;
}

std::string Bytes(const void* address, int count) {
    std::string text;
    const auto* bytes = static_cast<const std::uint8_t*>(address);
    for (int i = 0; i < count; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof(byte), "%s%02x", i > 0 ? " " : "", bytes[i]);
        text += byte;
    }
    return text;
}

std::string DescribeObject(const char* name, const void* object, int slotCount) {
    const auto* table = *static_cast<const void* const* const*>(object);
    std::string text = std::string(name) + " table=" + Hex(table) + "\n ";
    for (int slot = 0; slot < slotCount; ++slot) {
        text += " " + Hex(table[slot]);
    }
    return text + "\n";
}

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
    const std::string text = server::Snapshot();
    if (out != nullptr && size > 0) {
        const std::size_t count = text.size() < static_cast<std::size_t>(size) ? text.size() : size - 1;
        std::memcpy(out, text.data(), count);
        out[count] = '\0';
    }
    return static_cast<int>(text.size());
}
