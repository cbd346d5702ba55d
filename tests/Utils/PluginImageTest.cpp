// Which files pass for a plugin library: the build's own libraries, and small PE images made here
// with one field changed at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/Environment.hpp"
#include "support/HostileImage.hpp"
#include "Utils/PluginImage.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, value >> 16);
}

// The fields of a minimal PE image with one section that holds the export table.
struct PeImage {
    std::uint32_t machine = 0x014C;
    std::uint32_t characteristics = 0x2102; // executable, 32-bit words, DLL
    std::uint32_t magic = 0x010B;
    std::uint32_t exportRva = 0x1000;
    std::uint32_t nameCount = 2;
    std::uint32_t headerOffset = 0x40;
    std::uint32_t sectionRawSize = 0x200;
    std::string secondName = "CreateInterface";
    // The export section first, then empty ones; their headers must end before the raw data.
    std::uint32_t sections = 1;
    std::uint32_t rawOffset = 0x200;
};

// Layout: headers, then at file offset rawOffset (relative address 0x1000) the export directory,
// the name pointers at 0x1028 and the names from 0x1040.
Bytes Build(const PeImage& pe) {
    const std::size_t raw = pe.rawOffset;
    Bytes bytes(raw + 0x200, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    Put32(bytes, 0x3C, pe.headerOffset);
    std::memcpy(&bytes[0x40], "PE\0\0", 4);
    const std::size_t header = 0x44;
    Put16(bytes, header, pe.machine);
    Put16(bytes, header + 2, pe.sections);
    Put16(bytes, header + 16, 224);
    Put16(bytes, header + 18, pe.characteristics);
    const std::size_t optional = header + 20;
    Put16(bytes, optional, pe.magic);
    Put32(bytes, optional + 92, 16);
    Put32(bytes, optional + 96, pe.exportRva);
    Put32(bytes, optional + 100, 0x100);
    const std::size_t section = optional + 224;
    std::memcpy(&bytes[section], ".edata", 6);
    Put32(bytes, section + 8, 0x200);
    Put32(bytes, section + 12, 0x1000);
    Put32(bytes, section + 16, pe.sectionRawSize);
    Put32(bytes, section + 20, pe.rawOffset);
    Put32(bytes, raw + 24, pe.nameCount);
    Put32(bytes, raw + 32, 0x1028);
    Put32(bytes, raw + 0x28, 0x1040);
    Put32(bytes, raw + 0x2C, 0x1060);
    std::memcpy(&bytes[raw + 0x40], "Other", 5);
    std::memcpy(&bytes[raw + 0x60], pe.secondName.data(), pe.secondName.size());
    return bytes;
}

struct PeCase {
    const char* name;
    PeImage image;
    bool plugin;
};

void PrintTo(const PeCase& c, std::ostream* out) {
    *out << c.name;
}

PeImage With(void (*change)(PeImage&)) {
    PeImage image;
    change(image);
    return image;
}

class WindowsImage : public testing::TestWithParam<PeCase> {};

TEST_P(WindowsImage, IsAPluginOnlyAsA32BitDllExportingTheFactory) {
    EXPECT_EQ(PluginImage::IsWindowsPlugin(Build(GetParam().image)), GetParam().plugin);
    EXPECT_FALSE(PluginImage::IsLinuxPlugin(Build(GetParam().image)));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, WindowsImage,
    testing::Values(
        PeCase{"plugin", {}, true}, PeCase{"x86-64", With([](PeImage& pe) { pe.machine = 0x8664; }), false},
        PeCase{"program", With([](PeImage& pe) { pe.characteristics = 0x0102; }), false},
        PeCase{"64-bit header", With([](PeImage& pe) { pe.magic = 0x020B; }), false},
        PeCase{"no exports", With([](PeImage& pe) { pe.exportRva = 0; }), false},
        PeCase{"exports outside every section", With([](PeImage& pe) { pe.exportRva = 0x5000; }), false},
        PeCase{"other export", With([](PeImage& pe) { pe.secondName = "CreateInterfaceEx"; }), false},
        PeCase{"shorter export", With([](PeImage& pe) { pe.secondName = "CreateInterfac"; }), false},
        PeCase{"name not counted", With([](PeImage& pe) { pe.nameCount = 1; }), false},
        PeCase{"more names than the section holds", With([](PeImage& pe) { pe.nameCount = 0x40000000; }),
               false},
        PeCase{"headers past the end", With([](PeImage& pe) { pe.headerOffset = 0xFFFFFFF0; }), false},
        // The Windows loader takes 96 sections at most; more would only make the walk long.
        PeCase{"96 sections", With([](PeImage& pe) {
                   pe.sections = 96;
                   pe.rawOffset = 0x1000;
               }),
               true},
        PeCase{"97 sections", With([](PeImage& pe) {
                   pe.sections = 97;
                   pe.rawOffset = 0x1000;
               }),
               false},
        // the name's raw data ends before its terminator
        PeCase{"name cut by its section", With([](PeImage& pe) { pe.sectionRawSize = 0x6F; }), false}));

TEST(WindowsImage, EveryCutOfAPluginIsRejectedWithoutReadingPastIt) {
    const Bytes whole = Build({});
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(PluginImage::IsWindowsPlugin(cut)) << size;
    }
}

