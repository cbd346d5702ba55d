// Every file the plugin writes or reads, end to end in the testbed, under what goes wrong with files:
// a full disk, a folder or a link at the name a new file once took, the longest name, a named pipe,
// a folder, a link to an endless device. Each case says something, never hangs, and leaves the
// earlier file as it was with nothing beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/FileSizeLimit.hpp"
#include "support/NewFiles.hpp"
#include "support/PluginInTestbed.hpp"
#include "support/TestbedProcess.hpp"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void Make(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

#ifndef _WIN32
// A case that hangs ends the test program instead of the run: a pipe opened for good is the fault.
class HangLimit {
public:
    HangLimit() { alarm(300); }
    ~HangLimit() { alarm(0); }
    HangLimit(const HangLimit&) = delete;
    HangLimit& operator=(const HangLimit&) = delete;
};
#endif

// The plugin in a game tree, run from a fresh working folder (some files are named from it).
class FilesInTestbed : public testing::Test {
protected:
    void SetUp() override {
        previous = fs::current_path();
        fs::current_path(folder);
        fs::create_directory("tas");
        ASSERT_TRUE(plugin.Load());
        ASSERT_TRUE(plugin.host.RunLine("@floor 0"));
        plugin.host.LoadMap("sp_a1_intro1");
        plugin.host.RunFrames(2);
        fs::create_directory(OwnGameFolder());
    }
    void TearDown() override {
        fs::current_path(previous);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::remove_all(OwnGameFolder(), ignored);
    }

    // The test programs that run at once share the game folder: each test names its files in a
    // folder of its own there, named as its working folder.
    std::string Own() const { return folder.filename().string(); }
    fs::path OwnGameFolder() const { return fs::path(plugin.host.GameDirectory()) / Own(); }

    // Everything said since the mark that a player sees: the developer's channel (DevMsg) shows
    // nothing without developer mode.
    std::string Said() const {
        std::string text;
        for (const auto& line : plugin.NewLines()) {
            if (line.channel == 0) {
                text += line.text;
            }
        }
        return text;
    }

    // The lines, each a console command or a testbed line ("@frames 3").
    std::string Run(const std::string& lines) {
        plugin.Mark();
#ifndef _WIN32
        const HangLimit limit;
#endif
        std::istringstream each(lines);
        for (std::string line; std::getline(each, line);) {
            plugin.host.RunLine(line);
        }
        return Said();
    }

    fs::path folder = support::FreshFolder("mox-files-testbed");
    fs::path previous;
    support::PluginInTestbed plugin;
};

// --- writers -------------------------------------------------------------------------------------------

// A file a writer reads, made before each write: its name, with "NAME" as in the command, in the
// writer's folder, and its text.
struct Input {
    std::string file;
    std::string text;
};

struct Writer {
    const char* name;
    // Lines (commands, or testbed lines such as "@frames 3") that give it something to write, run
    // once before the cases.
    std::vector<std::string> before;
    // The command, and the lines after it that the write takes, one a line; "NAME" stands for the
    // file's name without its extension where the command takes one.
    std::string command;
    // The file's name, with "NAME" as in the command; in the test's own game folder or else the
    // working folder.
    std::string file;
    bool inGameFolder;
    Input input = {};
    // Lines run before each write, for a writer whose good write uses up what it writes.
    std::vector<std::string> beforeEach = {};
    // A write adds to the file's end.
    bool appends = false;
    // What a failed write says, where the command says other things as well; else anything said.
    std::string failure = {};
    // A writer that ends on a thread of its own (the renderer's encoder): the beginnings of the
    // lines it may end with, awaited.
    std::vector<std::string> ends = {};
};

// A square dragged out with the mouse and captured, shown in the stitcher's viewer, where E exports.
const std::vector<std::string> StitchedSquare = {
    "sv_cheats 1",
    "mox_stitcher 1",
    "@frames 2",
    "@button MOUSE_LEFT down",
    "@frames 1",
    "@input turn -0.22 0.22",
    "@frames 5",
    "@input turn 0 0",
    "@button MOUSE_LEFT up",
    "@frames 1",
    "@button ENTER down",
    "@frames 1",
    "@button ENTER up",
    "@frames 1",
    "@button TAB down",
    "@frames 1",
    "@button TAB up",
    "@frames 1",
};

