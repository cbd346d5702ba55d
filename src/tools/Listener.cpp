/*
 * Gives the engine's event manager an object it can call like one of its own listeners, and prints
 * the events that arrive when the debug variable is on. Calls come in through a hand-built
 * function table, and the callback follows the object's owner pointer back to the Listener. Init
 * and Shutdown pair up through the registered flag. A separate command lists event names by
 * reading the manager's memory directly.
 */
#include "tools/Listener.hpp"

#include <cstdint>
#include <cstring>

#include "games/OffsetTable.hpp"
#include "modules/Engine.hpp"
#include "speedrun/Session.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"

Listener* listener = nullptr;

MOX_VARIABLE(mox_debug_listener, "mox_debug_listener", "0", 0, 1,
             "Prints event data of registered listener.\n");

namespace {

// The engine calls these by position, so their order and calling convention must stay those of its
// listener interface.
const void* const engineTable[3] = {
    reinterpret_cast<const void*>(&Listener::EngineDestructor),
    reinterpret_cast<const void*>(&Listener::EngineOnGameEvent),
    reinterpret_cast<const void*>(&Listener::EngineDebugId),
};

using GetNameFunction = const char*(MOX_THISCALL*)(void* event);
using PrintEventFunction = void (*)(void* event);

constexpr int GetNameSlot = 1;

const char* EventName(void* event) {
    // The first word of the event points to its function table; the chosen entry is called with
    // the event itself as the object. A null name becomes empty text so that %s has something to
    // print.
    auto* table = *static_cast<void* const* const*>(event);
    const char* name = reinterpret_cast<GetNameFunction>(table[GetNameSlot])(event);
    return name != nullptr ? name : "";
}

void* Manager() {
    return engine != nullptr && engine->gameEventManager != nullptr ? engine->gameEventManager->ThisPtr()
                                                                    : nullptr;
}

void DumpEvents(const CommandArgs&) {
    auto* manager = static_cast<const std::uint8_t*>(Manager());
    if (manager == nullptr) {
        return;
    }
    int count = 0;
    // The manager is treated as raw bytes, so fields are copied out rather than read through a
    // pointer of an unrelated type.
    std::memcpy(&count, manager + Listener::DescriptorCountAt, sizeof(count));
    console->Print("m_Size = %i\n", count);
    const std::uint8_t* descriptors = nullptr;
    std::memcpy(&descriptors, manager + Listener::DescriptorsAt, sizeof(descriptors));
    if (count <= 0 || descriptors == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        const char* name = nullptr;
        // The name pointer of record 2 lies at 2 * 24 + 16 = byte 64 of the array.
        std::memcpy(&name, descriptors + i * Listener::DescriptorSize + Listener::DescriptorNameAt,
                    sizeof(name));
        // An event the engine declared without a name has nothing to show.
        if (name != nullptr) {
            console->Print("%s\n", name);
        }
    }
}

} // namespace

MOX_COMMAND(mox_dump_events, "mox_dump_events", DumpEvents,
            "mox_dump_events - dumps all registered game events of the game event manager\n");

Listener::Listener() : engineSide{engineTable, this} {
    hasLoaded = true;
}

Listener::~Listener() {
    Shutdown();
}

void Listener::Init() {
    void* manager = Manager();
    // Manager returns a pointer only when the engine exists, so engine needs no check of its own
    // here. A call while already registered does nothing.
    if (manager == nullptr || engine->addListener == nullptr || registered) {
        return;
    }
    for (int i = 0; i < EventCount; ++i) {
        added[i] = engine->addListener(manager, &engineSide, events[i], true);
        // If the second event is refused, registered is already true from the first, so Shutdown
        // still removes the object. If the first is refused, it stays false and Init can be tried
        // again.
        if (added[i]) {
            registered = true;
        } else {
            console->DevWarning("MOX: Failed to add event listener for %s!\n", events[i]);
            return;
        }
    }
}

// The engine removes a listener from every event at once; one call covers each event it was added to.
void Listener::Shutdown() {
    if (!registered) {
        return;
    }
    void* manager = Manager();
    if (manager != nullptr && engine->removeListener != nullptr) {
        engine->removeListener(manager, &engineSide);
    }
    // Cleared even when there is no manager to call, so that a later Init can register again.
    registered = false;
    for (bool& event : added) {
        event = false;
    }
}

void Listener::Reset() {
    sessionEvents = 0;
}

void Listener::OnGameEvent(void* event) {
    if (event == nullptr || !mox_debug_listener.GetBool()) {
        return;
    }
    console->Print("[%i] Event fired: %s\n", session != nullptr ? session->SessionTicks() : 0,
                   EventName(event));
    if (engine->printEvent != nullptr) {
        reinterpret_cast<PrintEventFunction>(const_cast<void*>(engine->printEvent))(event);
    }
}

// The object is a member of Listener, so a destructor call through the table must free nothing.
void MOX_THISCALL Listener::EngineDestructor(EngineSide*, unsigned) {}

void MOX_THISCALL Listener::EngineOnGameEvent(EngineSide* self, void* event) {
    self->owner->OnGameEvent(event);
}

int MOX_THISCALL Listener::EngineDebugId(EngineSide*) {
    return DebugId;
}
