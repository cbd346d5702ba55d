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

    // Everything said since the mark, through any output.
    std::string Said() const {
        std::string text;
        for (const auto& line : plugin.NewTexts()) {
            text += line;
        }
        return text;
    }

    std::string Run(const std::string& command) {
        plugin.Mark();
#ifndef _WIN32
        const HangLimit limit;
#endif
        plugin.host.Execute(command);
        return Said();
    }

    fs::path folder = support::FreshFolder("mox-files-testbed");
    fs::path previous;
    support::PluginInTestbed plugin;
};

// --- writers -------------------------------------------------------------------------------------------

struct Writer {
    const char* name;
    // Commands that give it something to write, run once before the cases.
    std::vector<std::string> before;
    // The command; "NAME" stands for the file's name without its extension where the command takes
    // one.
    std::string command;
    // The file's name, with "NAME" as in the command; in the test's own game folder or else the
    // working folder.
    std::string file;
    bool inGameFolder;
    // A writer that ends on a thread of its own (the renderer's encoder): the beginnings of the
    // lines it may end with, awaited.
    std::vector<std::string> ends = {};
};

const Writer Writers[] = {
    {"CounterFile", {}, "mox_export_stats NAME", "NAME.csv", true},
    {"InspectorExport",
     {"mox_inspection_start", "@frames 3", "mox_inspection_stop"},
     "mox_inspection_export NAME",
     "NAME.csv",
     true},
    {"ReplayExport",
     {"mox_replay_record", "@frames 3", "mox_replay_stop"},
     "mox_replay_export NAME",
     "NAME.str",
     true},
    {"CvarDump", {}, "mox_cvars_dump", "game.cvars", false},
    {"ClassDump", {}, "mox_dump_server_classes", "server_classes.json", false},
    {"DataMapDump", {}, "mox_dump_server_datamap", "server_datamap.json", false},
    {"RenderOutput",
     {"sv_cheats 1", "mox_render_blend 1"},
     "mox_render_start NAME.mp4; mox_render_finish",
     "NAME.mp4",
     false,
     {"No frame was rendered", "Cannot render to", "Could not write the render to"}},
};

void PrintTo(const Writer& writer, std::ostream* out) {
    *out << writer.name;
}

class EachWriter : public FilesInTestbed, public testing::WithParamInterface<Writer> {
protected:
    void SetUp() override {
        FilesInTestbed::SetUp();
        for (const auto& line : GetParam().before) {
            if (line.rfind("@frames ", 0) == 0) {
                plugin.host.RunFrames(std::stoi(line.substr(8)));
            } else {
                plugin.host.Execute(line);
            }
        }
    }

    static std::string WithName(std::string text, const std::string& name) {
        const std::size_t at = text.find("NAME");
        return at == std::string::npos ? text : text.replace(at, 4, name);
    }
    bool Named() const { return GetParam().command.find("NAME") != std::string::npos; }
    fs::path Folder() const { return GetParam().inGameFolder ? OwnGameFolder() : folder; }
    // The file a name gives, in its folder.
    fs::path Target(const std::string& name) const { return Folder() / WithName(GetParam().file, name); }
    std::string Write(const std::string& name) {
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

    // No new file beside the target: the folder may hold other files, so only the new files' names
    // are looked for.
    bool NothingLeftBeside() const { return !support::NewFileLeftIn(Folder()); }

    const std::string earlier = "EARLIER BYTES\n";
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
    EXPECT_EQ(Read(target), written);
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
    std::string said;
    {
        const support::FileSizeLimit limit(earlier.size() + 8);
        said = Write("files-e2e-full");
    }
    EXPECT_FALSE(said.empty());
    EXPECT_EQ(Read(target), earlier);
    fs::remove(target.string() + ".mox-new");
    EXPECT_TRUE(NothingLeftBeside());
}

// The longest name the folder allows, full disk or not: never written in place.
TEST_P(EachWriter, TheLongestNameKeepsTheEarlierFileOnAFullDisk) {
    if (!Named()) {
        GTEST_SKIP() << "the file's name is fixed";
    }
    const std::string extension = fs::path(GetParam().file).extension().string();
    const std::string name(255 - extension.size(), 'x');
    const fs::path target = Target(name);
    Make(target, earlier);
    std::string said;
    {
        const support::FileSizeLimit limit(earlier.size() + 8);
        said = Write(name);
    }
    EXPECT_FALSE(said.empty());
    EXPECT_EQ(Read(target), earlier);
    Write(name);
    EXPECT_NE(Read(target), earlier);
    EXPECT_TRUE(NothingLeftBeside());
}

// A named pipe at the name: refused at once with a message; nothing waits on it.
TEST_P(EachWriter, APipeAtTheNameIsRefusedWithoutWaiting) {
    const fs::path target = Target("files-e2e-pipe");
    ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
    EXPECT_FALSE(Write("files-e2e-pipe").empty());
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
