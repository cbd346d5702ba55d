/*
 * Turns ghost messages into bytes and back. Writer appends fields to one growing payload, and
 * Frame puts the length in front; on the way in, FrameBuffer gathers stream bytes and cuts off one
 * payload at a time, which the decode functions walk with a Reader. Fields carry no tags, so the
 * order of the calls is the format: each read chain must follow the sender's order exactly. Reader
 * passes every read through Take, which holds the position and the failure state.
 */
#include "demo/GhostProtocol.hpp"

#include <cmath>
#include <cstring>

namespace GhostProtocol {

Writer& Writer::U8(std::uint8_t value) {
    bytes.push_back(value);
    return *this;
}

Writer& Writer::U16(std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
    return *this;
}

// Highest byte first: 0x00000102 is appended as 00 00 01 02.
Writer& Writer::U32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return *this;
}

Writer& Writer::F32(float value) {
    std::uint8_t raw[sizeof(float)];
    std::memcpy(raw, &value, sizeof(raw));
    bytes.insert(bytes.end(), raw, raw + sizeof(raw));
    return *this;
}

Writer& Writer::String(const std::string& text) {
    U32(static_cast<std::uint32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
}

Writer& Writer::Pose(const GhostPose& pose) {
    return F32(pose.x).F32(pose.y).F32(pose.z).F32(pose.pitch).F32(pose.yaw).F32(pose.roll);
}

// The length counts the payload without its own four bytes, so an empty payload gives four zero
// bytes.
std::vector<std::uint8_t> Writer::Frame() const {
    Writer frame;
    frame.U32(static_cast<std::uint32_t>(bytes.size()));
    frame.bytes.insert(frame.bytes.end(), bytes.begin(), bytes.end());
    // A member of a local is not moved implicitly on return; without the move the whole frame
    // would be copied.
    return std::move(frame.bytes);
}

bool Reader::Take(std::size_t count, const std::uint8_t*& start) {
    // Comparing with the bytes left, not adding count to the position, cannot overflow even for a
    // length of 0xFFFFFFFF from the wire. A count equal to the bytes left passes.
    if (!ok || count > Left()) {
        ok = false;
        return false;
    }
    start = bytes.data() + at;
    at += count;
    return true;
}

bool Reader::U8(std::uint8_t& value) {
    const std::uint8_t* start = nullptr;
    if (!Take(1, start)) {
        return false;
    }
    value = start[0];
    return true;
}

bool Reader::U16(std::uint16_t& value) {
    const std::uint8_t* start = nullptr;
    if (!Take(2, start)) {
        return false;
    }
    value = static_cast<std::uint16_t>(start[0] << 8 | start[1]);
    return true;
}

bool Reader::U32(std::uint32_t& value) {
    const std::uint8_t* start = nullptr;
    if (!Take(4, start)) {
        return false;
    }
    value = std::uint32_t{start[0]} << 24 | std::uint32_t{start[1]} << 16 | std::uint32_t{start[2]} << 8 |
            std::uint32_t{start[3]};
    return true;
}

bool Reader::F32(float& value) {
    const std::uint8_t* start = nullptr;
    if (!Take(sizeof(float), start)) {
        return false;
    }
    std::memcpy(&value, start, sizeof(float));
    return true;
}

bool Reader::String(std::string& text) {
    std::uint32_t size = 0;
    const std::uint8_t* start = nullptr;
    // The announced size is checked against the payload before the text is assigned, so a false
    // length allocates nothing.
    if (!U32(size) || !Take(size, start)) {
        return false;
    }
    text.assign(reinterpret_cast<const char*>(start), size);
    return true;
}

bool Reader::Pose(GhostPose& pose) {
    // Read into a local array first, so a failure halfway leaves the caller's pose as it was.
    float values[6];
    for (float& value : values) {
        if (!F32(value)) {
            return false;
        }
        if (!std::isfinite(value)) {
            // The bytes were there, so Take saw no failure; setting the flag here makes later
            // reads fail as after a short one.
            ok = false;
            return false;
        }
    }
    pose = {values[0], values[1], values[2], values[3], values[4], values[5]};
    return true;
}

namespace {

bool ReadFields(Reader& in, ServerMessage& message) {
    switch (static_cast<GhostMessage>(message.kind)) {
    case GhostMessage::JOIN:
        return in.String(message.name) && in.Pose(message.pose) && in.String(message.model) &&
               in.String(message.map);
    case GhostMessage::LEVEL_CHANGE:
        return in.String(message.map) && in.U32(message.splitTicks) && in.U32(message.totalTicks);
    case GhostMessage::KEEP_ALIVE:
        return in.U32(message.token);
    case GhostMessage::CHAT:
    case GhostMessage::RUN_FINISHED:
        return in.String(message.text);
    case GhostMessage::COUNTDOWN:
        if (!in.U8(message.step)) {
            return false;
        }
        // Only step 0 is followed by the seconds and the two command strings; for another step the
        // message ends here.
        return message.step != 0 || (in.U32(message.seconds) && in.String(message.beforeCommands) &&
                                     in.String(message.afterCommands));
    case GhostMessage::POSE:
        return in.Pose(message.pose);
    case GhostMessage::MODEL_CHANGE:
        return in.String(message.model);
    // Kinds without fields of their own, such as PING and LEAVE, land here together with unknown
    // ones.
    default:
        return true;
    }
}

bool ReadRecord(Reader& in, PlayerRecord& record) {
    return in.U32(record.id) && in.String(record.name) && in.Pose(record.pose) && in.String(record.model) &&
           in.String(record.map);
}

// id, name length, pose, model length, map length
constexpr std::size_t SmallestRecord = 4 + 4 + 24 + 4 + 4;

} // namespace

std::optional<ServerMessage> DecodeServerMessage(std::span<const std::uint8_t> payload) {
    Reader in(payload);
    ServerMessage message;
    // Kind and id come first because ReadFields picks its fields by the kind. Bytes left over
    // after the last field are ignored.
    if (!in.U8(message.kind) || !in.U32(message.id) || !ReadFields(in, message)) {
        return std::nullopt;
    }
    return message;
}

std::optional<JoinReply> DecodeJoinReply(std::span<const std::uint8_t> payload) {
    Reader in(payload);
    JoinReply reply;
    std::uint32_t count = 0;
    // Checked before the resize, so the count cannot force a large allocation. With 100 bytes left
    // and 40 for the smallest record, 2 players pass and 3 are refused. Dividing avoids the
    // overflow a multiplication could have.
    if (!in.U32(reply.ownId) || !in.U32(count) || count > in.Left() / SmallestRecord) {
        return std::nullopt;
    }
    reply.players.resize(count);
    for (PlayerRecord& record : reply.players) {
        if (!ReadRecord(in, record)) {
            return std::nullopt;
        }
    }
    return reply;
}

std::vector<std::uint8_t> JoinRequest(std::uint16_t udpPort, const std::string& name,
                                      const std::string& model, const std::string& map, bool tcpOnly) {
    Writer out;
    out.U8(static_cast<std::uint8_t>(GhostMessage::JOIN)).U16(udpPort).String(name).Pose(GhostPose{});
    out.String(model).String(map).U8(tcpOnly ? 1 : 0);
    return out.Frame();
}

// Returns the Writer, not bytes, so that the caller can append the kind's fields before taking
// Payload or Frame.
Writer Header(GhostMessage kind, std::uint32_t id) {
    Writer out;
    out.U8(static_cast<std::uint8_t>(kind)).U32(id);
    return out;
}

// The data may end inside a frame or hold several; boundaries are looked for only in Next.
void FrameBuffer::Append(const std::uint8_t* data, std::size_t size) {
    bytes.insert(bytes.end(), data, data + size);
}

// Hands out one frame per call, so a caller repeats it until the status is no longer Complete.
FrameBuffer::Status FrameBuffer::Next(std::vector<std::uint8_t>& payload) {
    Reader in(bytes);
    std::uint32_t size = 0;
    if (!in.U32(size)) {
        return Status::Incomplete;
    }
    // Tested before completeness, so an oversized frame is reported from its header alone instead
    // of being buffered. Nothing is removed, so later calls give the same answer until Clear.
    if (size > MaxFrameSize) {
        return Status::TooLarge;
    }
    if (in.Left() < size) {
        return Status::Incomplete;
    }
    const auto start = bytes.begin() + FrameHeaderSize;
    payload.assign(start, start + size);
    // Drops header and payload together: of 12 bytes held with a size of 5, 9 go and 3 stay as the
    // start of the next frame. The payload must be copied out before this.
    bytes.erase(bytes.begin(), start + size);
    return Status::Complete;
}

} // namespace GhostProtocol
