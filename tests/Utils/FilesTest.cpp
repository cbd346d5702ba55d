// Files written whole or not at all: replacing and appending through a new file, the platform's
// line ends in text mode with the old bytes kept as they were, and a rename that never replaces.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/FileSizeLimit.hpp"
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

// Every shared write, each way a write can go wrong: the earlier bytes stay as they were, nothing is
// left beside them, and the caller learns why.
struct SharedWrite {
    const char* name;
    // Writes `text` at `path`; what the file then holds on success is `after(earlier, text)`.
    std::function<Files::Outcome(const std::string& path, const std::string& text)> write;
    std::function<std::string(const std::string& earlier, const std::string& text)> after;
};

// Stage leaves the target alone; the staged file is checked and then moved over it, as its caller
// does.
Files::Outcome StageAndMove(const std::string& path, const std::string& text) {
    std::string staged;
    auto outcome = Files::Stage(path, text, staged);
    if (outcome) {
        std::error_code error;
        fs::rename(staged, path, error);
    }
    return outcome;
}

const SharedWrite SharedWrites[] = {
    {"Replace",
     [](const std::string& path, const std::string& text) {
         return Files::Replace(path, text, Files::Mode::Binary);
     },
     [](const std::string&, const std::string& text) { return text; }},
    {"Append",
     [](const std::string& path, const std::string& text) {
         return Files::Append(path, text, Files::Mode::Binary);
     },
     [](const std::string& earlier, const std::string& text) { return earlier + text; }},
    {"Stage", StageAndMove, [](const std::string&, const std::string& text) { return text; }},
};

void PrintTo(const SharedWrite& write, std::ostream* out) {
    *out << write.name;
}

class EachSharedWrite : public FilesInFolder, public testing::WithParamInterface<SharedWrite> {
protected:
    const std::string earlier = "EARLIER BYTES\n";
    const std::string text = std::string(64 * 1024, 'n');
};

