// One reading of a file name everywhere: what the plugin checks, renames, makes and hands to its
// libraries is the file the engine and the C library open by the same name. On Windows the engine
// reads names in the ANSI code page; the test's oracle is the C library's fopen, which reads them
// the engine's way on both lanes.
#include "Utils/PlatformPath.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/Environment.hpp"
#include "support/PluginInTestbed.hpp"
#include "support/TestbedProcess.hpp"
#include "Utils/DemoChecksum.hpp"
#include "Utils/Files.hpp"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// "€" lies in the Western code page at 0x80, where a byte-by-byte reading differs from the code
// page's (UTF-8's E2 82 AC reads as U+00E2 U+201A U+00AC there, byte by byte as U+0082 in the
// middle); "é" is the case of any other code page.
const char* const Names[] = {"eur\xE2\x82\xAC", "caf\xC3\xA9"};

std::string NameSuffix(const testing::TestParamInfo<const char*>& info) {
    return info.index == 0 ? "Euro" : "Accent";
}

// The file as the C library reads it by its name; nothing when it cannot be opened.
std::optional<std::string> ReadByName(const std::string& name) {
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
        text.append(buffer, got);
    }
    std::fclose(file);
    return text;
}

bool WriteByName(const std::string& name, const std::string& text) {
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

// The names of a folder's entries, as the C library would name them.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        names.push_back(PlatformPath::ToName(entry->path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A new folder named after `name` below `base`: the working directory, or the game's folder for
// the names of demos. Removed afterwards.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name, const std::string& base = "")
        : relative(name + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())),
          full(base.empty() ? relative : base + "/" + relative) {
        fs::create_directories(full);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(full, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The name as typed, relative to the base.
    std::string Name(const std::string& name) const { return relative + "/" + name; }
    // The name as the test opens it.
    std::string Path(const std::string& name) const { return full + "/" + name; }

    const std::string relative;
    const std::string full;
};

class NamesInTheCodePage : public testing::TestWithParam<const char*> {
protected:
    ScratchFolder folder{"platform-path-names"};
    const std::string name = folder.Name(GetParam());
};

TEST_P(NamesInTheCodePage, EveryCallFindsTheFileTheCLibraryMakes) {
    ASSERT_TRUE(WriteByName(name, "made by fopen"));
    std::error_code error;
    EXPECT_TRUE(fs::is_regular_file(PlatformPath::FromName(name), error));
    EXPECT_EQ(Entries(folder.relative), Lines{GetParam()}) << "the listing gives the name back";

    const std::string moved = name + "-moved";
    ASSERT_TRUE(PlatformPath::Move(name, moved, false));
    EXPECT_EQ(ReadByName(moved), "made by fopen");
    EXPECT_FALSE(ReadByName(name));
    ASSERT_TRUE(WriteByName(name, "second"));
    EXPECT_EQ(Files::RenameNoReplace(name, moved), Files::RenameResult::TargetExists);
    EXPECT_EQ(ReadByName(moved), "made by fopen");
    EXPECT_TRUE(PlatformPath::Remove(moved));
    EXPECT_FALSE(ReadByName(moved));
}

TEST_P(NamesInTheCodePage, TheSharedWritersWriteTheFileTheCLibraryReads) {
    ASSERT_TRUE(WriteByName(name, "old\n"));
    ASSERT_TRUE(Files::Append(name, "new\n", Files::Mode::Binary));
    EXPECT_EQ(ReadByName(name), "old\nnew\n");
    ASSERT_TRUE(Files::Replace(name, "whole\n", Files::Mode::Binary));
    EXPECT_EQ(ReadByName(name), "whole\n");
    std::FILE* opened = PlatformPath::Open(name, "rb");
    ASSERT_NE(opened, nullptr);
    std::fclose(opened);
    EXPECT_EQ(Entries(folder.relative), Lines{GetParam()}) << "no second file, no new file left beside it";
}

INSTANTIATE_TEST_SUITE_P(Names, NamesInTheCodePage, testing::ValuesIn(Names), NameSuffix);

TEST(PlatformPath, Utf8NameIsTheNameFFmpegOpensForTheSameFile) {
    // Linux names are bytes and stay; Windows names are read in the code page first.
    const std::string name = "caf\xE9";
    const std::string utf8 = PlatformPath::Utf8Name(name);
#ifdef _WIN32
    // The file-name tests also run with the Cyrillic code page as the system's, which names it here.
    if (const char* expected = std::getenv("MOX_CODE_PAGE"); expected != nullptr) {
        ASSERT_EQ(std::to_string(GetACP()), expected);
    }
    switch (GetACP()) {
    case 1252:
        EXPECT_EQ(utf8, "caf\xC3\xA9"); // U+00E9
        break;
    case 1251:
        EXPECT_EQ(utf8, "caf\xD0\xB9"); // U+0439
        break;
    default:
        GTEST_SKIP() << "no expected text for code page " << GetACP();
    }
#else
    EXPECT_EQ(utf8, name);
#endif
    EXPECT_EQ(PlatformPath::Utf8Name("plain/ascii.mp4"), "plain/ascii.mp4");
}

// A folder path of about 300 characters below the working directory.
std::string LongFolder(const ScratchFolder& folder) {
    std::string path = folder.relative;
    for (char part = 'a'; path.size() < 300; ++part) {
        path += "/" + std::string(60, part);
    }
    return path;
}

// The folder of a long path holds the file and nothing else (no new file left beside it): once the
// file is removed, the folder can be. (Folders of long paths cannot be walked on Windows.)
// The folders above it, up to the scratch folder, are removed one by one for the same reason.
void ExpectOnlyFile(const ScratchFolder& scratch, std::string folder, const std::string& file) {
    EXPECT_TRUE(PlatformPath::Remove(folder + "/" + file)) << file;
    std::error_code error;
    EXPECT_TRUE(fs::remove(PlatformPath::FromName(folder), error)) << "something beside " << file;
    while ((folder = folder.substr(0, folder.rfind('/'))).size() > scratch.relative.size()) {
        fs::remove(PlatformPath::FromName(folder), error);
    }
}

TEST(LongNames, TheSharedWritersWriteThemWholeAndLeaveNoNewFile) {
    const ScratchFolder folder("platform-path-long");
    const std::string deep = LongFolder(folder);
    std::error_code error;
    fs::create_directories(PlatformPath::FromName(deep), error);
    ASSERT_FALSE(error) << error.message();
    const std::string name = deep + "/x.csv";
    ASSERT_GT(fs::absolute(name).string().size(), 300u);

    ASSERT_TRUE(Files::Append(name, "first\n", Files::Mode::Binary));
    ASSERT_TRUE(Files::Append(name, "second\n", Files::Mode::Binary));
    std::FILE* file = PlatformPath::Open(name, "rb");
    ASSERT_NE(file, nullptr);
    char text[32] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof(text), file), 13u);
    std::fclose(file);
    EXPECT_EQ(std::string(text), "first\nsecond\n");
    const std::string other = deep + "/y.csv";
    ASSERT_TRUE(Files::Replace(other, "other\n", Files::Mode::Binary));
    EXPECT_EQ(Files::RenameNoReplace(other, name), Files::RenameResult::TargetExists);
    EXPECT_TRUE(PlatformPath::Remove(other));
    ExpectOnlyFile(folder, deep, "x.csv");
}

