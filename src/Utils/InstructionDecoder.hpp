#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Length decoder for 32-bit x86 code, just enough to move the first instructions of a
// function (or of a place inside one) somewhere else and run them there. Covers the
// general-purpose, x87, MMX and SSE to SSE4 encodings that compilers emit; VEX, EVEX,
// XOP and 3DNow! encodings and privileged control-register moves are not decoded.
namespace InstructionDecoder {

// How an instruction depends on the address it runs at.
enum class Branch : std::uint8_t {
    None,            // nothing relative (32-bit code has no EIP-relative data): copied as it is
    Call,            // call rel32
    Jump,            // jmp rel8 or rel32
    ConditionalJump, // jcc rel8 or rel32
    Fixed,           // relative, but with no wider form (loop, jecxz, xbegin, 16-bit branches)
};

struct Instruction {
    int length = 0; // 0: not an instruction this decoder knows
    Branch branch = Branch::None;
    std::uint8_t condition = 0;     // condition code of a conditional jump
    std::uintptr_t destination = 0; // where a relative branch goes
    bool fallsThrough = true;       // false after ret, jmp, int3, ud2
};

// Longest output of Relocate: a plain instruction copied whole.
inline constexpr int MaxRelocatedLength = 15;

// Decodes the instruction at code, reading at most available bytes; address is where the
// instruction lives when it runs (it places relative destinations).
Instruction Decode(const std::uint8_t* code, std::size_t available, std::uintptr_t address);

// Writes the instruction so that it does the same at newAddress: relative branches get
// 32-bit displacements (short forms are widened), everything else is copied. Returns the
// number of bytes written, or 0 when the instruction cannot be moved or out is too small.
int Relocate(const Instruction& instruction, const std::uint8_t* code, std::uintptr_t address,
             std::uintptr_t newAddress, std::span<std::uint8_t> out);

} // namespace InstructionDecoder
