#include "Utils/InstructionDecoder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef MOX_HAVE_ZYDIS
#include <Zydis/Zydis.h>
#endif

#include "support/HexBytes.hpp"
#include "support/StandInModules.hpp"

using InstructionDecoder::Branch;
using InstructionDecoder::Decode;
using InstructionDecoder::Relocate;

namespace {

// One encoding as hex text with the length and branch kind that Decode must report. The text holds
// a single instruction without spare bytes, because the tests add the padding themselves.
struct LengthCase {
    const char* bytes;
    int length;
    // None also covers returns, far calls and calls or jumps through a register or memory, such as
    // C3, 9A and FF 15, since they hold no relative displacement. Fixed marks relative branches
    // that Relocate refuses to move.
    Branch branch;
};

// Instructions as compilers emit them in game code, with every addressing form and the
// prefixes that change operand sizes.
const LengthCase LengthCases[] = {
    {"55", 1, Branch::None},
    {"8B EC", 2, Branch::None},
    {"83 EC 10", 3, Branch::None},
    {"81 EC 00 01 00 00", 6, Branch::None},
    {"8B 45 08", 3, Branch::None},
    {"8B 0D 44 33 22 11", 6, Branch::None},
    {"A1 44 33 22 11", 5, Branch::None},
    {"66 A1 44 33 22 11", 6, Branch::None},
    {"67 A1 44 33", 4, Branch::None},
    {"89 44 24 04", 4, Branch::None},
    {"8B 84 24 00 01 00 00", 7, Branch::None},
    {"8B 04 85 00 10 00 00", 7, Branch::None},
    {"8B 44 85 10", 4, Branch::None},
    {"8D 4C 24 10", 4, Branch::None},
    {"8D 04 40", 3, Branch::None},
    {"67 8B 46 02", 4, Branch::None},
    {"67 8B 06 34 12", 5, Branch::None},
    {"67 8B 86 34 12", 5, Branch::None},
    {"C7 45 FC 00 00 00 00", 7, Branch::None},
    {"C7 05 44 33 22 11 78 56 34 12", 10, Branch::None},
    {"66 C7 45 FC 34 12", 6, Branch::None},
    {"C6 45 FF 01", 4, Branch::None},
    {"68 44 33 22 11", 5, Branch::None},
    {"66 68 34 12", 4, Branch::None},
    {"6A 01", 2, Branch::None},
    {"69 C0 10 27 00 00", 6, Branch::None},
    {"6B C0 0C", 3, Branch::None},
    {"C1 E0 04", 3, Branch::None},
    {"D1 E8", 2, Branch::None},
    {"F7 D8", 2, Branch::None},
    {"F7 C1 01 00 00 00", 6, Branch::None},
    {"66 F7 C1 01 00", 5, Branch::None},
    {"F6 C1 01", 3, Branch::None},
    {"F6 45 08 01", 4, Branch::None},
    {"F7 75 08", 3, Branch::None},
    {"3B 05 44 33 22 11", 6, Branch::None},
    {"80 3D 44 33 22 11 00", 7, Branch::None},
    {"85 C0", 2, Branch::None},
    {"B8 FF FF 00 00", 5, Branch::None},
    {"66 B8 34 12", 4, Branch::None},
    {"66 8B 55 FC", 4, Branch::None},
    {"F3 AB", 2, Branch::None},
    {"F0 0F B1 0A", 4, Branch::None},
    {"64 A1 00 00 00 00", 6, Branch::None},
    {"C8 10 00 00", 4, Branch::None},
    {"C9", 1, Branch::None},
    {"9A 00 00 00 00 08 00", 7, Branch::None},
    {"FF 15 44 33 22 11", 6, Branch::None},
    {"FF D0", 2, Branch::None},
    {"0F B6 45 08", 4, Branch::None},
    {"0F BF C0", 3, Branch::None},
    {"0F 94 C0", 3, Branch::None},
    {"0F 4C C1", 3, Branch::None},
    {"0F A4 C2 04", 4, Branch::None},
    {"0F BA E0 03", 4, Branch::None},
    {"0F C8", 2, Branch::None},
    {"0F 1F 44 00 00", 5, Branch::None},
    {"66 0F 1F 84 00 00 00 00 00", 9, Branch::None},
    {"0F AE 5D FC", 4, Branch::None},
    {"0F AE F0", 3, Branch::None},
    {"0F 31", 2, Branch::None},
    {"0F A2", 2, Branch::None},
    {"0F 57 C0", 3, Branch::None},
    {"0F 28 C1", 3, Branch::None},
    {"0F 2E C1", 3, Branch::None},
    {"0F C6 C0 00", 4, Branch::None},
    {"F3 0F 10 45 08", 5, Branch::None},
    {"F3 0F 10 50 40", 5, Branch::None},
    {"F3 0F 11 44 24 04", 6, Branch::None},
    {"F3 0F 2C C0", 4, Branch::None},
    {"F3 0F 5A C0", 4, Branch::None},
    {"F2 0F 59 C1", 4, Branch::None},
    {"F2 0F 10 05 44 33 22 11", 8, Branch::None},
    {"66 0F EF C0", 4, Branch::None},
    {"66 0F 6F 05 44 33 22 11", 8, Branch::None},
    {"66 0F 70 C0 1B", 5, Branch::None},
    {"66 0F 73 D8 04", 5, Branch::None},
    {"66 0F C4 C0 02", 5, Branch::None},
    {"66 0F 38 00 C1", 5, Branch::None},
    {"66 0F 3A 0F C1 08", 6, Branch::None},
    {"66 0F 3A 16 C0 01", 6, Branch::None},
    {"F3 0F B8 C1", 4, Branch::None},
    {"D9 45 08", 3, Branch::None},
    {"D9 EE", 2, Branch::None},
    {"DD 1C 24", 3, Branch::None},
    {"DF E0", 2, Branch::None},
    {"C3", 1, Branch::None},
    {"C2 08 00", 3, Branch::None},
    {"CC", 1, Branch::None},
    {"FF 25 44 33 22 11", 6, Branch::None},
    {"E8 10 00 00 00", 5, Branch::Call},
    {"E9 10 00 00 00", 5, Branch::Jump},
    {"EB 10", 2, Branch::Jump},
    {"74 05", 2, Branch::ConditionalJump},
    {"3E 74 05", 3, Branch::ConditionalJump},
    {"0F 84 10 00 00 00", 6, Branch::ConditionalJump},
    {"0F 8F 10 00 00 00", 6, Branch::ConditionalJump},
    {"E2 FE", 2, Branch::Fixed},
    {"E3 00", 2, Branch::Fixed},
    {"66 E8 00 00", 4, Branch::Fixed},
    {"66 EB 00", 3, Branch::Fixed},
    {"C7 F8 00 00 00 00", 6, Branch::Fixed},
};

// Holds no state; it ties the table to a suite of its own, so that each row runs and fails as a
// separate test.
class DecoderLength : public testing::TestWithParam<LengthCase> {};

TEST_P(DecoderLength, MeasuresTheInstruction) {
    // Trailing bytes that would be a valid continuation make an over-long decode visible.
    std::vector<std::uint8_t> code = HexBytes(GetParam().bytes);
    const int expected = GetParam().length;
    // Checked before decoding, so that a slip in the table's hex text stops the test here and is
    // not blamed on the decoder.
    ASSERT_EQ(static_cast<int>(code.size()), expected);
    // An x86 instruction has at most 15 bytes, so with 16 more behind it a misread operand still
    // finds input and shows up as a wrong length instead of as a refusal.
    code.insert(code.end(), 16, 0x90);

    const auto decoded = Decode(code.data(), code.size(), 0x1000);
    EXPECT_EQ(decoded.length, expected);
    EXPECT_EQ(decoded.branch, GetParam().branch);

    // One byte short of the whole instruction never decodes.
    EXPECT_EQ(Decode(code.data(), expected - 1, 0x1000).length, 0);
}

INSTANTIATE_TEST_SUITE_P(CompiledCode, DecoderLength, testing::ValuesIn(LengthCases));

TEST(InstructionDecoder, RefusesEncodingsItDoesNotKnow) {
    // In 32-bit mode C5, C4 and 62 are also the opcodes of LDS, LES and BOUND. A following byte
    // with its top two bits set, here F8, E2 and F1, is what turns them into VEX and EVEX
    // prefixes, so the decoder cannot judge by the first byte alone.
    const char* refused[] = {
        "C5 F8 57 C0",       // VEX vxorps
        "C4 E2 79 00 C1",    // VEX vpshufb
        "62 F1 7C 48 57 C0", // EVEX
        "8F E9 78 C0 C1 01", // XOP
        "0F 0F C1 B4",       // 3DNow!
        "0F 20 C0",          // mov eax, cr0
        "0F 0A",             // undefined
        "FF FF",             // undefined group member
    };
    for (const char* bytes : refused) {
        auto code = HexBytes(bytes);
        // The padding rules out a refusal for want of bytes: length 0 can then only come from the
        // encoding.
        code.insert(code.end(), 16, 0x90);
        EXPECT_EQ(Decode(code.data(), code.size(), 0x1000).length, 0) << bytes;
    }
}

// Fifteen prefixes and the 90 make 16 bytes, one over the limit, and are refused. With one prefix
// erased, 14 + 1 = 15 bytes are just allowed and count as one instruction.
TEST(InstructionDecoder, StopsAtFifteenBytesOfPrefixes) {
    std::vector<std::uint8_t> code(15, 0x66);
    code.push_back(0x90);
    EXPECT_EQ(Decode(code.data(), code.size(), 0).length, 0);
    code.erase(code.begin());
    EXPECT_EQ(Decode(code.data(), code.size(), 0).length, 15);
}

// A call comes back and a conditional jump may not be taken, so both count as falling through.
// Returns, int3, ud2 and unconditional jumps do not, whether or not the jump's target is known.
TEST(InstructionDecoder, KnowsWhereExecutionContinues) {
    struct Case {
        const char* bytes;
        bool fallsThrough;
    };
    // FF E0 and FF D0 share their opcode and differ in the middle three bits of the second byte: 4
    // is a jump, 2 is a call. The decoder has to look at that field to get the answer right.
    const Case cases[] = {{"C3", false},
                          {"C2 04 00", false},
                          {"CC", false},
                          {"0F 0B", false},
                          {"EB 00", false},
                          {"E9 00 00 00 00", false},
                          {"FF E0", false},
                          {"FF 25 00 10 00 00", false},
                          {"E8 00 00 00 00", true},
                          {"FF D0", true},
                          {"74 00", true},
                          {"90", true}};
    for (const auto& c : cases) {
        auto code = HexBytes(c.bytes);
        EXPECT_EQ(Decode(code.data(), code.size(), 0).fallsThrough, c.fallsThrough) << c.bytes;
    }
}

TEST(InstructionDecoder, PlacesBranchDestinationsFromTheGivenAddress) {
    struct Case {
        const char* bytes;
        std::uintptr_t destination;
    };
    // A destination is the given address plus the instruction's length plus the signed
    // displacement. For 7F 80 that is 0x1000 + 2 - 0x80 = 0xF82, and for 0F 85 F0 FF FF FF it is
    // 0x1000 + 6 - 0x10 = 0xFF6.
    const Case cases[] = {
        {"EB FE", 0x1000}, // jump to itself
        {"74 10", 0x1012},
        {"7F 80", 0x1002 - 0x80},
        {"E8 FB FF FF FF", 0x1000}, // call to itself
        {"E9 00 01 00 00", 0x1105},
        {"0F 85 F0 FF FF FF", 0x0FF6},
        {"2E 0F 84 00 00 00 00", 0x1007}, // prefix counted in the length
    };
    for (const auto& c : cases) {
        auto code = HexBytes(c.bytes);
        EXPECT_EQ(Decode(code.data(), code.size(), 0x1000).destination, c.destination) << c.bytes;
    }
}

// Decodes one instruction as if it ran at one address and returns the bytes that run it at the
// other. The addresses are plain numbers, while the bytes themselves come from the local buffer.
// When Relocate refuses and returns 0, the result is an empty vector.
std::vector<std::uint8_t> RelocateAt(const char* bytes, std::uintptr_t from, std::uintptr_t to) {
    const auto code = HexBytes(bytes);
    const auto decoded = Decode(code.data(), code.size(), from);
    std::array<std::uint8_t, InstructionDecoder::MaxRelocatedLength> out{};
    const int written = Relocate(decoded, code.data(), from, to, out);
    // The array has the size of the longest output, so only the first written bytes belong to the
    // result; the rest is zero fill.
    return {out.begin(), out.begin() + written};
}

// A moved branch keeps its absolute destination, and everything without a relative displacement is
// copied as it is. A call to the next instruction is special because its effect is the pushed
// return address: code behind it may pop that value, so the moved form must still push 0x1005.
TEST(InstructionDecoder, RelocatesRelativeBranchesToTheSameDestination) {
    struct Case {
        const char* bytes;
        const char* relocated; // at 0x2000, moved from 0x1000
    };
    // The new displacement is the destination minus the end of the moved instruction. EB 10 goes
    // to 0x1012; as a five-byte E9 at 0x2000 it ends at 0x2005, and 0x1012 - 0x2005 = -0xFF3 =
    // 0xFFFFF00D, stored low byte first. Short forms are widened because eight bits reach only
    // -128 to 127.
    const Case cases[] = {
        {"EB 10", "E9 0D F0 FF FF"},                // 0x1012, widened
        {"E9 00 01 00 00", "E9 00 F1 FF FF"},       // 0x1105
        {"74 10", "0F 84 0C F0 FF FF"},             // je 0x1012, widened
        {"7B FE", "0F 8B FA EF FF FF"},             // jnp 0x1000
        {"0F 8C 00 00 00 00", "0F 8C 00 F0 FF FF"}, // jl 0x1006
        {"3E 74 10", "0F 84 0D F0 FF FF"},          // hint dropped, je 0x1013
        {"E8 00 01 00 00", "E8 00 F1 FF FF"},       // call 0x1105
        {"E8 00 00 00 00", "68 05 10 00 00"},       // call next: push the original address
        {"8B 45 08", "8B 45 08"},
        {"A1 44 33 22 11", "A1 44 33 22 11"}, // absolute: unchanged
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RelocateAt(c.bytes, 0x1000, 0x2000), HexBytes(c.relocated)) << c.bytes;
    }
}

