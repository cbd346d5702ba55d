// The updater's version rules, release documents, temporary names, install steps and commands,
// without a release service.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "MOX.hpp"
#include "support/Environment.hpp"
#include "support/FileSizeLimit.hpp"
#include "support/NewFiles.hpp"
#include "support/StandInConsole.hpp"
#include "support/TestbedProcess.hpp"
#include "Updater.hpp"
#include "Utils/Command.hpp"
#include "Utils/PlatformPath.hpp"

extern ConsoleCommand mox_check_update;
extern ConsoleCommand mox_update;

namespace {

namespace fs = std::filesystem;
using Updater::Version;

// A row without parts is a text that must be rejected. The pre-release number defaults to the
// value for none, so rows for plain releases leave it out.
struct VersionCase {
    const char* text;
    std::optional<std::vector<std::uint32_t>> parts;
    std::uint32_t pre = Version::NoPreRelease;
};

// GoogleTest finds this overload through the type's namespace and uses it to show the parameter in
// its messages; without it a failing row would appear as raw bytes.
void PrintTo(const VersionCase& c, std::ostream* out) {
    *out << '"' << c.text << '"';
}

class ParseVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(ParseVersion, ReadsSixNumbersAndAPreReleaseNumberOrNothing) {
    const auto version = Updater::ParseVersion(GetParam().text);
    // An assertion that ends the test, because the comparison below reads the expected parts,
    // which rejected rows do not have.
    ASSERT_EQ(version.has_value(), GetParam().parts.has_value());
    if (version) {
        EXPECT_EQ(std::vector<std::uint32_t>(std::begin(version->parts), std::end(version->parts)),
                  *GetParam().parts);
        EXPECT_EQ(version->pre, GetParam().pre);
    }
}

using Parts = std::vector<std::uint32_t>;

// Missing numbers are filled with 0, so "1.12.5" reads as 1, 12, 5, 0, 0, 0. A dot always opens
// another number: "1..2." has four of them, 1, 0, 2 and 0, while "1.2.3.4.5.6." has an empty
// seventh and is rejected. The suffix must be "-pre" in lower case with digits up to the end. The
// built-in version stands among the rejected texts, which the last test of the commands relies on.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseVersion,
    testing::Values(VersionCase{"1.12.5", Parts{1, 12, 5, 0, 0, 0}},
                    VersionCase{"1.12.5-pre3", Parts{1, 12, 5, 0, 0, 0}, 3},
                    VersionCase{"1.2.3.4.5.6", Parts{1, 2, 3, 4, 5, 6}},
                    VersionCase{"1.2.3.4.5.6-pre0", Parts{1, 2, 3, 4, 5, 6}, 0},
                    // empty numbers count 0
                    VersionCase{"1..2.", Parts{1, 0, 2, 0, 0, 0}},
                    VersionCase{"4294967295.0", Parts{4294967295u, 0, 0, 0, 0, 0}},
                    VersionCase{"1-pre4294967294", Parts{1, 0, 0, 0, 0, 0}, 4294967294u},
                    VersionCase{"1.2.3.4.5.6.7", std::nullopt}, VersionCase{"1.2.3.4.5.6.", std::nullopt},
                    VersionCase{"1.2-pre", std::nullopt}, VersionCase{"1.2-pre1x", std::nullopt},
                    VersionCase{"1.2-PRE1", std::nullopt}, VersionCase{"v1.12.5", std::nullopt},
                    VersionCase{"1.12.5 ", std::nullopt}, VersionCase{MOX::version, std::nullopt},
                    // parts above 32 bits are invalid, not wrapped round
                    VersionCase{"4294967296", std::nullopt}, VersionCase{"1.4294967296.0", std::nullopt},
                    VersionCase{"99999999999999999999999", std::nullopt},
                    VersionCase{"1-pre4294967296", std::nullopt}));

// The flag says whether the tag is newer than the own version, not the other way round.
struct NewerCase {
    const char* own;
    const char* tag;
    bool newer;
};

