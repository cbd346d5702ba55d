// The ghost server's wire format: what the client writes, byte for byte, and what it accepts from a
// server it does not trust.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "demo/GhostProtocol.hpp"

namespace {

using namespace GhostProtocol;
using Bytes = std::vector<std::uint8_t>;

// Gives the float's bytes in the order this machine holds them in memory: on a little-endian
// machine 1.5f gives 00 00 C0 3F. Copying with memcpy reads the bits without an aliasing
// violation.
Bytes FloatBytes(float value) {
    Bytes raw(4);
    std::memcpy(raw.data(), &value, 4);
    return raw;
}

TEST(GhostProtocol, PoseFloatsKeepTheirMemoryOrderBehindABigEndianId) {
    auto out = Header(GhostMessage::POSE, 0x01020304);
    out.Pose({1.5f, -2.0f, 3.25f, 10.0f, 20.0f, 0.0f});
    // One byte of kind (9), then the id from its most significant byte: 0x01020304 becomes 1, 2,
    // 3, 4.
    Bytes expected = {9, 1, 2, 3, 4};
    // The expected floats are built apart from the Writer, so a Writer that swapped them to
    // big-endian would fail here.
    for (float value : {1.5f, -2.0f, 3.25f, 10.0f, 20.0f, 0.0f}) {
        auto raw = FloatBytes(value);
        expected.insert(expected.end(), raw.begin(), raw.end());
    }
    EXPECT_EQ(out.Payload(), expected);
    EXPECT_EQ(out.Payload().size(), 5u + 24u);
}

TEST(GhostProtocol, JoinRequestInTheMenuCarriesAnEmptyMap) {
    // 0xC350 takes two bytes on the wire, C3 50. Each string follows its own four-byte length, so
    // the empty map is four zero bytes, and the last byte is the flag passed as true.
    const Bytes frame = JoinRequest(0xC350, "ab", "m.mdl", "", true);
    Bytes expected = {0, 0, 0, 0, 2, 0xC3, 0x50, 0, 0, 0, 2, 'a', 'b'};
    // Six floats of four bytes, the size of a pose, with every one zero.
    expected.insert(expected.end(), 24, 0);
    for (std::uint8_t byte : Bytes{0, 0, 0, 5, 'm', '.', 'm', 'd', 'l', 0, 0, 0, 0, 1}) {
        expected.push_back(byte);
    }
    // The length in front does not count its own four bytes: the frame has 51, so it says 47.
    // Setting only the lowest byte is enough while the rest stays below 256.
    expected[3] = static_cast<std::uint8_t>(expected.size() - 4);
    EXPECT_EQ(frame, expected);
}

TEST(GhostProtocol, LevelChangeWithoutRunTimeCarriesAllOnes) {
    auto out = Header(GhostMessage::LEVEL_CHANGE, 7);
    out.String("sp_a1_intro1").U32(NoTicks).U32(NoTicks);
    auto message = DecodeServerMessage(out.Payload());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->map, "sp_a1_intro1");
    // Compared with the literal and not with NoTicks, so that a changed constant fails even when
    // both sides agree on it.
    EXPECT_EQ(message->splitTicks, 0xFFFFFFFFu);
    EXPECT_EQ(message->totalTicks, 0xFFFFFFFFu);
    const Bytes tail(out.Payload().end() - 8, out.Payload().end());
    EXPECT_EQ(tail, Bytes(8, 0xFF));
}

TEST(GhostProtocol, EveryKindDecodesTheFieldsItCarries) {
    auto join = Header(GhostMessage::JOIN, 5);
    // The fields must be written in the order they are decoded: name, pose, model, map. The six
    // pose numbers all differ, so a swapped yaw would show as another number than 5.
    join.String("Bob").Pose({1, 2, 3, 4, 5, 6}).String("models/a.mdl").String("sp_a2_laser_intro");
    auto decoded = DecodeServerMessage(join.Payload());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->kind, 2);
    EXPECT_EQ(decoded->id, 5u);
    EXPECT_EQ(decoded->name, "Bob");
    EXPECT_EQ(decoded->pose.yaw, 5);
    EXPECT_EQ(decoded->model, "models/a.mdl");
    EXPECT_EQ(decoded->map, "sp_a2_laser_intro");

    auto countdown = Header(GhostMessage::COUNTDOWN, 1);
    countdown.U8(0).U32(3).String("before").String("after");
    decoded = DecodeServerMessage(countdown.Payload());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->step, 0);
    EXPECT_EQ(decoded->seconds, 3u);
    EXPECT_EQ(decoded->beforeCommands, "before");
    EXPECT_EQ(decoded->afterCommands, "after");

    auto start = Header(GhostMessage::COUNTDOWN, 1);
    // Step 1 ends after its step byte; only step 0 is followed by the seconds and the two command
    // strings.
    start.U8(1);
    decoded = DecodeServerMessage(start.Payload());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->step, 1);

    auto keepAlive = Header(GhostMessage::KEEP_ALIVE, 2);
    keepAlive.U32(0xDEADBEEF);
    decoded = DecodeServerMessage(keepAlive.Payload());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->token, 0xDEADBEEFu);

    auto chat = Header(GhostMessage::CHAT, 2);
    chat.String("hi %n");
    decoded = DecodeServerMessage(chat.Payload());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->text, "hi %n");

    // A kind with no known fields still decodes, so a caller sees its number instead of a refusal.
    auto unknown = Header(static_cast<GhostMessage>(42), 9);
    decoded = DecodeServerMessage(unknown.Payload());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->kind, 42);
}