// Where two sections overlap, the one first in the table holds the address.
TEST(WindowsImage, WhereSectionsOverlapTheFirstInTheTableHoldsTheAddress) {
    PeImage pe;
    pe.sections = 2;
    Bytes bytes = Build(pe);
    const std::size_t first = 0x44 + 20 + 224;
    const std::size_t second = first + 40;
    // From below the export table to past its names, with other raw data (the headers).
    Put32(bytes, second + 12, 0x0F00);
    Put32(bytes, second + 16, 0x400);
    Put32(bytes, second + 20, 0);
    EXPECT_TRUE(PluginImage::IsWindowsPlugin(bytes));
    std::swap_ranges(bytes.begin() + first, bytes.begin() + second, bytes.begin() + second);
    EXPECT_FALSE(PluginImage::IsWindowsPlugin(bytes));
}

// A shared object of `symbols` dynamic symbols whose last one is CreateInterface, listed by
// `tables` section headers that all name the same symbol table.
Bytes BuildElf(std::uint32_t symbols, std::uint32_t tables) {
    constexpr std::size_t header = 52;
    constexpr std::size_t names = header;
    constexpr char nameText[] = "\0CreateInterface";
    const std::size_t table = names + 32;
    const std::size_t sectionTable = table + std::size_t{symbols} * 16;
    const std::uint32_t count = tables + 2;
    Bytes bytes(sectionTable + std::size_t{count} * 40, 0);
    std::memcpy(bytes.data(),
                "\x7F"
                "ELF",
                4);
    bytes[4] = 1;
    bytes[5] = 1;
    bytes[6] = 1;
    Put16(bytes, 16, 3);
    Put16(bytes, 18, 3);
    Put32(bytes, 32, static_cast<std::uint32_t>(sectionTable));
    Put16(bytes, 46, 40);
    Put16(bytes, 48, count);
    std::memcpy(&bytes[names], nameText, sizeof(nameText));
    const std::size_t factory = table + std::size_t{symbols - 1} * 16;
    Put32(bytes, factory, 1);
    bytes[factory + 12] = 0x12;
    Put16(bytes, factory + 14, 1);
    // section 1: the names; sections 2 and on: the symbol table
    const std::size_t nameSection = sectionTable + 40;
    Put32(bytes, nameSection + 4, 3);
    Put32(bytes, nameSection + 16, static_cast<std::uint32_t>(names));
    Put32(bytes, nameSection + 20, sizeof(nameText));
    for (std::uint32_t i = 0; i < tables; ++i) {
        const std::size_t at = sectionTable + (2 + std::size_t{i}) * 40;
        Put32(bytes, at + 4, 11);
        Put32(bytes, at + 16, static_cast<std::uint32_t>(table));
        Put32(bytes, at + 20, symbols * 16);
        Put32(bytes, at + 24, 1);
    }
    return bytes;
}

// The symbols are counted over every table the headers name: a file of more than a million is no
// plugin, however they are spread.
TEST(ElfImage, IsAPluginUpToAMillionSymbols) {
    EXPECT_TRUE(PluginImage::IsLinuxPlugin(BuildElf(10, 1)));
    EXPECT_TRUE(PluginImage::IsLinuxPlugin(BuildElf(1000000, 1)));
    EXPECT_FALSE(PluginImage::IsLinuxPlugin(BuildElf(1000001, 1)));
    // The same table named again by a second header is walked again, and counts again.
    EXPECT_FALSE(PluginImage::IsLinuxPlugin(BuildElf(600000, 2)));
}

int stopQuestions = 0;

// The walk asks whether to stop as it goes, not only before it starts.
bool StopFromTheSecondQuestion() {
    return ++stopQuestions > 1;
}

TEST(PluginImage, AStopRequestEndsTheWalkAsNoPlugin) {
    const Bytes elf = BuildElf(100000, 1);
    ASSERT_TRUE(PluginImage::IsLinuxPlugin(elf, [] { return false; }));
    stopQuestions = 0;
    EXPECT_FALSE(PluginImage::IsLinuxPlugin(elf, StopFromTheSecondQuestion));
    EXPECT_GT(stopQuestions, 1);

    PeImage many;
    many.nameCount = 0x2000;
    many.sectionRawSize = 0x8800;
    many.rawOffset = 0x200;
    Bytes pe = Build(many);
    pe.resize(0x200 + 0x8800, 0);
    // Every name pointer but the last leads to "Other"; the last to the factory.
    for (std::uint32_t i = 0; i < many.nameCount; ++i) {
        Put32(pe, 0x200 + 0x800 + std::size_t{i} * 4, i + 1 == many.nameCount ? 0x1060 : 0x1040);
    }
    Put32(pe, 0x200 + 32, 0x1800);
    ASSERT_TRUE(PluginImage::IsWindowsPlugin(pe, [] { return false; }));
    stopQuestions = 0;
    EXPECT_FALSE(PluginImage::IsWindowsPlugin(pe, StopFromTheSecondQuestion));
    EXPECT_GT(stopQuestions, 1);
}

