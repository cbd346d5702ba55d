#pragma once
// The plugin's own records in a demo file as the engine writes it: every custom-data message of
// callback index 0 whose payload goes past the engine's own 8 bytes, decoded, in file order.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "demo/DemoCustomRecord.hpp"

namespace support {

inline std::vector<DemoCustomRecord::Record> PluginRecords(const std::filesystem::path& demo) {
    std::ifstream file(demo, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    const auto word = [&](std::size_t at) {
        std::int32_t value = 0;
        std::memcpy(&value, bytes.data() + at, sizeof(value));
        return static_cast<std::size_t>(value);
    };
    constexpr std::size_t HeaderSize = 1072;
    // Type, tick and player slot; a packet's views (two split-screen slots) and sequences.
    constexpr std::size_t MessageHead = 6;
    constexpr std::size_t PacketHead = 2 * 76 + 8;
    constexpr std::size_t EngineBytes = 8;
    std::vector<DemoCustomRecord::Record> records;
    std::size_t at = HeaderSize;
    while (at + MessageHead <= bytes.size()) {
        const std::uint8_t type = bytes[at];
        at += MessageHead;
        if (type == 7 || at + 8 > bytes.size()) {
            break;
        }
        if (type == 1 || type == 2) {
            at += PacketHead;
            at += 4 + word(at);
        } else if (type == 4 || type == 6 || type == 9) {
            at += 4 + word(at);
        } else if (type == 5) {
            at += 8 + word(at + 4);
        } else if (type == 8) {
            const std::size_t size = word(at + 4);
            if (word(at) == 0 && size > EngineBytes && at + 8 + size <= bytes.size()) {
                const auto decoded =
                    DemoCustomRecord::Decode({bytes.data() + at + 8 + EngineBytes, size - EngineBytes});
                if (decoded.record) {
                    records.push_back(*decoded.record);
                }
            }
            at += 8 + size;
        } else if (type != 3) {
            break;
        }
    }
    return records;
}

} // namespace support
