// The speedrun timer's exports and demo auto-stop: the texts that go into CSV cells, file names and
// demo names, the export commands' messages and refusals, and the renaming of a run's recorded demo
// parts, in the testbed as a runner makes them. The CSV files themselves and the external timer
// block are read by outside readers (check_exports.py, check_timer_block.py).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "speedrun/SpeedrunExports.hpp"
#include "support/FileSizeLimit.hpp"
#include "support/PluginInTestbed.hpp"
#include "support/TestbedProcess.hpp"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are on disk, which the byte-for-byte comparisons below need.
// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// --- texts ------------------------------------------------------------------------------------

TEST(SpeedrunExportTexts, OnlyCellsThatNeedQuotesAreQuoted) {
    // A comma, a double quote, a line feed or a carriage return brings on the quotes, and a quote
    // inside is doubled: say "hi" becomes "say ""hi""". Spaces, semicolons, control bytes and
    // bytes above 127 stay bare, and an empty text stays an empty cell.
    const struct {
        std::string text;
        std::string cell;
    } cases[] = {
        {"sp_a1_intro1", "sp_a1_intro1"},
        {"Container Ride", "Container Ride"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {std::string("\x01\xff;", 3), std::string("\x01\xff;", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeedrunExports::Cell(c.text), c.cell) << c.text;
    }
}

// The ending is compared with its dot and its case: "csv" and "run.CSV" both get another ".csv",
// while ".csv" alone counts as already ending in it. An empty argument gives ".csv".
TEST(SpeedrunExportTexts, CsvIsAppendedUnlessTheNameEndsInIt) {
    const struct {
        const char* argument;
        const char* file;
    } cases[] = {
        {"run", "run.csv"}, {"run.csv", "run.csv"},     {".csv", ".csv"},         {"csv", "csv.csv"},
        {"a.c", "a.c.csv"}, {"run.CSV", "run.CSV.csv"}, {"runs/a", "runs/a.csv"}, {"", ".csv"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeedrunExports::FileName(c.argument), c.file) << c.argument;
    }
}

// 83.456 seconds are 1 minute, 23 seconds and 456 milliseconds. The leading unit is not padded,
// but minutes and seconds behind a larger unit take two digits: 3725.5 gives 1-02-05-500. Units
// above the largest one needed are left out.
TEST(SpeedrunExportTexts, TheDemoTimeTurnsSeparatorsIntoDashes) {
    EXPECT_EQ(SpeedrunExports::DemoTimeText(83.456f), "1-23-456");
    EXPECT_EQ(SpeedrunExports::DemoTimeText(3725.5f), "1-02-05-500");
    EXPECT_EQ(SpeedrunExports::DemoTimeText(1.5f), "1-500");
}

// --- in the testbed -----------------------------------------------------------------------------

class ExportsInTestbed : public testing::Test {
protected:
    // The plugin has to be loaded before the map so that its commands exist in the tests. If
    // loading fails, the fatal assertion ends SetUp and the test body is skipped.
    void SetUp() override {
        ASSERT_TRUE(plugin.Load());
        directory = host.GameDirectory();
        host.LoadMap("sp_a1_intro1");
        host.RunFrames(5);
    }

    // This runs after a failed assertion too. With the error code argument a failed removal does
    // not throw, and a path that was never created is no error, so tests may register files they
    // expect to be absent. A symbolic link is removed itself, not its target.
    void TearDown() override {
        std::error_code error;
        for (const auto& path : created) {
            fs::remove_all(path, error);
        }
    }

    // A path the test makes or expects; removed afterwards.
    fs::path Made(const fs::path& path) {
        created.push_back(path);
        return path;
    }

    // Takes the demo name without its ending. Asking for a path also registers it for removal, so
    // even a check that a demo is absent cleans up if the demo turns up after all.
    std::string Demo(const std::string& name) { return Made(directory + "/" + name + ".dem").string(); }

    // A new folder below the working directory, where exports go; its relative name.
    std::string LocalFolder(const std::string& name) {
        // The clock count keeps names apart between test runs. A folder left over from an earlier
        // run could otherwise hold a file that brings up the append warning.
        const std::string relative =
            name + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        fs::create_directories(Made(fs::current_path() / relative));
        // The relative name is returned because the export commands refuse absolute paths; the
        // absolute one is kept only for the removal.
        return relative;
    }

    // The mark is set just before the command, so the returned lines are that command's own and
    // can be compared as a whole: an extra message fails a test as much as a missing one.
    std::vector<std::string> Run(const std::string& line) {
        plugin.Mark();
        host.Execute(line);
        return plugin.PluginPrints();
    }

    // A run of the given number of ticks, stopped.
    void FinishedRun(int ticks) {
        host.Execute("mox_speedrun_start");
        // The names expected below rest on 60 ticks to the second: 30 ticks give 0-500, 45 give
        // 0-750 and 60 give 1-000.
        host.RunFrames(ticks);
        host.Execute("mox_speedrun_stop");
    }

    bool Recording() { return host.EngineValue("recording") == 1; }

    support::PluginInTestbed plugin;
    // Has to stay below plugin: members are initialised in the order of declaration, and this one
    // refers into it.
    testbed::Host& host = plugin.host;
    std::string directory;
    std::vector<fs::path> created;
};

using Lines = std::vector<std::string>;

// Comes from the export of all runs when its target exists, before the write is tried, so it also
// precedes a failure message. The single export replaces its file and does not print it.
const std::string AppendWarning =
    "File exists; appending data. Warning: if the file is for a different set of "
    "splits, the data exported will be incorrect!\n";

TEST_F(ExportsInTestbed, TheCommandsPrintTheirHelpUnlessGivenOneName) {
    // There is no run at this point, so a command that went on past its argument check would print
    // a refusal about the missing run instead of this help.
    const std::string exportHelp =
        "mox_speedrun_export <filename> - export the speedrun result to the specified CSV file\n";
    const std::string allHelp = "mox_speedrun_export_all <filename> - export the results of many speedruns "
                                "to the specified CSV file\n";
    EXPECT_EQ(Run("mox_speedrun_export"), Lines{exportHelp});
    EXPECT_EQ(Run("mox_speedrun_export a b"), Lines{exportHelp});
    EXPECT_EQ(Run("mox_speedrun_export_all"), Lines{allHelp});
    EXPECT_EQ(Run("mox_speedrun_export_all a b"), Lines{allHelp});
}

TEST_F(ExportsInTestbed, OnlyAFinishedRunIsExportedAndOnlyLoggedRunsAreExportedAll) {
    const std::string folder = LocalFolder("speedrun-export-states");
    const std::string name = folder + "/run";
    EXPECT_EQ(Run("mox_speedrun_export " + name), Lines{"No active or completed speedrun!\n"});
    EXPECT_EQ(Run("mox_speedrun_export_all " + name), Lines{"No completed runs to export!\n"});
    // While the run is going the single export refuses outright. The export of all runs first
    // notes that the unfinished run is left out, then finds the log empty.
    host.Execute("mox_speedrun_start");
    host.RunFrames(10);
    EXPECT_EQ(Run("mox_speedrun_export " + name), Lines{"Only completed speedruns can be exported!\n"});
    EXPECT_EQ(Run("mox_speedrun_export_all " + name),
              (Lines{"Note: incomplete speedruns are not included in the export\n",
                     "No completed runs to export!\n"}));
    EXPECT_FALSE(fs::exists(folder + "/run.csv"));

    host.Execute("mox_speedrun_stop");
    EXPECT_EQ(Run("mox_speedrun_export " + name),
              Lines{"Speedrun successfully exported to '" + name + ".csv'!\n"});
    // The single export has just created this file, hence the warning. It also left the run in the
    // log, or there would be nothing to export here.
    EXPECT_EQ(
        Run("mox_speedrun_export_all " + name),
        (Lines{"File exists; appending data. Warning: if the file is for a different set of splits, the data "
               "exported will be incorrect!\n",
               "Speedruns successfully exported to '" + name + ".csv'!\n"}));
    // The file exists, yet no warning comes: the empty log is noticed first.
    EXPECT_EQ(Run("mox_speedrun_export_all " + name), Lines{"No completed runs to export!\n"})
        << "a successful export empties the run log";
    // A new run fills the log again, so the refusal after the reset shows that the reset emptied
    // it without writing a file.
    FinishedRun(5);
    host.Execute("mox_speedrun_reset_export");
    EXPECT_EQ(Run("mox_speedrun_export_all " + name), Lines{"No completed runs to export!\n"});
}

// Both commands run from played demos: a name that leaves the game's folder writes nothing.
TEST_F(ExportsInTestbed, NamesOutsideTheGameFolderAreRefused) {
    const fs::path outside = Made(support::FreshFolder("speedrun-export-outside"));
    const std::string inside = LocalFolder("speedrun-export-inside");
    // Gives both commands something to export, so that only the name can be the reason for a
    // refusal.
    FinishedRun(20);
    const std::string absolute = (outside / "abs").generic_string();
    // Built from the parent of the working directory and then led by "../", so it resolves to a
    // file named up in the outside folder.
    const std::string up =
        "../" + fs::relative(outside, fs::current_path().parent_path()).generic_string() + "/up";
    // Starts in a folder that exists and climbs out only later: the first ".." returns to the
    // working directory, the second reaches its parent. A check of the first component alone would
    // let it pass.
    const std::string nested = inside + "/../../up2";
    for (const char* command : {"mox_speedrun_export ", "mox_speedrun_export_all "}) {
        // The two backslash forms are refused on every platform, also where a backslash is an
        // ordinary character in a file name.
        for (const std::string& name : {absolute, up, nested, std::string("C:\\run"), std::string("\\run")}) {
            EXPECT_EQ(Run(command + name),
                      (Lines{"The file name must be a relative path inside the game folder.\n",
                             "Could not open file '" + name + ".csv'\n"}))
                << command << name;
        }
    }
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(fs::current_path().parent_path() / "up2.csv"));
    EXPECT_EQ(Run("mox_speedrun_export_all " + inside + "/kept"),
              Lines{"Speedruns successfully exported to '" + inside + "/kept.csv'!\n"})
        << "the refusals left the run log as it was";
}

TEST_F(ExportsInTestbed, AFileThatCannotBeOpenedKeepsTheRunLog) {
    FinishedRun(20);
    // The folder does not exist and the export does not create it, so opening fails although the
    // name itself is allowed.
    const std::string missing = "no-such-folder-for-exports/run";
    EXPECT_EQ(Run("mox_speedrun_export " + missing), Lines{"Could not open file '" + missing + ".csv'\n"});
    EXPECT_EQ(Run("mox_speedrun_export_all " + missing),
              Lines{"Could not open file '" + missing + ".csv'\n"});
    const std::string folder = LocalFolder("speedrun-export-kept-log");
    EXPECT_EQ(Run("mox_speedrun_export_all " + folder + "/run"),
              Lines{"Speedruns successfully exported to '" + folder + "/run.csv'!\n"});
}

#ifndef _WIN32
// The file is a link to a full device: the writes fail at the flush. Neither export claims
// success, and the run log stays for the next try.
TEST_F(ExportsInTestbed, AWriteThatFailsIsReportedAndKeepsTheRunLog) {
    FinishedRun(20);
    const std::string folder = LocalFolder("speedrun-export-full");
    fs::create_symlink("/dev/full", folder + "/full.csv");
    // The name already ends in .csv, so messages show it unchanged.
    const std::string full = folder + "/full.csv";
    EXPECT_EQ(Run("mox_speedrun_export " + full), Lines{"Could not open file '" + full + "'\n"});
    EXPECT_EQ(Run("mox_speedrun_export_all " + full),
              (Lines{AppendWarning, "Could not open file '" + full + "'\n"}));
    EXPECT_EQ(Run("mox_speedrun_export_all " + folder + "/kept"),
              Lines{"Speedruns successfully exported to '" + folder + "/kept.csv'!\n"});
    EXPECT_TRUE(fs::is_symlink(full)) << "the link stays a link";
}

// The disk fills part way through an export to a file that holds earlier runs: the file stays as
// it was, byte for byte, and the runs are exported whole at the next try.
TEST_F(ExportsInTestbed, AnAppendThatFailsPartWayLeavesTheFileAsItWas) {
    const std::string folder = LocalFolder("speedrun-export-partial");
    const std::string name = folder + "/runs.csv";
    FinishedRun(20);
    ASSERT_EQ(Run("mox_speedrun_export_all " + name),
              Lines{"Speedruns successfully exported to '" + name + "'!\n"});
    const std::string before = ReadText(name);
    // The first export emptied the log, so this run is the only one the following exports have to
    // append.
    FinishedRun(30);
    {
        // The append is seven bytes, "sep=," and two line feeds, so a limit four bytes above the
        // present size has room for "sep=" and no more. The limit ends with the block, which lets
        // the retry below succeed.
        const support::FileSizeLimit limit(before.size() + 4);
        EXPECT_EQ(Run("mox_speedrun_export_all " + name),
                  (Lines{AppendWarning, "Could not open file '" + name + "'\n"}));
    }
    EXPECT_EQ(ReadText(name), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1)
        << "no new file is left behind";
    EXPECT_EQ(Run("mox_speedrun_export_all " + name),
              (Lines{AppendWarning, "Speedruns successfully exported to '" + name + "'!\n"}));
    EXPECT_EQ(ReadText(name), before + "sep=,\n\n");

    const std::string single = folder + "/single.csv";
    ASSERT_EQ(Run("mox_speedrun_export " + single),
              Lines{"Speedrun successfully exported to '" + single + "'!\n"});
    const std::string exported = ReadText(single);
    // Half the length of the first export cannot hold a second export of the same run. An export
    // that emptied the old file before writing would lose it here.
    const support::FileSizeLimit limit(exported.size() / 2);
    EXPECT_EQ(Run("mox_speedrun_export " + single), Lines{"Could not open file '" + single + "'\n"});
    EXPECT_EQ(ReadText(single), exported) << "the export it would have replaced stays whole";
}
#endif

// Three parts, three levels: every part of the recording gets the run's time in its name, which
// the result prints as the run's total.
TEST_F(ExportsInTestbed, AutoStopTwoRenamesEveryPartOfTheRunsRecordingWithTheRunTime) {
    // The mode is set before the recording and the run start; the two level changes below then
    // split the recording into its parts _2 and _3.
    host.Execute("mox_speedrun_autostop 2");
    host.Execute("record autostop_run");
    host.Execute("mox_speedrun_start");
    host.RunFrames(40);
    host.LoadMap("sp_a1_intro2");
    host.RunFrames(40);
    host.LoadMap("sp_a1_intro3");
    host.RunFrames(40);
    host.Execute("mox_speedrun_stop");
    EXPECT_FALSE(Recording()) << "the run's stop stopped the recording";

    const Lines result = Run("mox_speedrun_result");
    ASSERT_FALSE(result.empty());
    const std::string& total = result.back();
    const auto open = total.find('(');
    ASSERT_NE(open, std::string::npos) << total;
    // Takes what stands between the parentheses of the last result line. Colons and dots then
    // become dashes, as in the demo time text: 1:23.456 would become 1-23-456.
    std::string time = total.substr(open + 1, total.find(')') - open - 1);
    for (char& c : time) {
        c = c == ':' || c == '.' ? '-' : c;
    }
    for (const std::string& part : {std::string(""), std::string("_2"), std::string("_3")}) {
        EXPECT_FALSE(fs::exists(Demo("autostop_run" + part))) << part;
        // The time goes between the demo's name and the part suffix, so the parts stay numbered in
        // order; the first part has no suffix.
        const std::string renamed = Demo("autostop_run_" + time + part);
        EXPECT_TRUE(fs::exists(renamed)) << renamed;
        EXPECT_GT(fs::file_size(renamed), 1072u) << renamed;
    }
    EXPECT_FALSE(fs::exists(Demo("autostop_run_" + time + "_4")));
}

TEST_F(ExportsInTestbed, AutoStopOneOnlyStopsTheRecording) {
    host.Execute("mox_speedrun_autostop 1");
    host.Execute("record autostop_plain");
    FinishedRun(30);
    EXPECT_FALSE(Recording());
    EXPECT_TRUE(fs::exists(Demo("autostop_plain")));
    // 30 ticks are 0.500 seconds, so this is the name that mode 2 would have given the demo.
    EXPECT_FALSE(fs::exists(Demo("autostop_plain_0-500")));
}

// The files of an earlier recording are not this run's; a later recording, whose first part the
// engine numbers 1 again after the earlier one's two parts, is renamed from that part.
TEST_F(ExportsInTestbed, OnlyTheRecordingThatRanToTheStopIsRenamed) {
    host.Execute("mox_speedrun_autostop 2");
    host.Execute("record autostop_earlier");
    host.RunFrames(10);
    host.LoadMap("sp_a1_intro2");
    host.RunFrames(10);
    host.Execute("stop");
    ASSERT_TRUE(fs::exists(Demo("autostop_earlier_2")));

    // Nothing is being recorded during this run, so its stop finds no demo to rename although mode
    // 2 is on.
    FinishedRun(30);
    EXPECT_TRUE(fs::exists(Demo("autostop_earlier")));
    EXPECT_TRUE(fs::exists(Demo("autostop_earlier_2")));
    EXPECT_FALSE(fs::exists(Demo("autostop_earlier_0-500")));
    EXPECT_FALSE(fs::exists(Demo("autostop_earlier_0-500_2")));

    host.Execute("record autostop_later");
    FinishedRun(45);
    EXPECT_FALSE(fs::exists(Demo("autostop_later")));
    EXPECT_TRUE(fs::exists(Demo("autostop_later_0-750")));
}

TEST_F(ExportsInTestbed, AutoStopNeverRenamesOverAFileThatIsThere) {
    host.Execute("mox_speedrun_autostop 2");
    // 60 ticks make exactly one second, so the rename aims at this very name.
    const std::string clash = Demo("autostop_clash_1-000");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // recording starts.
    std::ofstream(clash, std::ios::binary) << "another run";
    host.Execute("record autostop_clash");
    host.Execute("mox_speedrun_start");
    host.RunFrames(60);
    plugin.Mark();
    host.Execute("mox_speedrun_stop");
    EXPECT_FALSE(Recording());
    EXPECT_EQ(ReadText(clash), "another run");
    // The refused rename leaves the new demo under the name it was recorded with, so neither file
    // is lost.
    EXPECT_TRUE(fs::exists(Demo("autostop_clash")));
    EXPECT_EQ(plugin.CountNew("Could not rename demo '" + directory + "/autostop_clash.dem': '" + clash +
                              "' already exists"),
              1);
}

} // namespace
