// A text picture of everything in engine.dll that a plugin may change: every object's table
// pointer and the slots of the table it uses now, the code bytes at every place a plugin hooks
// or patches, the Steam-overlay callback, the plugin list, the game-event listeners and the
// wait-allowed bytes. Two pictures are equal exactly when none of these changed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/Snapshot.hpp"
#include "engine/EngineState.hpp"

// The engine's VGui object (EngineVGui.cpp), whose table a plugin hooks too.
extern "C" void* Testbed_EngineVGui_Object();

namespace engine {
namespace {

using snapshot::Bytes;
using snapshot::Hex;

// The length of an object's own table, counted before any plugin can swap it for a copy.
int CountSlots(const void* object) {
    const auto table = *static_cast<const TablePointer*>(object);
    int count = 0;
    while (table[count] != nullptr) {
        ++count;
    }
    return count;
}

const RegisteredObject vguiObject("VEngineVGui001", Testbed_EngineVGui_Object(),
                                  CountSlots(Testbed_EngineVGui_Object()));

std::string DescribeObject(const RegisteredObject& object) {
    const auto table = *static_cast<const TablePointer*>(object.object);
    std::string text =
        std::string(object.name) + " object=" + Hex(object.object) + " table=" + Hex(table) + "\n ";
    for (int slot = 0; slot < object.slotCount; ++slot) {
        text += " " + Hex(table[slot]);
    }
    return text + "\n";
}

struct CodeSite {
    const char* name;
    const void* address;
    int count;
};

std::vector<CodeSite> CodeSites() {
    return {
        {"ClientCommand", SlotOf(&Engine_ClientCommandCode), 16},
        {"AddText", SlotOf(&Engine_AddTextCode), 16},
        {"SetViewAngles", SlotOf(&Engine_SetViewAnglesCode), 16},
        {"SetSignonState", SlotOf(&Engine_SetSignonStateCode), 16},
        {"Disconnect", SlotOf(&Engine_DisconnectCode), 16},
        {"NET_Tick handler", SlotOf(&Engine_NetTickCode), 16},
        {"level-name locator", SlotOf(&Engine_LevelNameCode), 16},
        {"engine API locator", SlotOf(&Engine_ApiLocatorCode), 8},
        {"video-mode locator", SlotOf(&Engine_VideoModeLocatorCode), 16},
        {"FireEvent", SlotOf(&Engine_FireEventCode), 16},
        {"recording-time locator", SlotOf(&Engine_RecordingTimeCode), 16},
        {"demo smoother switch (+178)", Testbed_SmootherSwitch, 8},
        {"demo custom-data call operand", Testbed_DemoCustomDataRead + 12, 4},
        {"demo command call operand", Testbed_DemoCommandRead + 26, 4},
        {"help format", Testbed_HelpFormat, 15},
    };
}

std::string DescribePlugins() {
    std::string text;
    for (int i = 0; i < PluginCount(); ++i) {
        char line[192];
        std::snprintf(line, sizeof(line), "plugin %d \"%s\" disabled=%d\n", i, PluginName(i),
                      PluginDisabled(i));
        text += line;
    }
    return text;
}

std::string Snapshot() {
    std::vector<const RegisteredObject*> objects;
    for (const auto* object = RegisteredObject::Head(); object != nullptr; object = object->next) {
        objects.push_back(object);
    }
    std::sort(objects.begin(), objects.end(),
              [](const auto* a, const auto* b) { return std::string(a->name) < std::string(b->name); });
    std::string text;
    for (const auto* object : objects) {
        text += DescribeObject(*object);
    }
    for (const auto& site : CodeSites()) {
        text += std::string("code ") + site.name + ": " + Bytes(site.address, site.count) + "\n";
    }
    text += DescribeSteamCallbacks();
    text += DescribePlugins();
    text += DescribeEventListeners();
    for (int i = 0; i < kCommandBufferCount; ++i) {
        text += "command buffer " + std::to_string(i) +
                " wait allowed=" + std::to_string(Engine_CommandBuffers[i].waitAllowed) + "\n";
    }
    return text;
}

} // namespace
} // namespace engine

TB_EXPORT int Testbed_Snapshot_engine(char* out, int size) {
    return engine::CopyOut(engine::Snapshot(), out, size);
}
