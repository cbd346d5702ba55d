#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Writes Source demo files for tests, from the file format alone: a header,
// then messages of one type byte, a tick, an alignment byte (protocol 4 only)
// and the type's fields. Malformed files are built from the same pieces, with
// Int32 and Byte for fields that lie, and Truncated to cut the result.
class DemoWriter {
public:
    struct Pose {
        float x, y, z;
        float pitch, yaw, roll;
    };

    explicit DemoWriter(int demoProtocol = 4);

    DemoWriter& Header(std::string_view client, std::string_view map, float playbackTime, int playbackTicks);
    // A header shorter than the real one.
    DemoWriter& HeaderBytes(std::size_t count);

    DemoWriter& SignOn(int tick, Pose pose = {}, int payload = 16);
    DemoWriter& Packet(int tick, Pose pose = {}, int payload = 16);
    DemoWriter& SyncTick(int tick);
    DemoWriter& ConsoleCmd(int tick, std::string_view text);
    DemoWriter& UserCmd(int tick, int payload = 8);
    DemoWriter& DataTables(int tick, int payload = 32);
    DemoWriter& CustomData(int tick, int payload = 12);
    DemoWriter& StringTables(int tick, int payload = 24);
    DemoWriter& Stop(int tick);

    // A message start alone: type, tick and, for protocol 4, the alignment byte.
    DemoWriter& MessageStart(std::uint8_t type, int tick);
    DemoWriter& Int32(std::int32_t value);
    DemoWriter& Byte(std::uint8_t value);
    DemoWriter& Fill(std::size_t count);

    DemoWriter& Truncated(std::size_t size);

    const std::vector<std::byte>& Bytes() const { return bytes; }
    std::size_t Size() const { return bytes.size(); }
    void Save(const std::filesystem::path& path) const;

private:
    DemoWriter& PacketLike(std::uint8_t type, int tick, Pose pose, int payload);
    void Float(float value);
    void Text(std::string_view text, std::size_t width);

    int demoProtocol;
    std::vector<std::byte> header;
    std::vector<std::byte> bytes;
};
