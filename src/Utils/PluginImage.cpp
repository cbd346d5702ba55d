/*
 * Walks a PE or ELF image held in memory from its fixed header through the section table to the
 * exported names, and answers true at the first one that qualifies as the factory. Each format has
 * its own entry point, and both read through Reader, whose number reads come back empty past the
 * end of the bytes. Results are dereferenced untested only where an earlier Has covers the field,
 * so those checks must stay ahead of the reads. An exceeded limit or a stop request gives the same
 * false as a file without the export.
 */
#include "Utils/PluginImage.hpp"

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace PluginImage {

namespace {

constexpr std::string_view factoryName = "CreateInterface";
// Entries walked between two questions whether to stop.
constexpr std::uint64_t StopInterval = 4096;

// Entry 0 qualifies, so even a short walk asks once, then again at 4096, 8192 and so on.
bool StopAt(std::uint64_t entry, StopCheck stopping) {
    return stopping != nullptr && entry % StopInterval == 0 && stopping();
}

// Bounds-checked little-endian reads; every offset comes from the file itself.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes(bytes) {}

    bool Has(std::uint64_t offset, std::uint64_t size) const {
        // Subtracting instead of adding offset and size keeps a huge pair from wrapping round:
        // with 100 bytes, offset 96 and size 8 compares 8 with 4 and fails.
        return offset <= bytes.size() && size <= bytes.size() - offset;
    }
    std::optional<std::uint32_t> U16(std::uint64_t offset) const { return Read(offset, 2); }
    std::optional<std::uint32_t> U32(std::uint64_t offset) const { return Read(offset, 4); }
    std::optional<std::uint8_t> U8(std::uint64_t offset) const {
        return Has(offset, 1) ? std::optional<std::uint8_t>(bytes[offset]) : std::nullopt;
    }
    // A NUL-terminated name equal to `name`; a name running off the end is no name.
    bool NameAt(std::uint64_t offset, std::uint64_t limit, std::string_view name) const {
        // The limit is the end of the enclosing section or string table, which can come before the
        // end of the file. Has goes first, so the sum after it cannot overflow.
        if (!Has(offset, name.size() + 1) || offset + name.size() + 1 > limit) {
            return false;
        }
        // The NUL test turns away longer names that merely begin with the wanted one.
        return std::memcmp(bytes.data() + offset, name.data(), name.size()) == 0 &&
               bytes[offset + name.size()] == 0;
    }
    std::uint64_t Size() const { return bytes.size(); }

private:
    std::optional<std::uint32_t> Read(std::uint64_t offset, int width) const {
        if (!Has(offset, static_cast<std::uint64_t>(width))) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        // Starts at the highest byte, so 4C 01 becomes 0x01 and then 0x014C, whatever the host's
        // byte order or the offset's alignment.
        for (int i = width - 1; i >= 0; --i) {
            value = value << 8 | bytes[offset + static_cast<std::uint64_t>(i)];
        }
        return value;
    }

    std::span<const std::uint8_t> bytes;
};

namespace Pe {
constexpr std::uint32_t MachineI386 = 0x014C;
constexpr std::uint32_t ExecutableImage = 0x0002;
constexpr std::uint32_t Dll = 0x2000;
constexpr std::uint32_t Pe32Magic = 0x010B;
constexpr std::uint64_t HeaderOffsetAt = 0x3C;
constexpr std::uint64_t FileHeaderSize = 20;
// This and the next offset count from the start of the optional header in its 32-bit layout; the
// 64-bit layout has them 16 bytes further on, so they hold only once the magic is checked.
constexpr std::uint64_t DirectoryCountAt = 92;
constexpr std::uint64_t DirectoriesAt = 96;
constexpr std::uint64_t SectionHeaderSize = 40;
constexpr std::uint64_t ExportNameCountAt = 24;
constexpr std::uint64_t ExportNamesAt = 32;
} // namespace Pe

// The fields are 32 bits wide in the file; 64 bits here keep the sums in Locate from wrapping.
struct Section {
    std::uint64_t address;
    std::uint64_t rawSize;
    std::uint64_t rawOffset;
};

// The file offset of a relative virtual address and how far its section's raw data reaches.
struct Located {
    std::uint64_t offset;
    std::uint64_t limit;
};

// The section headers, read once: every name of the export table is looked up in them.
using Sections = std::vector<Section>;

// Every section's raw data lies inside the file: a cut image keeps its headers, and with them its
// export table, when that comes early.
std::optional<Sections> ReadSections(const Reader& file, std::uint64_t table, std::uint32_t count) {
    Sections sections;
    sections.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t header = table + i * Pe::SectionHeaderSize;
        auto address = file.U32(header + 12);
        auto rawSize = file.U32(header + 16);
        auto rawOffset = file.U32(header + 20);
        // One bad header rejects the whole image. A section with no raw data passes if its offset
        // is not past the end of the file.
        if (!address || !rawSize || !rawOffset || !file.Has(*rawOffset, *rawSize)) {
            return std::nullopt;
        }
        sections.push_back({*address, *rawSize, *rawOffset});
    }
    return sections;
}

