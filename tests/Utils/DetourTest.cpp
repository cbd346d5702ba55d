#include "Utils/Detour.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/CodeBuffer.hpp"
#include "support/HexBytes.hpp"
#include "support/StandInModules.hpp"
#include "Utils/InstructionDecoder.hpp"
#include "Utils/Memory.hpp"
#include "Utils/PatternScanner.hpp"
#include "Utils/Signatures.hpp"

namespace {

// int f(int* p) { return *p == 0 ? 100 : *p + 1; } with the hook site 4 bytes in, where a
// memory read, a test and a short conditional jump make up the bytes the jump replaces.
const auto SiteFunction = HexBytes("8B 4C 24 04"     // mov ecx, [esp+4]
                                   " 8B 01"          // site: mov eax, [ecx]
                                   " 85 C0"          // test eax, eax
                                   " 74 02"          // je zero
                                   " 40"             // inc eax
                                   " C3"             // ret
                                   " B8 64 00 00 00" // zero: mov eax, 100
                                   " C3");
// The five-byte jump written here covers offsets 4 to 8 and ends inside the two-byte je at 8.
// Whole instructions have to move, so six bytes go to the trampoline and execution resumes at
// offset 10, the inc.
constexpr int SiteOffset = 4;
using SiteCall = int (*)(int*);

// The detours hold the absolute addresses of these variables, so they need static storage. Locals
// would leave the machine code pointing into a dead stack frame.
std::uint32_t seenEcx;
std::uint32_t detourRuns;
void* trampoline;

// Notes ECX and the visit, then goes on through the trampoline as a mid-function detour does.
std::vector<std::uint8_t> CountingDetour() {
    // In order: mov [seenEcx], ecx; inc dword [detourRuns]; jmp [trampoline]. The last jump reads
    // the variable each time it runs, so the detour can be assembled before Create has stored the
    // trampoline's address. No general register is changed, which matters in mid-function, where
    // the moved code still needs ECX.
    return HexBytes("89 0D") + AddressBytes(&seenEcx) + HexBytes("FF 05") + AddressBytes(&detourRuns) +
           HexBytes("FF 25") + AddressBytes(&trampoline);
}

class DetourTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Detour::Initialize(), Detour::Status::Ok);
        seenEcx = 0;
        detourRuns = 0;
        trampoline = nullptr;
    }
    // The status is ignored because a test may already have uninitialized the library itself, as
    // the misuse test does.
    void TearDown() override { Detour::Uninitialize(); }
};

TEST_F(DetourTest, MidFunctionDetourRunsTheMovedInstructions) {
    const CodeBuffer function(SiteFunction);
    const CodeBuffer detour(CountingDetour());
    const auto call = reinterpret_cast<SiteCall>(function.At(0));
    auto* site = function.At(SiteOffset);
    const auto before = function.Bytes(0, static_cast<int>(SiteFunction.size()));

    ASSERT_EQ(Detour::Create(site, detour.At(0), &trampoline), Detour::Status::Ok);
    ASSERT_NE(trampoline, nullptr);
    // Create only prepares the trampoline. The target's bytes must stay as they were until Enable.
    EXPECT_EQ(function.Bytes(0, static_cast<int>(SiteFunction.size())), before) << "created, not enabled";
    ASSERT_EQ(Detour::Enable(site), Detour::Status::Ok);
    // 0xE9 is the opcode of a near jump with a 32-bit displacement.
    EXPECT_EQ(site[0], 0xE9);

    int five = 5;
    int zero = 0;
    // With 5 the je falls through: the trampoline loads 5, tests it and jumps back to offset 10,
    // where inc makes 6. With 0 the je is taken from inside the trampoline and has to land on
    // offset 12, which loads 100.
    EXPECT_EQ(call(&five), 6);
    EXPECT_EQ(detourRuns, 1u);
    EXPECT_EQ(seenEcx, reinterpret_cast<std::uintptr_t>(&five));
    EXPECT_EQ(call(&zero), 100) << "the widened conditional jump reaches its old destination";
    EXPECT_EQ(detourRuns, 2u);

    ASSERT_EQ(Detour::Disable(site), Detour::Status::Ok);
    EXPECT_EQ(function.Bytes(0, static_cast<int>(SiteFunction.size())), before);
    EXPECT_EQ(call(&five), 6);
    EXPECT_EQ(detourRuns, 2u);

    // Disable keeps the hook registered, so it can be enabled again without another Create. Remove
    // is then called while the jump is in place and has to restore the bytes itself.
    ASSERT_EQ(Detour::Enable(site), Detour::Status::Ok);
    ASSERT_EQ(Detour::Remove(site), Detour::Status::Ok);
    EXPECT_EQ(function.Bytes(0, static_cast<int>(SiteFunction.size())), before) << "removing an enabled hook";
    EXPECT_EQ(call(&zero), 100);
    EXPECT_EQ(detourRuns, 2u);
}

