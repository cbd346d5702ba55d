// The Server module on the stand-in server.dll loaded into the test process (with the plugin code
// linked into the test program), and end to end in the testbed host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/GameRecords.hpp"
#include "modules/Server.hpp"
#include "support/FakeEngine.hpp"
#include "support/PluginInTestbed.hpp"
#include "support/StandInConsole.hpp"
#include "tools/OffsetFinder.hpp"
#include "Utils/CoopMessages.hpp"
#include "Utils/Event.hpp"
#include "Utils/FunctionHook.hpp"

namespace {

// Keeps the handlers of one kind of event as they were before the test.
template <Event::Kind K>
class SavedHandlers {
public:
    // The whole handler list is copied when the object is made, so a test may register as many
    // handlers as it likes without knowing what was there before.
    SavedHandlers() : saved(Event::Handlers<K>()) {}
    // Handlers registered by a test capture its locals by reference. Putting the copy back drops
    // them, so that no later test's frame calls into variables that are gone.
    ~SavedHandlers() { Event::Handlers<K>() = saved; }

private:
    std::vector<Event::Entry<K>> saved;
};

// Shared by the tests that run in this process, and a plain global because RecordCommand has no
// object to keep it in. SetUp empties it, so each test sees its own commands.
std::vector<std::string> executedLines;

// Stands in for both of the engine's client command functions. The commands end up in a list that
// a test can compare, in the order they were issued, instead of being run.
void MOX_THISCALL RecordCommand(void*, const char* text) {
    executedLines.emplace_back(text);
}

class ServerInProcess : public StandInConsole {
protected:
    void SetUp() override {
        StandInConsole::SetUp();
        server = CreateZeroFilled<Server>();
        ASSERT_TRUE(server->Init());
        // Both pointers are replaced after Init, so whichever of the two functions the code under
        // test picks, the command lands in executedLines.
        engine->clientCommand = RecordCommand;
        engine->clientCommandUnrestricted = RecordCommand;
        executedLines.clear();
        host.LoadMap("sp_a1_intro1");
    }

    void TearDown() override {
        // The variable is a global that outlives the test. A test that looked it up leaves it set,
        // and the next one has to start with it empty again.
        sv_portal_players = ConsoleVariable();
        // The hooks go before the server they lead to is deleted. In the other order a hooked
        // engine function could still run into a deleted object.
        FunctionHook::DisableAll();
        delete server;
        server = nullptr;
        StandInConsole::TearDown();
    }

    // Reads the engine's own tick counter, not the module's. It is fetched again at each call, so
    // a handler calling this sees the value at that very moment of the frame. The copy through
    // memcpy makes no demand on the alignment of the address.
    int ServerGlobalsTick() const {
        int tick;
        std::memcpy(&tick, server->serverGlobals + 24, sizeof(tick));
        return tick;
    }

