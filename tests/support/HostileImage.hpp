#pragma once
// A PE image made to be slow to check: the most sections a DLL may have, and an export table whose
// names fill the file and all point outside every section, so that each name is looked up in every
// section. The release a hostile update server could send.
#include <cstdint>
#include <cstring>
#include <vector>

namespace support {

inline std::vector<std::uint8_t> HostilePeImage(std::size_t size, std::uint32_t nameCount = 0) {
    constexpr std::uint32_t sections = 96;
    constexpr std::size_t rawStart = 0x2000;
    std::vector<std::uint8_t> bytes(size, 0);
    auto put16 = [&](std::size_t at, std::uint32_t value) {
        bytes[at] = static_cast<std::uint8_t>(value);
        bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t value) {
        put16(at, value & 0xFFFF);
        put16(at + 2, value >> 16);
    };
    bytes[0] = 'M';
    bytes[1] = 'Z';
    put32(0x3C, 0x40);
    std::memcpy(&bytes[0x40], "PE\0\0", 4);
    const std::size_t header = 0x44;
    put16(header, 0x014C);
    put16(header + 2, sections);
    put16(header + 16, 224);
    put16(header + 18, 0x2102);
    const std::size_t optional = header + 20;
    put16(optional, 0x010B);
    put32(optional + 92, 16);
    put32(optional + 96, 0x1000);
    put32(optional + 100, 0x28);
    // The export section holds all the raw data; the others lie far away, each a page of it.
    const std::size_t table = optional + 224;
    const auto rawSize = static_cast<std::uint32_t>(size - rawStart);
    for (std::uint32_t i = 0; i < sections; ++i) {
        const std::size_t at = table + i * 40;
        put32(at + 12, i == 0 ? 0x1000 : 0x40000000 + i * 0x1000);
        put32(at + 16, i == 0 ? rawSize : 0x200);
        put32(at + 20, static_cast<std::uint32_t>(rawStart));
    }
    const std::uint32_t namesFit = (rawSize - 0x40) / 4;
    put32(rawStart + 24, nameCount == 0 ? namesFit : nameCount);
    put32(rawStart + 32, 0x1040);
    std::memset(&bytes[rawStart + 0x40], 0xFF, size - rawStart - 0x40);
    return bytes;
}

} // namespace support
