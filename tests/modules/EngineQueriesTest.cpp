// The Engine module's queries over engine data laid out by the test.
#include <gtest/gtest.h>

#include <cstring>

#include "games/OffsetTable.hpp"
#include "support/FakeEngine.hpp"

namespace {

// Lays out values in a fake engine and checks what the module's queries make of them. The fixture
// fills the offset table before each test, since SlotAngles needs it to find the angles in the
// slot record. The tick and map name tests set the fake's fields and then query; the angle test
// writes through the engine and reads the record back.
class EngineQueries : public testing::Test {
protected:
    void SetUp() override { Offsets::FillDefaults(); }

    // Reads the record's bytes directly, so that a matching mistake in SetAngles and GetAngles
    // cannot hide a misplaced write.
    EulerAngles SlotAngles() const {
        EulerAngles angles;
        std::memcpy(&angles, fake.slotRecord + Offsets::SlotViewAngles, sizeof(angles));
        return angles;
    }

    support::FakeEngine fake;
};

struct TickCase {
    const char* name;
    int maxClients;
    bool hostTimeKnown;
    double hostTime;
    int expected;
};

class EngineTick : public EngineQueries, public testing::WithParamInterface<TickCase> {};

TEST_P(EngineTick, ComesFromTheTickCounterOrTheRoundedHostTime) {
    const auto& param = GetParam();
    fake.tick = 1234;
    fake.maxClients = param.maxClients;
    if (param.hostTimeKnown) {
        fake.UseHostTime(param.hostTime);
    }
    EXPECT_EQ(engine->GetTick(), param.expected);
}

// At 60 ticks a second, 10 s plus 0.6 of a tick is 600.6, which rounds to 601. The single-player
// host time of 100 s would give 6000, so 1234 shows it is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineTick,
    testing::Values(TickCase{"SinglePlayerCountsTheTickCounter", 1, true, 100.0, 1234},
                    TickCase{"CoopRoundsTheHostTimeUp", 2, true, 10.0 + 0.6 / 60.0, 601},
                    TickCase{"CoopRoundsTheHostTimeDown", 2, true, 10.0 + 0.4 / 60.0, 600},
                    // Without the engine's demo recorder the host time is unknown.
                    TickCase{"CoopWithoutHostTimeCountsTheTickCounter", 2, false, 0.0, 1234}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineQueries, MapNameUsesForwardSlashesAndSurvivesTheMenuWhileNoSessionRuns) {
    fake.level = "maps\\sp_a1_intro1";
    EXPECT_EQ(engine->GetMapName(), "maps/sp_a1_intro1");
    // With no session running, an empty level name yields the last name seen.
    session->isRunning = false;
    fake.level = "";
    EXPECT_EQ(engine->GetMapName(), "maps/sp_a1_intro1");
    session->isRunning = true;
    EXPECT_EQ(engine->GetMapName(), "");
}

TEST_F(EngineQueries, SetAnglesWritesNormalisedAnglesIntoTheSlotRecordOnly) {
    // 370 - 360 = 10 and -190 + 360 = 170, while 180 stays 180 rather than becoming -180.
    engine->SetAngles(0, EulerAngles(370.0f, -190.0f, 180.0f));
    EXPECT_EQ(SlotAngles(), EulerAngles(10.0f, 170.0f, 180.0f));
    EXPECT_EQ(engine->GetAngles(0), EulerAngles(10.0f, 170.0f, 180.0f));

    // Slot 1 is not written: the record keeps slot 0's angles and the query returns default ones.
    engine->SetAngles(1, EulerAngles(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(SlotAngles(), EulerAngles(10.0f, 170.0f, 180.0f));
    EXPECT_EQ(engine->GetAngles(1), EulerAngles());
}

} // namespace