    support::FakeEngine fake;
    SavedHandlers<Event::PRE_TICK> savedPreTick;
    SavedHandlers<Event::POST_TICK> savedPostTick;
    SavedHandlers<Event::CM_FLAGS> savedFlags;
};

TEST_F(ServerInProcess, GameFramesFireTheTickEventsAroundTheEnginesFrame) {
    std::vector<std::string> seen;
    // An arbitrary session tick, unlike the server's counter, so that the expected text shows
    // which of the two the events carry.
    fake.tick = 77;
    Event::Register<Event::PRE_TICK>([&](Event::PreTick tick) {
        seen.push_back("pre " + std::to_string(tick.simulating) + " " + std::to_string(tick.tick) + " " +
                       std::to_string(ServerGlobalsTick()));
    });
    Event::Register<Event::POST_TICK>([&](Event::PostTick tick) {
        seen.push_back("post " + std::to_string(tick.simulating) + " " + std::to_string(tick.tick) + " " +
                       std::to_string(ServerGlobalsTick()));
    });
    // Loading the map may already have moved both counters, so the test compares with their values
    // now. If the server's tick is 5 here, the handlers must record "pre 1 77 5" and then "post 1
    // 77 6".
    const int before = ServerGlobalsTick();
    const int frames = server->tickCount;
    host.RunFrames(1);

    // The engine's frame counts its tick between the two events; both carry the session tick.
    const std::string pre = "pre 1 77 " + std::to_string(before);
    const std::string post = "post 1 77 " + std::to_string(before + 1);
    EXPECT_EQ(seen, (std::vector<std::string>{pre, post}));
    EXPECT_EQ(server->tickCount, frames + 1);
}

TEST_F(ServerInProcess, AccessorsReadThePlayer) {
    // GetPlayer takes an entity index, which starts at 1 for players, while slots start at 0:
    // entity 1 is slot 0. Index 0 is the world, and on this single player map there is no entity 2
    // that is a player.
    void* player = server->GetPlayer(1);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(server->GetPlayer(0), nullptr);
    EXPECT_EQ(server->GetPlayer(2), nullptr);
    EXPECT_EQ(server->GetPlayerSlot(player), 0);
    EXPECT_TRUE(server->IsPlayer(player));
    EXPECT_STREQ(server->GetEntityClassName(player), "player");
    host.RunLine("@player 0 vel 12 -34 5");
    host.RunLine("@player 0 maxspeed 175");
    EXPECT_EQ(server->GetVelocity(player), Vector3f(12.0f, -34.0f, 5.0f));
    EXPECT_EQ(server->GetMaxSpeed(player), 175.0f);
}

// An offset not found is 0: the entity's first bytes are not the field, and neither the ground nor
// the duck state reads as set.
TEST_F(ServerInProcess, GroundAndDuckReadFalseWhileTheirOffsetsAreUnknown) {
    // The filler makes each int in the buffer 0x5A5A5A5A, which is neither 0 nor -1. Any read from
    // it would count as set, so a false result can come just from the check for an offset of 0.
    // With offsets 4 and 8 the same bytes must read as true.
    unsigned char entity[64];
    std::memset(entity, 0x5A, sizeof(entity));
    const int ground = NetPropOffsets::S_m_hGroundEntity;
    const int ducked = NetPropOffsets::S_m_bDucked;
    NetPropOffsets::S_m_hGroundEntity = 0;
    NetPropOffsets::S_m_bDucked = 0;
    EXPECT_FALSE(server->IsOnGround(entity));
    EXPECT_FALSE(server->IsDucked(entity));
    NetPropOffsets::S_m_hGroundEntity = 4;
    NetPropOffsets::S_m_bDucked = 8;
    EXPECT_TRUE(server->IsOnGround(entity));
    EXPECT_TRUE(server->IsDucked(entity));
    // The offsets are static and shared with the other tests, so the real ones go back. The checks
    // above are EXPECT, which carries on after a failure, so these lines are still reached.
    NetPropOffsets::S_m_hGroundEntity = ground;
    NetPropOffsets::S_m_bDucked = ducked;
}

TEST_F(ServerInProcess, HandlesResolveOnlyWithTheirSerialNumberAndInsideTheList) {
    void* world = server->entityInfos[0].entity;
    ASSERT_NE(world, nullptr);
    const int serial = server->entityInfos[0].serialNumber;
    // A handle holds the list index in its low 16 bits and the serial number above them. Shifting
    // the serial alone therefore names entry 0. One serial higher is a stale handle to the same
    // entry, and 0xFFFF is index 65535, past the end of the list.
    EXPECT_EQ(server->LookupEntity(serial << 16), world);
    EXPECT_EQ(server->LookupEntity((serial + 1) << 16), nullptr);
    EXPECT_EQ(server->LookupEntity(-1), nullptr);
    EXPECT_EQ(server->LookupEntity(0xFFFF), nullptr);
}

TEST_F(ServerInProcess, TheEndNodeSendsFlagsOnAPlayersFirstTouchOnly) {
    std::vector<Event::CmFlags> flags;
    Event::Register<Event::CM_FLAGS>([&](Event::CmFlags flag) { flags.push_back(flag); });
    host.RunLine("@spawn challenge_mode_end_node");
    // The end node gets its hook during a frame, so one has to pass between the spawn and the
    // first touch. Without it the touches would reach the engine unseen.
    host.RunFrames(1);
    host.RunLine("@endnode 0");
    host.RunLine("@endnode 0");
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_EQ(flags[0].slot, 0);
    EXPECT_TRUE(flags[0].end);
    // The engine's own touch still ran both times.
    EXPECT_EQ(host.Function<int (*)()>("server", "Testbed_Server_EndNodeTouches")(), 2);
}

TEST_F(ServerInProcess, InCoopTheFirstPlayerAtTheEndNodeHasNotFinishedTheSecondHas) {
    // Looked up before the coop map loads. The fixture leaves this variable empty, and TearDown
    // empties it again.
    sv_portal_players = ConsoleVariable("sv_portal_players");
    host.LoadMap("mp_coop_lobby_3");
    ASSERT_TRUE(engine->IsCoop());
    std::vector<Event::CmFlags> flags;
    Event::Register<Event::CM_FLAGS>([&](Event::CmFlags flag) { flags.push_back(flag); });
    host.RunLine("@spawn challenge_mode_end_node");
    host.RunFrames(1);
    // Slot 1 touches first on purpose: the `end` flag must follow the order of arrival, not the
    // slot number. The first arrival reports end false, the second end true.
    host.RunLine("@endnode 1");
    host.RunLine("@endnode 0");
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_EQ(flags[0].slot, 1);
    EXPECT_FALSE(flags[0].end);
    EXPECT_EQ(flags[1].slot, 0);
    EXPECT_TRUE(flags[1].end);
}

// The list is searched in groups of entries: a node is found at any place in a group, and on the
// first frame after it appears on a map that had none.
class EndNodeAfterOtherEntities : public ServerInProcess, public ::testing::WithParamInterface<int> {};

TEST_P(EndNodeAfterOtherEntities, GetsTheHookOnTheFirstFrameItIsInTheList) {
    std::vector<Event::CmFlags> flags;
    Event::Register<Event::CM_FLAGS>([&](Event::CmFlags flag) { flags.push_back(flag); });
    // These frames run while the map has no end node, so the search has already come up empty
    // before the node appears.
    host.RunFrames(2);
    for (int i = 0; i < GetParam(); ++i) {
        host.RunLine("@spawn info_target");
    }
    host.RunLine("@spawn challenge_mode_end_node");
    host.RunFrames(1);
    host.RunLine("@endnode 0");
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_EQ(flags[0].slot, 0);
}

// The number of entities spawned ahead of the node moves its place in the list by one each. The
// values gather around 8 and 32, just below, on and just above, where a search in groups would
// most easily miss an entry.
INSTANTIATE_TEST_SUITE_P(Places, EndNodeAfterOtherEntities,
                         ::testing::Values(0, 1, 3, 6, 7, 8, 9, 17, 30, 31, 32, 33, 40));

TEST_F(ServerInProcess, EveryMovementStepFiresTheMovementEventForItsSlot) {
    // The fixture keeps the tick and flag handlers but not those for movement, so the tests that
    // register one keep that list themselves.
    SavedHandlers<Event::PROCESS_MOVEMENT> saved;
    std::vector<Event::ProcessMovement> steps;
    Event::Register<Event::PROCESS_MOVEMENT>([&](Event::ProcessMovement step) { steps.push_back(step); });
    host.RunFrames(3);
    ASSERT_EQ(steps.size(), 3u);
    for (const auto& step : steps) {
        EXPECT_EQ(step.slot, 0);
        EXPECT_TRUE(step.server);
    }
}

// A server frame: the pre-tick, then the engine's game frame, in which each player's command is
// run through the movement, then the post-tick.
TEST_F(ServerInProcess, PlayerMovementRunsInsideTheGameFrameBetweenTheTickEvents) {
    SavedHandlers<Event::PROCESS_MOVEMENT> saved;
    std::vector<std::string> seen;
    Event::Register<Event::PRE_TICK>([&](Event::PreTick) { seen.emplace_back("pre"); });
    Event::Register<Event::PROCESS_MOVEMENT>(
        [&](Event::ProcessMovement step) { seen.push_back("move " + std::to_string(step.slot)); });
    Event::Register<Event::POST_TICK>([&](Event::PostTick) { seen.emplace_back("post"); });
    // Two frames, so that the order is checked across the border between them as well: the second
    // "pre" must come after the first "post".
    host.RunFrames(2);
    EXPECT_EQ(seen, (std::vector<std::string>{"pre", "move 0", "post", "pre", "move 0", "post"}));
}

// The engine's trace as the camera trace hands it over: the ray, and whether the filter lets the
// ray hit the player and another entity.
struct SeenTrace {
    int calls = 0;
    Ray ray;
    // The two results start out as the opposite of what the test expects, so a filter that was not
    // asked cannot pass for one that answered rightly.
    bool hitsPlayer = true;
    bool hitsOther = false;
    void* player = nullptr;
};
// Globals, because the functions put in the engine's place are plain functions and cannot capture
// a test's locals. The test sets both before it traces.
SeenTrace seenTrace;
int localPlayer;

int MOX_THISCALL LocalPlayer(void*) {
    return localPlayer;
}

// Takes the place of the engine's ray trace. It asks the filter about the player and about another
// entity through the first entry of the filter's vtable, called with the same convention the
// engine uses, and keeps the answers for the test.
void MOX_THISCALL RecordTrace(void*, const Ray& ray, unsigned, CTraceFilter* filter, TraceResult* out) {
    ++seenTrace.calls;
    seenTrace.ray = ray;
    using ShouldHit = bool(MOX_THISCALL*)(CTraceFilter*, void*, int);
    const auto shouldHit = reinterpret_cast<ShouldHit>(filter->vtable[0]);
    // Its address serves as an entity that is not the player; there is no real entity behind it.
    int other = 0;
    seenTrace.hitsPlayer = shouldHit(filter, seenTrace.player, 0);
    seenTrace.hitsOther = shouldHit(filter, &other, 0);
    // A fraction below 1 means the ray was stopped, here after a quarter of its length, so the
    // caller has a hit to report.
    out->fraction = 0.25f;
}

TEST_F(ServerInProcess, CameraTraceStartsAtTheLocalPlayersEyeAndPassesThroughThePlayer) {
    // Laid out in memory like an object with virtual functions: its first word points to a table
    // of functions. That is enough for VtableHook::Create to work on, with no engine object behind
    // it.
    struct {
        const void* const* table;
    } traceObject{nullptr};
    const void* const traceTable[1] = {nullptr};
    traceObject.table = traceTable;
    engine->engineTrace = VtableHook::Create(&traceObject, false, false);
    engine->traceRay = RecordTrace;
    engine->getLocalPlayer = LocalPlayer;
    seenTrace = SeenTrace{};
    seenTrace.player = server->GetPlayer(1);
    ASSERT_NE(seenTrace.player, nullptr);
    host.RunLine("@player 0 pos 10 20 30");
    // The ray must start at the eye, which is the player's position plus the view offset. With an
    // offset of (0, 0, 64), for instance, that is (10, 20, 94).
    const Vector3f eye = Vector3f(10.0f, 20.0f, 30.0f) + server->GetViewOffset(seenTrace.player);
    engine->SetAngles(0, EulerAngles(0.0f, 90.0f, 0.0f));

    TraceResult result;
    // Neither value names a player on the server: -1 is no entity index, and this map has just
    // player 1. The trace has to be given up before the engine is asked, which the call count
    // shows.
    for (int absent : {-1, 2}) {
        localPlayer = absent;
        EXPECT_FALSE(engine->TraceFromCamera(100.0f, &result)) << absent;
    }
    EXPECT_EQ(seenTrace.calls, 0) << "no trace without a local player on the server";

    localPlayer = 1;
    EXPECT_TRUE(engine->TraceFromCamera(100.0f, &result));
    ASSERT_EQ(seenTrace.calls, 1);
    EXPECT_EQ(seenTrace.ray.start.x, eye.x);
    EXPECT_EQ(seenTrace.ray.start.y, eye.y);
    EXPECT_EQ(seenTrace.ray.start.z, eye.z);
    // Pitch 0 and yaw 90 give the direction (cos 90, sin 90, 0), so 100 units make (0, 100, 0).
    // The cosine of 90 degrees does not come out as exactly 0 in floating point, hence the
    // tolerance.
    EXPECT_NEAR(seenTrace.ray.delta.x, 0.0f, 1e-3f);
    EXPECT_NEAR(seenTrace.ray.delta.y, 100.0f, 1e-3f) << "a yaw of 90 degrees looks along +y";
    EXPECT_NEAR(seenTrace.ray.delta.z, 0.0f, 1e-3f);
    EXPECT_FALSE(seenTrace.hitsPlayer);
    EXPECT_TRUE(seenTrace.hitsOther);
    // The hook was made on a local of this test, so it is deleted and the pointer cleared before
    // that local goes out of scope.
    VtableHook::Delete(engine->engineTrace);
    engine->engineTrace = nullptr;
}

TEST_F(ServerInProcess, KillingAnEntityRemovesItAtTheEndOfTheServerFrame) {
    host.RunFrames(1);
    const int index = host.Function<int (*)(const char*, const char*, float, float, float)>(
        "server", "Testbed_Server_Spawn")("prop_weighted_cube", "cube", 0.0f, 0.0f, 0.0f);
    ASSERT_GT(index, 0);
    void* cube = server->entityInfos[index].entity;
    ASSERT_NE(cube, nullptr);
    server->KillEntity(cube);
    host.RunFrames(1);
    // Looks at the entry in the list, not through `cube`: once the frame has ended, that pointer
    // may no longer lead to an entity.
    EXPECT_EQ(server->entityInfos[index].entity, nullptr);
}

TEST_F(ServerInProcess, ResettingCoopProgressClearsTheFourGladosStatesAndRunsTheTwoCommands) {
    struct GlobalState {
        const char* name;
        int reserved;
        int state;
    };
    auto* states = host.Function<GlobalState*>("server", "Testbed_GlobalStates");
    ASSERT_NE(states, nullptr);
    server->ResetCoopProgress();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(states[i].state, 0) << states[i].name;
    }
    EXPECT_EQ(states[4].state, 0);
    EXPECT_EQ(executedLines, (std::vector<std::string>{"mp_mark_all_maps_incomplete", "mp_lock_all_taunts"}));
}

