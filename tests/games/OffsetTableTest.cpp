// Every entry of the offset table, compared with values transcribed on their own from the engine's
// layout, for each game.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "games/ApertureTag.hpp"
#include "games/OffsetTable.hpp"
#include "games/Portal2.hpp"
#include "games/PortalReloaded.hpp"
#include "games/PortalStoriesMel.hpp"
#include "games/ThinkingWithTimeMachine.hpp"

namespace {

// Checks that FillOffsets writes the right number into every offset, for each game. The table's
// own macro list yields names and addresses, which are sorted and paired by index with the
// separately transcribed values. The offsets are shared by all games, so each test overwrites them
// before filling.
struct Transcribed {
    const char* name;
    int value;
};

// Portal 2's values, sorted by name.
const Transcribed portal2Values[] = {
#include "offset_values_portal2.inc"
};

struct Entry {
    std::string name;
    int* value;
};

// Expanding MOX_OFFSETS here picks up a new table entry automatically. The sort must match the
// transcribed order, where capitals come before small letters.
std::vector<Entry> TableEntries() {
    std::vector<Entry> entries = {
#define MOX_OFFSET_ENTRY(name, value) {#name, &Offsets::name},
        MOX_OFFSETS(MOX_OFFSET_ENTRY)
#undef MOX_OFFSET_ENTRY
    };
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

struct GameCase {
    const char* test;
    Game* (*make)();
    int userCommands;
};

template <typename T>
Game* Make() {
    return new T();
}

class OffsetTable : public testing::TestWithParam<GameCase> {};

TEST_P(OffsetTable, FillOffsetsWritesEveryEntryWithItsValue) {
    auto entries = TableEntries();
    // Equal sizes keep the shared index below within both lists.
    ASSERT_EQ(entries.size(), std::size(portal2Values));
    for (auto& entry : entries) {
        *entry.value = -12345;
    }
    // Every entry now holds -12345, so one that FillOffsets skips cannot pass on a value left by
    // an earlier game.
    std::unique_ptr<Game> game(GetParam().make());
    game->FillOffsets();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(entries[i].name, portal2Values[i].name);
        // UserCommands alone differs between games: 228 for Aperture Tag and Thinking with Time
        // Machine, 244 for the rest.
        int expected = entries[i].name == "UserCommands" ? GetParam().userCommands : portal2Values[i].value;
        EXPECT_EQ(*entries[i].value, expected) << entries[i].name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Games, OffsetTable,
    testing::Values(GameCase{"Portal2", Make<Portal2>, 244}, GameCase{"ApertureTag", Make<ApertureTag>, 228},
                    GameCase{"ThinkingWithTimeMachine", Make<ThinkingWithTimeMachine>, 228},
                    GameCase{"PortalStoriesMel", Make<PortalStoriesMel>, 244},
                    GameCase{"PortalReloaded", Make<PortalReloaded>, 244}),
    [](const auto& info) { return std::string(info.param.test); });

} // namespace