void PrintTo(const NewerCase& c, std::ostream* out) {
    *out << c.tag << " against " << c.own;
}

class IsNewer : public testing::TestWithParam<NewerCase> {};

TEST_P(IsNewer, ComparesPartsInOrderThenTheReleaseAfterItsPreReleases) {
    // The tag comes first and the own version second; swapped arguments would turn most of the
    // rows round.
    EXPECT_EQ(Updater::IsNewer(GetParam().tag, GetParam().own), GetParam().newer);
}

// Parts compare as numbers, not as text: 1.12.5 is above 1.9.9 because 12 is above 9. Short
// versions are filled with zeros first, so "2" counts as 2.0.0.0.0.0 and 1.2.3.0.0.1 is newer than
// 1.2.3. A tag that does not parse, such as "v1.2.4" or one with a part above 32 bits, is never
// newer, so it cannot set off an update.
INSTANTIATE_TEST_SUITE_P(
    Versions, IsNewer,
    testing::Values(NewerCase{"1.2.3", "1.2.3-pre1", false}, NewerCase{"1.2.3", "1.2.4", true},
                    NewerCase{"1.2.3-pre1", "1.2.3", true}, NewerCase{"1.2.3", "1.2.3", false},
                    NewerCase{"1.2.3-pre1", "1.2.3-pre2", true}, NewerCase{"1.2.3-pre2", "1.2.3-pre1", false},
                    NewerCase{"1.12.5", "1.9.9", false}, NewerCase{"1.9.9", "1.12.0", true},
                    NewerCase{"1.2.3", "1.2.3.0.0.1", true}, NewerCase{"1.2.3", "2", true},
                    NewerCase{"2", "1.9", false}, NewerCase{"1.2.3", "v1.2.4", false},
                    NewerCase{"1.2.3", "4294967296.0", false}));

// A null address marks a document that must fail. The tag is null in those rows too, and the name
// serves only to tell the rows apart in messages.
struct ReleaseCase {
    const char* name;
    const char* text;
    bool pre;
    const char* tag;
    const char* address;
};