TEST(ChallengeFlagsMessage, IsTheSlotTheLittleEndianSecondsAndTheEndByte) {
    const auto message = ChallengeFlagsMessage::Encode(1, 1.5f, true);
    // 1.5 as a float is 0x3FC00000, so its bytes from low to high are 00 00 C0 3F. With one byte
    // for the slot in front and one for the end flag behind, the message is six bytes long.
    const std::uint8_t expected[] = {1, 0x00, 0x00, 0xC0, 0x3F, 1};
    EXPECT_EQ(std::memcmp(message.bytes, expected, sizeof(expected)), 0);
}

// One message as it arrives on one machine: `orange` says which machine receives it, `size` how
// many bytes are sent, and `speaker` which entity said the line.
struct FlagsMessage {
    const char* name;
    bool orange;
    int size;
    int speaker;
    bool fires;
};

// The flags reach the handler as the coop channel hands over a chat line said by `speaker`
// (entity 1 is the host's player, 2 the partner's).
class ChallengeFlagsReceived : public ServerInProcess, public testing::WithParamInterface<FlagsMessage> {
protected:
    void TearDown() override {
        // The registered message handler belongs to the Server module, so it is dropped before the
        // fixture takes the server down.
        CoopMessages::Reset();
        ServerInProcess::TearDown();
    }