TEST(PluginImage, TheBuiltPluginIsLoadableAndOtherFilesAreNot) {
    const Bytes plugin = support::ReadBytes(MOX_DLL_PATH);
    ASSERT_FALSE(plugin.empty());
    EXPECT_TRUE(PluginImage::IsLoadablePlugin(plugin));
    const std::string text = "<html><body><h1>404 Not Found</h1></body></html>\n";
    EXPECT_FALSE(PluginImage::IsLoadablePlugin(Bytes(text.begin(), text.end())));
    EXPECT_FALSE(PluginImage::IsLoadablePlugin({}));
    const Bytes half(plugin.begin(), plugin.begin() + static_cast<std::ptrdiff_t>(plugin.size() / 2));
    EXPECT_FALSE(PluginImage::IsLoadablePlugin(half));
    // tier0 exports the engine's logging, no interface factory
    EXPECT_FALSE(PluginImage::IsLoadablePlugin(
        support::ReadBytes(std::filesystem::path(TESTBED_MODULES_DIR) / "tier0.dll")));
#ifdef _WIN32
    EXPECT_FALSE(PluginImage::IsLinuxPlugin(plugin));
#else
    EXPECT_FALSE(PluginImage::IsWindowsPlugin(plugin));
#endif
}

#ifndef _WIN32
struct ElfChange {
    const char* name;
    std::size_t at;
    std::uint8_t value;
};

void PrintTo(const ElfChange& c, std::ostream* out) {
    *out << c.name;
}

class LinuxImage : public testing::TestWithParam<ElfChange> {};

TEST_P(LinuxImage, OneChangedHeaderFieldMakesThePluginUnloadable) {
    Bytes plugin = support::ReadBytes(MOX_DLL_PATH);
    ASSERT_TRUE(PluginImage::IsLinuxPlugin(plugin));
    plugin[GetParam().at] = GetParam().value;
    EXPECT_FALSE(PluginImage::IsLinuxPlugin(plugin));
}

INSTANTIATE_TEST_SUITE_P(Fields, LinuxImage,
                         testing::Values(ElfChange{"magic", 1, 'X'}, ElfChange{"64-bit class", 4, 2},
                                         ElfChange{"big-endian", 5, 2}, ElfChange{"program", 16, 2},
                                         ElfChange{"x86-64", 18, 62},
                                         ElfChange{"section header size", 46, 64},
                                         ElfChange{"section table past the end", 35, 0x7F}));

TEST(LinuxImage, TheFactoryMustBeExported) {
    // the testbed host, a position-independent program, has the shared object's type but no factory
    EXPECT_FALSE(PluginImage::IsLinuxPlugin(
        support::ReadBytes(std::filesystem::path(TESTBED_MODULES_DIR).parent_path() / "testbed")));
    EXPECT_TRUE(PluginImage::IsLinuxPlugin(
        support::ReadBytes(std::filesystem::path(TESTBED_MODULES_DIR) / "engine.dll")));
}
#endif

} // namespace

namespace {

// The names of a hostile release are read only as far as a table may hold them: a check that
// looked up every name of a table filling a 64 MiB file took minutes. The stop check, asked every
// few thousand names, counts how far the check read; the benchmarks measure its time.
int stopChecks = 0;
bool CountStopCheck() {
    ++stopChecks;
    return false;
}

TEST(WindowsImage, AHostileImageIsRefusedWithoutReadingMoreNamesThanATableHolds) {
    constexpr std::size_t size = 64u << 20;
    const auto folder = std::filesystem::temp_directory_path() / "mox-hostile-image";
    std::filesystem::create_directories(folder);
    struct Case {
        const char* what;
        std::uint32_t names;
        bool namesRead;
    };
    for (const Case& c : {Case{"names filling the file", 0, false},
                          Case{"the most names a table may have", PluginImage::MaxPeExportNames, true}}) {
        SCOPED_TRACE(c.what);
        const auto path = folder / "image.dll";
        support::WriteBytes(path, support::HostilePeImage(size, c.names));
        std::vector<std::uint8_t> bytes(size);
        std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), size);
        stopChecks = 0;
        EXPECT_FALSE(PluginImage::IsWindowsPlugin(bytes, CountStopCheck));
        EXPECT_EQ(stopChecks > 0, c.namesRead) << stopChecks << " stop checks";
    }
    std::filesystem::remove_all(folder);
}

} // namespace
