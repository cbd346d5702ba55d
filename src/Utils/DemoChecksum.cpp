#include "Utils/DemoChecksum.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Utils/Utils.hpp"

namespace DemoChecksum {

std::uint32_t pluginCrc = 0;

namespace {

constexpr std::size_t ChunkSize = 64 * 1024;

// Eight tables for taking the CRC eight bytes at a time: tables[k][b] is the CRC of byte b followed
// by k zero bytes, so one step combines eight lookups instead of running eight dependent ones.
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeTables() {
    std::array<std::array<std::uint32_t, 256>, 8> tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        }
        tables[0][i] = value;
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
        for (std::size_t k = 1; k < tables.size(); ++k) {
            const std::uint32_t previous = tables[k - 1][i];
            tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFF];
        }
    }
    return tables;
}

constexpr auto tables = MakeTables();

std::uint32_t LittleEndianWord(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void PutLittleEndian(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Reads the whole file from its start: the CRC covers all but its last `trailing` bytes, which
// land in `tail` (`held` of them, fewer when the file is shorter). False on a read error.
bool ScanFile(std::FILE* file, std::size_t trailing, std::uint32_t& crc, std::uint8_t* tail,
              std::size_t& held) {
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        return false;
    }
    std::vector<std::uint8_t> buffer(trailing + ChunkSize);
    std::uint32_t running = 0;
    held = 0;
    while (true) {
        std::size_t got = std::fread(buffer.data() + held, 1, ChunkSize, file);
        std::size_t total = held + got;
        if (total > trailing) {
            std::size_t done = total - trailing;
            running = Crc32Update(running, buffer.data(), done);
            std::memmove(buffer.data(), buffer.data() + done, trailing);
            held = trailing;
        } else {
            held = total;
        }
        if (got < ChunkSize) {
            break;
        }
    }
    if (std::ferror(file) != 0) {
        return false;
    }
    std::copy_n(buffer.data(), held, tail);
    crc = running;
    return true;
}

} // namespace

std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    crc = ~crc;
    for (; length >= 8; bytes += 8, length -= 8) {
        const std::uint32_t low = LittleEndianWord(bytes) ^ crc;
        const std::uint32_t high = LittleEndianWord(bytes + 4);
        crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
              tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
              tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
    }
    for (; length > 0; ++bytes, --length) {
        crc = tables[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

std::uint32_t Crc32(const void* data, std::size_t length) {
    return Crc32Update(0, data, length);
}

bool FileCrc32(std::FILE* file, std::size_t trailing, std::uint32_t& crc) {
    std::vector<std::uint8_t> tail(trailing);
    std::size_t held = 0;
    std::uint32_t result = 0;
    if (!ScanFile(file, trailing, result, tail.data(), held) || held < trailing) {
        return false;
    }
    crc = result;
    return true;
}

void HashPlugin() {
    pluginCrc = 0;
    std::string path = Utils::OwnModulePath();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return;
    }
    FileCrc32(file, 0, pluginCrc);
    std::fclose(file);
}

Message BuildMessage(std::uint32_t demoCrc, std::uint32_t plugin) {
    Message message{};
    message[0] = 0x08;
    PutLittleEndian(&message[1], 0xFFFFFFFFu);
    message[5] = 0x00;
    PutLittleEndian(&message[6], 0);
    PutLittleEndian(&message[10], 17);
    std::fill(message.begin() + 14, message.begin() + DemoCrcAt, 0xFF);
    PutLittleEndian(&message[DemoCrcAt], demoCrc);
    PutLittleEndian(&message[PluginCrcAt], plugin);
    return message;
}

bool AppendToDemo(const char* path) {
    // Opened for update rather than appending, which would create a missing demo.
    std::FILE* file = std::fopen(path, "rb+");
    if (file == nullptr) {
        return false;
    }
    std::uint32_t crc = 0;
    Message tail{};
    std::size_t held = 0;
    if (!ScanFile(file, MessageSize, crc, tail.data(), held)) {
        std::fclose(file);
        return false;
    }
    // Everything up to the plugin's CRC decides: a message for the bytes before it is this part's.
    Message existing = BuildMessage(crc, 0);
    if (held == MessageSize && std::equal(tail.begin(), tail.begin() + PluginCrcAt, existing.begin())) {
        return std::fclose(file) == 0;
    }
    crc = Crc32Update(crc, tail.data(), held);
    Message message = BuildMessage(crc, pluginCrc);
    // The message goes at the end; reading and then writing a stream needs a positioning call anyway.
    bool written = std::fseek(file, 0, SEEK_END) == 0 &&
                   std::fwrite(message.data(), 1, MessageSize, file) == MessageSize;
    // The message reaches the file only when the stream is flushed: a failing close loses it.
    bool closed = std::fclose(file) == 0;
    return written && closed;
}

} // namespace DemoChecksum