const std::vector<std::string> RecordedReplay = {"mox_replay_record", "@frames 3", "mox_replay_stop"};

// Three completed runs in the speedrun timer's log: the export of all runs writes a row for each, and
// a good one empties the log.
const std::vector<std::string> ThreeCompletedRuns = {
    "mox_speedrun_start", "@frames 2",          "mox_speedrun_stop", "mox_speedrun_start", "@frames 2",
    "mox_speedrun_stop",  "mox_speedrun_start", "@frames 2",         "mox_speedrun_stop",
};

const Writer Writers[] = {
    {"CounterFile", {}, "mox_export_stats NAME", "NAME.csv", true},
    {"InspectorExport",
     {"mox_inspection_start", "@frames 3", "mox_inspection_stop"},
     "mox_inspection_export NAME",
     "NAME.csv",
     true},
    {"ReplayExport", RecordedReplay, "mox_replay_export NAME", "NAME.str", true},
    {"CvarDump", {}, "mox_cvars_dump", "game.cvars", false},
    {"ClassDump", {}, "mox_dump_server_classes", "server_classes.json", false},
    // The client's data-map dump is this one's code on the other module; the testbed's client has no
    // map, and its dump of 11 bytes fits on the full disk the table makes.
    {"DataMapDump", {}, "mox_dump_server_datamap", "server_datamap.json", false},
    {"CvarDocDump", {}, "mox_cvars_dump_doc", "mox.cvars", false},
    {"ClientClassDump", {}, "mox_dump_client_classes", "client_classes.json", false},
    {"ReplayExportAt", RecordedReplay, "mox_replay_export_at 0 NAME", "NAME.str", true},
    {"SpeedrunExport",
     {"mox_speedrun_start", "@frames 3", "mox_speedrun_stop"},
     "mox_speedrun_export NAME",
     "NAME.csv",
     false},
    {.name = "SpeedrunExportAll",
     .before = {},
     .command = "mox_speedrun_export_all NAME",
     .file = "NAME.csv",
     .inGameFolder = false,
     .beforeEach = ThreeCompletedRuns,
     .appends = true,
     .failure = "Could not open file"},
    // The copy a script with autosave leaves when it stops; stopping says so in any case.
    {.name = "RawTasCopy",
     .before = {"mox_tas_autosave_raw 1"},
     .command = "mox_tas_play NAME\n@frames 10\nmox_tas_stop",
     .file = "tas/NAME_raw.d2uza",
     .inGameFolder = false,
     .input = {"tas/NAME.d2uza", "start now\n0>0 1|0 0\n100>"},
     .failure = "Could not write the raw copy"},
    {.name = "RenderOutput",
     .before = {"sv_cheats 1", "mox_render_blend 1"},
     .command = "mox_render_start NAME.mp4; mox_render_finish",
     .file = "NAME.mp4",
     .inGameFolder = false,
     .ends = {"No frame was rendered", "Cannot render to", "Could not write the render to"}},
    {"StitcherPicture", StitchedSquare, "@button E down\n@frames 1\n@button E up\n@frames 1",
     "stitch_export/image.tga", false},
};

void PrintTo(const Writer& writer, std::ostream* out) {
    *out << writer.name;
}

class EachWriter : public FilesInTestbed, public testing::WithParamInterface<Writer> {
protected:
    void SetUp() override {
        FilesInTestbed::SetUp();
        for (const auto& line : GetParam().before) {
            plugin.host.RunLine(line);
        }
    }

    static std::string WithName(std::string text, const std::string& name) {
        const std::size_t at = text.find("NAME");
        return at == std::string::npos ? text : text.replace(at, 4, name);
    }
    bool Named() const { return GetParam().command.find("NAME") != std::string::npos; }
    fs::path Folder() const { return GetParam().inGameFolder ? OwnGameFolder() : folder; }
    // The file a name gives, in its folder (made when missing, as the writer makes it).
    fs::path Target(const std::string& name) const {
        const fs::path target = Folder() / WithName(GetParam().file, name);
        fs::create_directories(target.parent_path());
        return target;
    }
    std::string Write(const std::string& name) {
        Prepare(name);
        return RunToItsEnd(name);
    }
#ifndef _WIN32
    // A write that finds the disk full: files may grow a little past the earlier bytes, no further.
    std::string WriteOnAFullDisk(const std::string& name) {
        Prepare(name);
        const support::FileSizeLimit limit(earlier.size() + 8);
        return RunToItsEnd(name);
    }
#endif
    // A failed write said so.
    bool SaidFailure(const std::string& said) const {
        return GetParam().failure.empty() ? !said.empty()
                                          : said.find(GetParam().failure) != std::string::npos;
    }
    // The file after a second good write, when the first left `written`.
    std::string WrittenTwice(const std::string& written) const {
        return GetParam().appends ? written + written.substr(earlier.size()) : written;
    }

