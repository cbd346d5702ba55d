#include "Utils/BytePatch.hpp"

#include "Utils/Memory.hpp"
#include "Utils/Platform.hpp"

namespace {

bool ReadByte(std::uintptr_t at, std::uint8_t& value) {
    return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(at), &value, 1, nullptr);
}

} // namespace

BytePatch::~BytePatch() {
    if (IsApplied())
        Restore();
}

bool BytePatch::Execute(std::uintptr_t at, std::span<const std::uint8_t> bytes) {
    if (IsApplied() && !Restore())
        return false;

    std::vector<std::uint8_t> found(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!ReadByte(at + i, found[i]))
            return false;
    }
    if (!Memory::WriteCode(reinterpret_cast<void*>(at), bytes))
        return false;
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
