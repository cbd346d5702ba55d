/*
 * Builds a demo in memory by appending bytes to one buffer, which Save writes out unchanged.
 * Methods return the writer so that calls chain in file order. Header has to come first, and
 * messages open with MessageStart. The protocol decides the alignment byte, the number of views
 * and the type number of string tables. Apart from the header's place, the order of messages is
 * not checked.
 */
#include "support/DemoWriter.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace {

// The sum of Header's fields: 8 + 2 * 4 + 4 * 260 + 4 * 4 = 1072.
constexpr std::size_t HeaderSize = 1072;
constexpr std::size_t TextWidth = 260;

} // namespace

DemoWriter::DemoWriter(int demoProtocol) : demoProtocol(demoProtocol) {}

DemoWriter& DemoWriter::Header(std::string_view client, std::string_view map, float playbackTime,
                               int playbackTicks) {
    Text("HL2DEMO", 8);
    Int32(demoProtocol);
    Int32(demoProtocol == 4 ? 2001 : 14);
    Text("localhost:27015", TextWidth);
    Text(client, TextWidth);
    Text(map, TextWidth);
    Text("portal2", TextWidth);
    Float(playbackTime);
    Int32(playbackTicks);
    Int32(playbackTicks);
    Int32(4096);
    // Any byte written earlier makes the buffer longer than one header.
    if (bytes.size() != HeaderSize)
        throw std::logic_error("the header must come first");
    return *this;
}

DemoWriter& DemoWriter::HeaderBytes(std::size_t count) {
    Header("client", "map", 1.0f, 60);
    // A count above 1072 leaves the header whole, since Truncated never lengthens.
    return Truncated(count);
}

DemoWriter& DemoWriter::SignOn(int tick, Pose pose, int payload) {
    return PacketLike(1, tick, pose, payload);
}

DemoWriter& DemoWriter::Packet(int tick, Pose pose, int payload) {
    return PacketLike(2, tick, pose, payload);
}

DemoWriter& DemoWriter::PacketLike(std::uint8_t type, int tick, Pose pose, int payload) {
    MessageStart(type, tick);
    // A view takes 4 + 18 * 4 = 76 bytes, so protocol 4 has 152 bytes of views and other protocols
    // 76.
    int views = demoProtocol == 4 ? 2 : 1;
    for (int view = 0; view < views; ++view) {
        Int32(view == 0 ? 1 : 0);
        // view origin, view angles, local view angles, then the second view's
        for (float value : {pose.x, pose.y, pose.z, pose.pitch, pose.yaw, pose.roll, 0.0f, 0.0f, 0.0f})
            Float(view == 0 ? value : 0.0f);
        for (int i = 0; i < 9; ++i)
            Float(0.0f);
    }
    Int32(100 + tick);
    Int32(200 + tick);
    Int32(payload);
    // The payload must not be negative, because Fill takes an unsigned count.
    return Fill(payload);
}

DemoWriter& DemoWriter::SyncTick(int tick) {
    return MessageStart(3, tick);
}

DemoWriter& DemoWriter::ConsoleCmd(int tick, std::string_view text) {
    MessageStart(4, tick);
    // The size includes the closing zero byte: "abc" is stored as size 4.
    Int32(static_cast<std::int32_t>(text.size() + 1));
    for (char c : text)
        Byte(static_cast<std::uint8_t>(c));
    return Byte(0);
}

DemoWriter& DemoWriter::UserCmd(int tick, int payload) {
    MessageStart(5, tick);
    Int32(tick);
    Int32(payload);
    return Fill(payload);
}

DemoWriter& DemoWriter::DataTables(int tick, int payload) {
    MessageStart(6, tick);
    Int32(payload);
    return Fill(payload);
}

DemoWriter& DemoWriter::CustomData(int tick, int payload) {
    if (demoProtocol != 4)
        throw std::logic_error("only protocol 4 has custom data");
    MessageStart(8, tick);
    Int32(0);
    Int32(payload);
    return Fill(payload);
}

DemoWriter& DemoWriter::StringTables(int tick, int payload) {
    // Type 8 means custom data in protocol 4, which moves string tables to 9.
    MessageStart(demoProtocol == 4 ? 9 : 8, tick);
    Int32(payload);
    return Fill(payload);
}

DemoWriter& DemoWriter::Stop(int tick) {
    return MessageStart(7, tick);
}

DemoWriter& DemoWriter::MessageStart(std::uint8_t type, int tick) {
    Byte(type);
    Int32(tick);
    if (demoProtocol == 4)
        Byte(0);
    return *this;
}

DemoWriter& DemoWriter::Int32(std::int32_t value) {
    // Shifting puts the low byte first on any host: 0x01020304 becomes 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8)
        Byte(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> shift));
    return *this;
}

DemoWriter& DemoWriter::Byte(std::uint8_t value) {
    bytes.push_back(static_cast<std::byte>(value));
    return *this;
}

DemoWriter& DemoWriter::Fill(std::size_t count) {
    // The pattern runs 7, 38, 69 and repeats only after 256 bytes, so a read that is off by one
    // byte gives different values.
    for (std::size_t i = 0; i < count; ++i)
        Byte(static_cast<std::uint8_t>(i * 31 + 7));
    return *this;
}

DemoWriter& DemoWriter::Truncated(std::size_t size) {
    // Without the minimum, resize would pad a short buffer with zeros.
    bytes.resize(std::min(size, bytes.size()));
    return *this;
}

void DemoWriter::Save(const std::filesystem::path& path) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers both steps.
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

void DemoWriter::Float(float value) {
    std::uint32_t raw;
    std::memcpy(&raw, &value, sizeof raw);
    Int32(static_cast<std::int32_t>(raw));
}

void DemoWriter::Text(std::string_view text, std::size_t width) {
    // Shorter text is padded with zeros; text that fills the width gets no closing zero.
    for (std::size_t i = 0; i < width; ++i)
        Byte(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}