    // Turns a message into the chat line a machine would receive: Encode gives the line as typed,
    // and its say prefix is replaced by a player name and the marker. Receive must return true
    // even for a message the handler then drops, because the line still belongs to the channel.
    static void Say(const void* data, int size, int speaker) {
        CoopMessages::Register("cm-flags", Server::ReceiveChallengeFlags);
        const auto said = CoopMessages::Encode("cm-flags", data, size);
        ASSERT_TRUE(said.has_value());
        const std::string line = "Player" + std::string(CoopMessages::Marker) +
                                 said->substr(CoopMessages::SayPrefix.size()) + "\n";
        EXPECT_TRUE(CoopMessages::Receive(line, speaker)) << line;
    }
};

TEST_P(ChallengeFlagsReceived, FireTheEventOnlyWhenSixBytesReachTheOrangeMachine) {
    const auto& param = GetParam();
    sv_portal_players = ConsoleVariable("sv_portal_players");
    // The negation is true for a variable that was not found, so this checks that the lookup
    // worked before a value is set.
    ASSERT_FALSE(!sv_portal_players);
    sv_portal_players.SetValue(2);
    // Two players, a game that is not local and signon state 6 make this machine the orange one. A
    // local game makes it the host. The assertion below confirms it before anything is sent.
    fake.hostState.localGame = !param.orange;
    session->signonState = 6;
    ASSERT_EQ(engine->IsOrange(), param.orange);

    std::vector<Event::CmFlags> flags;
    Event::Register<Event::CM_FLAGS>([&](Event::CmFlags flag) { flags.push_back(flag); });
    // Larger than the message, so the seven byte case sends a zero byte after the six real ones,
    // and the five byte case just leaves off the end flag.
    std::uint8_t bytes[8] = {};
    const auto message = ChallengeFlagsMessage::Encode(1, 2.25f, true);
    std::memcpy(bytes, message.bytes, sizeof(message.bytes));
    Say(bytes, param.size, param.speaker);

    if (!param.fires) {
        EXPECT_TRUE(flags.empty());
        return;
    }
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_EQ(flags[0].slot, 1);
    EXPECT_EQ(flags[0].time, 2.25f);
    EXPECT_TRUE(flags[0].end);
}