TEST_F(DetourTest, TrampolineOfAFunctionThatIsAJumpGoesWhereTheJumpWent) {
    // A 5-byte jump thunk, as incremental linkers place in front of functions.
    const CodeBuffer function(HexBytes("E9 0A 00 00 00 CC CC CC CC CC CC CC CC CC CC B8 2A 00 00 00 C3"));
    // xor eax, eax; ret. The detour returns 0 and never continues, so the 42 below can come only
    // from calling the trampoline. The thunk's displacement of 10 counts from its end at offset 5
    // and leads to offset 15, where mov eax, 42 stands.
    const CodeBuffer detour(HexBytes("31 C0 C3"));
    void* original = nullptr;
    ASSERT_EQ(Detour::Create(function.At(0), detour.At(0), &original), Detour::Status::Ok);
    ASSERT_EQ(Detour::Enable(function.At(0)), Detour::Status::Ok);
    EXPECT_EQ(reinterpret_cast<int (*)()>(function.At(0))(), 0);
    EXPECT_EQ(reinterpret_cast<int (*)()>(original)(), 42);
}

TEST_F(DetourTest, ReportsMisuseWithoutTouchingTheTarget) {
    const CodeBuffer function(SiteFunction);
    const CodeBuffer detour(CountingDetour());
    auto* site = function.At(SiteOffset);
    // Six bytes are the three whole instructions at the site, one more than the jump overwrites.
    const auto before = function.Bytes(SiteOffset, 6);

    EXPECT_EQ(Detour::Initialize(), Detour::Status::AlreadyInitialized);
    EXPECT_EQ(Detour::Enable(site), Detour::Status::NotCreated);
    EXPECT_EQ(Detour::Disable(site), Detour::Status::NotCreated);
    EXPECT_EQ(Detour::Remove(site), Detour::Status::NotCreated);
    EXPECT_EQ(Detour::Create(nullptr, detour.At(0), &trampoline), Detour::Status::UnsupportedFunction);
    EXPECT_EQ(Detour::Create(site, nullptr, &trampoline), Detour::Status::UnsupportedFunction);

    ASSERT_EQ(Detour::Create(site, detour.At(0), &trampoline), Detour::Status::Ok);
    EXPECT_EQ(Detour::Create(site, detour.At(0), &trampoline), Detour::Status::AlreadyCreated);
    // Disabling a hook that was created but not yet enabled reports that state instead of Ok, just
    // as a second Enable does below.
    EXPECT_EQ(Detour::Disable(site), Detour::Status::Disabled);
    EXPECT_EQ(function.Bytes(SiteOffset, 6), before);
    ASSERT_EQ(Detour::Enable(site), Detour::Status::Ok);
    EXPECT_EQ(Detour::Enable(site), Detour::Status::Enabled);

    // Uninitialize takes every hook away, enabled or not.
    ASSERT_EQ(Detour::Uninitialize(), Detour::Status::Ok);
    EXPECT_EQ(function.Bytes(SiteOffset, 6), before);
    EXPECT_EQ(Detour::Uninitialize(), Detour::Status::NotInitialized);
    EXPECT_EQ(Detour::Create(site, detour.At(0), &trampoline), Detour::Status::NotInitialized);
    EXPECT_EQ(Detour::Enable(site), Detour::Status::NotInitialized);
}

// Five bytes must be freed, and each case has a reason why whole instructions cannot be lifted out
// of them. In the third, EB FD at offset 2 ends at 4 and goes back 3 to offset 1; in the fourth,
// 74 01 leads to offset 3. Both destinations lie inside the overwritten bytes, past the start. In
// the fifth, the function returns after three bytes and what follows may belong to something else.
TEST_F(DetourTest, RefusesCodeThatCannotBeMoved) {
    const struct {
        const char* what;
        const char* code;
    } cases[] = {
        {"loop has no 32-bit form", "E2 FE 90 90 90 C3"},
        {"jecxz has no 32-bit form", "E3 02 90 90 90 90 C3"},
        {"short jump back into the moved bytes", "90 90 EB FD 90 C3"},
        {"conditional jump into the moved bytes", "74 01 90 90 90 90 C3"},
        {"return before five bytes", "31 C0 C3 55 8B EC"},
        {"encoding the decoder does not know", "C5 F8 57 C0 C3"},
        {"16-bit call", "66 E8 00 00 90 C3"},
    };
    const CodeBuffer detour(HexBytes("C3"));
    for (const auto& c : cases) {
        const CodeBuffer function(HexBytes(c.code));
        const auto before = function.Bytes(0, 8);
        EXPECT_EQ(Detour::Create(function.At(0), detour.At(0), &trampoline),
                  Detour::Status::UnsupportedFunction)
            << c.what;
        // A refused Create must register nothing, so Enable does not know the address.
        EXPECT_EQ(Detour::Enable(function.At(0)), Detour::Status::NotCreated) << c.what;
        EXPECT_EQ(function.Bytes(0, 8), before) << c.what;
    }
}

