// The Client module: the chat reader over the engine's bit reader, the module bound in this process
// to the stand-in client.dll (accessors, chat output, the chat hook), and the module inside the
// loaded plugin (its hooks pass the game's input through; its HUD variables; unload).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "modules/Client.hpp"
#include "modules/Server.hpp"
#include "support/FakeEngine.hpp"
#include "support/PluginInTestbed.hpp"
#include "support/StandInConsole.hpp"
#include "tools/FovChanger.hpp"
#include "tools/OffsetFinder.hpp"
#include "Utils/CoopMessages.hpp"
#include "Utils/Event.hpp"

namespace {

// The functions reached through an object's table are 32-bit x86 member functions: they take the
// object in ECX and clear their own stack arguments. A plain function pointer type would pass the
// object on the stack instead, so each type used for such a call carries this attribute.
#define THISCALL __attribute__((thiscall))

// Bits least significant first, in little-endian words, as the engine's bit reader takes them.
class BitWriter {
public:
    // Goes bit by bit, so a value may start in one word and end in the next: after 3 bits, a
    // 32-bit value puts its low 29 bits into the first word and its top 3 into a second one. A new
    // zero word is added just when the bit count reaches a multiple of 32. The count may not
    // exceed 32, since a longer shift of a 32-bit value is undefined.
    void Write(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            if (bits % 32 == 0) {
                words.push_back(0);
            }
            words.back() |= ((value >> i) & 1u) << (bits % 32);
            ++bits;
        }
    }
    // Writes no closing zero, so that a test can build a text that the message leaves
    // unterminated.
    void Text(const std::string& text) {
        for (char c : text) {
            Write(static_cast<unsigned char>(c), 8);
        }
    }
    // Rounds up to whole bytes: 37 bits give (37 + 7) / 8 = 5.
    int Bytes() const { return (bits + 7) / 8; }

    // A reader over the written bytes; `spare` words follow them in the buffer.
    BitReader Reader(int spare = 1) {
        // The reader points into this copy, which belongs to the writer. The writer must therefore
        // outlive the reader, and a second call to Reader refills the buffer under any reader
        // given out before.
        buffer = words;
        buffer.resize(words.size() + static_cast<std::size_t>(spare), 0);
        BitReader reader{};
        reader.dataBits = bits;
        // The message length excludes the spare words, so a reader that goes by the buffer's end
        // instead of this length would take bits the message does not hold.
        reader.dataBytes = static_cast<std::uint32_t>(Bytes());
        reader.first = buffer.data();
        // The reader starts with its first word loaded and all 32 bits unread, hence next points
        // at the second word. With one word and no spare, next equals end from the start. At least
        // one word must exist here: a writer with nothing written needs a spare.
        reader.word = buffer[0];
        reader.bitsLeft = 32;
        reader.next = buffer.data() + 1;
        reader.end = buffer.data() + buffer.size();
        return reader;
    }

private:
    std::vector<std::uint32_t> words;
    std::vector<std::uint32_t> buffer;
    int bits = 0;
};

// The chat line message: speaker, text with its zero, flag.
BitWriter ChatMessage(int speaker, const std::string& text, bool terminated = true) {
    // Without termination both the zero and the flag are left out, so the message ends on the last
    // character of the text.
    BitWriter writer;
    writer.Write(static_cast<std::uint32_t>(speaker), 8);
    writer.Text(text);
    if (terminated) {
        writer.Write(0, 8);
        writer.Write(1, 8);
    }
    return writer;
}

TEST(ClientBitReader, TakesBitsAcrossWordsLeastSignificantFirstAndNothingPastTheMessage) {
    BitWriter writer;
    writer.Write(0x5, 3);
    writer.Write(0xABCDEF12, 32);
    writer.Write(0x3, 2);
    // The second value starts at bit 3 and crosses into the second word, so reading it back joins
    // 29 bits of one word with 3 of the next.
    auto reader = writer.Reader();
    std::uint32_t value = 0;
    ASSERT_TRUE(reader.Read(3, value));
    EXPECT_EQ(value, 0x5u);
    ASSERT_TRUE(reader.Read(32, value));
    EXPECT_EQ(value, 0xABCDEF12u);
    ASSERT_TRUE(reader.Read(2, value));
    EXPECT_EQ(value, 0x3u);
    // 37 bits written: the message is 5 bytes, so three bits of padding remain and no more.
    EXPECT_EQ(reader.Remaining(), 3);
    // A refused read must consume nothing: the 3 bits still there are read successfully straight
    // after 8 were refused.
    EXPECT_FALSE(reader.Read(8, value));
    EXPECT_TRUE(reader.Read(3, value));
    EXPECT_FALSE(reader.Read(1, value));
}

