#include "Utils/DemoChecksum.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/StandInConsole.hpp"
#include "support/TestbedProcess.hpp"
#include "Utils/PlatformPath.hpp"
#include "Utils/Utils.hpp"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// Bit by bit, from the polynomial alone: no table shared with the code under test.
std::uint32_t BitwiseCrc32(const Bytes& bytes, std::size_t length) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

Bytes Pattern(std::size_t size) {
    Bytes bytes(size);
    std::uint32_t state = 2463534242u;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    return bytes;
}

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t Le32(const Bytes& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::int32_t LeInt(const Bytes& bytes, std::size_t at) {
    return static_cast<std::int32_t>(Le32(bytes, at));
}

class TempFolder : public testing::Test {
protected:
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        // A suffix of this run's own: the outside reader's test runs one of these tests in another
        // process while the suite may be running.
        folder = fs::temp_directory_path() / (std::string("mox-") + test->test_suite_name() + "-" +
                                              test->name() + "-" + std::to_string(std::random_device()()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

struct KnownVector {
    const char* text;
    std::uint32_t crc;
};

TEST(Crc32, KnownVectors) {
    const KnownVector vectors[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& vector : vectors) {
        EXPECT_EQ(DemoChecksum::Crc32(vector.text, std::strlen(vector.text)), vector.crc)
            << '"' << vector.text << '"';
    }
}

TEST(Crc32, ChunksGiveTheCrcOfTheWhole) {
    const Bytes data = Pattern(200 * 1024 + 17);
    const std::uint32_t whole = DemoChecksum::Crc32(data.data(), data.size());
    EXPECT_EQ(whole, BitwiseCrc32(data, data.size()));
    for (std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{65535},
                              std::size_t{65536}, data.size() - 1, data.size()}) {
        std::uint32_t crc = DemoChecksum::Crc32(data.data(), split);
        crc = DemoChecksum::Crc32Update(crc, data.data() + split, data.size() - split);
        EXPECT_EQ(crc, whole) << "split at " << split;
    }
    std::uint32_t byByte = 0;
    for (std::uint8_t byte : data) {
        byByte = DemoChecksum::Crc32Update(byByte, &byte, 1);
    }
    EXPECT_EQ(byByte, whole);
}

// Around the lengths where the long path takes over and where its 16- and 64-byte steps end, and
// from every position within 16 bytes of a boundary.
TEST(Crc32, EveryLengthAndStartAgreesWithTheBitwiseCrc) {
    const Bytes data = Pattern(1024 + 64);
    for (std::size_t start = 0; start < 17; ++start) {
        for (std::size_t length = 0; length + start <= data.size(); length += length < 300 ? 1 : 61) {
            const Bytes part(data.begin() + static_cast<std::ptrdiff_t>(start),
                             data.begin() + static_cast<std::ptrdiff_t>(start + length));
            ASSERT_EQ(DemoChecksum::Crc32(data.data() + start, length), BitwiseCrc32(part, length))
                << "from " << start << ", " << length << " bytes";
        }
    }
}

using FileCrc32 = TempFolder;

TEST_F(FileCrc32, ReadsFilesLargerThanItsBuffer) {
    // Several read chunks and a short last one.
    const Bytes data = Pattern(3 * 64 * 1024 + 123);
    WriteFile(folder / "data.bin", data);
    std::FILE* file = std::fopen((folder / "data.bin").string().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::uint32_t crc = 0;
    ASSERT_TRUE(DemoChecksum::FileCrc32(file, 0, crc));
    EXPECT_EQ(crc, BitwiseCrc32(data, data.size()));
    ASSERT_TRUE(DemoChecksum::FileCrc32(file, 31, crc)) << "a second pass starts again at the beginning";
    EXPECT_EQ(crc, BitwiseCrc32(data, data.size() - 31));
    std::fclose(file);
}

TEST_F(FileCrc32, FailsWithoutChangingTheCrc) {
    WriteFile(folder / "short.bin", Pattern(10));
    std::FILE* file = std::fopen((folder / "short.bin").string().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::uint32_t crc = 0x5EED;
    EXPECT_FALSE(DemoChecksum::FileCrc32(file, 11, crc)) << "fewer bytes than the ones to leave out";
    EXPECT_EQ(crc, 0x5EEDu);
    std::fclose(file);

#ifndef _WIN32
    // Windows' C runtime reads nothing from such a stream without flagging an error.
    file = std::fopen((folder / "short.bin").string().c_str(), "ab");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(DemoChecksum::FileCrc32(file, 0, crc)) << "a stream opened for writing only cannot be read";
    EXPECT_EQ(crc, 0x5EEDu);
    std::fclose(file);
#endif
}

TEST(DemoChecksumMessage, LayoutOfTheCustomDataMessage) {
    const auto message = DemoChecksum::BuildMessage(0xA1B2C3D4u, 0x01020304u);
    const Bytes expected = {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11,
                            0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xD4, 0xC3, 0xB2, 0xA1, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(Bytes(message.begin(), message.end()), expected);
}

// A real demo, finished as the game leaves it: its last message is the stop message.
class AppendToDemo : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        savedPluginCrc = DemoChecksum::pluginCrc;
        DemoChecksum::pluginCrc = 0x0BADF00Du;
        demo = folder / "part_2.dem";
        original = ReadFile(fs::path(MOX_FIXTURES_DIR) / "demos" / "portal2-triple-laser.dem");
        ASSERT_GT(original.size(), 1072u);
        WriteFile(demo, original);
    }
    void TearDown() override {
        DemoChecksum::pluginCrc = savedPluginCrc;
        TempFolder::TearDown();
    }

    bool Append() { return DemoChecksum::AppendToDemo(demo.string().c_str()); }

    std::optional<std::uint32_t> savedPluginCrc;
    fs::path demo;
    Bytes original;
};

// Walks the demo's messages from the header to the stop message, as a demo reader does.
std::size_t EndOfDemo(const Bytes& bytes) {
    std::size_t at = 1072;
    while (at + 6 <= bytes.size()) {
        std::uint8_t type = bytes[at];
        at += 6;
        switch (type) {
        case 7:
            return at;
        case 1:
        case 2:
            at += 2 * 76 + 8;
            at += 4 + static_cast<std::size_t>(LeInt(bytes, at));
            break;
        case 3:
            break;
        case 4:
        case 6:
        case 9:
            at += 4 + static_cast<std::size_t>(LeInt(bytes, at));
            break;
        case 5:
        case 8:
            at += 8 + static_cast<std::size_t>(LeInt(bytes, at + 4));
            break;
        default:
            return 0;
        }
    }
    return 0;
}

TEST_F(AppendToDemo, OneCustomDataMessageFollowsTheStopMessage) {
    ASSERT_TRUE(Append());
    const Bytes bytes = ReadFile(demo);
    ASSERT_EQ(bytes.size(), original.size() + 31);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), bytes.begin()))
        << "the demo itself is untouched";

    const std::size_t at = EndOfDemo(bytes);
    ASSERT_EQ(at, original.size()) << "the message follows the demo's stop message";
    EXPECT_EQ(bytes[at], 8) << "custom data";
    EXPECT_EQ(LeInt(bytes, at + 1), -1) << "tick";
    EXPECT_EQ(bytes[at + 5], 0) << "player slot";
    EXPECT_EQ(LeInt(bytes, at + 6), 0) << "callback index";
    ASSERT_EQ(LeInt(bytes, at + 10), 17) << "payload size";
    const std::size_t payload = at + 14;
    EXPECT_EQ(Bytes(bytes.begin() + payload, bytes.begin() + payload + 9), Bytes(9, 0xFF));
    EXPECT_EQ(Le32(bytes, payload + 9), BitwiseCrc32(original, original.size()));
    EXPECT_EQ(Le32(bytes, payload + 13), 0x0BADF00Du);
    EXPECT_EQ(payload + 17, bytes.size());

    // Kept for the outside reader of the build's test script when it asks for it.
    if (const char* keep = std::getenv("MOX_CHECKSUMMED_DEMO")) {
        fs::copy_file(demo, keep, fs::copy_options::overwrite_existing);
    }
}

TEST_F(AppendToDemo, AFinishedPartGetsOneMessage) {
    ASSERT_TRUE(Append());
    const Bytes once = ReadFile(demo);
    // The part's level ends and its recording stops: both finish it.
    ASSERT_TRUE(Append());
    EXPECT_EQ(ReadFile(demo), once);

    // Other plugin builds finishing the same part do not stack messages either.
    DemoChecksum::pluginCrc = 0x600DF00Du;
    ASSERT_TRUE(Append());
    EXPECT_EQ(ReadFile(demo), once);
}

TEST_F(AppendToDemo, ADemoChangedAfterItsMessageGetsANewOne) {
    ASSERT_TRUE(Append());
    Bytes changed = ReadFile(demo);
    changed[2000] ^= 0x01;
    WriteFile(demo, changed);
    ASSERT_TRUE(Append());
    const Bytes bytes = ReadFile(demo);
    ASSERT_EQ(bytes.size(), changed.size() + 31);
    EXPECT_EQ(Le32(bytes, changed.size() + 23), BitwiseCrc32(changed, changed.size()));
}

TEST_F(AppendToDemo, SmallFilesGetTheirMessage) {
    for (std::size_t size : {0, 30, 31, 32}) {
        const Bytes data = Pattern(size);
        WriteFile(demo, data);
        ASSERT_TRUE(Append()) << size << " bytes";
        const Bytes bytes = ReadFile(demo);
        ASSERT_EQ(bytes.size(), size + 31) << size << " bytes";
        EXPECT_EQ(Le32(bytes, size + 23), BitwiseCrc32(data, size)) << size << " bytes";
    }
}

TEST_F(AppendToDemo, AMissingDemoIsNotCreated) {
    const fs::path missing = folder / "never_recorded.dem";
    EXPECT_FALSE(DemoChecksum::AppendToDemo(missing.string().c_str()));
    EXPECT_FALSE(fs::exists(missing));
}

TEST(HashPlugin, TakesTheCrcOfTheFileHoldingThePlugin) {
    const std::optional<std::uint32_t> saved = DemoChecksum::pluginCrc;
    // Linked into the test program here, the plugin's code lives in the program's own file.
    const fs::path path = Utils::OwnModulePath();
    ASSERT_FALSE(path.empty());
    const Bytes file = ReadFile(path);
    ASSERT_FALSE(file.empty());
    DemoChecksum::HashPlugin();
    EXPECT_FALSE(DemoChecksum::pluginCrc) << "read before it was asked for";
    // The program's file is tens of MiB: the bit-by-bit reference, which checks Crc32 above, would
    // take minutes under emulation. What matters here is which file was hashed, and all of it.
    EXPECT_EQ(DemoChecksum::PluginCrc(), DemoChecksum::Crc32(file.data(), file.size()));
    EXPECT_EQ(DemoChecksum::pluginCrc, DemoChecksum::PluginCrc());
    DemoChecksum::pluginCrc = saved;
}

// The file opened at load is the one read, even when another has taken its name since, as an update
// does: the checksum names the build that recorded the demo.
TEST(HashPlugin, ReadsTheFileOpenedAtLoadEvenWhenItsNameWasTakenSince) {
    const std::optional<std::uint32_t> saved = DemoChecksum::pluginCrc;
    const fs::path folder = support::FreshFolder("hash-plugin-replaced");
    const fs::path plugin = folder / "mox.dll";
    const Bytes loaded(70000, 0x5A);
    WriteFile(plugin, loaded);
    DemoChecksum::HashPluginFile(plugin);
    fs::rename(plugin, folder / "mox.dll.old-auto");
    WriteFile(plugin, Bytes(70000, 0xA5));
    EXPECT_EQ(DemoChecksum::PluginCrc(), DemoChecksum::Crc32(loaded.data(), loaded.size()));
    DemoChecksum::pluginCrc = saved;
    fs::remove_all(folder);
}

// Recorded demos would carry a checksum of 0 for a file that was never read: there is none, and the
// player is told.
class HashPluginFile : public StandInConsole {
protected:
    void TearDown() override {
        DemoChecksum::pluginCrc = saved;
        StandInConsole::TearDown();
    }

    const std::optional<std::uint32_t> saved = DemoChecksum::pluginCrc;
};

TEST_F(HashPluginFile, AFileThatCannotBeReadIsReportedAndLeavesNoChecksum) {
    const fs::path folder = support::FreshFolder("hash-plugin-file");
    for (const fs::path& path : {folder / "missing.dll", folder, fs::path()}) {
        DemoChecksum::pluginCrc = 0x12345678;
        DemoChecksum::HashPluginFile(path);
        EXPECT_FALSE(DemoChecksum::PluginCrc()) << path;
        EXPECT_EQ(NewText(), "MOX: Cannot read the plugin's own file '" + PlatformPath::ToName(path) +
                                 "': recorded demos get no checksum\n");
    }
    fs::remove_all(folder);
}

} // namespace