void PrintTo(const ReleaseCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadRelease : public testing::TestWithParam<ReleaseCase> {};

TEST_P(ReadRelease, GivesTheTagAndTheFirstPluginAssetOrFails) {
    std::string tag;
    std::string address;
    // The flag for the pre-release channel also fixes the shape of the text: a list of releases
    // when it is true, of which the first counts, and a single release object when it is false.
    const bool read = Updater::ReadRelease(GetParam().text, GetParam().pre, tag, address);
    EXPECT_EQ(read, GetParam().address != nullptr);
    // The expected texts are null in failing rows, and comparing a string with a null pointer is
    // undefined, so they are looked at only after a successful read.
    if (read) {
        EXPECT_EQ(tag, GetParam().tag);
        EXPECT_EQ(address, GetParam().address);
    }
}

#define ASSETS                                                                                               \
    R"("assets":[{"name":"mox.pdb","browser_download_url":"https://h/pdb"},)"                                \
    R"({"name":"mox.dll","browser_download_url":"https://h/dll"}])"

// The rows fall into two groups. Entries of the asset list that are not objects, or whose name is
// not a string, are passed over and the search goes on to the next one. A wrong type in the tag,
// in the asset list itself, in the release or in the address of the only plugin asset makes the
// whole read fail, as does text that is not complete JSON.
INSTANTIATE_TEST_SUITE_P(
    Documents, ReadRelease,
    testing::Values(
        ReleaseCase{"latest", R"({"tag_name":"1.2.4",)" ASSETS "}", false, "1.2.4", "https://h/dll"},
        ReleaseCase{"first of the list", R"([{"tag_name":"1.2.5-pre1",)" ASSETS R"(},{"tag_name":"1.2.4"}])",
                    true, "1.2.5-pre1", "https://h/dll"},
        ReleaseCase{"first plugin asset",
                    R"({"tag_name":"1","assets":[{"name":"mox.dll","browser_download_url":"https://h/1"},)"
                    R"({"name":"mox.dll","browser_download_url":"https://h/2"}]})",
                    false, "1", "https://h/1"},
        ReleaseCase{"assets of other kinds skipped",
                    R"({"tag_name":"1","assets":["mox.dll",7,{"name":7},{"name":"mox.dll",)"
                    R"("browser_download_url":"https://h/dll"}]})",
                    false, "1", "https://h/dll"},
        ReleaseCase{"names compared exactly",
                    R"({"tag_name":"1","assets":[{"name":"MOX.dll","browser_download_url":"https://h/1"},)"
                    R"({"name":"mox.dll ","browser_download_url":"https://h/2"}]})",
                    false, nullptr, nullptr},
        ReleaseCase{"list on the release channel", R"([{"tag_name":"1.2.4",)" ASSETS "}]", false, nullptr,
                    nullptr},
        ReleaseCase{"document on the pre-release channel", R"({"tag_name":"1.2.4",)" ASSETS "}", true,
                    nullptr, nullptr},
        ReleaseCase{"empty list", "[]", true, nullptr, nullptr},
        ReleaseCase{"empty text", "", false, nullptr, nullptr},
        ReleaseCase{"error page", "<html><body>404</body></html>", false, nullptr, nullptr},
        ReleaseCase{"cut short", R"({"tag_name":"1.2.4",)", false, nullptr, nullptr},
        ReleaseCase{"no tag", "{" ASSETS "}", false, nullptr, nullptr},
        ReleaseCase{"empty tag", R"({"tag_name":"",)" ASSETS "}", false, nullptr, nullptr},
        ReleaseCase{"tag of the wrong type", R"({"tag_name":124,)" ASSETS "}", false, nullptr, nullptr},
        ReleaseCase{"assets of the wrong type",
                    R"({"tag_name":"1","assets":{"name":"mox.dll","browser_download_url":"https://h"}})",
                    false, nullptr, nullptr},
        ReleaseCase{"address of the wrong type",
                    R"({"tag_name":"1","assets":[{"name":"mox.dll","browser_download_url":["https://h"]}]})",
                    false, nullptr, nullptr},
        ReleaseCase{"release of the wrong type", R"(["1.2.4"])", true, nullptr, nullptr},
        ReleaseCase{"no plugin asset", R"({"tag_name":"1","assets":[]})", false, nullptr, nullptr}));

#undef ASSETS

// Gives each test an empty folder of its own. The aliases below let two suites with different
// names share this one class.
class Files : public testing::Test {
protected:
    void SetUp() override { folder = support::FreshFolder("mox-updater"); }
    void TearDown() override {
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail a test that has passed.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
};

using TempPath = Files;

// The name is only chosen, not reserved: the test makes each file itself before it asks again. The
// plain name comes first, then _0, _1 and so on.
TEST_F(TempPath, TakesTheFirstFreeNameInTheTemporaryFolder) {
    // Makes the test's folder the temporary folder for as long as this object lives, so files in
    // the system's own one cannot change the numbers.
    support::ScopedTemporaryFolder temporary(folder);
    EXPECT_EQ(Updater::TempPath("mox.dll"), folder / "mox.dll");
    support::WriteText(folder / "mox.dll", "");
    EXPECT_EQ(Updater::TempPath("mox.dll"), folder / "mox.dll_0");
    support::WriteText(folder / "mox.dll_0", "");
    EXPECT_EQ(Updater::TempPath("mox.dll"), folder / "mox.dll_1");
    // Leaves a gap, with _0 and _2 taken and _1 free. The lowest free number is expected, not the
    // one after the highest.
    support::WriteText(folder / "mox.dll_2", "");
    EXPECT_EQ(Updater::TempPath("mox.dll"), folder / "mox.dll_1");
#ifndef _WIN32
    // A link that leads nowhere is taken too: writing through it would make its target.
    fs::create_symlink(folder / "nowhere", folder / "mox.dll_1");
    // The link now holds _1 and the file from before holds _2, so _3 is the next free name.
    EXPECT_EQ(Updater::TempPath("mox.dll"), folder / "mox.dll_3");
#endif
}

using CreateNew = Files;

TEST_F(CreateNew, MakesAFileOnlyWhereNothingIs) {
    std::FILE* made = Updater::CreateNew(folder / "new");
    ASSERT_NE(made, nullptr);
    EXPECT_GE(std::fputs("written", made), 0);
    // The caller owns the stream. Closing it also writes out the buffered text, which the next
    // line reads back from the disk.
    std::fclose(made);
    EXPECT_EQ(support::FileText(folder / "new"), "written");

    // Another's file is neither opened nor emptied.
    EXPECT_EQ(Updater::CreateNew(folder / "new"), nullptr);
    EXPECT_EQ(support::FileText(folder / "new"), "written");
#ifndef _WIN32
    // Nor is a link followed, to a file or to nowhere.
    fs::create_symlink(folder / "new", folder / "to-file");
    fs::create_symlink(folder / "nowhere", folder / "to-nowhere");
    EXPECT_EQ(Updater::CreateNew(folder / "to-file"), nullptr);
    EXPECT_EQ(Updater::CreateNew(folder / "to-nowhere"), nullptr);
    EXPECT_EQ(support::FileText(folder / "new"), "written");
    // A refusal alone is not enough: opening through the link could have made its target before
    // failing.
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
#endif
}

// The zero byte shows that the image is written by length; a write that took it for text would
// stop after "new". Its five bytes are also more than the limit of two set in the test of a failed
// write.
const std::vector<std::uint8_t> newImage{'n', 'e', 'w', 0, 1};
const std::vector<std::uint8_t> oldImage{'o', 'l', 'd'};

// The moves print their steps, so the engine's console is there.
class Install : public StandInConsole {
protected:
    // The plugin sits in game/portal2 and its old version goes one folder up, into game, so the
    // move aside crosses folders.
    void SetUp() override {
        StandInConsole::SetUp();
        folder = support::FreshFolder("mox-updater-install");
        fs::create_directories(folder / "game" / "portal2");
        own = folder / "game" / "portal2" / "mox.dll";
        old = folder / "game" / "mox.dll.old-auto";
        support::WriteBytes(own, oldImage);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        StandInConsole::TearDown();
    }

    // The name the tests expect the new file to have before it is moved in, mox.dll.new beside the
    // plugin. The path is copied first because += changes its left side.
    fs::path Staged() const { return fs::path(own) += ".new"; }

    fs::path folder;
    fs::path own;
    fs::path old;
};

TEST_F(Install, PutsTheNewFileInPlaceAndTheOldOneAside) {
    ASSERT_TRUE(Updater::Install(newImage, own, old));
    EXPECT_EQ(support::ReadBytes(own), newImage);
    EXPECT_EQ(support::ReadBytes(old), oldImage);
    EXPECT_FALSE(fs::exists(Staged()));
    // The text also fixes the order of the steps: the old file leaves its name before the new one
    // takes it.
    EXPECT_EQ(NewText(), "Deleting old version...\nInstalling...\n");
}

// The file put aside must be the version just replaced, so the text "earlier" has to be gone; a
// second update would otherwise stop at the leftover of the first.
TEST_F(Install, ReplacesTheOldFileOfAnEarlierUpdate) {
    support::WriteText(old, "earlier");
    ASSERT_TRUE(Updater::Install(newImage, own, old));
    EXPECT_EQ(support::ReadBytes(own), newImage);
    EXPECT_EQ(support::ReadBytes(old), oldImage);
}

// The new file is written beside the old one under a name of its own: a full disk (a file-size
// limit; on Windows a read-only file, which is refused) leaves the old one in place and nothing beside.
TEST_F(Install, ANewFileThatCannotBeWrittenLeavesTheOldOneInPlace) {
    // A folder with content sits at mox.dll.new, so a plain write or rename cannot put a file
    // under that name during this test.
    fs::create_directories(Staged() / "in-the-way");
#ifdef _WIN32
    fs::permissions(own, fs::perms::owner_read);
    EXPECT_FALSE(Updater::Install(newImage, own, old));
    // Put back before the checks, so that reading the file and removing the folder afterwards meet
    // ordinary permissions.
    fs::permissions(own, fs::perms::owner_all);
#else
    {
        // Two bytes are fewer than the five of the new image, so the write breaks off part way.
        // The block ends the limit before the checks run.
        const support::FileSizeLimit limit(2);
        EXPECT_FALSE(Updater::Install(newImage, own, old));
    }
#endif
    EXPECT_EQ(support::ReadBytes(own), oldImage);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(support::NewFileLeftIn(own.parent_path()));
    // Searching backwards from position 0 can match only at the start, so this compares the
    // beginning of the text. What follows the colon is the reason, which differs between systems
    // and is left open.
    EXPECT_EQ(NewText().rfind("Cannot write the new version beside " + own.string() + ": ", 0), 0u);
}

#ifndef _WIN32
// The installed plugin keeps its mode: an executable library stays executable.
TEST_F(Install, TheNewFileTakesTheOldOnesMode) {
    // A newly written file gets no execute bits by default, so this mode can be found on the new
    // file only if it was carried over from the old one.
    fs::permissions(own, fs::perms(0755));
    ASSERT_TRUE(Updater::Install(newImage, own, old));
    EXPECT_EQ(support::ReadBytes(own), newImage);
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::mask, fs::perms(0755));
}
#endif

TEST_F(Install, AnOldFileThatCannotBeMovedAsideLeavesItInPlace) {
    // a folder with content cannot be replaced by a file
    fs::create_directories(old / "in-the-way");
    EXPECT_FALSE(Updater::Install(newImage, own, old));
    EXPECT_EQ(support::ReadBytes(own), oldImage);
    // The new file had its staged name before the move failed, and a failed install must not leave
    // it behind.
    EXPECT_FALSE(fs::exists(Staged()));
}

TEST_F(Install, ANewFileThatCannotBeMovedInPutsTheOldNameBack) {
    // Calls the last step alone, without a staged file, so there is nothing to move into place.
    // The old bytes must be back under the plugin's own name, and the name for the old version
    // must be free again.
    EXPECT_FALSE(Updater::SwapIn(Staged(), own, old));
    EXPECT_EQ(support::ReadBytes(own), oldImage);
    EXPECT_FALSE(fs::exists(old));
}

// The plugin's own path comes whole from the loader, also where its folder's name holds a character
// that reads differently in the code page and byte by byte ("\u20AC", and "\u00E9" in any other code
// page): the new version takes its place there too. Where the name holds one the code page lacks
// ("\u03A9"), the engine's calls cannot name the new file: the update says so and changes nothing.
class InstallInNamedFolder : public Install, public testing::WithParamInterface<const char8_t*> {
protected:
    // Builds on the base folder but points both paths into the specially named one. Here the old
    // version stays in the same folder as the plugin.
    void SetUp() override {
        Install::SetUp();
        // A path made from char8_t text is read as UTF-8, whatever the code page of the machine.
        const fs::path named = folder / fs::path(GetParam());
        fs::create_directories(named);
        own = named / "mox.dll";
        old = named / "mox.dll.old-auto";
        support::WriteBytes(own, oldImage);
    }

    // Only the flag matters here: it tells whether the conversion kept every character of the
    // path.
    bool NameFitsTheCodePage() const {
        bool exact = false;
        PlatformPath::ToName(own, &exact);
        return exact;
    }
};

TEST_P(InstallInNamedFolder, PutsTheNewFileInPlaceOrSaysWhyNot) {
    // The same name can fit on one machine and not on another, so the expected outcome is chosen
    // at run time.
    if (NameFitsTheCodePage()) {
        ASSERT_TRUE(Updater::Install(newImage, own, old)) << NewText();
        EXPECT_EQ(support::ReadBytes(own), newImage);
        EXPECT_EQ(support::ReadBytes(old), oldImage);
    } else {
        EXPECT_FALSE(Updater::Install(newImage, own, old));
        // The expected text uses the same conversion as the flag above, because on Windows
        // string() can throw for a character the code page lacks.
        EXPECT_EQ(NewText(), "Cannot write the new version beside " + PlatformPath::ToName(own) +
                                 ": its path holds characters the system's code page lacks\n");
        EXPECT_EQ(support::ReadBytes(own), oldImage);
        EXPECT_FALSE(fs::exists(old));
    }
    EXPECT_FALSE(support::NewFileLeftIn(own.parent_path()));
}

// Test names may hold only letters, digits and underscores, which the folder names do not keep to.
// The suffixes follow the order of the values below, so a new value needs its suffix at the same
// place; without one the index would run past the array.
std::string FolderSuffix(const testing::TestParamInfo<const char8_t*>& info) {
    const char* const suffixes[] = {"Euro", "Accent", "Omega"};
    return suffixes[info.index];
}

INSTANTIATE_TEST_SUITE_P(Names, InstallInNamedFolder,
                         testing::Values(u8"eur\u20AC", u8"caf\u00E9", u8"\u03A9"), FolderSuffix);

// Compared as one printed text, so it must match the command's help to the last character, line
// end included.
const char* const updateHelp =
    "mox_update [release|pre] [exit] [force] - update MOX to the latest version. If exit is given, exit the "
    "game upon successful update; if force is given, always re-install, even if it may be a downgrade\n";

class UpdaterCommands : public StandInConsole {
protected:
    void SetUp() override {
        StandInConsole::SetUp();
        mox_check_update.Register();
        mox_update.Register();
    }
    void TearDown() override {
        // Comes first, while the commands and the console are still there, so that work still
        // under way does not outlast them.
        Updater::Stop();
        mox_update.Unregister();
        mox_check_update.Unregister();
        StandInConsole::TearDown();
    }

    // What the command printed, once any worker it started has ended.
    std::vector<std::string> Run(const std::string& line) {
        host.Execute(line);
        // Time moves on before the lines are gathered, so that output which arrives after the
        // command itself is compared too. Only lines new since the last reading are returned,
        // which lets a test call this several times.
        host.AdvanceTime(1);
        std::vector<std::string> texts;
        for (const auto& printed : NewLines()) {
            texts.push_back(printed.text);
        }
        return texts;
    }
};

TEST_F(UpdaterCommands, UpdateRejectsAnUnknownArgumentAndStartsNothing) {
    // In the second line the wrong word stands between valid ones: the arguments before it must
    // not have started anything. The whole list of lines is compared, so one more line from a
    // started update would fail the test.
    for (const char* line : {"mox_update foo", "mox_update pre exit foo force"}) {
        EXPECT_EQ(Run(line), (std::vector<std::string>{"Invalid argument 'foo'\n", updateHelp})) << line;
    }
}

TEST_F(UpdaterCommands, CheckWithTwoArgumentsPrintsItsHelpAndStartsNothing) {
    // The first argument is valid by itself; it is the count that makes the command print its help
    // instead of checking.
    EXPECT_EQ(Run("mox_check_update pre extra"),
              std::vector<std::string>{"mox_check_update [release|pre] - check whether the latest version of "
                                       "MOX is being used\n"});
}

TEST_F(UpdaterCommands, BuiltInVersionIsNoReleaseToCompare) {
    // With one argument the tag is compared with the built-in version, which does not parse as a
    // release. The answer is therefore no even for 99.0.0, and the console tells why.
    EXPECT_FALSE(Updater::IsNewer("99.0.0"));
    EXPECT_EQ(NewText(), "Cannot compare version numbers on non-release version\n");
}

} // namespace
