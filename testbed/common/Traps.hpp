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

template <typename Name, std::size_t... Slot>
std::array<const void*, sizeof...(Slot)> MakeTrapsOf(std::index_sequence<Slot...>) {
    return {reinterpret_cast<const void*>(&TrapSlot<Name, static_cast<int>(Slot)>)...};
}

template <typename Name, std::size_t Count>
std::array<const void*, Count> MakeTraps() {
    return MakeTrapsOf<Name>(std::make_index_sequence<Count>());
}

// The address of a function for a table slot.
template <typename Function>
const void* Slot(Function function) {
    return reinterpret_cast<const void*>(function);
}