TEST(InstructionDecoder, RefusesToRelocateBranchesWithoutAWideForm) {
    // E2, E3 and E0 are loop, jecxz and loopne, which exist only with an eight-bit displacement.
    // The 66 prefix makes a branch cut the instruction pointer to 16 bits, and C7 F8 is xbegin,
    // whose displacement leads to its abort handler.
    for (const char* bytes : {"E2 10", "E3 10", "E0 10", "66 E8 00 01", "66 74 10", "C7 F8 00 00 00 00"}) {
        EXPECT_TRUE(RelocateAt(bytes, 0x1000, 0x2000).empty()) << bytes;
    }
}

TEST(InstructionDecoder, RelocationNeedsRoomForTheWholeOutput) {
    const auto code = HexBytes("74 10");
    const auto decoded = Decode(code.data(), code.size(), 0x1000);
    // The two-byte je grows to six bytes when moved, so five are one too few. A buffer sized by
    // the original instruction is therefore not enough for a branch.
    std::array<std::uint8_t, 5> small{};
    EXPECT_EQ(Relocate(decoded, code.data(), 0x1000, 0x2000, small), 0);
}

#ifdef MOX_HAVE_ZYDIS

// The independent reference for instruction lengths. Length does not change the decoder set up by
// the constructor, so one object serves a whole loop.
class ZydisOracle {
public:
    // The mode decides lengths: in 64-bit mode the bytes 40 to 4F would be prefixes, while in
    // 32-bit mode they are whole inc and dec instructions.
    ZydisOracle() { ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32); }
    // 0 when Zydis does not take the bytes as an instruction.
    int Length(const std::uint8_t* code, std::size_t size) const {
        // Left unset on purpose-free grounds of cost: Zydis fills it on success, and it is read
        // only then.
        ZydisDecodedInstruction instruction;
        // The null context leaves out operand decoding, which the length does not need.
        if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, nullptr, code, size, &instruction))) {
            return 0;
        }
        return instruction.length;
    }

