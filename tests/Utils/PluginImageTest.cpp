// Which files pass for a plugin library: the build's own libraries, and small PE images made here
// with one field changed at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/Environment.hpp"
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
};

// Layout: headers, then at file offset 0x200 (relative address 0x1000) the export directory, the
// name pointers at 0x1028 and the names from 0x1040.
Bytes Build(const PeImage& pe) {
    Bytes bytes(0x400, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    Put32(bytes, 0x3C, pe.headerOffset);
    std::memcpy(&bytes[0x40], "PE\0\0", 4);
    const std::size_t header = 0x44;
    Put16(bytes, header, pe.machine);
    Put16(bytes, header + 2, 1);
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
    Put32(bytes, section + 20, 0x200);
    Put32(bytes, 0x200 + 24, pe.nameCount);
    Put32(bytes, 0x200 + 32, 0x1028);
    Put32(bytes, 0x228, 0x1040);
    Put32(bytes, 0x22C, 0x1060);
    std::memcpy(&bytes[0x240], "Other", 5);
    std::memcpy(&bytes[0x260], pe.secondName.data(), pe.secondName.size());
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
        // the name's raw data ends before its terminator
        PeCase{"name cut by its section", With([](PeImage& pe) { pe.sectionRawSize = 0x6F; }), false}));

TEST(WindowsImage, EveryCutOfAPluginIsRejectedWithoutReadingPastIt) {
    const Bytes whole = Build({});
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(PluginImage::IsWindowsPlugin(cut)) << size;
    }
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