INSTANTIATE_TEST_SUITE_P(Files, EachSharedWrite, testing::ValuesIn(SharedWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// The name a new file beside the target once had: a folder or a link planted there changes nothing.
TEST_P(EachSharedWrite, AFolderOrLinkAtANewFilesNameIsNeverWrittenThrough) {
    const std::string elsewhere = Path("elsewhere");
    Make(elsewhere, "NOT YOURS");
    std::vector<std::string> targets = {Path("folder.csv")};
    fs::create_directory(targets[0] + ".mox-new");
#ifndef _WIN32
    targets.push_back(Path("link.csv"));
    fs::create_symlink(elsewhere, targets[1] + ".mox-new");
#endif
    for (const auto& target : targets) {
        Make(target, earlier);
    }
    const std::size_t planted = Entries();
    for (const auto& target : targets) {
        ASSERT_TRUE(GetParam().write(target, text)) << target;
        EXPECT_TRUE(Read(target) == GetParam().after(earlier, text)) << target;
    }
    EXPECT_EQ(Read(elsewhere), "NOT YOURS");
    EXPECT_EQ(Entries(), planted);
}

#ifndef _WIN32
// A full disk (a file-size limit here): the write fails with the system's reason and the target keeps
// its bytes, also when the fixed new name of old is taken (it was written in place then).
TEST_P(EachSharedWrite, AFullDiskFailsWithItsReasonAndKeepsTheEarlierBytes) {
    const std::string target = Path("run.csv");
    Make(target, earlier);
    fs::create_directory(target + ".mox-new");
    const std::size_t planted = Entries();
    Files::Outcome outcome;
    {
        const support::FileSizeLimit limit(8 * 1024);
        outcome = GetParam().write(target, text);
    }
    EXPECT_FALSE(outcome);
    EXPECT_EQ(outcome.failure, "File too large");
    EXPECT_TRUE(Read(target) == earlier) << "the earlier bytes are kept";
    EXPECT_EQ(Entries(), planted) << "the new file is gone";
}

// The longest name the folder allows: the new file's name must fit wherever the target's does.
TEST_P(EachSharedWrite, TheLongestNameIsWrittenThroughANewFileToo) {
    const std::string target = Path(std::string(255 - 4, 'x').append(".csv").c_str());
    Make(target, earlier);
    {
        const support::FileSizeLimit limit(8 * 1024);
        EXPECT_FALSE(GetParam().write(target, text));
    }
    EXPECT_TRUE(Read(target) == earlier) << "never written in place";
    ASSERT_TRUE(GetParam().write(target, text));
    EXPECT_TRUE(Read(target) == GetParam().after(earlier, text)) << "the new bytes are written";
    EXPECT_EQ(Entries(), 1u);
}

// A pipe would hold the game until something reads it; a folder cannot be a file. Both are refused
// at once with the reason, and nothing is made.
TEST_P(EachSharedWrite, APipeOrAFolderAtTheNameIsRefusedAtOnce) {
    ASSERT_EQ(mkfifo(Path("pipe.csv").c_str(), 0644), 0);
    fs::create_directory(Path("folder.csv"));
    const Files::Outcome pipe = GetParam().write(Path("pipe.csv"), text);
    EXPECT_EQ(pipe.failure, "it is a named pipe");
    const Files::Outcome folder = GetParam().write(Path("folder.csv"), text);
    EXPECT_EQ(folder.failure, "it is a folder");
    EXPECT_EQ(Entries(), 2u);
}

// The replacement keeps the mode of the file it replaces: an installed plugin stays executable.
TEST_P(EachSharedWrite, TheNewFileKeepsTheOldFilesMode) {
    const std::string target = Path("mox.dll");
    Make(target, earlier);
    fs::permissions(target, fs::perms(0751));
    ASSERT_TRUE(GetParam().write(target, text));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, fs::perms(0751));
    EXPECT_TRUE(Read(target) == GetParam().after(earlier, text)) << "the new bytes are written";
}

// Acting as a user who may not write the file (root may write anything).
class AsAnotherUser {
public:
    AsAnotherUser() : switched(geteuid() == 0 && seteuid(65534) == 0) {}
    ~AsAnotherUser() {
        if (switched) {
            EXPECT_EQ(seteuid(0), 0);
        }
    }
    AsAnotherUser(const AsAnotherUser&) = delete;
    AsAnotherUser& operator=(const AsAnotherUser&) = delete;
    // False for root that could not become another user (root may write anything).
    bool Limited() const { return geteuid() != 0; }

private:
    bool switched;
};

// A file the user made read-only is refused, as writing it in place was, in a folder the user may
// write.
TEST_P(EachSharedWrite, AFileTheUserCannotWriteIsRefused) {
    const std::string target = Path("locked.csv");
    Make(target, earlier);
    fs::permissions(target, fs::perms(0444));
    fs::permissions(folder, fs::perms(0777));
    Files::Outcome outcome;
    {
        const AsAnotherUser user;
        if (!user.Limited()) {
            GTEST_SKIP() << "run as root, and the user could not be switched: root may write any file";
        }
        outcome = GetParam().write(target, text);
    }
    EXPECT_EQ(outcome.failure, "Permission denied");
    EXPECT_TRUE(Read(target) == earlier) << "the earlier bytes are kept";
    EXPECT_EQ(Entries(), 1u);
}

// A device has no folder for a new file: it is written in place, and its failure is reported.
TEST(FilesOnDevices, ADeviceIsWrittenInPlaceWithItsFailureSaid) {
    EXPECT_TRUE(Files::Replace("/dev/null", "x", Files::Mode::Text));
    EXPECT_TRUE(Files::Append("/dev/null", "x", Files::Mode::Text));
    const Files::Outcome full = Files::Replace("/dev/full", "x", Files::Mode::Text);
    EXPECT_EQ(full.failure, "No space left on device");
    EXPECT_FALSE(Files::Append("/dev/full", "x", Files::Mode::Text));
    std::string staged;
    EXPECT_EQ(Files::Stage("/dev/null", "x", staged).failure, "it is a device");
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
