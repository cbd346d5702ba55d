#include "Utils/DemoChecksum.hpp"

#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "Utils/Platform.hpp"
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Utils/Console.hpp"
#include "Utils/PlatformPath.hpp"
#include "Utils/Utils.hpp"

namespace DemoChecksum {

std::optional<std::uint32_t> pluginCrc;

namespace {

constexpr std::size_t ChunkSize = 64 * 1024;

// A file to read from its start, held open for as long as the plugin is loaded.
#ifdef _WIN32
// Shared for deleting too, so that the file held open stands in the way of no rename or removal.
std::FILE* OpenForReading(const std::filesystem::path& path) {
    HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, "rb");
    if (file == nullptr) {
        _close(descriptor);
    }
    return file;
}
#else
std::FILE* OpenForReading(const std::filesystem::path& path) {
    // Closed on exec: a program the game starts does not inherit it.
    return std::fopen(path.c_str(), "rbe");
}
#endif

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

// The CRC register after one more byte.
std::uint32_t ByteStep(std::uint32_t crc, std::uint8_t byte) {
    return tables[0][(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// Whether the processor multiplies without carries (PCLMULQDQ), as nearly every one since 2010 does.
bool HasCarrylessMultiply() {
    static const bool has = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PCLMUL) != 0;
    }();
    return has;
}

[[gnu::target("pclmul")]] __m128i Fold(__m128i lanes, __m128i constants, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lanes, constants, 0x00),
                                       _mm_clmulepi64_si128(lanes, constants, 0x11)),
                         next);
}

// The CRC register after `length` bytes, a multiple of 16 and at least 64, from the register
// `crc`, by folding with carry-less multiplication: four 16-byte lanes are carried forward over 64
// bytes a step, then joined and reduced to the CRC (the method of Intel's paper on CRC computation
// with PCLMULQDQ, for the reflected polynomial). The constants are powers of x modulo the
// polynomial, reflected: x^(4*128+32) and x^(4*128-32) for the 64-byte steps, x^(128+32) and
// x^(128-32) for 16 bytes, x^64 for the last 64 bits, and the Barrett reduction's quotient and
// polynomial.
[[gnu::target("pclmul")]] std::uint32_t FoldBlocks(std::uint32_t crc, const std::uint8_t* bytes,
                                                   std::size_t length) {
    const auto* at = reinterpret_cast<const __m128i*>(bytes);
    __m128i lane1 = _mm_xor_si128(_mm_loadu_si128(at), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i lane2 = _mm_loadu_si128(at + 1);
    __m128i lane3 = _mm_loadu_si128(at + 2);
    __m128i lane4 = _mm_loadu_si128(at + 3);
    at += 4;
    length -= 64;
    const __m128i by64 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    for (; length >= 64; length -= 64, at += 4) {
        lane1 = Fold(lane1, by64, _mm_loadu_si128(at));
        lane2 = Fold(lane2, by64, _mm_loadu_si128(at + 1));
        lane3 = Fold(lane3, by64, _mm_loadu_si128(at + 2));
        lane4 = Fold(lane4, by64, _mm_loadu_si128(at + 3));
    }
    const __m128i by16 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    __m128i folded = Fold(Fold(Fold(lane1, by16, lane2), by16, lane3), by16, lane4);
    for (; length >= 16; length -= 16, ++at) {
        folded = Fold(folded, by16, _mm_loadu_si128(at));
    }
    // 128 bits to 64, then to 32 followed by 32 zero bits.
    folded = _mm_xor_si128(_mm_srli_si128(folded, 8), _mm_clmulepi64_si128(by16, folded, 0x01));
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    folded =
        _mm_xor_si128(_mm_srli_si128(folded, 4), _mm_clmulepi64_si128(_mm_and_si128(folded, low32),
                                                                      _mm_set_epi64x(0, 0x163cd6124), 0x00));
    // Barrett reduction to the 32-bit remainder.
    const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    __m128i quotient = _mm_clmulepi64_si128(_mm_and_si128(folded, low32), barrett, 0x10);
    quotient = _mm_clmulepi64_si128(_mm_and_si128(quotient, low32), barrett, 0x00);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(quotient, folded), 4)));
}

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
    if (length >= 128 && HasCarrylessMultiply()) {
        // Up to a 16-byte boundary by the tables, the whole blocks after it by folding.
        const std::size_t lead = (16 - reinterpret_cast<std::uintptr_t>(bytes) % 16) % 16;
        for (std::size_t i = 0; i < lead; ++i, ++bytes) {
            crc = ByteStep(crc, *bytes);
        }
        length -= lead;
        const std::size_t blocks = length & ~std::size_t{15};
        crc = FoldBlocks(crc, bytes, blocks);
        bytes += blocks;
        length -= blocks;
    }
    for (; length >= 8; bytes += 8, length -= 8) {
        const std::uint32_t low = LittleEndianWord(bytes) ^ crc;
        const std::uint32_t high = LittleEndianWord(bytes + 4);
        crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
              tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
              tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
    }
    for (; length > 0; ++bytes, --length) {
        crc = ByteStep(crc, *bytes);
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

namespace {

// A checksum of 0 would read as a plugin build: demos get no message rather than a wrong one.
void ReportUnreadPlugin(const std::filesystem::path& path) {
    if (console == nullptr) {
        return;
    }
    console->Warning("MOX: Cannot read the plugin's own file '%s': recorded demos get no checksum\n",
                     PlatformPath::ToName(path).c_str());
}

// The plugin's own file, held open from the load until its CRC is read: the bytes read are those of
// the file that was loaded, even once an update has put another file in its place.
std::FILE* heldPlugin = nullptr;
std::filesystem::path heldPluginPath;

} // namespace

void ReleasePlugin() {
    if (heldPlugin != nullptr) {
        std::fclose(heldPlugin);
        heldPlugin = nullptr;
    }
}

void HashPlugin() {
    HashPluginFile(Utils::OwnModulePath());
}

void HashPluginFile(const std::filesystem::path& path) {
    ReleasePlugin();
    pluginCrc.reset();
    heldPlugin = path.empty() ? nullptr : OpenForReading(path);
    heldPluginPath = path;
    if (heldPlugin == nullptr) {
        ReportUnreadPlugin(path);
    }
}

std::optional<std::uint32_t> PluginCrc() {
    if (heldPlugin == nullptr) {
        return pluginCrc;
    }
    std::uint32_t crc = 0;
    const bool read = FileCrc32(heldPlugin, 0, crc);
    ReleasePlugin();
    if (!read) {
        ReportUnreadPlugin(heldPluginPath);
        return pluginCrc;
    }
    pluginCrc = crc;
    return pluginCrc;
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
    const std::optional<std::uint32_t> plugin = PluginCrc();
    if (!plugin) {
        return false;
    }
    // Updated in place, as a demo of gigabytes cannot be rewritten; only a regular file, so that a
    // named pipe of the name never holds the game. Opened for update rather than appending, which
    // would create a missing demo.
    if (!Utils::OpenRegularFile(path)) {
        return false;
    }
    std::FILE* file = PlatformPath::Open(path, "rb+");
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
    Message message = BuildMessage(crc, *plugin);
    // The message goes at the end; reading and then writing a stream needs a positioning call anyway.
    bool written = std::fseek(file, 0, SEEK_END) == 0 &&
                   std::fwrite(message.data(), 1, MessageSize, file) == MessageSize;
    // The message reaches the file only when the stream is flushed: a failing close loses it.
    bool closed = std::fclose(file) == 0;
    return written && closed;
}

} // namespace DemoChecksum
