// Finding networked-property offsets in the class tables of the stand-in client and server.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "client/ClientRecords.hpp"
#include "games/OffsetTable.hpp"
#include "server/ServerRecords.hpp"
#include "support/ConsoleCapture.hpp"
#include "support/PluginInTestbed.hpp"
#include "support/StandInModules.hpp"
#include "tools/OffsetFinder.hpp"

namespace {

// Rows are matched by index with the finder's own table, so they must stand in that table's order.
// The name is compared as well as the offset, which makes a moved or inserted entry show up as a
// wrong name and not just as a puzzling number.
struct Expected {
    const char* propName;
    std::size_t offset;
};

// Where the stand-ins keep each property, by their own records: the finder must agree with the
// layout, not with a table written beside it.
const Expected clientExpected[NetPropOffsets::ClientCount] = {
    {"m_vecVelocity[0]", offsetof(client::ClientEntity, velocity)},
    {"m_vecViewOffset[0]", offsetof(client::ClientEntity, viewOffset)},
    {"m_hGroundEntity", offsetof(client::ClientEntity, groundEntity)},
    {"m_iBonusChallenge", offsetof(client::ClientEntity, bonusChallenge)},
    {"m_StatsThisLevel", offsetof(client::ClientEntity, stats)},
};

// The row for m_bDucked is a sum because the property lies in a nested record: the place of local
// in the entity plus the place of ducked inside PlayerLocal. With 100 and 8, for instance, the
// finder would have to report 108. A row left out here leaves a null name at the end of the array,
// which the name comparison reports.
const Expected serverExpected[NetPropOffsets::ServerCount] = {
    {"m_nWaterLevel", offsetof(server::ServerEntity, waterLevel)},
    {"m_iName", offsetof(server::ServerEntity, name)},
    {"m_vecVelocity[0]", offsetof(server::ServerEntity, velocity)},
    {"m_fFlags", offsetof(server::ServerEntity, flags)},
    {"m_flMaxspeed", offsetof(server::ServerEntity, maxSpeed)},
    {"m_vecViewOffset[0]", offsetof(server::ServerEntity, viewOffset)},
    {"m_hGroundEntity", offsetof(server::ServerEntity, groundEntity)},
    {"m_bDucked", offsetof(server::ServerEntity, local) + offsetof(server::PlayerLocal, ducked)},
    {"m_flFriction", offsetof(server::ServerEntity, friction)},
    {"m_nTickBase", offsetof(server::ServerEntity, tickBase)},
    {"m_InAirState", offsetof(server::ServerEntity, inAirState)},
    {"m_StatsThisLevel", offsetof(server::ServerEntity, statsSteps)},
    // The statistics block holds a property of the same name before the player's own one: the
    // search takes the first it meets.
    {"iNumPortalsPlaced", offsetof(server::ServerEntity, statsPortals)},
    {"m_hActiveWeapon", offsetof(server::ServerEntity, activeWeapon)},
    {"m_bActivated", offsetof(server::ServerEntity, activated)},
    {"m_bIsPortal2", offsetof(server::ServerEntity, isPortal2)},
    {"m_bCanFirePortal1", offsetof(server::ServerEntity, canFirePortal1)},
    {"m_bCanFirePortal2", offsetof(server::ServerEntity, canFirePortal2)},
    {"m_hPrimaryPortal", offsetof(server::ServerEntity, primaryPortal)},
    {"m_hSecondaryPortal", offsetof(server::ServerEntity, secondaryPortal)},
    {"m_iPortalLinkageGroupID", offsetof(server::ServerEntity, linkageGroup)},
};

class OffsetFinderInStandIns : public StandInModules {
protected:
    // The base class goes first. Zeroing comes after FillDefaults so that a value seen later must
    // come from the search and not from a default. It also matters for the warnings: a miss over a
    // nonzero offset keeps quiet.
    void SetUp() override {
        StandInModules::SetUp();
        Offsets::FillDefaults();
        for (const auto& entry : NetPropOffsets::clientSide) {
            *entry.offset = 0;
        }
        for (const auto& entry : NetPropOffsets::serverSide) {
            *entry.offset = 0;
        }
    }

    // Keeps the order of capture, so the first and last elements are the first and last lines that
    // function printed.
    std::vector<std::string> Texts(const char* function) const {
        std::vector<std::string> texts;
        for (const auto& line : output.Lines()) {
            if (line.function == function) {
                texts.push_back(line.text);
            }
        }
        return texts;
    }