// The refused orange cases each change one thing from the first case. On the host the speaker is
// 2, the partner, so that message cannot be refused for coming from the machine itself.
INSTANTIATE_TEST_SUITE_P(Cases, ChallengeFlagsReceived,
                         testing::Values(FlagsMessage{"OrangeSixBytes", true, 6, 1, true},
                                         FlagsMessage{"OrangeFiveBytes", true, 5, 1, false},
                                         FlagsMessage{"OrangeSevenBytes", true, 7, 1, false},
                                         FlagsMessage{"OrangeSaidItself", true, 6, 2, false},
                                         FlagsMessage{"HostSixBytes", false, 6, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChallengeFlagsReceived, WithASlotOrTimeOutOfRangeAreDropped) {
    sv_portal_players = ConsoleVariable("sv_portal_players");
    sv_portal_players.SetValue(2);
    fake.hostState.localGame = false;
    session->signonState = 6;
    ASSERT_TRUE(engine->IsOrange());
    std::vector<Event::CmFlags> flags;
    Event::Register<Event::CM_FLAGS>([&](Event::CmFlags flag) { flags.push_back(flag); });
    // A slot above 1, a negative time, NaN and infinity. NaN is false in every ordered comparison,
    // so a plain test for a time below 0 would let it through.
    for (const auto& message :
         {ChallengeFlagsMessage::Encode(2, 1.0f, true), ChallengeFlagsMessage::Encode(0, -1.0f, true),
          ChallengeFlagsMessage::Encode(0, NAN, true), ChallengeFlagsMessage::Encode(0, INFINITY, true)}) {
        Say(message.bytes, ChallengeFlagsMessage::Size, 1);
    }
    EXPECT_TRUE(flags.empty());
    // The control: it shows that the messages above were dropped for their contents, not because
    // of the sender or the setup.
    Say(ChallengeFlagsMessage::Encode(1, 1.0f, true).bytes, ChallengeFlagsMessage::Size, 1);
    EXPECT_EQ(flags.size(), 1u) << "a message in range from the same sender gets through";
}

// --- end to end, with the plugin loaded by the host -------------------------------------------

class ServerInTestbed : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.Load());
        host.LoadMap("sp_a1_intro1");
        host.RunFrames(2);
    }

    // A failed ASSERT returns from this function alone, so the test goes on, marked as failed,
    // with the refused line in the message.
    void Run(const std::string& line) { ASSERT_TRUE(host.RunLine(line)) << line; }

    // Takes a slot, while the server's export takes an entity index, hence the + 1. The snapshot
    // starts zeroed.
    game::PlayerSnapshot Player(int slot = 0) const {
        game::PlayerSnapshot snapshot{};
        auto read = host.Function<bool (*)(int, game::PlayerSnapshot*)>("server", "Testbed_Server_Snapshot");
        EXPECT_TRUE(read(slot + 1, &snapshot));
        return snapshot;
    }

    // Collects what the plugin itself printed since the last plugin.Mark(), leaving out the
    // engine's lines. A test marks first, runs its commands and then compares the whole list.
    std::vector<std::string> Printed() const {
        std::vector<std::string> printed;
        for (const auto& line : plugin.NewLines()) {
            if (support::IsPluginPrint(line)) {
                printed.push_back(line.text);
            }
        }
        return printed;
    }

    // The player standing still on the floor, then given a velocity and this frame's input.
    void StandThenMove(float vx, const std::string& input) {
        Run("@input stop");
        Run("@player 0 maxspeed 320");
        Run("@player 0 pos 0 0 0");
        // The frame lets the player settle on the ground. Velocity and input are set after it, so
        // the next frame begins on the floor at exactly the given speed. With the view at 0 0,
        // forward is +x.
        host.RunFrames(1);
        Run("@player 0 vel " + std::to_string(vx) + " 0 0");
        Run("@input view 0 0 " + input);
        host.RunFrames(1);
    }

    support::PluginInTestbed plugin;
    // Refers to the host inside `plugin`, so it has to be declared after it.
    testbed::Host& host = plugin.host;
};

TEST(ServerLoad, FindsTheServerOffsetsAndTheAirControlCheck) {
    support::PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
    // The log is measured before the plugin loads, which is why this test does not use the
    // fixture: its SetUp would already have loaded it.
    const std::size_t start = host.LogSize();
    ASSERT_TRUE(host.LoadPlugin());
    const auto log = host.Log();
    int found = 0;
    bool verified = false;
    for (std::size_t i = start; i < log.size(); ++i) {
        found +=
            log[i].function == "DevMsg" && log[i].text.find("(server-side)\n") != std::string::npos ? 1 : 0;
        verified =
            verified || (log[i].function == "DevMsg" && log[i].text == "MOX: Verified mox_aircontrol 1!\n");
        // Searching backwards from position 0 can match just at the start of the text, so this
        // asks whether the line begins with the failure message.
        EXPECT_NE(log[i].text.rfind("Failed to find offset", 0), 0u) << log[i].text;
    }
    // One line per server offset that is found. The number has to change along with the set of
    // offsets the plugin looks up.
    EXPECT_EQ(found, 21);
    EXPECT_TRUE(verified);
}

struct JumpBoostCase {
    const char* name;
    int mode;
    float speed;
    float expected;
};

class JumpBoost : public ServerInTestbed, public testing::WithParamInterface<JumpBoostCase> {};

// The full forward key (cl_forwardspeed 175) gives a boost of 87.5 along the view; mode 1 caps the
// ground speed at 1.5 x 320.
TEST_P(JumpBoost, AddsTheForwardShareAlongTheView) {
    const auto& param = GetParam();
    Run("mox_jumpboost " + std::to_string(param.mode));
    StandThenMove(param.speed, "forward 1 buttons jump");
    const auto player = Player();
    EXPECT_EQ(player.groundEntity, -1);
    EXPECT_NEAR(player.velocity[0], param.expected, 1e-3);
    EXPECT_EQ(player.velocity[1], 0.0f);
}