TEST(ClientBitReader, AMessageThatFillsItsBufferIsReadWithoutTouchingMemoryPastIt) {
    BitWriter writer;
    writer.Write(0x11223344, 32);
    writer.Write(0x55667788, 32);
    // No spare word: after the second word is loaded, next has reached end. Fetching a further
    // word ahead of need would already read outside the vector.
    auto reader = writer.Reader(0);
    std::uint32_t value = 0;
    ASSERT_TRUE(reader.Read(32, value));
    ASSERT_TRUE(reader.Read(32, value));
    EXPECT_EQ(value, 0x55667788u);
    EXPECT_FALSE(reader.Read(1, value));
}

// The text is both the input and, when readable is set, the expected result. The limit lies at 255
// characters, tried from both sides with 255 and 256.
struct ChatReadCase {
    const char* name;
    std::string text;
    bool terminated;
    bool readable;
};

class ClientChatReader : public testing::TestWithParam<ChatReadCase> {};

TEST_P(ClientChatReader, ReadsTheTextUpToItsZeroWithinTheMessageAndTheLineLimit) {
    const auto& c = GetParam();
    auto writer = ChatMessage(2, c.text, c.terminated);
    // The spare zero word matters for the unterminated case. Its message is 10 bytes, one for the
    // speaker and 9 of text, and zeros follow in the buffer; a search for the zero that ran past
    // the message would find one and wrongly accept the line.
    auto reader = writer.Reader();
    ChatLine line;
    ASSERT_EQ(ReadChatLine(reader, line), c.readable);
    if (c.readable) {
        EXPECT_EQ(line.speaker, 2);
        EXPECT_EQ(line.text, c.text);
        // Reading the flag next shows where the reader was left: just behind the text's zero, so
        // the rest of the message can still be taken from it.
        std::uint32_t flag = 0;
        ASSERT_TRUE(reader.Read(8, flag));
        EXPECT_EQ(flag, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, ClientChatReader,
                         testing::Values(ChatReadCase{"Short", "blue: hi\n", true, true},
                                         ChatReadCase{"Empty", "", true, true},
                                         ChatReadCase{"Longest", std::string(255, 'a'), true, true},
                                         ChatReadCase{"OneTooLong", std::string(256, 'a'), true, false},
                                         ChatReadCase{"NoZeroBeforeTheEnd", "blue: hi\n", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the module in this process

using Factory = void* (*)(const char*, int*);

// Copies the bytes out instead of casting the pointer, which keeps the read valid for any
// alignment and type. The offset counts bytes from the start of the object.
template <typename T>
T Field(const void* object, int offset) {
    T value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(object) + offset, sizeof(T));
    return value;
}

// Takes the table from the object's first word at the moment of the call. Once a hook has swapped
// the table, the function returned is the hooked one, which is how the tests enter the module the
// way the game does.
template <typename Function>
Function SlotOf(const void* object, int slot) {
    const void* const* table;
    std::memcpy(&table, object, sizeof(table));
    return reinterpret_cast<Function>(table[slot]);
}

class ClientInStandIns : public StandInConsole {
protected:
    void SetUp() override {
        StandInConsole::SetUp();
        // The capture has to come before Init, because it is the state that the shutdown test
        // compares with after the module has been taken out again.
        before = host.Capture();
        client = CreateZeroFilled<Client>();
        ASSERT_TRUE(client->Init());
    }

    void TearDown() override {
        delete client;
        client = nullptr;
        sv_bonus_challenge = ConsoleVariable();
        sv_portal_players = ConsoleVariable();
        ConsoleVariable::RestoreCallbacks();
        CoopMessages::Reset();
        Event::Handlers<Event::PROCESS_MOVEMENT>().clear();
        StandInConsole::TearDown();
    }

    template <typename F>
    F Export(const char* module, const char* name) const {
        // The check is not fatal and a null pointer is still returned, so a missing export is
        // first reported by name here.
        auto function = host.Function<F>(module, name);
        EXPECT_NE(function, nullptr) << module << " exports no " << name;
        return function;
    }

    void* EnginePlayer(int index) const {
        // Asks the game's own entity list, independently of the module, so that the module's
        // answer can be compared with it.
        void* list = host.Function<Factory>("client", "CreateInterface")("VClientEntityList003", nullptr);
        return SlotOf<void*(THISCALL*)(void*, int)>(list, 3)(list, index);
    }

    std::vector<std::string> ChatLines() const { return support::ChatLines(host); }

    // The chat line message as the engine hands it to the chat element.
    void Deliver(int speaker, const std::string& text) {
        // The chat line message's type.
        std::string bytes(1, static_cast<char>(1));
        // The text is followed by its zero and the flag, so "hi" makes six bytes: type, speaker,
        // h, i, zero, flag. The size is passed along because the zero lies inside the message.
        bytes += static_cast<char>(speaker);
        bytes += text;
        bytes += '\0';
        bytes += static_cast<char>(1);
        Export<void (*)(const char*, int)>("client", "Testbed_Client_DispatchUserMessage")(
            bytes.data(), static_cast<int>(bytes.size()));
    }

    support::FakeEngine fake;
    std::string before;
};

TEST_F(ClientInStandIns, PlayersAndTheirPositionsAreTheClientEntitiesTheGameMoves) {
    host.LoadMap("sp_a1_intro1");
    host.RunLine("@input forward 1");
    host.RunFrames(30);
    // Player numbers start at 1 while slots start at 0, so player 1 has slot 0. A null player also
    // gives slot 0.
    void* player = client->GetPlayer(1);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player, EnginePlayer(1));
    EXPECT_EQ(client->GetPlayer(2), nullptr) << "a single-player level has one player";
    EXPECT_EQ(client->GetPlayerSlot(player), 0);
    EXPECT_EQ(client->GetPlayerSlot(nullptr), 0);

    const Vector3f origin = client->GetAbsOrigin(player);
    EXPECT_GT(origin.x, 50.0f) << "the player walked forward through the hooked input";
    // Exact comparison of floats is right here: both sides read the same bytes, with no arithmetic
    // between them.
    EXPECT_EQ(origin.x, Field<float>(player, 156));
    EXPECT_EQ(origin.y, Field<float>(player, 160));
    const EulerAngles angles = client->GetAbsAngles(player);
    EXPECT_EQ(angles.y, Field<float>(player, 196));
}

TEST_F(ClientInStandIns, NetworkedFieldsAreReadAtTheOffsetsFoundInTheClientsClasses) {
    host.LoadMap("sp_a1_intro1");
    host.RunLine("@input forward 1");
    host.RunFrames(30);
    void* player = client->GetPlayer(1);
    ASSERT_NE(player, nullptr);
    const Vector3f velocity = client->GetVelocity(player);
    EXPECT_GT(velocity.x, 100.0f);
    EXPECT_EQ(velocity.x, Field<float>(player, 244));
    EXPECT_EQ(velocity.y, Field<float>(player, 248));
    EXPECT_EQ(client->GetViewOffset(player).z, Field<float>(player, 268));
    EXPECT_GT(client->GetViewOffset(player).z, 0.0f);
    // Zero is a real answer, the world's entity index, and must be kept apart from -1, which
    // stands for no ground at all.
    EXPECT_EQ(client->GetGroundEntity(player), 0) << "standing on the world";

    host.RunLine("@input buttons jump");
    host.RunFrames(3);
    EXPECT_EQ(client->GetGroundEntity(player), -1) << "in the air";
}

TEST_F(ClientInStandIns, OffsetsNotFoundAndHandlesOutsideTheEntityListReadAsAbsent) {
    host.LoadMap("sp_a1_intro1");
    host.RunLine("@input forward 1");
    // The walk gives the player a velocity. The zero expected further down therefore cannot be the
    // real field, it has to come from the missing offset.
    host.RunFrames(30);
    void* player = client->GetPlayer(1);
    ASSERT_NE(player, nullptr);
    const int groundOffset = NetPropOffsets::C_m_hGroundEntity;
    ASSERT_NE(groundOffset, 0);
    // Slot 0xFFFF with serial 1: an index past the 8192 entries of the list.
    const std::int32_t farHandle = 0x1FFFF;
    std::memcpy(static_cast<std::uint8_t*>(player) + groundOffset, &farHandle, sizeof(farHandle));
    EXPECT_EQ(client->GetGroundEntity(player), -1);

    // An offset of 0 means that the field was not found. Each accessor must test for it, as adding
    // 0 would read the start of the entity.
    NetPropOffsets::C_m_vecVelocity = 0;
    NetPropOffsets::C_m_hGroundEntity = 0;
    EXPECT_EQ(client->GetVelocity(player).x, 0.0f) << "not the bytes at the entity's start";
    EXPECT_EQ(client->GetGroundEntity(player), -1);
}

// Expected states follow from two questions in order: a set player flag gives 0 whatever the
// variable says; otherwise the variable gives 1 when on and 2 when off. A flag whose offset is
// unknown counts as not set.
struct ChallengeCase {
    const char* name;
    bool variable;
    int playerFlag;
    bool offsetKnown;
    int expected;
};

class ClientChallengeState : public ClientInStandIns, public testing::WithParamInterface<ChallengeCase> {};

TEST_P(ClientChallengeState, ComesFromPlayerOnesFlagAndTheChallengeVariable) {
    const auto& c = GetParam();
    host.LoadMap("sp_a1_intro1");
    sv_bonus_challenge = ConsoleVariable("sv_bonus_challenge");
    sv_bonus_challenge.SetValue(c.variable ? 1 : 0);
    void* player = client->GetPlayer(1);
    ASSERT_NE(player, nullptr);
    const int offset = NetPropOffsets::C_m_iBonusChallenge;
    ASSERT_NE(offset, 0);
    // Written straight into the entity while the offset is still known; the unknown-offset case
    // clears it afterwards. That case thus has a set flag that the module must not see.
    std::memcpy(static_cast<std::uint8_t*>(player) + offset, &c.playerFlag, sizeof(c.playerFlag));
    if (!c.offsetKnown) {
        NetPropOffsets::C_m_iBonusChallenge = 0;
    }
    EXPECT_EQ(client->GetChallengeModeState(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientChallengeState,
                         testing::Values(ChallengeCase{"Running", true, 1, true, 0},
                                         ChallengeCase{"FlagWithoutVariable", false, 1, true, 0},
                                         ChallengeCase{"VariableOnly", true, 0, true, 1},
                                         ChallengeCase{"Neither", false, 0, true, 2},
                                         ChallengeCase{"FlagOffsetUnknown", true, 1, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// No level is loaded, so there is no player to ask, and the variable being on does not suffice for
// state 1.
TEST_F(ClientInStandIns, NoChallengeModeWithoutAPlayer) {
    sv_bonus_challenge = ConsoleVariable("sv_bonus_challenge");
    sv_bonus_challenge.SetValue(1);
    EXPECT_EQ(client->GetChallengeModeState(), 2);
}

TEST_F(ClientInStandIns, ClientMovementFeedsOnlyOnThePartnerAndOncePerSessionTick) {
    host.LoadMap("sp_a1_intro1");
    host.RunLine("@input forward 1");
    std::vector<int> slots;
    Event::Register<Event::PROCESS_MOVEMENT>([&](Event::ProcessMovement movement) {
        EXPECT_FALSE(movement.server);
        slots.push_back(movement.slot);
    });
    auto predict = Export<void (*)(int)>("client", "Testbed_Client_Predict");
    auto lastSequence = Export<int (*)()>("client", "Testbed_Client_LastSequence");
    // Predicts the last command three more times, as a client does when it runs unacknowledged
    // commands again. Without a guard each repeat would feed the handlers.
    auto predictAgain = [&] {
        for (int step = 0; step < 3; ++step) {
            predict(lastSequence());
        }
    };

    host.RunFrames(3);
    predictAgain();
    EXPECT_TRUE(slots.empty()) << "the host's movement is fed by its server";

    // Now the process plays the partner: two portal players and a game that is not local. The
    // session tick is set by hand and stays put while frames run, so two frames and three repeats
    // at tick 100 must yield a single event, and tick 101 one more.
    sv_portal_players = ConsoleVariable("sv_portal_players");
    sv_portal_players.SetValue(2);
    fake.hostState.localGame = false;
    fake.tick = 100;
    host.RunFrames(2);
    predictAgain();
    EXPECT_EQ(slots, std::vector<int>{0}) << "many predicted steps within one session tick feed once";
    fake.tick = 101;
    host.RunFrames(1);
    predictAgain();
    EXPECT_EQ(slots, (std::vector<int>{0, 0}));
}

// Kept outside the test because the function below is called through a plain pointer and can
// capture nothing.
bool demoPlaying = false;

bool THISCALL IsPlayingBack(void*) {
    return demoPlaying;
}

TEST_F(ClientInStandIns, AForcedFieldOfViewWinsOverTheOneADemoSets) {
    // The demo player only has to exist here: its table has a single null entry, and the playback
    // question is answered by the function assigned below.
    const void* const emptyTable[1] = {nullptr};
    struct {
        const void* const* table;
    } demoObject{emptyTable};
    engine->demoplayer->demoPlayer = VtableHook::Create(&demoObject, false, false);
    engine->demoplayer->isPlayingBack = &IsPlayingBack;
    fovChanger = CreateZeroFilled<FovChanger>();
    fovChanger->SetFov(100);

    demoPlaying = false;
    host.Execute("cl_fov 70");
    EXPECT_EQ(cl_fov.GetInt(), 70) << "outside demo playback the variable is the player's";
    demoPlaying = true;
    host.Execute("cl_fov 80");
    EXPECT_EQ(cl_fov.GetInt(), 100);

    delete fovChanger;
    fovChanger = nullptr;
}

TEST_F(ClientInStandIns, SecondSplitScreenPlayerHasSlotOne) {
    host.RunLine("@splitscreen 2");
    host.LoadMap("mp_coop_lobby_3");
    // Player number 2 maps to slot 1, the second half of the rule that slots are numbers less one.
    void* second = client->GetPlayer(2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(client->GetPlayerSlot(second), 1);
}

TEST_F(ClientInStandIns, ChatPrintsTheColourCodeThenTheFormattedTextAndTheQueueFlushesInOrder) {
    client->Chat(3, "%s %d%%", "score", 5);
    EXPECT_EQ(ChatLines(), std::vector<std::string>{"\x03score 5%"});
    client->chatQueue.push_back({4, "first %s"});
    client->chatQueue.push_back({1, "second"});
    client->FlushChatQueue();
    // The literal for the second line is split because a hex escape takes as many hex digits as
    // follow: written in one piece, the f of "first" would become part of the escape. The s of
    // "score" and "second" is no hex digit, so those need no split.
    EXPECT_EQ(ChatLines(), (std::vector<std::string>{"\x03score 5%",
                                                     "\x04"
                                                     "first %s",
                                                     "\x01second"}))
        << "queued text is printed as text, never as a format";
    EXPECT_TRUE(client->chatQueue.empty());
}

TEST_F(ClientInStandIns, CrosshairIsAskedAsIfOnAndTheVariableStaysOff) {
    host.LoadMap("sp_a1_intro1");
    host.Execute("crosshair 0");
    // The variable must read 0 again once the question has been answered, or the player's own
    // setting would be lost.
    EXPECT_TRUE(client->ShouldDrawCrosshair());
    EXPECT_EQ(crosshair.GetInt(), 0);
    Export<bool (*)(const char*, bool)>("client", "Testbed_Client_SetElementActive")("CHUDQuickInfo", false);
    EXPECT_FALSE(client->ShouldDrawCrosshair()) << "the element still decides";
}

TEST_F(ClientInStandIns, UserCommandsComeFromTheRingEvenForNegativeSequenceNumbers) {
    host.LoadMap("sp_a1_intro1");
    host.RunLine("@input forward 1");
    host.RunFrames(5);
    const int sequence = Export<int (*)()>("client", "Testbed_Client_LastSequence")();
    UserCommand* command = client->GetUserCommand(0, sequence);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->commandNumber, sequence);
    EXPECT_GT(command->forwardMove, 0.0f);

    // Sequence -1 is the ring's last record, never one before the ring.
    UserCommand* last = client->GetUserCommand(0, -1);
    UserCommand* first = client->GetUserCommand(0, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(last) - reinterpret_cast<std::uint8_t*>(first), 149 * 96);
    EXPECT_EQ(client->GetUserCommand(0, -151), last);
    EXPECT_EQ(client->GetUserCommand(2, sequence), nullptr) << "only two split-screen users";
    EXPECT_EQ(client->GetUserCommand(-1, sequence), nullptr);
}

TEST_F(ClientInStandIns, DecodedCommandsFeedMovementForExistingPlayersOfValidSlotsOnly) {
    host.LoadMap("sp_a1_intro1");
    std::vector<int> slots;
    Event::Register<Event::PROCESS_MOVEMENT>([&](Event::ProcessMovement movement) {
        EXPECT_FALSE(movement.server);
        slots.push_back(movement.slot);
    });
    void* input = client->input->ThisPtr();
    // Fetched from the table after Init, so the call passes through the module's hook before the
    // game's own decoder.
    auto decode = SlotOf<void(THISCALL*)(void*, int, BitReader*, int)>(input, 7);
    auto decodeWith = [&](int user, int sequence) {
        BitWriter writer;
        writer.Write(0, 32);
        // Each call gets its own writer and reader, so no call starts where an earlier one left
        // off.
        auto reader = writer.Reader();
        decode(input, user, &reader, sequence);
    };
    decodeWith(0, 10);
    decodeWith(1, 10);
    decodeWith(2, 10);
    decodeWith(-5, 10);
    EXPECT_EQ(slots, std::vector<int>{0}) << "no second player in this level; slots 2 and -5 are none";
}

TEST_F(ClientInStandIns, ChatHookKeepsCoopMessagesOffTheChatAndShowsEveryOtherLineUnchanged) {
    // Static so that the handler, a lambda without captures, can reach it. It therefore keeps its
    // content between runs of the test and is cleared first.
    static std::vector<std::string> received;
    received.clear();
    CoopMessages::Register("test", [](const void* data, int size) {
        received.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(size));
    });
    // The prefix takes 16 characters, so with 250 letters and the newline the line has 267, more
    // than the 255 the chat reader accepts. It must fall through to the chat.
    const std::string tooLong = "blue: !MOX:test:" + std::string(250, 'a') + "\n";
    const std::vector<std::string> shown = {"blue: hello\n", "blue: !MOX:test:#G0\n", "blue: !MOX:test:a b\n",
                                            tooLong};
    // A # and two hex digits stand for one byte: #21 is 0x21, the exclamation mark, so the handler
    // gets "Hi!". #G0 has no valid digit and a raw space is not allowed, hence those lines are
    // shown. A well-formed message for an unregistered type is kept off the chat as well.
    Deliver(1, "blue: !MOX:test:Hi#21\n");
    for (const auto& line : shown) {
        Deliver(1, line);
    }
    Deliver(2, "orange: !MOX:unknown:AB\n");
    EXPECT_EQ(received, std::vector<std::string>{"Hi!"});
    EXPECT_EQ(ChatLines(), shown);
}

TEST_F(ClientInStandIns, ShutdownLeavesTheGameModulesAsTheyWere) {
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(3);
    // The variable callbacks are put back by a separate step, and the two together must restore
    // the captured state.
    client->Shutdown();
    ConsoleVariable::RestoreCallbacks();
    EXPECT_EQ(host.Capture(), before);
}

// ---------------------------------------------------------------- the module in the plugin

class ClientInPlugin : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin.Load()); }

    void* Interface(const char* module, const char* name) const {
        return host.Function<Factory>(module, "CreateInterface")(name, nullptr);
    }

    void* Element(const char* name) const {
        void* cvar = Interface("vstdlib", "VEngineCvar007");
        void* command = SlotOf<void*(THISCALL*)(void*, const char*)>(cvar, 13)(cvar, "+leaderboard");
        const auto callback = Field<std::uintptr_t>(command, 24);
        // A near call on x86 stores its target relative to the next instruction, which begins 4
        // bytes after the operand. An operand at 0x1000 holding 0x20 leads to 0x1024; the
        // displacement is signed, so targets may also lie below.
        auto target = [](std::uintptr_t operand) {
            return operand + 4 +
                   static_cast<std::uintptr_t>(Field<std::int32_t>(reinterpret_cast<void*>(operand), 0));
        };
        auto getHud = reinterpret_cast<void* (*)(int)>(target(callback + 125));
        auto findElement = reinterpret_cast<void*(THISCALL*)(void*, const char*)>(target(callback + 135));
        return findElement(getHud(-1), name);
    }

    bool ShouldDraw(const char* name) const {
        void* element = Element(name);
        // The call goes through the element's current table, so the plugin's hook answers when one
        // is in place.
        return SlotOf<bool(THISCALL*)(void*)>(element, 11)(element);
    }

    std::vector<std::string> ChatLines() const { return support::ChatLines(host); }

    // One line said, then time for the flood guard.
    void Say(const std::string& text) {
        host.Execute("say " + text);
        host.RunFrames(45);
    }

    // Must stay ahead of host, which is a reference into it: members are initialised in the order
    // of declaration.
    support::PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
};

TEST_F(ClientInPlugin, GameInputStillMovesAndTurnsThePlayerThroughTheHookedObjects) {
    host.LoadMap("sp_a1_intro1");
    host.RunLine("@input forward 1 turn 1 0");
    host.RunFrames(30);
    void* list = Interface("client", "VClientEntityList003");
    void* player = SlotOf<void*(THISCALL*)(void*, int)>(list, 3)(list, 1);
    ASSERT_NE(player, nullptr);
    EXPECT_GT(Field<float>(player, 196), 20.0f) << "the controller step turned the view";
    // The turn bends the path, so the distance over both axes is checked rather than x alone.
    const float distance = std::hypot(Field<float>(player, 156), Field<float>(player, 160));
    EXPECT_GT(distance, 50.0f) << "the user commands carried the forward move";
    const int sequence = host.Function<int (*)()>("client", "Testbed_Client_LastSequence")();
    EXPECT_GT(sequence, 20) << "a command was built every frame";
}

TEST_F(ClientInPlugin, HudVariablesHideTheCoopScoreAndSaveStatusElements) {
    host.LoadMap("sp_a1_intro1");
    auto setActive = host.Function<bool (*)(const char*, bool)>("client", "Testbed_Client_SetElementActive");
    // Both elements must want to be drawn first; otherwise a false answer would say nothing about
    // the variables.
    setActive("CHudMultiplayerBasicInfo", true);
    setActive("CHudSaveStatus", true);
    EXPECT_TRUE(ShouldDraw("CHudMultiplayerBasicInfo"));
    EXPECT_TRUE(ShouldDraw("CHudSaveStatus"));
    host.Execute("mox_disable_coop_score_hud 1");
    EXPECT_FALSE(ShouldDraw("CHudMultiplayerBasicInfo"));
    EXPECT_TRUE(ShouldDraw("CHudSaveStatus"));
    host.Execute("mox_disable_save_status_hud 1");
    EXPECT_FALSE(ShouldDraw("CHudSaveStatus"));
    setActive("CHudSaveStatus", false);
    host.Execute("mox_disable_save_status_hud 0");
    EXPECT_FALSE(ShouldDraw("CHudSaveStatus")) << "the element's own answer when not disabled";
}

TEST_F(ClientInPlugin, SaidCoopMessagesAreKeptOffTheChatAndMalformedOnesAreShown) {
    host.LoadMap("sp_a1_intro1");
    host.Execute("name blue");
    Say("hello");
    // The valid message vanishes from the chat, while the one with #Z1, which is no hex pair,
    // appears as typed with the speaker's name in front.
    Say("!MOX:nettoast:Hi#21");
    Say("!MOX:nettoast:#Z1");
    EXPECT_EQ(ChatLines(), (std::vector<std::string>{"blue: hello\n", "blue: !MOX:nettoast:#Z1\n"}));
}

TEST_F(ClientInPlugin, EndLevelVideoRunsTheEnginesCommandWithATraceAndUnloadPutsItsOwnBack) {
    host.LoadMap("sp_a1_intro1");
    const int runs = host.EngineCounter("playvideo_end_level_transition");
    // The count is used as a baseline, so it has to be valid before the comparisons with runs + 1
    // and runs + 2 mean anything.
    ASSERT_GE(runs, 0);
    plugin.Mark();
    host.Execute("playvideo_end_level_transition coop_bots_load 1");
    host.RunFrames(1);
    EXPECT_EQ(host.EngineCounter("playvideo_end_level_transition"), runs + 1);
    const auto traces = plugin.NewTexts("DevMsg");
    EXPECT_NE(std::find(traces.begin(), traces.end(), "playvideo_end_level_transition coop_bots_load 1\n"),
              traces.end())
        << testing::PrintToString(traces);

    host.Execute("mox_exit");
    host.RunFrames(2);
    ASSERT_FALSE(host.PluginLoaded());
    EXPECT_EQ(host.Capture(), plugin.before);
    // Run once more after the unload: the counter still goes up, so the command is back on the
    // engine's function and does not point into the removed plugin.
    host.Execute("playvideo_end_level_transition coop_bots_load 1");
    EXPECT_EQ(host.EngineCounter("playvideo_end_level_transition"), runs + 2);
}

} // namespace