TEST_F(DetourTest, JumpToTheTargetItselfStaysAJumpToTheTarget) {
    // A loop back to the hooked place goes through the hook, as any other jump there does.
    const CodeBuffer function(HexBytes("49 74 05 EB FB 90 90 90 C3"));
    const CodeBuffer detour(HexBytes("C3"));
    ASSERT_EQ(Detour::Create(function.At(0), detour.At(0), &trampoline), Detour::Status::Ok);
    // The trampoline is only decoded here, never run. Widening turns the two-byte je into six
    // bytes and the two-byte jmp into five, so they start at offsets 1 and 7.
    auto* code = static_cast<const std::uint8_t*>(trampoline);
    const auto address = reinterpret_cast<std::uintptr_t>(code);
    // dec ecx; je +5 (widened); jmp -5 (widened); jmp back to offset 5
    EXPECT_EQ(code[0], 0x49);
    const auto je = InstructionDecoder::Decode(code + 1, 16, address + 1);
    EXPECT_EQ(je.length, 6);
    EXPECT_EQ(je.destination, reinterpret_cast<std::uintptr_t>(function.At(8)));
    const auto jump = InstructionDecoder::Decode(code + 7, 16, address + 7);
    EXPECT_EQ(jump.length, 5);
    EXPECT_EQ(jump.destination, reinterpret_cast<std::uintptr_t>(function.At(0)));
}

class DetourOnStandIns : public StandInModules {
protected:
    void SetUp() override {
        StandInModules::SetUp();
        ASSERT_EQ(Detour::Initialize(), Detour::Status::Ok);
        detourRuns = 0;
    }
    void TearDown() override {
        // Hooks are taken out before the base class tears down, since they patch code inside its
        // modules.
        Detour::Uninitialize();
        StandInModules::TearDown();
    }
};

TEST_F(DetourOnStandIns, MovedMemoryReadTestAndBranchRunInTheTrampoline) {
    auto* middle = Symbol<std::uint8_t*>("engine", "Testbed_HookSiteMiddle");
    const auto call = Symbol<int (*)(const int*)>("engine", "Testbed_HookSiteBranch");
    const std::vector<std::uint8_t> before(middle, middle + 8);
    const CodeBuffer detour(CountingDetour());

    ASSERT_EQ(Detour::Create(middle, detour.At(0), &trampoline), Detour::Status::Ok);
    ASSERT_EQ(Detour::Enable(middle), Detour::Status::Ok);
    const int five = 5;
    const int zero = 0;
    EXPECT_EQ(call(&five), 12);
    EXPECT_EQ(call(&zero), 100);
    EXPECT_EQ(detourRuns, 2u);
    // Each visit overwrites seenEcx, so it holds the argument of the last call.
    EXPECT_EQ(seenEcx, reinterpret_cast<std::uintptr_t>(&zero));

    ASSERT_EQ(Detour::Disable(middle), Detour::Status::Ok);
    // The parentheses matter: they select the iterator constructor and copy eight bytes, where
    // braces would make a vector of two pointers.
    EXPECT_EQ(std::vector(middle, middle + 8), before);
    ASSERT_EQ(Detour::Remove(middle), Detour::Status::Ok);
    EXPECT_EQ(std::vector(middle, middle + 8), before);
    EXPECT_EQ(call(&five), 12);
    EXPECT_EQ(detourRuns, 2u);
}

TEST_F(DetourOnStandIns, FunctionStartReadingAnAbsoluteAddress) {
    auto* add = Symbol<std::uint8_t*>("engine", "Testbed_HookSiteAdd");
    // Same as the counting detour but without storing ECX: count the visit, then jump through the
    // trampoline pointer. The bias is changed after the hook is in place, so 1 + 10 = 11 comes out
    // only if the moved instruction still reads the variable's own address.
    const CodeBuffer detour(HexBytes("FF 05") + AddressBytes(&detourRuns) + HexBytes("FF 25") +
                            AddressBytes(&trampoline));
    ASSERT_EQ(Detour::Create(add, detour.At(0), &trampoline), Detour::Status::Ok);
    ASSERT_EQ(Detour::Enable(add), Detour::Status::Ok);
    *Symbol<int*>("engine", "Testbed_HookSiteBias") = 10;
    EXPECT_EQ(reinterpret_cast<int (*)(int)>(add)(1), 11) << "the moved read sees the value of now";
    EXPECT_EQ(detourRuns, 1u);
    *Symbol<int*>("engine", "Testbed_HookSiteBias") = 7;
}

