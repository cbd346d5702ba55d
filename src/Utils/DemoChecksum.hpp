#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>

// The CRC-32 of the plugin's own file, and the demo message that carries it, together with the
// CRC-32 of the demo as recorded, at the end of every finished demo file, so that outside checkers
// can tell which plugin build recorded a demo and whether the demo was altered since.
namespace DemoChecksum {

// One custom-data message of the engine's demo format (protocol 4): type 8, tick -1, player slot
// 0, callback index 0, a 17-byte payload of the eight-byte custom-record header (all 0xFF), the
// checksum record's type 0xFF, the demo's CRC and the plugin's CRC, integers little-endian.
inline constexpr std::size_t MessageSize = 31;
inline constexpr std::size_t DemoCrcAt = 23;
inline constexpr std::size_t PluginCrcAt = 27;
using Message = std::array<std::uint8_t, MessageSize>;

// The CRC-32 of the plugin's file; none until read and when the file cannot be read.
extern std::optional<std::uint32_t> pluginCrc;

// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value and final complement all
// ones): "123456789" gives 0xCBF43926.
std::uint32_t Crc32(const void* data, std::size_t length);
// Continues a CRC over further bytes: Crc32Update(Crc32(a), b) is the CRC of a followed by b.
std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t length);

// The CRC of an open file from its start, leaving out its last `trailing` bytes; read in chunks,
// so that a demo of hundreds of MiB needs no buffer of its size. False when the file cannot be
// read or is shorter than `trailing`; the CRC is then left unchanged.
bool FileCrc32(std::FILE* file, std::size_t trailing, std::uint32_t& crc);

// Opens the plugin's own file, whose CRC `PluginCrc` reads when first asked: the load does not wait
// for a library of tens of MiB to be read. A file that cannot be opened is reported on the console
// and leaves no CRC.
void HashPlugin();
// The same for the file at `path`, for a plugin file the loader does not name.
void HashPluginFile(const std::filesystem::path& path);
// The CRC of the file opened at load, read on the first call and kept in `pluginCrc`; none when
// it cannot be read (reported on the console).
std::optional<std::uint32_t> PluginCrc();
// Closes the file when its CRC was never asked for (the plugin is unloading).
void ReleasePlugin();

Message BuildMessage(std::uint32_t demoCrc, std::uint32_t plugin);

// Appends the checksum message to a finished demo file; none while the plugin's CRC is unknown. A file that
// already ends with the message for the bytes before it is left as it is: a part is finished both when its
// level ends and when its recording stops, and it gets one message. True when the file ends with its message.
bool AppendToDemo(const char* path);

} // namespace DemoChecksum
