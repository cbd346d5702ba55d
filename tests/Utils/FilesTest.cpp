// Files written whole or not at all: replacing and appending through a new file, the platform's
// line ends in text mode with the old bytes kept as they were, and a rename that never replaces.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/TestbedProcess.hpp"
#include "Utils/Files.hpp"
#include "Utils/Utils.hpp"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* LineEnd = "\r\n";
#else
constexpr const char* LineEnd = "\n";
#endif

class FilesInFolder : public testing::Test {
protected:
    void TearDown() override {
        std::error_code error;
        fs::remove_all(folder, error);
    }

    std::string Path(const char* name) const { return (folder / name).string(); }

    static std::string Read(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    static void Make(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Only the files a test made: no new file is left beside them.
    std::size_t Entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
    }

    fs::path folder = support::FreshFolder("mox-files");
};

TEST_F(FilesInFolder, ReplaceWritesTheWholeTextInItsMode) {
    const std::string path = Path("a.csv");
    ASSERT_TRUE(Files::Replace(path, "one\ntwo\n", Files::Mode::Text));
    EXPECT_EQ(Read(path), std::string("one") + LineEnd + "two" + LineEnd);
    Make(path, "a much longer old text that the new one replaces whole");
    ASSERT_TRUE(Files::Replace(path, "x\n", Files::Mode::Binary));
    EXPECT_EQ(Read(path), "x\n");
    EXPECT_EQ(Entries(), 1u);
}

// The old bytes are copied as they are (line ends written by another program included); only the
// added text takes the platform's line ends.
TEST_F(FilesInFolder, AppendKeepsTheOldBytesAndAddsTheText) {
    const std::string path = Path("runs.csv");
    const std::string old = std::string("sep=,\r\nold\nlast", 15);
    Make(path, old);
    ASSERT_TRUE(Files::Append(path, "new\n", Files::Mode::Text));
    EXPECT_EQ(Read(path), old + "new" + LineEnd);
    const std::string fresh = Path("fresh.csv");
    ASSERT_TRUE(Files::Append(fresh, "first\n", Files::Mode::Text));
    EXPECT_EQ(Read(fresh), std::string("first") + LineEnd);
    EXPECT_EQ(Entries(), 2u);
}

TEST_F(FilesInFolder, AFileThatCannotBeMadeFailsAndLeavesNothing) {
    EXPECT_FALSE(Files::Replace(Path("missing/a.csv"), "x", Files::Mode::Text));
    EXPECT_FALSE(Files::Append(Path("missing/a.csv"), "x", Files::Mode::Text));
    fs::create_directories(folder / "taken.csv");
    EXPECT_FALSE(Files::Replace(Path("taken.csv"), "x", Files::Mode::Text));
    EXPECT_FALSE(Files::Append(Path("taken.csv"), "x", Files::Mode::Text));
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(FilesInFolder, RenameNeverReplacesAFileAtTheNewName) {
    const std::string from = Path("run.dem");
    const std::string to = Path("run_1-000.dem");
    Make(from, "this run");
    Make(to, "another run");
    EXPECT_EQ(Files::RenameNoReplace(from, to), Files::RenameResult::TargetExists);
    EXPECT_EQ(Read(from), "this run");
    EXPECT_EQ(Read(to), "another run");

    const std::string free = Path("run_2-000.dem");
    EXPECT_EQ(Files::RenameNoReplace(from, free), Files::RenameResult::Renamed);
    EXPECT_EQ(Read(free), "this run");
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(Files::RenameNoReplace(from, Path("run_3-000.dem")), Files::RenameResult::Failed)
        << "the file is gone";
}

#ifndef _WIN32
// A link stays a link: the new file replaces the file it leads to.
TEST_F(FilesInFolder, ReplacingThroughALinkKeepsTheLink) {
    const std::string target = Path("target.csv");
    const std::string link = Path("link.csv");
    Make(target, "old");
    fs::create_symlink(target, link);
    ASSERT_TRUE(Files::Replace(link, "new", Files::Mode::Binary));
    ASSERT_TRUE(Files::Append(link, "er", Files::Mode::Binary));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Read(target), "newer");
    EXPECT_EQ(Entries(), 2u);
}
#endif

TEST(Utf8Prefix, CutsOnlyBetweenCharacters) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::size_t cases[][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3},   {5, 3},
                                    {6, 6}, {7, 6}, {8, 6}, {9, 6}, {10, 10}, {99, 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(Utils::Utf8Prefix(text, c[0]), c[1]) << c[0];
    }
    EXPECT_EQ(Utils::Utf8Prefix("\x80\x80\x80\x80\x80", 4), 1u)
        << "a broken text moves back at most three bytes";
}

} // namespace
