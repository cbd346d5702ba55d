#pragma once
// An engine virtual table as the game's compiler lays it out: one word before the table (where
// the game keeps its type information), the slots, and a null word after the last slot, so that a
// plugin counting the consecutive non-null slots finds exactly the table's length. Slots the
// stand-in does not implement are traps that name their table and slot.
#include <cstddef>
#include <utility>

#include "common/Testbed.hpp"

template <typename Tag, int Slot>
void TB_THISCALL TestbedTrapSlot(void*) {
    TestbedTrap(Tag::name, Slot);
}

template <typename Tag, int SlotCount>
struct TestbedTable {
    const void* typeInfo = Tag::name;
    const void* slots[SlotCount] = {};
    const void* end = nullptr;

    TestbedTable() { FillTraps(std::make_index_sequence<SlotCount>()); }

    template <typename Function>
    void Set(int slot, Function function) {
        slots[slot] = reinterpret_cast<const void*>(function);
    }

private:
    template <std::size_t... Slot>
    void FillTraps(std::index_sequence<Slot...>) {
        ((slots[Slot] = reinterpret_cast<const void*>(&TestbedTrapSlot<Tag, static_cast<int>(Slot)>)), ...);
    }
};

// An engine object whose only state the plugin sees is its table pointer.
struct TestbedObject {
    const void* const* table;
};

// The slot of an object's CURRENT table, so that a plugin's private table is honoured.
template <typename Function>
Function TestbedCurrentSlot(const void* object, int slot) {
    return reinterpret_cast<Function>((*static_cast<const void* const* const*>(object))[slot]);
}