private:
    ZydisDecoder decoder;
};

// Checks the table rather than the decoder: a wrong expected length would otherwise be demanded
// from Decode without anyone noticing.
TEST(InstructionDecoderOracle, AgreesWithZydisOnCompiledCode) {
    const ZydisOracle zydis;
    for (const auto& c : LengthCases) {
        auto code = HexBytes(c.bytes);
        code.insert(code.end(), 16, 0x90);
        EXPECT_EQ(zydis.Length(code.data(), code.size()), c.length) << c.bytes;
    }
}

// Random bytes reach every table entry and prefix combination. Where both decoders take the
// bytes as an instruction they must agree on its length; the decoder may refuse what Zydis
// takes (AVX and the like) and may take what Zydis calls invalid (harmless for moving
// code that the compiler produced).
TEST(InstructionDecoderOracle, AgreesWithZydisOnRandomBytes) {
    const ZydisOracle zydis;
    // The fixed seed repeats the same bytes on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> byte(0, 255);
    // Counts the rounds that really compared two lengths. Without the floor on it at the end, a
    // decoder that refused everything would pass.
    int compared = 0;
    for (int round = 0; round < 200000; ++round) {
        std::array<std::uint8_t, 16> code;
        for (auto& b : code)
            b = static_cast<std::uint8_t>(byte(random));
        const int ours = Decode(code.data(), code.size(), 0x1000).length;
        const int theirs = zydis.Length(code.data(), code.size());
        if (ours == 0 || theirs == 0)
            continue;
        ++compared;
        ASSERT_EQ(ours, theirs) << HexText(code.data(), code.size());
    }
    // Most random first bytes are one-byte-map instructions both decoders take.
    EXPECT_GT(compared, 100000);
}