std::optional<Located> Locate(const Sections& sections, std::uint64_t rva) {
    for (const Section& section : sections) {
        // With address 0x1000, raw size 0x600 and raw offset 0x400, rva 0x1234 gives offset 0x634
        // and limit 0xA00. Addresses beyond the raw data have no bytes in the file and are not
        // found.
        if (rva >= section.address && rva - section.address < section.rawSize) {
            return Located{section.rawOffset + (rva - section.address), section.rawSize + section.rawOffset};
        }
    }
    return std::nullopt;
}

} // namespace

bool IsWindowsPlugin(std::span<const std::uint8_t> image, StopCheck stopping) {
    const Reader file(image);
    // These 64 bytes include the four at 0x3C, which the next read takes unchecked.
    if (!file.Has(0, 64) || image[0] != 'M' || image[1] != 'Z') {
        return false;
    }
    const std::uint64_t pe = *file.U32(Pe::HeaderOffsetAt);
    if (!file.Has(pe, 4 + Pe::FileHeaderSize) || std::memcmp(image.data() + pe, "PE\0\0", 4) != 0) {
        return false;
    }
    const std::uint64_t header = pe + 4;
    const std::uint32_t machine = *file.U16(header);
    const std::uint32_t sectionCount = *file.U16(header + 2);
    const std::uint32_t optionalSize = *file.U16(header + 16);
    const std::uint32_t characteristics = *file.U16(header + 18);
    // Both characteristic bits must be set. The section count is capped here, before ReadSections
    // reserves memory for it.
    if (machine != Pe::MachineI386 || sectionCount > MaxPeSections ||
        (characteristics & (Pe::ExecutableImage | Pe::Dll)) != (Pe::ExecutableImage | Pe::Dll)) {
        return false;
    }
    const std::uint64_t optional = header + Pe::FileHeaderSize;
    // The minimum of 104 bytes reaches the end of the first directory entry, the export table's,
    // and the directory count must include that entry.
    if (optionalSize < Pe::DirectoriesAt + 8 || !file.Has(optional, optionalSize) ||
        *file.U16(optional) != Pe::Pe32Magic || *file.U32(optional + Pe::DirectoryCountAt) < 1) {
        return false;
    }
    const std::uint32_t exportRva = *file.U32(optional + Pe::DirectoriesAt);
    // The section table starts where the optional header ends by its stated size, which can be
    // more than the minimum.
    const auto sections = ReadSections(file, optional + optionalSize, sectionCount);
    if (!sections) {
        return false;
    }
    auto exports = Locate(*sections, exportRva);
    if (exportRva == 0 || !exports || !file.Has(exports->offset, 40)) {
        return false;
    }
    auto nameCount = file.U32(exports->offset + Pe::ExportNameCountAt);
    auto namesRva = file.U32(exports->offset + Pe::ExportNamesAt);
    if (!nameCount || !namesRva || *nameCount > MaxPeExportNames) {
        return false;
    }
    auto names = Locate(*sections, *namesRva);
    // Locate leaves the limit above the offset, so the difference is positive. A table at 0x634
    // with limit 0xA00 has 972 bytes, room for 243 names of 4 bytes each.
    if (!names || *nameCount > (names->limit - names->offset) / 4) {
        return false;
    }
    for (std::uint32_t i = 0; i < *nameCount; ++i) {
        if (StopAt(i, stopping)) {
            return false;
        }
        auto nameRva = file.U32(names->offset + std::uint64_t{i} * 4);
        if (!nameRva) {
            return false;
        }
        auto name = Locate(*sections, *nameRva);
        // A name outside every section's raw data is passed over, and the search goes on. The walk
        // does not rely on the names being sorted.
        if (name && file.NameAt(name->offset, name->limit, factoryName)) {
            return true;
        }
    }
    return false;
}