// The plugin in the testbed, with names typed at its console.
class NamedFilesInTestbed : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.Load());
        host.LoadMap("sp_a1_intro1");
        host.RunFrames(5);
    }

    Lines Run(const std::string& line) {
        plugin.Mark();
        host.Execute(line);
        return plugin.PluginPrints();
    }

    void FinishedRun() {
        host.Execute("mox_speedrun_start");
        host.RunFrames(10);
        host.Execute("mox_speedrun_stop");
    }

    void RecordShortPart(const std::string& name) {
        host.Execute("record " + name);
        host.RunFrames(5);
        host.Execute("stop");
    }

    support::PluginInTestbed plugin;
    testbed::Host& host = plugin.host;
};

const std::string AppendWarning =
    "File exists; appending data. Warning: if the file is for a different set of "
    "splits, the data exported will be incorrect!\n";

int CountLines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST_P(NamedFilesInTestbed, ExportAllTwiceKeepsBothRuns) {
    const ScratchFolder folder("export-all-names");
    const std::string name = folder.Name(GetParam());
    FinishedRun();
    EXPECT_EQ(Run("mox_speedrun_export_all " + name),
              Lines{"Speedruns successfully exported to '" + name + ".csv'!\n"});
    const auto first = ReadByName(name + ".csv");
    ASSERT_TRUE(first);
    FinishedRun();
    EXPECT_EQ(Run("mox_speedrun_export_all " + name),
              (Lines{AppendWarning, "Speedruns successfully exported to '" + name + ".csv'!\n"}));
    const auto both = ReadByName(name + ".csv");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->substr(0, first->size()), *first) << "the first run's rows stay";
    EXPECT_EQ(CountLines(*both), CountLines(*first) + 2) << "the separator line and one row more";
    EXPECT_EQ(Entries(folder.relative), Lines{std::string(GetParam()) + ".csv"});
}

TEST_P(NamedFilesInTestbed, ExportWritesTheFileOfTheName) {
    const ScratchFolder folder("export-names");
    const std::string name = folder.Name(GetParam());
    FinishedRun();
    EXPECT_EQ(Run("mox_speedrun_export " + name),
              Lines{"Speedrun successfully exported to '" + name + ".csv'!\n"});
    const auto text = ReadByName(name + ".csv");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind("sep=,", 0), 0u);
    EXPECT_EQ(Entries(folder.relative), Lines{std::string(GetParam()) + ".csv"});
}