    // No new file beside the target: the folder may hold other files, so only the new files' names
    // are looked for.
    bool NothingLeftBeside() const {
        return !support::NewFileLeftIn(Folder() / fs::path(GetParam().file).parent_path());
    }

    const std::string earlier = "EARLIER BYTES\n";

private:
    std::string RunToItsEnd(const std::string& name) {
        std::string said =
            Run(WithName(GetParam().command, GetParam().inGameFolder ? Own() + "/" + name : name));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (!Ended(said) && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
            said = Said();
        }
        return said;
    }
    bool Ended(const std::string& said) const {
        const auto& ends = GetParam().ends;
        return ends.empty() || std::any_of(ends.begin(), ends.end(), [&](const std::string& end) {
                   return said.find(end) != std::string::npos;
               });
    }
    void Prepare(const std::string& name) {
        if (!GetParam().input.file.empty()) {
            Make(Folder() / WithName(GetParam().input.file, name), GetParam().input.text);
        }
        for (const auto& line : GetParam().beforeEach) {
            plugin.host.RunLine(line);
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Writers, EachWriter, testing::ValuesIn(Writers),
                         [](const auto& info) { return std::string(info.param.name); });

// The names a new file beside the target once took, taken by a folder and by a link: the write goes
// on, never through the link, and leaves the planted names as they were.
TEST_P(EachWriter, AFolderOrALinkAtTheOldNewFilesNameChangesNothing) {
    const fs::path target = Target("files-e2e-planted");
    const fs::path elsewhere = folder / "elsewhere";
    Make(elsewhere, "NOT YOURS");
    Make(target, earlier);
    fs::create_directory(target.string() + ".mox-new");
    Write("files-e2e-planted");
    const std::string written = Read(target);
    EXPECT_NE(written, earlier);
    EXPECT_FALSE(written.empty());
    fs::remove(target.string() + ".mox-new");
#ifndef _WIN32
    fs::create_symlink(elsewhere, target.string() + ".mox-new");
    Write("files-e2e-planted");
    EXPECT_EQ(Read(target), WrittenTwice(written));
    EXPECT_EQ(Read(elsewhere), "NOT YOURS");
    fs::remove(target.string() + ".mox-new");
#endif
    EXPECT_TRUE(NothingLeftBeside());
}

#ifndef _WIN32
// A full disk (a file-size limit): a message, the earlier bytes, nothing beside; also when the name
// a new file once took is taken, where the file was written in place.
TEST_P(EachWriter, AFullDiskIsSaidAndKeepsTheEarlierFile) {
    const fs::path target = Target("files-e2e-full");
    Make(target, earlier);
    fs::create_directory(target.string() + ".mox-new");
    const std::string said = WriteOnAFullDisk("files-e2e-full");
    EXPECT_TRUE(SaidFailure(said)) << said;
    EXPECT_EQ(Read(target), earlier);
    fs::remove(target.string() + ".mox-new");
    EXPECT_TRUE(NothingLeftBeside());
}

// The longest name the folder allows, full disk or not: never written in place.
TEST_P(EachWriter, TheLongestNameKeepsTheEarlierFileOnAFullDisk) {
    if (!Named()) {
        GTEST_SKIP() << "the file's name is fixed";
    }
    // What the file's name holds beside the name (".csv", "_raw.d2uza").
    const std::string more = WithName(fs::path(GetParam().file).filename().string(), "");
    const std::string name(255 - more.size(), 'x');
    const fs::path target = Target(name);
    Make(target, earlier);
    const std::string said = WriteOnAFullDisk(name);
    EXPECT_TRUE(SaidFailure(said)) << said;
    EXPECT_EQ(Read(target), earlier);
    Write(name);
    EXPECT_NE(Read(target), earlier);
    EXPECT_TRUE(NothingLeftBeside());
}

// A named pipe at the name: refused at once with a message; nothing waits on it.
TEST_P(EachWriter, APipeAtTheNameIsRefusedWithoutWaiting) {
    const fs::path target = Target("files-e2e-pipe");
    ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
    const std::string said = Write("files-e2e-pipe");
    EXPECT_TRUE(SaidFailure(said)) << said;
    EXPECT_TRUE(fs::is_fifo(target));
    EXPECT_TRUE(NothingLeftBeside());
}

// A good write keeps the mode the earlier file had.
TEST_P(EachWriter, AGoodWriteKeepsTheFilesMode) {
    const fs::path target = Target("files-e2e-mode");
    Make(target, earlier);
    fs::permissions(target, fs::perms(0640));
    Write("files-e2e-mode");
    EXPECT_NE(Read(target), earlier);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, fs::perms(0640));
    EXPECT_TRUE(NothingLeftBeside());
}
#endif

// --- readers -------------------------------------------------------------------------------------------

struct Reader {
    const char* name;
    // The command and the file it reads, where "NAME" stands for the file's name; the file is in the
    // test's own game folder or else the working folder.
    std::string command;
    std::string file;
    bool inGameFolder;
};

const Reader Readers[] = {
    {"TasScript", "mox_tas_play NAME", "tas/NAME.d2uza", false},
    {"Demo", "mox_time_demo NAME", "NAME.dem", true},
    {"Replay", "mox_replay_import NAME", "NAME.str", true},
    {"CounterFile", "mox_import_stats NAME", "NAME.csv", true},
    {"Minimap", "mox_minimap_load NAME", "NAME.json", true},
    {"MinimapPicture", "mox_minimap_load NAME-map", "NAME.png", true},
    {"CrosshairPicture", "mox_crosshair_set_texture NAME", "NAME.png", true},
    // The first of a set of four pictures.
    {"QuickHudPicture", "mox_quickhud_set_texture NAME", "NAME1.png", true},
    {"GhostDemo", "ghost_set_demo NAME", "NAME.dem", true},
    {"GhostDemos", "ghost_set_demos NAME", "NAME.dem", true},
    {"DemoTimes", "mox_time_demos NAME", "NAME.dem", true},
    {"DemoQueue", "mox_startdemos NAME", "NAME.dem", true},
};

void PrintTo(const Reader& reader, std::ostream* out) {
    *out << reader.name;
}

class EachReader : public FilesInTestbed, public testing::WithParamInterface<Reader> {
protected:
    std::string WithName(std::string text) const {
        const std::string name = GetParam().inGameFolder ? Own() + "/files-e2e-read" : "files-e2e-read";
        return text.replace(text.find("NAME"), 4, name);
    }
    std::string RunReader() { return Run(WithName(GetParam().command)); }
    fs::path Target() const {
        if (!GetParam().inGameFolder) {
            return folder / WithName(GetParam().file);
        }
        const fs::path game(plugin.host.GameDirectory());
        // The minimap whose picture is read.
        Make(game / WithName("NAME-map.json"), R"({"image_path": ")" + WithName("NAME.png") +
                                                   R"(", "top": 0, "left": 0, "bottom": 1, "right": 1})");
        return game / WithName(GetParam().file);
    }
};

INSTANTIATE_TEST_SUITE_P(Readers, EachReader, testing::ValuesIn(Readers),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder of the name is no file: a message, nothing read.
TEST_P(EachReader, AFolderOfTheNameIsSaid) {
    fs::create_directory(Target());
    EXPECT_FALSE(RunReader().empty());
}

#ifndef _WIN32
// A named pipe is never opened to wait for a writer; a link to an endless device is refused before a
// byte is read (read whole, it would fill the memory).
TEST_P(EachReader, APipeOrAnEndlessDeviceIsSaidWithoutWaitingOrReading) {
    const fs::path target = Target();
    ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
    EXPECT_FALSE(RunReader().empty());
    fs::remove(target);
    fs::create_symlink("/dev/zero", target);
    EXPECT_FALSE(RunReader().empty());
}
#endif

} // namespace
