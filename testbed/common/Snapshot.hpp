#pragma once
// Text pictures of what a plugin may change in a stand-in module, for the host's capture (each
// module exports "Testbed_Snapshot_<module>"): two pictures are equal exactly when nothing a plugin
// hooks or patches there changed. Shared by the stand-in modules only.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace snapshot {

inline std::string Hex(const void* pointer) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pointer)));
    return text;
}

inline std::string Bytes(const void* address, int count) {
    std::string text;
    const auto* bytes = static_cast<const std::uint8_t*>(address);
    for (int i = 0; i < count; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof(byte), "%s%02x", i > 0 ? " " : "", bytes[i]);
        text += byte;
    }
    return text;
}

// The table an object uses now (its first word) and that table's first `slotCount` slots, so that a
// private table as well as a replaced slot shows.
inline std::string DescribeObject(const std::string& name, const void* object, int slotCount) {
    const void* const* table;
    std::memcpy(&table, object, sizeof(table));
    std::string text = name + " table=" + Hex(table) + "\n ";
    for (int slot = 0; slot < slotCount; ++slot) {
        text += " " + Hex(table[slot]);
    }
    return text + "\n";
}

// The text into the caller's buffer, cut to its size; the full length.
inline int CopyOut(const std::string& text, char* out, int size) {
    if (out != nullptr && size > 0) {
        const std::size_t count = text.size() < static_cast<std::size_t>(size) ? text.size() : size - 1;
        std::memcpy(out, text.data(), count);
        out[count] = '\0';
    }
    return static_cast<int>(text.size());
}

} // namespace snapshot
