#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Utils/PlatformExec.hpp"

// Machine code placed in executable memory at run time, so that every byte and offset is
// exactly as a test writes it, on both toolchains. Unused bytes are int3.
class CodeBuffer {
public:
    static constexpr std::size_t Size = 4096;

    explicit CodeBuffer(const std::vector<std::uint8_t>& code)
        : memory(static_cast<std::uint8_t*>(PlatformExec::Allocate(Size))) {
        std::memset(memory, 0xCC, Size);
        std::memcpy(memory, code.data(), code.size());
        PlatformExec::Seal(memory, Size);
    }
    CodeBuffer(const CodeBuffer&) = delete;
    CodeBuffer& operator=(const CodeBuffer&) = delete;
    ~CodeBuffer() { PlatformExec::Free(memory, Size); }

    std::uint8_t* At(int offset) const { return memory + offset; }
    std::vector<std::uint8_t> Bytes(int offset, int size) const {
        return {memory + offset, memory + offset + size};
    }
    template <typename Function>
    Function As(int offset = 0) const {
        return reinterpret_cast<Function>(At(offset));
    }

private:
    std::uint8_t* memory;
};

// The 32-bit little-endian form of an address, to be spliced into machine code.
inline std::vector<std::uint8_t> AddressBytes(const void* pointer) {
    const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

inline std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
