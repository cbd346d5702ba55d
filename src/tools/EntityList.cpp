/*
 * Looks up entities in the server's table by slot or by handle, and offers console commands that
 * search it by name or class or list it in pages. The lookups go through EntityInfoAt, which reads
 * the table from `server` anew at each call. The commands first call TableMissing and then use the
 * global pointers without further checks.
 */
#include "tools/EntityList.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "games/OffsetTable.hpp"
#include "tools/OffsetFinder.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"

EntityList* entityList = nullptr;

EntityList::EntityList() {
    hasLoaded = true;
}

// The range is not checked here: the caller must pass a slot from 0 to EntityListSize - 1.
EntityInfo* EntityList::EntityInfoAt(int slot) {
    return server != nullptr && server->entityInfos != nullptr ? &server->entityInfos[slot] : nullptr;
}

void* EntityList::EntityAt(int slot) {
    if (slot < 0 || slot >= Offsets::EntityListSize) {
        return nullptr;
    }
    const EntityInfo* info = EntityInfoAt(slot);
    return info != nullptr ? info->entity : nullptr;
}

int EntityList::HandleAt(const void* entity, int offset) {
    int handle = Server::InvalidHandle;
    // An offset of 0 counts as unknown: nothing is read and the invalid handle is returned.
    if (entity != nullptr && offset != 0) {
        std::memcpy(&handle, static_cast<const std::uint8_t*>(entity) + offset, sizeof(handle));
    }
    return handle;
}

void* EntityList::HeldPortalGun(void* player) {
    if (server == nullptr) {
        return nullptr;
    }
    // The player stores a handle, not a pointer, so the weapon may turn out to be gone. That gives
    // null, as does a weapon of another class.
    void* weapon = LookupEntity(HandleAt(player, NetPropOffsets::S_m_hActiveWeapon));
    const char* className = weapon != nullptr ? server->GetEntityClassName(weapon) : nullptr;
    return className != nullptr && std::strcmp(className, "weapon_portalgun") == 0 ? weapon : nullptr;
}

void* EntityList::LookupEntity(int handle) {
    if (handle == Offsets::InvalidEntityHandle) {
        return nullptr;
    }
    // A handle carries the slot in its low bits and a serial number above them. The shift is
    // unsigned so that a set top bit does not spread sign bits into the serial.
    const int slot = handle & Offsets::EntityIndexMask;
    const int serial = static_cast<int>(static_cast<unsigned>(handle) >> Offsets::EntitySerialShift);
    if (slot >= Offsets::EntityListSize) {
        return nullptr;
    }
    const EntityInfo* info = EntityInfoAt(slot);
    // A slot can be used again for a new entity. The serial then differs, and the old handle gives
    // null instead of the wrong entity.
    return info != nullptr && info->serialNumber == serial ? info->entity : nullptr;
}

namespace {

// The engine may report no name or class for an entity.
const char* OrDash(const char* text) {
    return text != nullptr ? text : "-";
}

bool TableMissing() {
    // Slot 0 serves as a probe: its record is non-null only when both `server` and its table are
    // set.
    if (entityList != nullptr && entityList->EntityInfoAt(0) != nullptr) {
        return false;
    }
    console->Print("The server's entity list is not available.\n");
    return true;
}

constexpr const char* findEntHelp = "mox_find_ent <m_iName> - finds entity in the entity list by name\n";
constexpr const char* findEntsHelp =
    "mox_find_ents <m_iClassName> - finds entities in the entity list by class name\n";

void FindEntity(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", findEntHelp);
        return;
    }
    if (TableMissing()) {
        return;
    }
    console->Print("Results for %s\n", args[1]);
    for (int slot = 0; slot < Offsets::EntityListSize; ++slot) {
        void* entity = entityList->EntityAt(slot);
        if (entity == nullptr) {
            continue;
        }
        const char* name = server->GetEntityName(entity);
        // Names need not be unique. The search wants an exact match and stops at the lowest slot,
        // while FindEntities goes on to the end.
        if (name != nullptr && std::strcmp(name, args[1]) == 0) {
            console->Print("[%i] %p -> %s\n", slot, entity, OrDash(server->GetEntityClassName(entity)));
            break;
        }
    }
}

void FindEntities(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", findEntsHelp);
        return;
    }
    if (TableMissing()) {
        return;
    }
    console->Print("Results for %s\n", args[1]);
    for (int slot = 0; slot < Offsets::EntityListSize; ++slot) {
        void* entity = entityList->EntityAt(slot);
        if (entity == nullptr) {
            continue;
        }
        const char* className = server->GetEntityClassName(entity);
        if (className != nullptr && std::strcmp(className, args[1]) == 0) {
            console->Print("[%i] %p -> %s\n", slot, entity, OrDash(server->GetEntityName(entity)));
        }
    }
}

void ListEntities(const CommandArgs& args) {
    if (TableMissing()) {
        return;
    }
    const int pages = Offsets::EntityListSize / EntityList::PageSize;
    // The clamp brings 0, which atoi also gives for text that is not a number, and negative pages
    // to 1. The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // does not allow.
    const int page = std::clamp(args.ArgC() >= 2 ? std::atoi(args[1]) : 1, 1, std::max(pages, 1));
    console->Print("[index] address | m_iClassName | m_iName\n");
    // Pages count from 1 and slots from 0, so page 2 starts at slot PageSize.
    const int first = (page - 1) * EntityList::PageSize;
    const int end = std::min(first + EntityList::PageSize, Offsets::EntityListSize);
    for (int slot = first; slot < end; ++slot) {
        void* entity = entityList->EntityAt(slot);
        if (entity == nullptr) {
            continue;
        }
        console->Print("[%i] %p | %s | %s\n", slot, entity, OrDash(server->GetEntityClassName(entity)),
                       OrDash(server->GetEntityName(entity)));
    }
    console->Print("[page %i of %i]\n", page, pages);
}

} // namespace

MOX_COMMAND(mox_find_ent, "mox_find_ent", FindEntity, findEntHelp);
MOX_COMMAND(mox_find_ents, "mox_find_ents", FindEntities, findEntsHelp);
MOX_COMMAND(mox_list_ents, "mox_list_ents", ListEntities, "mox_list_ents - lists entities\n");
