#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "demo/DemoReader.hpp"

// The ghost server's wire format. Integers are big-endian, floats lie as in memory (little-endian
// on the x86 client, never swapped), a string is a uint32 byte count and its bytes. Over TCP each
// payload is framed by its uint32 length; over UDP each datagram is one payload.
enum class GhostMessage : std::uint8_t {
    PING = 1,
    JOIN = 2,
    LEAVE = 3,
    SERVER_STOP = 4,
    LEVEL_CHANGE = 5,
    KEEP_ALIVE = 6,
    CHAT = 7,
    COUNTDOWN = 8,
    POSE = 9,
    RUN_FINISHED = 10,
    MODEL_CHANGE = 11,
};

namespace GhostProtocol {

// Servers are strangers' programs: a frame announcing more than this ends the connection, which
// bounds every allocation a server can cause.
constexpr std::uint32_t MaxFrameSize = 1024 * 1024;
constexpr std::size_t FrameHeaderSize = 4;
// Split and total ticks of a level change that has no run time.
constexpr std::uint32_t NoTicks = 0xFFFFFFFF;

class Writer {
public:
    Writer& U8(std::uint8_t value);
    Writer& U16(std::uint16_t value);
    Writer& U32(std::uint32_t value);
    Writer& F32(float value);
    Writer& String(const std::string& text);
    Writer& Pose(const GhostPose& pose);

    const std::vector<std::uint8_t>& Payload() const { return bytes; }
    // The payload behind its TCP length.
    std::vector<std::uint8_t> Frame() const;

private:
    std::vector<std::uint8_t> bytes;
};

// Every read checks its length against the bytes left; a failed read fails every later one.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes(bytes) {}

    bool U8(std::uint8_t& value);
    bool U16(std::uint16_t& value);
    bool U32(std::uint32_t& value);
    bool F32(float& value);
    bool String(std::string& text);
    // Fails on a coordinate that is not a finite number: such a pose cannot be drawn.
    bool Pose(GhostPose& pose);

    bool Ok() const { return ok; }
    std::size_t Left() const { return bytes.size() - at; }

private:
    bool Take(std::size_t count, const std::uint8_t*& start);

    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    bool ok = true;
};

// A message from the server, every field its kind carries read; the others stay empty.
struct ServerMessage {
    std::uint8_t kind = 0;
    std::uint32_t id = 0;
    std::string name;
    GhostPose pose{};
    std::string model;
    std::string map;
    std::uint32_t splitTicks = 0;
    std::uint32_t totalTicks = 0;
    std::uint32_t token = 0;
    std::string text;
    std::uint8_t step = 0;
    std::uint32_t seconds = 0;
    std::string beforeCommands;
    std::string afterCommands;
};

// Empty when the payload ends before its kind's fields do. A kind outside 1 to 11, and a countdown
// step other than 0 and 1, decode with their kind and id only.
std::optional<ServerMessage> DecodeServerMessage(std::span<const std::uint8_t> payload);

struct PlayerRecord {
    std::uint32_t id = 0;
    std::string name;
    GhostPose pose{};
    std::string model;
    std::string map;
};

struct JoinReply {
    std::uint32_t ownId = 0;
    std::vector<PlayerRecord> players;
};

// Empty on a reply that is cut short or whose count promises more records than its bytes can hold.
std::optional<JoinReply> DecodeJoinReply(std::span<const std::uint8_t> payload);

// Client to server.
std::vector<std::uint8_t> JoinRequest(std::uint16_t udpPort, const std::string& name,
                                      const std::string& model, const std::string& map, bool tcpOnly);
Writer Header(GhostMessage kind, std::uint32_t id);

// Splits whole frames off the front of a TCP byte stream.
class FrameBuffer {
public:
    enum class Status { Incomplete, Complete, TooLarge };

    void Append(const std::uint8_t* data, std::size_t size);
    // Complete moves the next payload into `payload`; TooLarge leaves the stream unusable.
    Status Next(std::vector<std::uint8_t>& payload);
    void Clear() { bytes.clear(); }

private:
    std::vector<std::uint8_t> bytes;
};

} // namespace GhostProtocol
