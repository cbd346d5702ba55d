#pragma once
#include "modules/Server.hpp"
#include "Utils/Feature.hpp"

// The server's table of entities, by slot and by handle, and the console commands that find and
// list entities in it.
//
// A handle packs a slot and the serial number the slot had when the handle was taken; an entity
// that was removed and replaced in the same slot no longer answers to old handles.
class EntityList : public Feature {
public:
    // Slots listed by one page of mox_list_ents.
    static constexpr int PageSize = 512;

    EntityList();

    // The entry of a slot. Callers stay within 0 and the table size (Offsets::EntityListSize);
    // null while the server's table was not found.
    EntityInfo* EntityInfoAt(int slot);
    // The entity a handle refers to, or null for the invalid handle, a slot out of the table or an
    // entry whose serial number no longer matches.
    void* LookupEntity(int handle);
    // The entity in a slot, or null for a free slot, a slot out of range or a missing table.
    void* EntityAt(int slot);
    // The handle an entity keeps at a field's offset; the invalid handle without the entity or
    // while the offset is unknown (0).
    static int HandleAt(const void* entity, int offset);
    // The portal gun a server-side player holds; null when its active weapon is something else or
    // unknown. Only a portal gun has the portal fields: another weapon's memory is not read as one.
    void* HeldPortalGun(void* player);
};

extern EntityList* entityList;