TEST_P(NamedFilesInTestbed, TheDemoBackupKeepsTheFirstRecording) {
    const ScratchFolder folder("demo-backup-names", host.GameDirectory());
    const std::string demo = folder.Name(GetParam());
    host.Execute("mox_demo_overwrite_bak 1");
    RecordShortPart(demo);
    ASSERT_TRUE(WriteByName(folder.Path(GetParam()) + ".dem", "first recording"));
    RecordShortPart(demo);
    EXPECT_EQ(ReadByName(folder.Path(GetParam()) + "_bak.dem"), "first recording");
    const auto second = ReadByName(folder.Path(GetParam()) + ".dem");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->rfind("HL2DEMO", 0), 0u);
}

TEST_P(NamedFilesInTestbed, RecordMakesTheFolderTheEngineWritesIn) {
    const ScratchFolder folder("record-mkdir-names", host.GameDirectory());
    const std::string made = std::string(GetParam()) + "dir";
    host.Execute("mox_record_mkdir 1");
    RecordShortPart(folder.Name(made + "/demo"));
    const auto demo = ReadByName(folder.Path(made + "/demo.dem"));
    ASSERT_TRUE(demo) << "the engine could not open the demo in the folder made for it";
    EXPECT_EQ(demo->rfind("HL2DEMO", 0), 0u);
    EXPECT_EQ(Entries(folder.full), Lines{made}) << "no stray folder";
}

TEST_P(NamedFilesInTestbed, AnExportIntoALongPathIsWrittenWhole) {
    const ScratchFolder folder("export-long");
    const std::string deep = LongFolder(folder);
    std::error_code error;
    fs::create_directories(PlatformPath::FromName(deep), error);
    ASSERT_FALSE(error) << error.message();
    const std::string name = deep + "/" + GetParam();
    for (int run = 0; run < 2; ++run) {
        FinishedRun();
        const Lines said = Run("mox_speedrun_export_all " + name);
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back(), "Speedruns successfully exported to '" + name + ".csv'!\n");
    }
    ExpectOnlyFile(folder, deep, std::string(GetParam()) + ".csv");
}

INSTANTIATE_TEST_SUITE_P(Names, NamedFilesInTestbed, testing::ValuesIn(Names), NameSuffix);

// The plugin's own file, in a folder named with a character the Western code page lacks, as a
// copy of the game's plugin folder.
TEST(PluginFile, ItsChecksumIsTakenFromAFolderTheCodePageCannotName) {
    const fs::path folder = support::FreshFolder("plugin-file") / fs::path(u8"\u03A9 plugins");
    fs::create_directories(folder);
    const fs::path copy = folder / "mox.dll";
    fs::copy_file(MOX_DLL_PATH, copy);
    const auto bytes = support::ReadBytes(copy);
    ASSERT_FALSE(bytes.empty());
    {
        testbed::Host host;
        ASSERT_TRUE(host.LoadPluginFile(copy));
        host.LoadMap("sp_a1_intro1");
        host.Execute("record plugin_file_checksum");
        host.RunFrames(5);
        host.Execute("stop");
        const fs::path demo = fs::path(host.GameDirectory()) / "plugin_file_checksum.dem";
        const auto recorded = support::ReadBytes(demo);
        std::error_code ignored;
        fs::remove(demo, ignored);
        ASSERT_GT(recorded.size(), DemoChecksum::MessageSize);
        const std::uint8_t* crc =
            recorded.data() + recorded.size() - DemoChecksum::MessageSize + DemoChecksum::PluginCrcAt;
        const std::uint32_t written =
            crc[0] | crc[1] << 8 | crc[2] << 16 | static_cast<std::uint32_t>(crc[3]) << 24;
        EXPECT_EQ(written, DemoChecksum::Crc32(bytes.data(), bytes.size()));
        EXPECT_NE(written, 0u);
        host.UnloadPlugin();
    }
    std::error_code ignored;
    fs::remove_all(folder.parent_path(), ignored);
}

TEST(PluginFile, AnUnknownChecksumIsNeverWrittenAsZero) {
    const std::optional<std::uint32_t> saved = DemoChecksum::pluginCrc;
    const ScratchFolder folder("unknown-plugin-crc");
    const std::string demo = folder.Name("part.dem");
    ASSERT_TRUE(WriteByName(demo, "HL2DEMO recorded bytes"));
    DemoChecksum::pluginCrc.reset();
    EXPECT_FALSE(DemoChecksum::AppendToDemo(demo.c_str()));
    DemoChecksum::pluginCrc = saved;
    EXPECT_EQ(ReadByName(demo), "HL2DEMO recorded bytes");
}

} // namespace
