/*
 * Swaps bytes in memory and keeps the overwritten ones, which double as the applied flag: Execute
 * stores them only after its write succeeded, and Restore drops them only once they are back, so a
 * failed Restore can be tried again.
 */
#include "Utils/BytePatch.hpp"

#include "Utils/Memory.hpp"
#include "Utils/Platform.hpp"

BytePatch::~BytePatch() {
    if (IsApplied())
        Restore();
}

bool BytePatch::Execute(std::uintptr_t at, std::span<const std::uint8_t> bytes) {
    if (IsApplied() && !Restore())
        return false;

    std::vector<std::uint8_t> found(bytes.size());
    if (!found.empty() && !ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(at),
                                             found.data(), found.size(), nullptr))
        return false;
    if (!Memory::WriteCode(reinterpret_cast<void*>(at), bytes))
        return false;
    // With empty `bytes` nothing is saved, so the patch does not count as applied.
    location = at;
    savedBytes = std::move(found);
    return true;
}

bool BytePatch::Restore() {
    if (!location || savedBytes.empty())
        return false;
    if (!Memory::WriteCode(reinterpret_cast<void*>(location), savedBytes))
        return false;
    savedBytes.clear();
    return true;
}