namespace {

namespace Elf {
constexpr std::uint8_t magic[] = {0x7F, 'E', 'L', 'F'};
constexpr std::uint8_t Class32 = 1;
constexpr std::uint8_t LittleEndian = 1;
constexpr std::uint32_t SharedObject = 3;
constexpr std::uint32_t MachineI386 = 3;
constexpr std::uint64_t HeaderSize = 52;
constexpr std::uint32_t SectionHeaderSize = 40;
constexpr std::uint32_t DynamicSymbols = 11;
constexpr std::uint32_t SymbolSize = 16;
// The binding is in the high four bits and the type in the low four, giving 0x12. The whole byte
// is compared, so a weak function does not match.
constexpr std::uint8_t GlobalFunction = 1 << 4 | 2;
constexpr std::uint8_t DefaultVisibility = 0;
} // namespace Elf

struct ElfSection {
    std::uint32_t type;
    std::uint64_t offset;
    std::uint64_t size;
    // For a symbol table, the index of the section holding its names.
    std::uint32_t link;
};

std::optional<ElfSection> ReadSection(const Reader& file, std::uint64_t table, std::uint32_t index) {
    const std::uint64_t at = table + std::uint64_t{index} * Elf::SectionHeaderSize;
    auto type = file.U32(at + 4);
    auto offset = file.U32(at + 16);
    auto size = file.U32(at + 20);
    auto link = file.U32(at + 24);
    // A section such as .bss can state a size with no bytes behind it in the file, so callers skip
    // an empty result and do not reject the image.
    if (!type || !offset || !size || !link || !file.Has(*offset, *size)) {
        return std::nullopt;
    }
    return ElfSection{*type, *offset, *size, *link};
}

bool DefinesFactory(const Reader& file, const ElfSection& symbols, const ElfSection& names,
                    StopCheck stopping) {
    // ReadSection has checked this range, so the reads below cannot fail. A trailing partial entry
    // is ignored: 40 bytes hold two symbols.
    for (std::uint64_t at = symbols.offset; at + Elf::SymbolSize <= symbols.offset + symbols.size;
         at += Elf::SymbolSize) {
        // This ends only the current table; the next one asks again at its entry 0.
        if (StopAt((at - symbols.offset) / Elf::SymbolSize, stopping)) {
            return false;
        }
        const std::uint32_t name = *file.U32(at);
        const std::uint8_t info = *file.U8(at + 12);
        const std::uint8_t other = *file.U8(at + 13);
        const std::uint32_t section = *file.U16(at + 14);
        // Section index 0 marks a symbol the library imports and does not define. Visibility is
        // the low two bits of its byte.
        if (name < names.size && file.NameAt(names.offset + name, names.offset + names.size, factoryName) &&
            info == Elf::GlobalFunction && (other & 3) == Elf::DefaultVisibility && section != 0) {
            return true;
        }
    }
    return false;
}

} // namespace

bool IsLinuxPlugin(std::span<const std::uint8_t> image, StopCheck stopping) {
    const Reader file(image);
    if (!file.Has(0, Elf::HeaderSize) || std::memcmp(image.data(), Elf::magic, sizeof(Elf::magic)) != 0 ||
        image[4] != Elf::Class32 || image[5] != Elf::LittleEndian) {
        return false;
    }
    // Requiring this entry size lets ReadSection step through the table by a constant.
    if (*file.U16(16) != Elf::SharedObject || *file.U16(18) != Elf::MachineI386 ||
        *file.U16(46) != Elf::SectionHeaderSize) {
        return false;
    }
    const std::uint64_t table = *file.U32(32);
    const std::uint32_t count = *file.U16(48);
    if (!file.Has(table, std::uint64_t{count} * Elf::SectionHeaderSize)) {
        return false;
    }
    // The count is 16 bits wide: at most 65535 section headers. Their symbols are counted over
    // every table before any is walked, since many headers can name one large table.
    std::uint64_t symbols = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto section = ReadSection(file, table, i);
        if (section && section->type == Elf::DynamicSymbols) {
            // Two headers naming the same 9,600,000-byte table count 600,000 symbols each, and
            // together pass the limit.
            symbols += section->size / Elf::SymbolSize;
        }
    }
    if (symbols > MaxElfSymbols) {
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        auto section = ReadSection(file, table, i);
        if (!section || section->type != Elf::DynamicSymbols) {
            continue;
        }
        // An index below the count stays within the table range checked above.
        auto names = section->link < count ? ReadSection(file, table, section->link) : std::nullopt;
        if (names && DefinesFactory(file, *section, *names, stopping)) {
            return true;
        }
    }
    return false;
}

bool IsLoadablePlugin(std::span<const std::uint8_t> image, StopCheck stopping) {
#ifdef _WIN32
    // The choice is made at compile time, but both checks are built on either platform.
    return IsWindowsPlugin(image, stopping);
#else
    return IsLinuxPlugin(image, stopping);
#endif
}

} // namespace PluginImage