    support::ConsoleCapture output;
};

// The client side is searched before the server side, and the checks on the first and last message
// rely on that order.
TEST_F(OffsetFinderInStandIns, FindsAllTwentySixThroughNestedTables) {
    NetPropOffsets::FindClientSide();
    NetPropOffsets::FindServerSide();

    for (std::size_t i = 0; i < NetPropOffsets::ClientCount; ++i) {
        const auto& entry = NetPropOffsets::clientSide[i];
        EXPECT_STREQ(entry.propName, clientExpected[i].propName);
        EXPECT_EQ(*entry.offset, static_cast<int>(clientExpected[i].offset)) << entry.propName;
    }
    for (std::size_t i = 0; i < NetPropOffsets::ServerCount; ++i) {
        const auto& entry = NetPropOffsets::serverSide[i];
        EXPECT_STREQ(entry.propName, serverExpected[i].propName);
        EXPECT_EQ(*entry.offset, static_cast<int>(serverExpected[i].offset)) << entry.propName;
    }
    EXPECT_TRUE(Texts("DevWarning").empty());
    const auto found = Texts("DevMsg");
    // Fatal, because front() and back() below need a vector that is not empty. The 5 client rows
    // and 21 server rows give 26 messages, one for each property found.
    ASSERT_EQ(found.size(), NetPropOffsets::ClientCount + NetPropOffsets::ServerCount);
    EXPECT_EQ(found.front(), "Found CBasePlayer::m_vecVelocity[0] at " +
                                 std::to_string(clientExpected[0].offset) + " (client-side)\n");
    // Index 20 is the last of the 21 server rows, counted from zero.
    EXPECT_EQ(found.back(), "Found CWeaponPortalgun::m_iPortalLinkageGroupID at " +
                                std::to_string(serverExpected[20].offset) + " (server-side)\n");
}

// The name becomes the suffix of the generated test's name, so it must be unique and made of
// letters, digits or underscores.
struct Miss {
    const char* name;
    const char* className;
    const char* propName;
};

class OffsetFinderMisses : public OffsetFinderInStandIns, public testing::WithParamInterface<Miss> {};

// Only the first class of the name is searched: CBasePlayer has no air state, CPortal_Player has.
TEST_P(OffsetFinderMisses, WarnAndLeaveTheOffsetZero) {
    const auto& miss = GetParam();
    for (const bool server : {false, true}) {
        // Both passes share one capture: without clearing it, the server pass would also find the
        // client pass's warning.
        output.Clear();
        // Starts at zero on purpose, since a miss warns only while the offset is still zero.
        int offset = 0;
        (server ? OffsetFinder::ServerSide : OffsetFinder::ClientSide)(miss.className, miss.propName,
                                                                       &offset);
        EXPECT_EQ(offset, 0);
        EXPECT_TRUE(Texts("DevMsg").empty());
        const std::string side = server ? "server-side" : "client-side";
        // Comparing whole vectors also proves that the warning is printed exactly once.
        EXPECT_EQ(Texts("DevWarning"),
                  std::vector<std::string>{"Failed to find offset for: " + std::string(miss.className) +
                                           "::" + miss.propName + " (" + side + ")\n"});
    }
}

// Each case fails at a different step: no such property, no such class, a class name in the wrong
// case, and a property that belongs to another class. The last one expects a warning for a result
// of 0, because 0 also means that nothing was found.
INSTANTIATE_TEST_SUITE_P(Cases, OffsetFinderMisses,
                         testing::Values(Miss{"UnknownProperty", "CBasePlayer", "m_flNoSuchThing"},
                                         Miss{"UnknownClass", "CNoSuchClass", "m_fFlags"},
                                         Miss{"ClassNamesCompareExactly", "cbaseplayer", "m_fFlags"},
                                         Miss{"PropertyOfAnotherClass", "CBasePlayer", "m_InAirState"},
                                         Miss{"OnlyAtOffsetZeroOfItsTable", "CBasePlayer", "deadflag"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the misses above: 1234 stands for an offset that is already known, so a
// failed search must neither overwrite it nor print a line of any kind.
TEST_F(OffsetFinderInStandIns, AMissKeepsAnOffsetFoundBeforeWithoutWarning) {
    int offset = 1234;
    OffsetFinder::ServerSide("CBasePlayer", "m_flNoSuchThing", &offset);
    EXPECT_EQ(offset, 1234);
    EXPECT_TRUE(output.Lines().empty());
}

// --- the commands, in the plugin loaded by the host -------------------------------------------

class OffsetCommands : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin.Load()); }

    // Marks the console before running the line, so output of earlier commands is not returned.
    // The mark stays in place afterwards, and a test can still ask for the same command's other
    // messages, such as its warnings.
    std::vector<std::string> Run(const std::string& line) {
        plugin.Mark();
        plugin.host.Execute(line);
        std::vector<std::string> printed;
        for (const auto& entry : plugin.NewLines()) {
            if (support::IsPluginPrint(entry)) {
                printed.push_back(entry.text);
            }
        }
        return printed;
    }

    support::PluginInTestbed plugin;
};

TEST_F(OffsetCommands, PrintTheFoundOffsetOrZero) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(Run("mox_find_server_offset CPortal_Player m_StatsThisLevel"),
              Lines{"CPortal_Player::m_StatsThisLevel = " +
                    std::to_string(offsetof(server::ServerEntity, statsSteps)) + "\n"});
    EXPECT_EQ(Run("mox_find_client_offset CBasePlayer m_hGroundEntity"),
              Lines{"CBasePlayer::m_hGroundEntity = " +
                    std::to_string(offsetof(client::ClientEntity, groundEntity)) + "\n"});
    // A miss still prints a result line, with 0. The finder's warning is not among the plugin
    // prints that Run returns, so it is checked separately.
    EXPECT_EQ(Run("mox_find_client_offset CBasePlayer m_flNoSuchThing"),
              Lines{"CBasePlayer::m_flNoSuchThing = 0\n"});
    // Reads from the mark set by the last Run, so it covers the failed search but not the two
    // successful ones before it.
    EXPECT_EQ(plugin.NewTexts("DevWarning"),
              Lines{"Failed to find offset for: CBasePlayer::m_flNoSuchThing (client-side)\n"});
}

// One argument is too few and three are too many; in both cases the help is the whole output, so
// no search result is printed.
TEST_F(OffsetCommands, WithoutExactlyTwoArgumentsPrintTheirHelp) {
    const std::string serverHelp =
        "mox_find_server_offset <class_name> <prop_name> - finds prop offset in specified server class\n";
    const std::string clientHelp =
        "mox_find_client_offset <class_name> <prop_name> - finds prop offset in specified client class\n";
    EXPECT_EQ(Run("mox_find_server_offset CBasePlayer"), std::vector<std::string>{serverHelp});
    EXPECT_EQ(Run("mox_find_client_offset CBasePlayer m_fFlags extra"), std::vector<std::string>{clientHelp});
}

} // namespace
