/*
 * Measures 32-bit x86 instructions and rewrites them for a new address, so that code can be moved.
 * Two 256-entry tables, built at compile time from OneByte and TwoByte, say what follows each
 * opcode. Decode skips prefixes, looks up the opcode, adds the addressing and immediate lengths
 * and works out where a direct branch leads. Relocate takes that result with the same bytes and
 * address, and copies the instruction or writes a near branch to the same place. What cannot be
 * decoded yields a default Instruction, and what cannot be moved yields 0.
 */
#include "Utils/InstructionDecoder.hpp"

#include <array>
#include <cstring>

namespace InstructionDecoder {
namespace {

// The processor's own limit: a longer instruction faults, so a run of prefixes cannot keep Decode
// going.
constexpr int MaxInstructionLength = 15;

enum class Immediate : std::uint8_t {
    None,
    Byte,
    Word,
    Full,         // 4 bytes, 2 under the operand-size prefix
    Enter,        // iw ib
    FarPointer,   // ptr16:32, ptr16:16 under the operand-size prefix
    MemoryOffset, // 4 bytes, 2 under the address-size prefix
    TestGroup,    // F6/F7: only /0 and /1 (test) carry an immediate
};

// The escapes send Decode on to another opcode byte, and Unsupported makes it give up. Short and
// near forms are treated alike there, as the immediate already holds the displacement's width.
enum class Kind : std::uint8_t {
    Plain,
    Prefix,
    Escape,
    Escape38,
    Escape3A,
    Unsupported,
    JumpShort,
    JumpNear,
    CallNear,
    ConditionalShort,
    ConditionalNear,
    Loop,
};

struct Opcode {
    Kind kind = Kind::Plain;
    bool modrm = false;
    Immediate immediate = Immediate::None;
    // False when execution does not go on to the following instruction, as after a return or an
    // unconditional jump. A call keeps true, since it comes back.
    bool fallsThrough = true;
};

constexpr Opcode Plain(Immediate immediate = Immediate::None) {
    return {Kind::Plain, false, immediate, true};
}
constexpr Opcode WithModrm(Immediate immediate = Immediate::None) {
    return {Kind::Plain, true, immediate, true};
}
constexpr Opcode Of(Kind kind, Immediate immediate = Immediate::None) {
    return {kind, false, immediate, true};
}
constexpr Opcode Final(Immediate immediate = Immediate::None) {
    return {Kind::Plain, false, immediate, false};
}

// Classifies an opcode without a 0x0F escape: regular ranges come first, then a switch for the
// rest. Forms that depend on the ModRM byte are settled later, in Decode.
constexpr Opcode OneByte(int op) {
    if (op < 0x40) {
        // These sit inside the regular pattern below and must be taken out first: 0x0F & 7 is 7,
        // which would pass for a plain one-byte instruction.
        switch (op) {
        case 0x0F:
            return Of(Kind::Escape);
        case 0x26:
        case 0x2E:
        case 0x36:
        case 0x3E:
            return Of(Kind::Prefix);
        default:
            break;
        }
        // Eight arithmetic operations share this layout, the low three bits choosing the operands.
        // 0x05 (add eax, imm32) gives 5, so a full immediate follows and the length is 5.
        switch (op & 7) {
        case 0:
        case 1:
        case 2:
        case 3:
            return WithModrm();
        case 4:
            return Plain(Immediate::Byte);
        case 5:
            return Plain(Immediate::Full);
        default:
            return Plain(); // segment push/pop and the decimal adjusts
        }
    }
    // inc, dec, push and pop, with the register in the opcode itself.
    if (op < 0x60)
        return Plain();
    if (op >= 0x70 && op <= 0x7F)
        return Of(Kind::ConditionalShort, Immediate::Byte);
    if (op >= 0x84 && op <= 0x8F)
        return WithModrm();
    if (op >= 0x90 && op <= 0x99)
        return Plain();
    if (op >= 0xB0 && op <= 0xB7)
        return Plain(Immediate::Byte);
    // mov to a register: B8 with four bytes is 5 long, while 66 B8 with two bytes is 4.
    if (op >= 0xB8 && op <= 0xBF)
        return Plain(Immediate::Full);
    if (op >= 0xD8 && op <= 0xDF)
        return WithModrm(); // x87
    switch (op) {
    case 0x60:
    case 0x61:
        return Plain();
    case 0x62:
    case 0x63:
        return WithModrm();
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:
        return Of(Kind::Prefix);
    case 0x68:
        return Plain(Immediate::Full);
    case 0x69:
        return WithModrm(Immediate::Full);
    case 0x6A:
        return Plain(Immediate::Byte);
    case 0x6B:
        return WithModrm(Immediate::Byte);
    case 0x6C:
    case 0x6D:
    case 0x6E:
    case 0x6F:
        return Plain();
    case 0x80:
    case 0x82:
    case 0x83:
        return WithModrm(Immediate::Byte);
    case 0x81:
        return WithModrm(Immediate::Full);
    case 0x9A:
        return Plain(Immediate::FarPointer);
    case 0x9B:
    case 0x9C:
    case 0x9D:
    case 0x9E:
    case 0x9F:
        return Plain();
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA3:
        return Plain(Immediate::MemoryOffset);
    case 0xA8:
        return Plain(Immediate::Byte);
    case 0xA9:
        return Plain(Immediate::Full);
    case 0xC0:
    case 0xC1:
        return WithModrm(Immediate::Byte);
    case 0xC2:
        return Final(Immediate::Word);
    case 0xC3:
        return Final();
    // Classified as les and lds here, because the table sees the opcode alone and not the mod bits
    // that tell them from VEX.
    case 0xC4:
    case 0xC5:
        return WithModrm(); // les/lds; the register forms are VEX, refused below
    case 0xC6:
        return WithModrm(Immediate::Byte);
    case 0xC7:
        return WithModrm(Immediate::Full);
    case 0xC8:
        return Plain(Immediate::Enter);
    case 0xC9:
        return Plain();
    case 0xCA:
        return Final(Immediate::Word);
    case 0xCB:
    case 0xCC:
        return Final();
    case 0xCD:
        return Plain(Immediate::Byte);
    case 0xCE:
        return Plain();
    case 0xCF:
        return Final();
    case 0xD0:
    case 0xD1:
    case 0xD2:
    case 0xD3:
        return WithModrm();
    case 0xD4:
    case 0xD5:
        return Plain(Immediate::Byte);
    case 0xD6:
    case 0xD7:
        return Plain();
    // loop and jecxz have a byte displacement and no near form, so Decode marks them Fixed.
    case 0xE0:
    case 0xE1:
    case 0xE2:
    case 0xE3:
        return Of(Kind::Loop, Immediate::Byte);
    case 0xE4:
    case 0xE5:
    case 0xE6:
    case 0xE7:
        return Plain(Immediate::Byte);
    case 0xE8:
        return Of(Kind::CallNear, Immediate::Full);
    case 0xE9:
        return {Kind::JumpNear, false, Immediate::Full, false};
    case 0xEA:
        return Final(Immediate::FarPointer);
    case 0xEB:
        return {Kind::JumpShort, false, Immediate::Byte, false};
    case 0xF0:
    case 0xF2:
    case 0xF3:
        return Of(Kind::Prefix);
    // test needs an immediate, while not, neg, mul and div under the same opcode have none; the
    // reg field decides in Decode.
    case 0xF6:
    case 0xF7:
        return WithModrm(Immediate::TestGroup);
    case 0xFE:
    case 0xFF:
        return WithModrm();
    default:
        return Plain(); // A4-AF string ops, EC-EF port i/o, F1, F4, F5, F8-FD
    }
}

// Classifies the byte after 0x0F. Here a ModRM byte is the usual case, so the default assumes one
// and the exceptions are listed.
constexpr Opcode TwoByte(int op) {
    if (op >= 0x80 && op <= 0x8F)
        return Of(Kind::ConditionalNear, Immediate::Full);
    if (op >= 0xC8 && op <= 0xCF)
        return Plain(); // bswap
    switch (op) {
    case 0x04:
    case 0x0A:
    case 0x0C:
    case 0x24:
    case 0x25:
    case 0x26:
    case 0x27:
    case 0x36:
    case 0x39:
    case 0x3B:
    case 0x3C:
    case 0x3D:
    case 0x3E:
    case 0x3F:
    case 0x7A:
    case 0x7B:
    case 0xA6:
    case 0xA7:
        return Of(Kind::Unsupported); // undefined
    case 0x0F:                        // 3DNow!
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23: // control and debug registers ignore mod
    case 0x78:
    case 0x79: // vmread/vmwrite, or SSE4a with two immediates
        return Of(Kind::Unsupported);
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0E:
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x33:
    case 0x34:
    case 0x35:
    case 0x37:
    case 0x77:
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA8:
    case 0xA9:
    case 0xAA:
        return Plain();
    case 0x0B:
        return Final(); // ud2
    case 0x38:
        return Of(Kind::Escape38);
    case 0x3A:
        return Of(Kind::Escape3A);
    case 0x70:
    case 0x71:
    case 0x72:
    case 0x73:
    case 0xA4:
    case 0xAC:
    case 0xBA:
    case 0xC2:
    case 0xC4:
    case 0xC5:
    case 0xC6:
        return WithModrm(Immediate::Byte);
    // An opcode added to the exceptions above must leave this default, or its length would be
    // counted with a ModRM byte.
    default:
        return WithModrm();
    }
}

// Takes the classifier as a template argument, so each table is a compile-time constant and a
// lookup is one index.
template <Opcode (*Classify)(int)>
constexpr std::array<Opcode, 256> MakeTable() {
    std::array<Opcode, 256> table{};
    for (int op = 0; op < 256; ++op)
        table[op] = Classify(op);
    return table;
}

constexpr auto OneByteTable = MakeTable<OneByte>();
constexpr auto TwoByteTable = MakeTable<TwoByte>();

// Bytes of addressing that follow a ModRM byte (SIB and displacement), or -1 when they
// run past the end.
int AddressingLength(const std::uint8_t* modrmByte, std::size_t available, bool addressSize16) {
    int mod = *modrmByte >> 6;
    int rm = *modrmByte & 7;
    // The operand is a register: nothing follows the ModRM byte.
    if (mod == 3)
        return 0;
    if (addressSize16) {
        if (mod == 1)
            return 1;
        // mod 1 has returned already and mod 2 is tested first, so rm 6 counts here for mod 0,
        // where it means a bare 16-bit address.
        if (mod == 2 || rm == 6)
            return 2;
        return 0;
    }
    int length = 0;
    // rm 4 announces a SIB byte. In 8B 44 24 08 the ModRM 0x44 has mod 1 and rm 4, so one SIB byte
    // and one displacement byte follow: 2.
    if (rm == 4) {
        if (available < 2)
            return -1;
        length = 1;
        // Base 5 with mod 0 means no base register but a 32-bit displacement: ModRM 0x04 with SIB
        // 0x8D gives 1 + 4 = 5.
        if (mod == 0 && (modrmByte[1] & 7) == 5)
            return length + 4;
    }
    if (mod == 1)
        return length + 1;
    if (mod == 2 || (mod == 0 && rm == 5))
        return length + 4;
    return length;
}

int ImmediateLength(Immediate immediate, bool operandSize16, bool addressSize16) {
    switch (immediate) {
    case Immediate::None:
        return 0;
    case Immediate::Byte:
        return 1;
    case Immediate::Word:
        return 2;
    case Immediate::Full:
        return operandSize16 ? 2 : 4;
    case Immediate::Enter:
        return 3;
    // A two-byte selector after an offset of four bytes, or two under the prefix.
    case Immediate::FarPointer:
        return operandSize16 ? 4 : 6;
    case Immediate::MemoryOffset:
        return addressSize16 ? 2 : 4;
    case Immediate::TestGroup:
        return 0; // sized by the caller, which knows the opcode
    }
    return 0;
}

std::int32_t ReadSigned(const std::uint8_t* at, int size) {
    // The byte is sign-extended: 0xFE becomes -2, a branch backwards.
    if (size == 1)
        return static_cast<std::int8_t>(*at);
    std::int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

// Walks the bytes with `at` and checks it against the limit before each opcode or ModRM read. The
// address is used for the branch destination alone, not for reading.
Instruction Decode(const std::uint8_t* code, std::size_t available, std::uintptr_t address) {
    const std::size_t limit = available < MaxInstructionLength ? available : MaxInstructionLength;
    std::size_t at = 0;
    bool operandSize16 = false;
    bool addressSize16 = false;

    Opcode opcode;
    // Prefixes may come in any number and order; two of them change sizes later. For 66 B8 34 12
    // the loop leaves at 1 and the immediate becomes two bytes.
    for (;;) {
        if (at >= limit)
            return {};
        opcode = OneByteTable[code[at]];
        if (opcode.kind != Kind::Prefix)
            break;
        if (code[at] == 0x66)
            operandSize16 = true;
        if (code[at] == 0x67)
            addressSize16 = true;
        ++at;
    }
    const std::uint8_t first = code[at++];
    bool twoByte = false;
    if (opcode.kind == Kind::Escape) {
        if (at >= limit)
            return {};
        twoByte = true;
        opcode = TwoByteTable[code[at++]];
        if (opcode.kind == Kind::Escape38 || opcode.kind == Kind::Escape3A) {
            if (at >= limit)
                return {};
            // The third byte needs no table: the 0F 38 group has a ModRM byte, and the 0F 3A group
            // adds a one-byte immediate.
            opcode = opcode.kind == Kind::Escape38 ? WithModrm() : WithModrm(Immediate::Byte);
            ++at; // the third opcode byte
        }
    }
    if (opcode.kind == Kind::Unsupported)
        return {};

    Instruction result;
    result.fallsThrough = opcode.fallsThrough;
    // For the test group this is 0 until the reg field has been read below.
    int immediate = ImmediateLength(opcode.immediate, operandSize16, addressSize16);
    if (opcode.modrm) {
        if (at >= limit)
            return {};
        const std::uint8_t modrm = code[at];
        const int mod = modrm >> 6;
        const int reg = (modrm >> 3) & 7;
        if (!twoByte) {
            // In 32-bit code these register forms are the VEX, EVEX and XOP escapes.
            if ((first == 0xC4 || first == 0xC5 || first == 0x62) && mod == 3)
                return {};
            if (first == 0x8F && reg != 0)
                return {};
            // FF /7 is undefined.
            if (first == 0xFF && reg == 7)
                return {};
            // jmp through a register or memory ends the flow, but no branch is recorded: the
            // destination does not depend on where the instruction stands, so Relocate can copy
            // it.
            if (first == 0xFF && (reg == 4 || reg == 5))
                result.fallsThrough = false;
            // Its immediate is a displacement to the abort handler, so a plain copy would lead
            // elsewhere; Fixed makes Relocate refuse it.
            if (first == 0xC7 && modrm == 0xF8)
                result.branch = Branch::Fixed; // xbegin
            // F7 C0 (test eax, imm32) has reg 0 and is 2 + 4 = 6 long; F7 D8 (neg eax) has reg 3
            // and stays at 2.
            if (opcode.immediate == Immediate::TestGroup && reg <= 1) {
                immediate = first == 0xF6 ? 1 : (operandSize16 ? 2 : 4);
            }
        }
        const int addressing = AddressingLength(code + at, limit - at, addressSize16);
        if (addressing < 0)
            return {};
        at += 1 + addressing;
    }
    // For a direct branch the immediate is the displacement, read from here once the length has
    // been checked.
    const std::size_t immediateStart = at;
    at += immediate;
    if (at > limit)
        return {};
    result.length = static_cast<int>(at);

    const std::uintptr_t next = address + at;
    switch (opcode.kind) {
    case Kind::JumpShort:
    case Kind::JumpNear:
        result.branch = Branch::Jump;
        break;
    case Kind::CallNear:
        result.branch = Branch::Call;
        break;
    case Kind::ConditionalShort:
    case Kind::ConditionalNear:
        result.branch = Branch::ConditionalJump;
        // Steps back over the displacement to the last opcode byte. 75 10 gives code[0] = 0x75 and
        // 0F 85 with four bytes gives code[1] = 0x85; both leave condition 5.
        result.condition = static_cast<std::uint8_t>(code[at - immediate - 1] & 0x0F);
        break;
    case Kind::Loop:
        result.branch = Branch::Fixed;
        break;
    default:
        break;
    }
    if (result.branch != Branch::None) {
        // Displacements count from the end of the instruction: EB FE at 0x1000 ends at 0x1002, and
        // -2 leads back to 0x1000.
        result.destination = next + ReadSigned(code + immediateStart, immediate);
        // A 16-bit operand size cuts the destination to 16 bits: no place else gives the same.
        if (operandSize16)
            result.branch = Branch::Fixed;
    }
    return result;
}

// Returns the number of bytes written, or 0 with nothing written when the instruction cannot be
// moved or `out` is too small. The result may be longer than the source: a 2-byte short jump
// becomes 5 bytes and a short conditional one 6.
int Relocate(const Instruction& instruction, const std::uint8_t* code, std::uintptr_t address,
             std::uintptr_t newAddress, std::span<std::uint8_t> out) {
    auto writeBranch = [&](std::initializer_list<std::uint8_t> opcode, std::uintptr_t destination) {
        const std::size_t size = opcode.size() + 4;
        if (out.size() < size)
            return 0;
        std::memcpy(out.data(), opcode.begin(), opcode.size());
        // Counted from the end of the new branch: a call to 0x5000 written at 0x2000 gets 0x5000 -
        // 0x2005 = 0x2FFB.
        const auto displacement = static_cast<std::uint32_t>(destination - (newAddress + size));
        std::memcpy(out.data() + opcode.size(), &displacement, 4);
        return static_cast<int>(size);
    };

    switch (instruction.branch) {
    // 32-bit addressing is not relative to the instruction, so the same bytes do the same at the
    // new address.
    case Branch::None: {
        const auto size = static_cast<std::size_t>(instruction.length);
        if (size == 0 || out.size() < size)
            return 0;
        std::memcpy(out.data(), code, size);
        return instruction.length;
    }
    case Branch::Call: {
        const std::uintptr_t returnAddress = address + instruction.length;
        if (instruction.destination == returnAddress) {
            // "call next; pop reg" reads its own address: push the original one instead.
            if (out.size() < 5)
                return 0;
            const auto pushed = static_cast<std::uint32_t>(returnAddress);
            // push imm32 leaves the same value on the stack as the call did, and execution goes on
            // with the next moved instruction.
            out[0] = 0x68;
            std::memcpy(out.data() + 1, &pushed, 4);
            return 5;
        }
        // The moved call pushes an address in the new code, so the callee returns to the copy.
        return writeBranch({0xE8}, instruction.destination);
    }
    case Branch::Jump:
        return writeBranch({0xE9}, instruction.destination);
    case Branch::ConditionalJump:
        // The near form keeps the condition in its low four bits: condition 5 gives 0F 85,
        // whichever form was read.
        return writeBranch({0x0F, static_cast<std::uint8_t>(0x80 | instruction.condition)},
                           instruction.destination);
    // No longer form with the same effect is written for these, so the caller is told with 0.
    case Branch::Fixed:
        return 0;
    }
    return 0;
}

} // namespace InstructionDecoder
