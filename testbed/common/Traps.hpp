#pragma once
// Tables whose every slot is a trap that names the table and the slot; a stand-in then puts the
// slots it implements in place. A call through any other slot stops the process with its name.
#include <array>
#include <cstddef>
#include <utility>

#include "common/Testbed.hpp"

// `Name` is a type with `static constexpr const char* value`, the table's name in trap messages.
template <typename Name, int Slot>
void TB_THISCALL TrapSlot(void*) {
    TestbedTrap(Name::value, Slot);
}

// Laid out as the game's compiler lays a virtual table out: one word before the slots (where the
// game keeps its type information) and a null word after the last one, so that a plugin counting
// the consecutive non-null slots finds exactly the table's length and reads nothing beyond it.
template <std::size_t Count>
struct TrapTable {
    const void* typeInfo = nullptr;
    std::array<const void*, Count> slots{};
    const void* end = nullptr;

    const void*& operator[](std::size_t slot) { return slots[slot]; }
    const void* const* data() const { return slots.data(); }
};

template <typename Name, std::size_t... Slot>
TrapTable<sizeof...(Slot)> MakeTrapsOf(std::index_sequence<Slot...>) {
    return {Name::value, {reinterpret_cast<const void*>(&TrapSlot<Name, static_cast<int>(Slot)>)...}};
}

template <typename Name, std::size_t Count>
TrapTable<Count> MakeTraps() {
    return MakeTrapsOf<Name>(std::make_index_sequence<Count>());
}

// The address of a function for a table slot.
template <typename Function>
const void* Slot(Function function) {
    return reinterpret_cast<const void*>(function);
}
