#include "Utils/Signatures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "support/StandInModules.hpp"
#include "Utils/Memory.hpp"
#include "Utils/PatternScanner.hpp"

namespace {

// One expected scan result: `signature`, searched in `module` and moved on by `offset` bytes from
// the start of the match, must give the address of `symbol`.
struct Placement {
    const char* module;
    std::string_view signature;
    int offset;
    const char* symbol; // where the stand-in placed the address the caller uses
};

// SigParseSmoothingInfo is listed twice: at offset 0 it gives the start of the routine, at its own
// offset a place inside the same match.
const Placement Placements[] = {
    {"engine", SigParseSmoothingInfo, 0, "Testbed_ParseSmoothingInfo"},
    {"engine", SigParseSmoothingInfo, SigParseSmoothingInfoOffset, "Testbed_SmootherSwitch"},
    {"engine", SigDemoCustomDataRead, 0, "Testbed_DemoCustomDataRead"},
    {"engine", SigDemoCommandRead, 0, "Testbed_DemoCommandRead"},
    {"engine", SigHelpFormat, 0, "Testbed_HelpFormat"},
    {"engine", SigAudioMix, 0, "Testbed_AudioMix"},
    {"server", SigDefaultViewVectors, SigDefaultViewVectorsOffset, "Testbed_DefaultViewVectors"},
    {"server", SigGlobalStateIndex, 0, "Testbed_GlobalStateIndex"},
    {"server", SigGlobalStateSet, 0, "Testbed_GlobalStateSet"},
};

// Symbol takes the bare module name but the scanner the file name, so "engine" becomes
// "engine.dll" here.
std::string FileName(const char* module) {
    return std::string(module) + ".dll";
}

class SignaturesInStandIns : public StandInModules {};

TEST_F(SignaturesInStandIns, EachSignatureIsFoundOnceWhereItWasPlaced) {
    for (const auto& placement : Placements) {
        const auto file = FileName(placement.module);
        EXPECT_EQ(PatternScanner::Scan(file.c_str(), placement.signature, placement.offset),
                  Symbol(placement.module, placement.symbol))
            << placement.symbol;
        // Scan returns a single address and cannot show that the signature fits elsewhere as well;
        // the number of matches does.
        EXPECT_EQ(PatternScanner::ScanAll(file.c_str(), placement.signature).size(), 1u) << placement.symbol;
    }
}

TEST_F(SignaturesInStandIns, CmdShutdownIsTheSecondOfTwoMatches) {
    // With the offset, each result is the address of a text pointer held in the code, so it takes
    // one more read to reach the text.
    const auto pushed = PatternScanner::ScanAll("engine.dll", SigCmdShutdown, SigCmdShutdownOffset);
    ASSERT_EQ(pushed.size(), 2u);
    const char* texts[2];
    for (int i = 0; i < 2; ++i)
        Memory::Read(pushed[i], texts[i]);
    EXPECT_STREQ(texts[0], "Host_Shutdown()");
    EXPECT_STREQ(texts[1], "Cmd_Shutdown()");

    // The routine is the target of the second call, whose operand lies 10 bytes on.
    const std::uintptr_t routine = Memory::RelativeTarget(pushed[1] + 10);
    EXPECT_EQ(routine, Symbol("engine", "Testbed_CmdShutdown"));
    // Static, because only a lambda without captures converts to the plain function pointer that
    // the handler slot holds. It is set to 0 separately, since a static keeps its value when the
    // test is repeated in one process.
    static int handled;
    handled = 0;
    *Symbol<void (**)()>("engine", "Testbed_CmdShutdownHandler") = [] { ++handled; };
    // Calling the computed address shows that it is the routine's entry: the call must reach the
    // handler just installed, exactly once.
    reinterpret_cast<void (*)()>(routine)();
    EXPECT_EQ(handled, 1);
    *Symbol<void (**)()>("engine", "Testbed_CmdShutdownHandler") = nullptr;
}

TEST_F(SignaturesInStandIns, DataMapInitialisersGiveFieldCountAndMap) {
    const PatternScanner::ListEntry entries[] = {
        {SigDataMapMovEax, {SigDataMapFieldCountOffset, SigDataMapAddressOffset}},
        {SigDataMapRet, {SigDataMapFieldCountOffset, SigDataMapAddressOffset}},
    };
    // Each match is a list with one address for each offset of its entry, in the same order: [0]
    // is where the field count lies, [1] where the map's address lies.
    const auto matches = PatternScanner::ScanList("server.dll", entries);
    // Code of the compiler's runtime linked into the module may look the same, as other code does
    // in the game: the two initialisers must be among the matches, in list order.
    const std::uintptr_t initialisers[] = {Symbol("server", "Testbed_BaseDataMapInit"),
                                           Symbol("server", "Testbed_PlayerDataMapInit")};
    const std::uintptr_t maps[] = {Symbol("server", "Testbed_BaseDataMap"),
                                   Symbol("server", "Testbed_PlayerDataMap")};
    const int counts[] = {2, 3};
    // Kept across both rounds, so the search for the second initialiser starts at the first one's
    // match. Were they listed the other way round, the second search would fail.
    auto match = matches.begin();
    for (int i = 0; i < 2; ++i) {
        match = std::find_if(match, matches.end(), [&](const std::vector<std::uintptr_t>& found) {
            return found.size() == 2 && found[0] == initialisers[i] + SigDataMapFieldCountOffset;
        });
        ASSERT_NE(match, matches.end()) << "initialiser " << i;
        const auto& found = *match;
        EXPECT_EQ(found[1], initialisers[i] + SigDataMapAddressOffset);
        int count;
        // The count lies inside an instruction, where nothing aligns it for an int, so it is
        // copied out bytewise.
        std::memcpy(&count, reinterpret_cast<const void*>(found[0]), sizeof count);
        std::uintptr_t map;
        Memory::Read(found[1], map);
        EXPECT_EQ(count, counts[i]);
        EXPECT_EQ(map, maps[i]);
    }
}

// The demo file as the stand-in reads it: the read buffer 4 bytes in.
struct DemoFile {
    int tag;
    const std::uint8_t* cursor;
    const std::uint8_t* end;
};

TEST_F(SignaturesInStandIns, DemoCallSitesReadTheirMessages) {
    // Two little-endian ints, index 5 and length 3, then the three data bytes. The call returns
    // the length, and the data pointer it stores is 4 + 4 = 8 bytes into this very array, not into
    // a copy.
    const std::uint8_t customData[] = {5, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
    DemoFile file{0, customData, customData + sizeof customData};
    EXPECT_EQ(Symbol<int (*)(DemoFile*)>("engine", "Testbed_DemoCustomDataSite")(&file), 3);
    EXPECT_EQ(*Symbol<int*>("engine", "Testbed_DemoCustomDataIndex"), 5);
    EXPECT_EQ(*Symbol<const std::uint8_t**>("engine", "Testbed_DemoCustomDataPointer"), customData + 8);
    EXPECT_EQ(file.cursor, file.end);

    // The leading 5 counts the terminator: "quit" and its NUL. The tick is not in the message but
    // is passed in as 42.
    const std::uint8_t command[] = {5, 0, 0, 0, 'q', 'u', 'i', 't', 0};
    file = {0, command, command + sizeof command};
    const char* text =
        Symbol<const char* (*)(DemoFile*, int)>("engine", "Testbed_DemoCommandSite")(&file, 42);
    EXPECT_STREQ(text, "quit");
    EXPECT_EQ(*Symbol<int*>("engine", "Testbed_DemoCommandTick"), 42);
}

TEST_F(SignaturesInStandIns, GlobalStatesAreFoundAndSet) {
    const auto index = Symbol<int (*)(const char*)>("server", "Testbed_GlobalStateIndex");
    const auto set = Symbol<void (*)(int, int)>("server", "Testbed_GlobalStateSet");
    // Three ints to a state, the value in the third: state 3 has it at 3 * 3 + 2 = 11.
    const auto* states = Symbol<const int*>("server", "Testbed_GlobalStates");
    EXPECT_EQ(index("glados_spoken_flags0"), 0);
    EXPECT_EQ(index("glados_spoken_flags3"), 3);
    EXPECT_EQ(index("glados_spoken_flags"), -1);
    set(3, 0);
    EXPECT_EQ(states[3 * 3 + 2], 0);
    set(3, 1);
    set(5, 0); // out of range: nothing happens
    *Symbol<std::uint8_t*>("server", "Testbed_GlobalStatesLocked") = 1;
    set(2, 0);
    // State 2 still holds 1 although it was set to 0, because the lock byte was on during the
    // call.
    EXPECT_EQ(states[2 * 3 + 2], 1);
    *Symbol<std::uint8_t*>("server", "Testbed_GlobalStatesLocked") = 0;
}

} // namespace