// At 200 the boost gives 287.5, below the limit of 480. At 450 it would give 537.5 and is cut to
// 480, and at 500 the player is already over the limit and comes out slower than before.
INSTANTIATE_TEST_SUITE_P(Cases, JumpBoost,
                         testing::Values(JumpBoostCase{"Off", 0, 200.0f, 200.0f},
                                         JumpBoostCase{"PreObe", 2, 200.0f, 287.5f},
                                         JumpBoostCase{"PreObeIsNeverLimited", 2, 500.0f, 587.5f},
                                         JumpBoostCase{"ObeBelowTheLimit", 1, 200.0f, 287.5f},
                                         JumpBoostCase{"ObeShrinksToTheLimit", 1, 450.0f, 480.0f},
                                         JumpBoostCase{"ObeAboveTheLimitSlowsDown", 1, 500.0f, 480.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerInTestbed, DuckJumpJumpsWhileFullyDucked) {
    for (const bool duckJump : {false, true}) {
        Run(std::string("mox_duckjump ") + (duckJump ? "1" : "0"));
        Run("@input stop");
        Run("@player 0 pos 0 0 0");
        Run("@input buttons duck");
        // Enough frames for the duck to finish. The assertion after it matters, because a jump
        // while still going down would not test the tweak.
        host.RunFrames(40);
        ASSERT_EQ(Player().ducked, 1);
        Run("@input buttons duck,jump");
        host.RunFrames(1);
        const auto player = Player();
        if (!duckJump) {
            EXPECT_NE(player.groundEntity, -1);
            EXPECT_EQ(player.velocity[2], 0.0f);
            continue;
        }
        // The full jump speed, then half a tick of gravity inside the jump and half after it.
        const float jump = std::sqrt(600.0f * 2.0f * 21.0f);
        EXPECT_EQ(player.groundEntity, -1);
        EXPECT_FLOAT_EQ(player.velocity[2], jump - 5.0f - 5.0f);
    }
}

TEST_F(ServerInTestbed, AutoJumpJumpsAgainOnLandingWhileTheButtonIsHeld) {
    for (const bool autoJump : {false, true}) {
        Run(std::string("mox_autojump ") + (autoJump ? "1" : "0"));
        Run("@input stop");
        Run("@player 0 pos 0 0 0");
        host.RunFrames(2);
        Run("@input buttons jump");
        int takeoffs = 0;
        bool grounded = true;
        for (int frame = 0; frame < 90; ++frame) {
            host.RunFrames(1);
            const bool now = Player().groundEntity != -1;
            // A takeoff is a frame that ends in the air after one that ended on the ground.
            // Counting the changes keeps a long flight from counting more than once.
            takeoffs += grounded && !now ? 1 : 0;
            grounded = now;
        }
        if (autoJump) {
            EXPECT_GE(takeoffs, 2);
        } else {
            EXPECT_EQ(takeoffs, 1);
        }
    }
}

struct AirControlCase {
    const char* name;
    int mode;
    bool challenge;
    bool limited;
};

class AirControlTweak : public ServerInTestbed, public testing::WithParamInterface<AirControlCase> {};

// Fast in the air, the key pushing back against the velocity: the game drops that wish.
TEST_P(AirControlTweak, LiftsTheGamesLimitUnlessInChallengeWithoutCheats) {
    const auto& param = GetParam();
    Run("mox_aircontrol " + std::to_string(param.mode));
    Run(std::string("sv_bonus_challenge ") + (param.challenge ? "1" : "0"));
    Run("@input stop");
    Run("@player 0 pos 0 0 100");
    Run("@player 0 vel 400 0 0");
    Run("@input view 0 0 forward -1");
    host.RunFrames(1);
    // The back key's 175 units, air acceleration 5.
    const float accelerated = 400.0f - 5.0f * 175.0f * (1.0f / 60.0f);
    EXPECT_NEAR(Player().velocity[0], param.limited ? 400.0f : accelerated, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Cases, AirControlTweak,
                         testing::Values(AirControlCase{"Off", 0, false, true},
                                         AirControlCase{"SkipTheLimit", 1, false, false},
                                         AirControlCase{"BaseAirMove", 2, false, false},
                                         AirControlCase{"ChallengeSkipIsRefused", 1, true, true},
                                         AirControlCase{"ChallengeBaseIsRefused", 2, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> ReceivedInputs(const testbed::Host& host) {
    auto count = host.Function<int (*)()>("server", "Testbed_Server_InputCount");
    auto at = host.Function<int (*)(int, char*, int)>("server", "Testbed_Server_InputAt");
    std::vector<std::string> inputs;
    for (int i = 0; i < count(); ++i) {
        char text[256];
        at(i, text, sizeof(text));
        inputs.emplace_back(text);
    }
    return inputs;
}

TEST_F(ServerInTestbed, EntityInputsPrintWithShowEntInpAndCheatsAndReachTheEngine) {
    Run("mox_show_entinp 1");
    // The map may have fired inputs already, so the later checks count from here. The input fired
    // without cheats is at `before`, and the first one with cheats at `before + 1`.
    const std::size_t before = ReceivedInputs(host).size();
    plugin.Mark();
    Run("@fire door_1 prop_door Open string fast 0");
    EXPECT_TRUE(Printed().empty()) << "printed without sv_cheats";

    Run("sv_cheats 1");
    plugin.Mark();
    Run("@fire door_1 prop_door Open string fast 0");
    Run("@fire - logic_relay Trigger int 42");
    Run("@fire relay logic_relay Enable bool true");
    Run("@fire relay logic_relay Toggle void x");
    const auto printed = Printed();
    ASSERT_EQ(printed.size(), 4u);
    for (const auto& line : printed) {
        // Each printed line starts with four characters and a space. The comparisons below skip
        // them and check the rest, which is the same on every run.
        EXPECT_EQ(line.find(' '), 4u) << line;
    }
    EXPECT_EQ(printed[0].substr(5), "door_1.Open(fast)\n");
    EXPECT_EQ(printed[1].substr(5), ".Trigger(42)\n");
    EXPECT_EQ(printed[2].substr(5), "relay.Enable(true)\n");
    EXPECT_EQ(printed[3].substr(5), "relay.Toggle()\n");

    const auto inputs = ReceivedInputs(host);
    ASSERT_EQ(inputs.size(), before + 5);
    EXPECT_EQ(inputs[before + 1], "door_1|prop_door|Open|fast|1|1");
    EXPECT_EQ(inputs[before + 2], "|logic_relay|Trigger|42|-1|-1");
}

// Twelve floats: the lower and upper corner of the standing hull, then those of the ducked hull,
// so values[5] is the standing height. `use` is 1 while the player has hulls of its own.
struct Hulls {
    float values[12];
    int use;
};

Hulls PlayerHulls(const testbed::Host& host) {
    Hulls hulls{};
    host.Function<bool (*)(int, float*, int*)>("server", "Testbed_Server_PlayerHulls")(0, hulls.values,
                                                                                       &hulls.use);
    return hulls;
}

// Returns the address of the server's live array, not a copy, so a later read shows later changes.
// Tests that need the original values copy its 27 floats first.
const float* DefaultViewVectors(const testbed::Host& host) {
    return host.Function<const float*>("server", "Testbed_DefaultViewVectors");
}

TEST_F(ServerInTestbed, NothingIsResizedUntilAskedNotEvenAtTheNextLoad) {
    const std::vector<float> defaults(DefaultViewVectors(host), DefaultViewVectors(host) + 27);
    // With cheats off a resize would be refused anyway, so they are on here to leave the missing
    // request as the sole reason nothing changes.
    Run("sv_cheats 1");
    host.ChangeLevel("sp_a1_intro2");
    host.RunFrames(2);
    EXPECT_EQ(std::vector<float>(DefaultViewVectors(host), DefaultViewVectors(host) + 27), defaults);
    EXPECT_EQ(PlayerHulls(host).use, 0);
}

TEST_F(ServerInTestbed, ResizingAndScalingNeedCheatsAndValidSizes) {
    plugin.Mark();
    Run("mox_resize_player 16 36 18");
    Run("mox_scale_player 0.5");
    EXPECT_EQ(Printed(), (std::vector<std::string>{"Cannot resize player without sv_cheats set to 1.\n",
                                                   "Cannot scale player without sv_cheats set to 1.\n"}));
    Run("sv_cheats 1");
    plugin.Mark();
    Run("mox_resize_player 16 0 18");
    Run("mox_resize_player 16 -1 18");
    Run("mox_scale_player 0");
    Run("mox_resize_player 16 36");
    const auto printed = Printed();
    ASSERT_EQ(printed.size(), 4u);
    EXPECT_EQ(printed[0], "Incorrect size given.\n");
    EXPECT_EQ(printed[1], "Incorrect size given.\n");
    EXPECT_EQ(printed[2], "Incorrect size given");
    EXPECT_EQ(printed[3].rfind("mox_resize_player <width>", 0), 0u);
    EXPECT_EQ(PlayerHulls(host).use, 0);
    EXPECT_EQ(DefaultViewVectors(host)[2], 64.0f);
}

// A float would turn 1e39 into an infinity, and infinities and NaN in the hulls and eye heights
// break the engine's movement: only sizes up to 10000 are taken.
TEST_F(ServerInTestbed, SizesWithoutANumberOrAbove10000AreRefused) {
    const std::vector<float> defaults(DefaultViewVectors(host), DefaultViewVectors(host) + 27);
    Run("sv_cheats 1");
    // 1e39 fits a double but not a float, whose largest value is about 3.4e38. 10000.01 lies just
    // above the limit and still differs from 10000 as a float.
    for (const std::string bad : {"inf", "-inf", "nan", "1e40", "1e39", "10000.01"}) {
        plugin.Mark();
        Run("mox_resize_player " + bad + " 36 18");
        Run("mox_resize_player 16 " + bad + " 18");
        Run("mox_resize_player 16 36 " + bad);
        Run("mox_scale_player " + bad);
        EXPECT_EQ(Printed(), (std::vector<std::string>{"Incorrect size given.\n", "Incorrect size given.\n",
                                                       "Incorrect size given.\n", "Incorrect size given"}))
            << bad;
    }
    EXPECT_EQ(PlayerHulls(host).use, 0);
    EXPECT_EQ(std::vector<float>(DefaultViewVectors(host), DefaultViewVectors(host) + 27), defaults);

    // The limit itself is accepted. The eye sits a ninth of the height below the top, as in the
    // default size: 72 - 72 / 9 = 64.
    Run("mox_resize_player 10000 10000 10000");
    EXPECT_EQ(PlayerHulls(host).use, 1);
    EXPECT_EQ(PlayerHulls(host).values[5], 10000.0f);
    EXPECT_EQ(DefaultViewVectors(host)[2], 10000.0f - 10000.0f / 9);
}

TEST_F(ServerInTestbed, ScalingByHalfHalvesHullsEyesAndOrdinarySteps) {
    Run("sv_cheats 1");
    Run("mox_scale_player 0.5");
    const auto hulls = PlayerHulls(host);
    // Half of the default 32 wide, 72 high and 36 ducked: 16 wide gives 8 to each side, with
    // heights 36 and 18. Halving is exact in floats, so the bytes can be compared.
    const float expected[12] = {-8, -8, 0, 8, 8, 36, -8, -8, 0, 8, 8, 18};
    EXPECT_EQ(hulls.use, 1);
    EXPECT_EQ(std::memcmp(hulls.values, expected, sizeof(expected)), 0);
    const float* view = DefaultViewVectors(host);
    EXPECT_EQ(view[2], 32.0f);
    EXPECT_EQ(view[17], 14.0f);
    // The observer hull and the dead view stay the engine's.
    EXPECT_EQ(view[18], -10.0f);
    EXPECT_EQ(view[26], 14.0f);

    Run("@input stop");
    Run("@player 0 pos 0 0 0");
    host.RunFrames(1);
    Run("@player 0 vel 300 0 0");
    host.RunFrames(1);
    const auto moved = Player();
    EXPECT_EQ(moved.viewOffset[2], 32.0f);
    // The engine moves the step at the speed it had after friction; half of that step is taken.
    EXPECT_NEAR(moved.origin[0], moved.velocity[0] / 60.0f / 2.0f, 1e-3);

    // The resize stays and is applied again at the next load.
    host.ChangeLevel("sp_a1_intro2");
    host.RunFrames(2);
    EXPECT_EQ(DefaultViewVectors(host)[2], 32.0f);
    EXPECT_EQ(Player().viewOffset[2], 32.0f);
}

TEST_F(ServerInTestbed, ScalingUpDoesNotScaleMovementAndCheatsOffDropsTheResize) {
    const std::vector<float> defaults(DefaultViewVectors(host), DefaultViewVectors(host) + 27);
    Run("sv_cheats 1");
    Run("mox_scale_player 2");
    EXPECT_EQ(DefaultViewVectors(host)[2], 128.0f);
    Run("@input stop");
    Run("@player 0 pos 0 0 0");
    host.RunFrames(1);
    Run("@player 0 vel 300 0 0");
    host.RunFrames(1);
    const auto moved = Player();
    // The whole step is taken here: at 240 units a second, for instance, the player moves 4 units
    // in a tick, not the 2 of the half size test.
    EXPECT_NEAR(moved.origin[0], moved.velocity[0] / 60.0f, 1e-3);

    Run("sv_cheats 0");
    host.ChangeLevel("sp_a1_intro2");
    host.RunFrames(2);
    EXPECT_EQ(std::vector<float>(DefaultViewVectors(host), DefaultViewVectors(host) + 27), defaults);
}

TEST_F(ServerInTestbed, ForcingTheFieldOfViewHoldsItEachTick) {
    plugin.Mark();
    // The values sit on both sides of each limit: 44 and 141 are refused, 45 and 140 taken.
    for (const char* line :
         {"mox_force_fov 44", "mox_force_fov 141", "mox_force_fov 45", "mox_force_fov 140"}) {
        Run(line);
    }
    EXPECT_EQ(Printed(),
              (std::vector<std::string>{"FOV value has to be between 45 to 140!\n",
                                        "FOV value has to be between 45 to 140!\n",
                                        "Enabled forcing FOV: 45\n", "Enabled forcing FOV: 140\n"}));
    EXPECT_EQ(plugin.Value("cl_fov"), "140");
    // Changes the variable behind the plugin's back. The next frame must put the forced 140 back,
    // and once forcing is off the same line has to stick.
    Run("cl_fov 90");
    host.RunFrames(1);
    EXPECT_EQ(plugin.Value("cl_fov"), "140");

    plugin.Mark();
    Run("mox_force_fov 0");
    EXPECT_EQ(Printed(), std::vector<std::string>{"Disabled forcing FOV!\n"});
    Run("cl_fov 90");
    host.RunFrames(1);
    EXPECT_EQ(plugin.Value("cl_fov"), "90");
}

TEST_F(ServerInTestbed, SayingTwiceAtOnceIsDeliveredWhileLoadedAndRefusedAfterExit) {
    auto refusals = host.Function<int (*)()>("server", "Testbed_Server_SayRefusals");
    const int before = refusals();
    Run("say one");
    Run("say two");
    EXPECT_EQ(refusals(), before);
    Run("mox_exit");
    // Past the guard's 0.66 s since the last line.
    host.RunFrames(60);
    ASSERT_FALSE(host.PluginLoaded());
    Run("say three");
    Run("say four");
    // With the plugin gone the server's own guard is back: "three" comes late enough to pass, and
    // "four", right after it, is the one refusal.
    EXPECT_EQ(refusals(), before + 1);
}

struct GlobalState {
    const char* name;
    int reserved;
    int state;
};

TEST(CoopProgressReset, OnlyInCoopClearsTheGladosStatesAndRunsTheTwoCommands) {
    support::PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
    ASSERT_TRUE(plugin.Load());
    auto* states = host.Function<GlobalState*>("server", "Testbed_GlobalStates");
    // Loads a map, sets the four states to 1 so that clearing them can be seen, and returns what
    // was executed from the command on. The log is measured after the frames, so commands from the
    // load are left out.
    const auto reset = [&](const char* map) {
        host.LoadMap(map);
        host.RunFrames(2);
        for (int i = 0; i < 4; ++i) {
            states[i].state = 1;
        }
        const std::size_t executed = host.ExecutionLog().size();
        host.Execute("mox_coop_reset_progress");
        host.RunFrames(1);
        return plugin.ExecutedSince(executed);
    };

    const auto single = reset("sp_a1_intro1");
    EXPECT_EQ(single, std::vector<std::string>{"mox_coop_reset_progress @0"});
    // Outside coop the command itself is logged but nothing follows from it, and the state keeps
    // the 1 set above.
    EXPECT_EQ(states[0].state, 1);

    const auto coop = reset("mp_coop_lobby_3");
    EXPECT_EQ(coop, (std::vector<std::string>{"mox_coop_reset_progress @0", "mp_mark_all_maps_incomplete @-2",
                                              "mp_lock_all_taunts @-2"}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(states[i].state, 0) << states[i].name;
    }
}

TEST_F(ServerInTestbed, TheTickTraceNamesSimulatingFrames) {
    Run("mox_tick_debug 2");
    plugin.Mark();
    host.RunFrames(1);
    int traces = 0;
    for (const auto& line : Printed()) {
        traces += line.rfind("CServerGameDLL::GameFrame simulating (host=", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(traces, 1);
}

TEST_F(ServerInTestbed, ExitLeavesTheServerAsItWas) {
    // Each line makes the plugin change something in the server: player size, air control, an
    // entity input and an end node. Leaving then has real changes to undo.
    Run("sv_cheats 1");
    Run("mox_scale_player 0.5");
    Run("mox_aircontrol 1");
    Run("@fire door_1 prop_door Open string fast 0");
    Run("@spawn challenge_mode_end_node");
    host.RunFrames(3);
    // The test turned cheats on itself, so it turns them off again before comparing with the
    // capture taken earlier. The resize is still in force, as the next check shows, and it is the
    // exit that has to remove it.
    Run("sv_cheats 0");
    ASSERT_EQ(PlayerHulls(host).use, 1);
    Run("mox_exit");
    host.RunFrames(2);
    ASSERT_FALSE(host.PluginLoaded());
    EXPECT_EQ(host.Capture(), plugin.before);
    EXPECT_EQ(PlayerHulls(host).use, 0);
}

} // namespace