TEST(GhostProtocol, PayloadsThatPromiseMoreThanTheyHoldAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        Bytes payload;
    };
    // Claims any length but holds a single byte of text. After kind, id and length the text begins
    // at offset 9; adding 0xFFFFFFFF to that in 32 bits would wrap to 8 and seem to fit the 10
    // bytes.
    auto chatOfLength = [](std::uint32_t length) {
        auto out = Header(GhostMessage::CHAT, 1);
        out.U32(length).U8('x');
        return out.Payload();
    };
    // Only the second float varies, so a refusal can come from nothing but that value.
    auto poseWith = [](float value) {
        auto out = Header(GhostMessage::POSE, 1);
        out.Pose({0, value, 0, 0, 0, 0});
        return out.Payload();
    };
    auto cutPose = Header(GhostMessage::POSE, 1);
    // Two floats are 8 of the 24 bytes a pose needs.
    cutPose.F32(1).F32(2);
    auto cutCountdown = Header(GhostMessage::COUNTDOWN, 1);
    cutCountdown.U8(0).U32(3).String("x");
    const Case cases[] = {
        {"empty", {}},
        {"kind without id", {9, 0, 0}},
        {"string of 0xFFFFFFFF bytes", chatOfLength(0xFFFFFFFF)},
        {"string one byte longer than what is left", chatOfLength(2)},
        {"pose cut short", cutPose.Payload()},
        {"NaN pose", poseWith(nan)},
        {"infinite pose", poseWith(inf)},
        {"countdown without its after-commands", cutCountdown.Payload()},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(DecodeServerMessage(c.payload)) << c.what;
    }
    // The control case: the same builder with a true length is accepted, so the refusals above are
    // due to the length.
    EXPECT_TRUE(DecodeServerMessage(chatOfLength(1))) << "the same message with a fitting length";
}

TEST(GhostProtocol, JoinReplyChecksItsCountAgainstItsBytes) {
    Writer reply;
    // A join reply has no kind byte: it starts with the receiver's own id and the player count,
    // then each player's id, name, pose, model and map.
    reply.U32(12).U32(2);
    reply.U32(1).String("A").Pose({1, 1, 1, 0, 0, 0}).String("models/x.mdl").String("map_a");
    reply.U32(2).String("B").Pose({}).String("").String("");
    auto decoded = DecodeJoinReply(reply.Payload());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->ownId, 12u);
    ASSERT_EQ(decoded->players.size(), 2u);
    EXPECT_EQ(decoded->players[0].name, "A");
    EXPECT_EQ(decoded->players[0].map, "map_a");
    EXPECT_EQ(decoded->players[1].id, 2u);

    Writer huge;
    // The count promises players but no bytes follow it.
    huge.U32(1).U32(0xFFFFFFFF);
    EXPECT_FALSE(DecodeJoinReply(huge.Payload()));
    Bytes cut = reply.Payload();
    // The last four bytes are the length of the second player's empty map, so this cut leaves
    // three of them.
    cut.pop_back();
    EXPECT_FALSE(DecodeJoinReply(cut));
    EXPECT_FALSE(DecodeJoinReply(Bytes{0, 0, 0, 1}));

    Writer none;
    none.U32(3).U32(0);
    decoded = DecodeJoinReply(none.Payload());
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->players.empty());
}

TEST(GhostProtocol, FramesAreCutFromTheStreamWholeOnly) {
    FrameBuffer stream;
    Bytes payload;
    const Bytes leave = {0, 0, 0, 5, 3, 0, 0, 0, 9};
    // Three bytes do not even complete the length; the next five leave the frame one byte short.
    stream.Append(leave.data(), 3);
    EXPECT_EQ(stream.Next(payload), FrameBuffer::Status::Incomplete);
    stream.Append(leave.data() + 3, 5);
    EXPECT_EQ(stream.Next(payload), FrameBuffer::Status::Incomplete);
    stream.Append(leave.data() + 8, 1);
    // The buffer now holds two whole frames, which two calls of Next give without another Append.
    stream.Append(leave.data(), leave.size());
    ASSERT_EQ(stream.Next(payload), FrameBuffer::Status::Complete);
    auto message = DecodeServerMessage(payload);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->kind, 3);
    EXPECT_EQ(message->id, 9u);
    EXPECT_EQ(stream.Next(payload), FrameBuffer::Status::Complete);
    EXPECT_EQ(stream.Next(payload), FrameBuffer::Status::Incomplete);

    FrameBuffer large;
    // 0x00100001 is 1048577, one above the largest length taken. The four length bytes alone
    // decide it, before any payload arrives; exactly 1048576 just waits for more.
    const Bytes justOver = {0x00, 0x10, 0x00, 0x01};
    large.Append(justOver.data(), justOver.size());
    EXPECT_EQ(large.Next(payload), FrameBuffer::Status::TooLarge);
    FrameBuffer limit;
    const Bytes atLimit = {0x00, 0x10, 0x00, 0x00};
    limit.Append(atLimit.data(), atLimit.size());
    EXPECT_EQ(limit.Next(payload), FrameBuffer::Status::Incomplete);
}

} // namespace
