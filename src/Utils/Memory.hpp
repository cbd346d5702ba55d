#pragma once
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "Utils/Platform.hpp"

// Reading addresses out of engine code and calling engine functions through their tables.
namespace Memory {

// The destination of a relative call or jump whose 32-bit operand lies at the address.
inline std::uintptr_t RelativeTarget(std::uintptr_t address) {
    std::int32_t displacement;
    std::memcpy(&displacement, reinterpret_cast<const void*>(address), sizeof(displacement));
    return address + 4 + static_cast<std::uintptr_t>(displacement);
}

template <typename T>
void RelativeTargetTo(std::uintptr_t address, T& out) {
    out = reinterpret_cast<T>(RelativeTarget(address));
}

inline std::uintptr_t VirtualSlot(const void* object, int index) {
    auto table = *static_cast<const std::uintptr_t* const*>(object);
    return table[index];
}

// An absolute address embedded in engine code.
template <typename T>
void Read(std::uintptr_t address, T& out) {
    std::uint32_t word;
    std::memcpy(&word, reinterpret_cast<const void*>(address), sizeof(word));
    out = reinterpret_cast<T>(static_cast<std::uintptr_t>(word));
}

// The pointer stored at the address that engine code holds at `address`; the word in the code is
// not aligned, so it is copied out rather than loaded in place.
template <typename T = void*>
T Deref2(std::uintptr_t address) {
    std::uintptr_t first;
    std::memcpy(&first, reinterpret_cast<const void*>(address), sizeof(first));
    std::uintptr_t second;
    std::memcpy(&second, reinterpret_cast<const void*>(first), sizeof(second));
    return reinterpret_cast<T>(second);
}

// Makes each page of [address, address + size) writable for the lifetime of the object and then
// gives each page its own former protection back: engine code never stays writable, and a writable
// page next to a code page stays writable. Either every page is made writable or none is.
class UnprotectCode {
public:
    UnprotectCode(void* address, std::size_t size);
    ~UnprotectCode();
    UnprotectCode(const UnprotectCode&) = delete;
    UnprotectCode& operator=(const UnprotectCode&) = delete;
    explicit operator bool() const { return ok; }

private:
    struct Page {
        void* start;
        DWORD former;
    };
    void Restore();

    std::vector<Page> pages;
    bool ok = false;
};

// Stores bytes into code of the own process: the pages made writable, the bytes stored with plain
// stores, each page's protection put back and the instruction cache flushed. Nothing is written
// when a page cannot be made writable. Code changed by the process's own stores is seen at once,
// also by an emulator that translates code, which misses changes made by another process (as
// WriteProcessMemory may be carried out).
bool WriteCode(void* at, std::span<const std::uint8_t> bytes);

// Engine methods are thiscall; they are called through pointers typed with that convention.
template <typename R, typename... Args>
using ThisCall = R(MOX_THISCALL*)(void*, Args...);

template <typename R, typename... Args>
R CallSlot(void* object, int index, Args... args) {
    return reinterpret_cast<ThisCall<R, Args...>>(VirtualSlot(object, index))(object, args...);
}

} // namespace Memory