// The demo smoother's type switch, detoured as the plugin does to let custom-data messages
// through: type 8 is read with the engine's own reader and skipped, the parse loop goes on.
std::uintptr_t customDataReader;
// These are filled in before the first hooked parse, because the detour jumps through them instead
// of through a trampoline.
std::uintptr_t smootherLoop;
std::uintptr_t smootherDispatch;
std::uintptr_t smootherDefault;

std::vector<std::uint8_t> SmootherDetour() {
    // cmp eax, 8 comes first. On a match it pushes two zeros, puts EDI + 4 in ECX, calls the
    // reader and jumps to the loop; it does not pop the zeros, leaving that to the reader.
    // Otherwise types 3 to 9 go to the dispatch and the rest, such as 2, to the default. The short
    // jumps depend on the code's length: 0x13 skips the 19 bytes of the type 8 branch, and 0x0B
    // skips the 11 bytes up to the default jump.
    return HexBytes("83 F8 08 75 13 6A 00 6A 00 8D 4F 04 FF 15") + AddressBytes(&customDataReader) +
           HexBytes("FF 25") + AddressBytes(&smootherLoop) + HexBytes("83 F8 03 72 0B 83 F8 09 77 06 FF 25") +
           AddressBytes(&smootherDispatch) + HexBytes("FF 25") + AddressBytes(&smootherDefault);
}

// The layout is part of the test: with 32-bit pointers cursor sits at offset 4, the same offset
// the detour adds to EDI.
struct DemoFile {
    int tag;
    const std::uint8_t* cursor;
    const std::uint8_t* end;
};

TEST_F(DetourOnStandIns, SmootherSwitchTakesAMidFunctionDetour) {
    const std::uintptr_t match = PatternScanner::Scan("engine.dll", SigParseSmoothingInfo);
    ASSERT_NE(match, 0u);
    auto* site = reinterpret_cast<std::uint8_t*>(match + SigParseSmoothingInfoOffset);
    customDataReader = Memory::RelativeTarget(
        PatternScanner::Scan("engine.dll", SigDemoCustomDataRead, SigDemoCustomDataReadOffset));
    // The offsets are counted from the hook site and tied to this signature's code. The match
    // itself is also the function's entry, since it is called as parse below.
    smootherLoop = match + SigParseSmoothingInfoOffset - 29;
    smootherDispatch = match + SigParseSmoothingInfoOffset + 8;
    smootherDefault = match + SigParseSmoothingInfoOffset + 133;

    // packet, sync tick, console command, custom data, stop
    const auto demo = HexBytes("02 02 00 00 00 AA BB 03 04 04 00 00 00 61 62 63 00"
                               " 08 00 00 00 00 02 00 00 00 CC DD 07");
    const auto parse = reinterpret_cast<int (*)(DemoFile*)>(match);
    const auto* counts = Symbol<const int*>("engine", "Testbed_SmootherCounts");
    DemoFile file{0, demo.data(), demo.data() + demo.size()};
    EXPECT_EQ(parse(&file), -1) << "the engine's smoother stops at custom data";

    const CodeBuffer detour(SmootherDetour());
    // No trampoline is requested, because the detour does the site's range check itself and
    // resumes 8 bytes further on.
    ASSERT_EQ(Detour::Create(site, detour.At(0), nullptr), Detour::Status::Ok);
    ASSERT_EQ(Detour::Enable(site), Detour::Status::Ok);
    // Parsing moves the cursor, so the file is set back to the start before each run.
    file = {0, demo.data(), demo.data() + demo.size()};
    EXPECT_EQ(parse(&file), 5);
    EXPECT_EQ(file.cursor, file.end);
    // The first parse also met types 2, 3 and 4 before it stopped, so a count of 1 requires that
    // counts do not add up across parses.
    for (int type : {2, 3, 4, 7, 8})
        EXPECT_EQ(counts[type], 1) << type;

    ASSERT_EQ(Detour::Remove(site), Detour::Status::Ok);
    file = {0, demo.data(), demo.data() + demo.size()};
    EXPECT_EQ(parse(&file), -1);
}

} // namespace