class DecoderOnStandIns : public StandInModules {};

// Every instruction of the hand-placed hook sites and of the smoother's switch, decoded one
// after the other: a wrong length anywhere derails the rest.
TEST_F(DecoderOnStandIns, AgreesWithZydisOnTheHookSites) {
    const ZydisOracle zydis;
    const auto* switchSite = Symbol<const std::uint8_t*>("engine", "Testbed_SmootherSwitch");
    // Each range ends before last, and that end must fall between two instructions: a cut-off
    // instruction decodes as length 0 and fails the test. The switch is given as exactly 15 bytes,
    // so a change to that code has to keep a boundary there.
    const struct {
        const std::uint8_t* first;
        const std::uint8_t* last;
    } ranges[] = {
        {Symbol<const std::uint8_t*>("engine", "Testbed_HookSites"),
         Symbol<const std::uint8_t*>("engine", "Testbed_HookSitesEnd")},
        {switchSite, switchSite + 15},
    };
    int decoded = 0;
    for (const auto& range : ranges) {
        for (const std::uint8_t* at = range.first; at < range.last;) {
            // Both decoders see only what is left of the range, so neither can read past its end.
            const auto size = static_cast<std::size_t>(range.last - at);
            const int ours = Decode(at, size, reinterpret_cast<std::uintptr_t>(at)).length;
            // Has to stop the test before the step forward, because a length of 0 would leave the
            // position unchanged and the loop would never end.
            ASSERT_GT(ours, 0) << HexText(at, size < 15 ? size : 15);
            ASSERT_EQ(ours, zydis.Length(at, size)) << HexText(at, size < 15 ? size : 15);
            at += ours;
            ++decoded;
        }
    }
    // Catches ranges that are empty or far too short, for which the loop would pass without
    // comparing much.
    EXPECT_GE(decoded, 20);
}

#endif

} // namespace
