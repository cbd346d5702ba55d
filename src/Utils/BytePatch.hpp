#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Overwrites a few bytes of engine code and puts them back later. A patch either takes
// whole or leaves the code as it was: a failed read saves nothing, and the bytes are written
// only when every page they lie in can be made writable. Only bytes actually saved are ever
// restored.
class BytePatch {
public:
    BytePatch() = default;
    BytePatch(const BytePatch&) = delete;
    BytePatch& operator=(const BytePatch&) = delete;
    ~BytePatch();

    // A patch already in place is restored first, so the original bytes are the ones kept.
    bool Execute(std::uintptr_t location, std::span<const std::uint8_t> bytes);
    bool Restore();

    std::uintptr_t Location() const { return location; }
    bool IsApplied() const { return !savedBytes.empty(); }

private:
    std::uintptr_t location = 0;
    std::vector<std::uint8_t> savedBytes;
};
