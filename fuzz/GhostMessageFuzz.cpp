/*
 * Hands the same input separately to three readers of the ghost protocol: the server-message
 * decoder, the join-reply decoder and the frame splitter. A decoded message is encoded by Rewrite,
 * decoded again and compared by Same, while a join reply only has its player count bounded. A
 * failed check aborts, which libFuzzer reports as a crash.
 */
#include "demo/GhostProtocol.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

// Ghost servers are run by strangers: any bytes may arrive. A payload read as a message or a join
// reply must read the same again once written back, and the frame splitter never hands out more
// than the stream holds.
namespace {

// Writes only the fields that belong to the message's kind, in the order the decoder must read
// them back.
GhostProtocol::Writer Rewrite(const GhostProtocol::ServerMessage& m) {
    auto out = GhostProtocol::Header(static_cast<GhostMessage>(m.kind), m.id);
    switch (static_cast<GhostMessage>(m.kind)) {
    case GhostMessage::JOIN:
        out.String(m.name).Pose(m.pose).String(m.model).String(m.map);
        break;
    case GhostMessage::LEVEL_CHANGE:
        out.String(m.map).U32(m.splitTicks).U32(m.totalTicks);
        break;
    case GhostMessage::KEEP_ALIVE:
        out.U32(m.token);
        break;
    case GhostMessage::CHAT:
    case GhostMessage::RUN_FINISHED:
        out.String(m.text);
        break;
    case GhostMessage::COUNTDOWN:
        out.U8(m.step);
        // Only step 0 carries the seconds and both command texts; at any other step, Same still
        // compares them as the decoder left them.
        if (m.step == 0) {
            out.U32(m.seconds).String(m.beforeCommands).String(m.afterCommands);
        }
        break;
    case GhostMessage::POSE:
        out.Pose(m.pose);
        break;
    case GhostMessage::MODEL_CHANGE:
        out.String(m.model);
        break;
    default:
        break;
    }
    return out;
}

// Pose values are compared with ==, so a NaN in either message counts as a difference.
bool Same(const GhostProtocol::ServerMessage& a, const GhostProtocol::ServerMessage& b) {
    return a.kind == b.kind && a.id == b.id && a.name == b.name && a.model == b.model && a.map == b.map &&
           a.splitTicks == b.splitTicks && a.totalTicks == b.totalTicks && a.token == b.token &&
           a.text == b.text && a.step == b.step && a.seconds == b.seconds &&
           a.beforeCommands == b.beforeCommands && a.afterCommands == b.afterCommands &&
           a.pose.x == b.pose.x && a.pose.y == b.pose.y && a.pose.z == b.pose.z &&
           a.pose.pitch == b.pose.pitch && a.pose.yaw == b.pose.yaw && a.pose.roll == b.pose.roll;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto message = GhostProtocol::DecodeServerMessage(bytes)) {
        auto again = GhostProtocol::DecodeServerMessage(Rewrite(*message).Payload());
        if (!again || !Same(*message, *again)) {
            std::abort();
        }
    }
    if (auto reply = GhostProtocol::DecodeJoinReply(bytes)) {
        // Each player needs at least one byte of input.
        if (reply->players.size() > size) {
            std::abort();
        }
    }
    GhostProtocol::FrameBuffer stream;
    stream.Append(data, size);
    std::vector<std::uint8_t> payload;
    std::size_t taken = 0;
    while (stream.Next(payload) == GhostProtocol::FrameBuffer::Status::Complete) {
        // Headers count too, so a run of empty payloads still adds up towards the limit.
        taken += GhostProtocol::FrameHeaderSize + payload.size();
        if (taken > size) {
            std::abort();
        }
    }
    return 0;
}
