// Replays in the plugin loaded into the testbed: the player's input recorded and played back through
// the client's input hooks, re-recording, looping, the session-start automation, split-screen views,
// and every replay command with its messages on good and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "modules/Client.hpp"
#include "support/PluginInTestbed.hpp"
#include "Utils/Command.hpp"

namespace {

namespace fs = std::filesystem;

// Functions called through a raw table below expect their object in ECX on 32-bit x86. A plain
// function pointer type would pass it on the stack, so the casts in this file need this attribute.
#define THISCALL __attribute__((thiscall))

using Factory = void* (*)(const char*, int*);

// Equality is exact, without a tolerance: playback has to give the same positions, not close ones.
struct Position {
    float x, y, z;
    bool operator==(const Position&) const = default;
};

// GoogleTest finds this operator in the type's namespace and prints coordinates in a failure
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Position& p) {
    return out << "(" << p.x << ", " << p.y << ", " << p.z << ")";
}

// What a user command carries into a replay.
struct Input {
    // View roll and vertical mouse movement are not copied here, so a playback comparison says
    // nothing about them.
    float pitch, yaw, forward, side, up;
    int buttons;
    int mouseDx;
    bool operator==(const Input&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Input& i) {
    return out << "{view " << i.pitch << " " << i.yaw << ", move " << i.forward << " " << i.side << " "
               << i.up << ", buttons " << i.buttons << ", mouse " << i.mouseDx << "}";
}

class ReplayInPlugin : public testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs console lines
    // without the plugin loaded.
    void SetUp() override {
        // Test cases run side by side in the one game folder: each writes the replay files it
        // reads under names of its own, and removes none.
        ASSERT_TRUE(plugin.Load());
    }

    // The plugin's messages of one console line.
    std::string Run(const std::string& line) {
        // The mark goes before the command, so that the lines collected afterwards belong to this
        // command and not to earlier ones.
        plugin.Mark();
        host.Execute(line);
        std::string text;
        for (const auto& printed : plugin.NewLines()) {
            // Plugin prints and plain Msg or Warning output both count, and the channel is lost in
            // the result. Other output during the command is dropped, or the exact comparisons in
            // the tests would depend on it.
            if (support::IsPluginPrint(printed) || printed.function == "Msg" ||
                printed.function == "Warning") {
                text += printed.text;
            }
        }
        // The texts are joined without a separator: each expected message brings its own line
        // feed, and an empty string means the command was silent.
        return text;
    }

    // Goes through the client's entity list as a module would: the interface is asked for by name,
    // its function table is read from the object, and entry 3 is called with the index. The
    // position is then copied from the player's memory at byte 156. The slot and the offset must
    // match the client of the testbed.
    Position PlayerAt(int index) const {
        void* list = host.Function<Factory>("client", "CreateInterface")("VClientEntityList003", nullptr);
        const void* const* table;
        // The first word of the object is its table pointer. Copying it with memcpy avoids reading
        // the object through an unrelated pointer type.
        std::memcpy(&table, list, sizeof(table));
        void* player = reinterpret_cast<void*(THISCALL*)(void*, int)>(table[3])(list, index);
        Position p{};
        // Without a player at the index the result is (0, 0, 0), not a failure, so a caller that
        // compares two positions should also know that the player exists.
        if (player != nullptr) {
            std::memcpy(&p, static_cast<const std::uint8_t*>(player) + 156, sizeof(p));
        }
        return p;
    }

    // The command the client built for a user in the last frame.
    Input LastInput(int user = 0) const {
        // The sequence number is asked for anew at each call, so the result belongs to the frame
        // that has just run. Call this after RunFrames, not before.
        const int sequence = host.Function<int (*)()>("client", "Testbed_Client_LastSequence")();
        UserCommand command{};
        auto read = host.Function<bool (*)(int, int, UserCommand*)>("client", "Testbed_Client_Command");
        // The function returns a value, so a fatal ASSERT cannot be used here. A failed read is
        // reported and the zeroed command is returned.
        EXPECT_TRUE(read(user, sequence, &command));
        return {command.viewAngles.x, command.viewAngles.y, command.forwardMove, command.sideMove,
                command.upMove,       command.buttons,      command.mouseDx};
    }

    // One frame per line of scripted input; the inputs and the positions of player 1 after each.
    void Drive(const std::vector<std::string>& lines, std::vector<Input>& inputs,
               std::vector<Position>& positions) {
        // The two output vectors are appended to, one entry each per line, so index i of both is
        // the state after line i when the caller passes them in empty.
        for (const auto& line : lines) {
            // An empty line still runs a frame, with the scripted input left as the last line set
            // it.
            if (!line.empty()) {
                host.RunLine(line);
            }
            host.RunFrames(1);
            inputs.push_back(LastInput());
            positions.push_back(PlayerAt(1));
        }
    }

    // Runs one frame per sample, because only the last command can be read. The values are in the
    // game's units: scripted forward 1 gives 175, 0.5 gives 87.5 and 0.2 gives 35, which is how
    // the tests tell played input from the game's own.
    std::vector<float> ForwardMoves(int frames, int user = 0) {
        std::vector<float> moves;
        for (int i = 0; i < frames; ++i) {
            host.RunFrames(1);
            moves.push_back(LastInput(user).forward);
        }
        return moves;
    }

    std::string GameFile(const std::string& name) const { return host.GameDirectory() + "/" + name; }

    // The messages are the whole expected output of the line, line feeds included; an empty string
    // demands silence.
    struct Step {
        const char* line;
        const char* messages;
    };

    // Console lines in order, each with the messages it gives.
    void RunSteps(const std::vector<Step>& steps) {
        // The steps share one plugin, so each acts on the replays and the playing or recording
        // state its predecessors left. A mismatch is not fatal: the later steps still run, and the
        // console line names the one that differed.
        for (const auto& step : steps) {
            EXPECT_EQ(Run(step.line), step.messages) << step.line;
        }
    }

    support::PluginInTestbed plugin;
    // Refers into the member above, so the plugin has to stay declared first: members are
    // initialized in the order of their declaration.
    testbed::Host& host = plugin.host;
};

// Walking, turning by mouse, strafing, jumping and crouching, each for a stretch of frames.
std::vector<std::string> Course() {
    std::vector<std::string> lines;
    // The line goes in the first frame of the stretch and empty lines fill the rest. At least one
    // frame is required, since zero would turn the fill count of -1 into a huge unsigned number.
    auto stretch = [&](const std::string& first, int frames) {
        lines.push_back(first);
        lines.insert(lines.end(), static_cast<std::size_t>(frames - 1), "");
    };
    // The stretches add up to 20 + 15 + 15 + 10 + 5 = 65 frames, the number the playback test
    // expects in the replay list and plays back. Changing one here means changing it there.
    stretch("@input forward 1", 20);
    stretch("@input forward 1 turn 3 0.5", 15);
    stretch("@input turn 0 0 side -1 buttons jump", 15);
    stretch("@input forward -1 side 0.5 buttons duck", 10);
    // The course ends with the input released, so while it is played back the scripted input adds
    // no movement of its own.
    stretch("@input stop", 5);
    return lines;
}

// Records the course, loads the level again and plays the replay from the same start, then
// compares input and position frame by frame. Comparing both separates a wrong command from a
// simulation that ran differently on the right one.
TEST_F(ReplayInPlugin, ThePlayerMovesTheSameWayTickByTickWhenItsRecordedInputIsPlayedBack) {
    host.LoadMap("sp_a1_intro1");
    const Position start = PlayerAt(1);
    EXPECT_EQ(Run("mox_replay_record"), "Re-Recording!\n");
    std::vector<Input> recordedInputs;
    std::vector<Position> recordedPath;
    Drive(Course(), recordedInputs, recordedPath);
    EXPECT_EQ(Run("mox_replay_stop"), "Stopped playing and recording!\n");
    EXPECT_EQ(Run("mox_replay_list"), "[0] [unsaved]\n  -> views: 1 | frames: 65\n");
    // A player who stood still would pass the comparison below trivially, so the horizontal
    // distance between start and end has to exceed 100 units first.
    ASSERT_GT(std::hypot(recordedPath.back().x - start.x, recordedPath.back().y - start.y), 100.0f)
        << "the course moves the player";

    host.LoadMap("sp_a1_intro1");
    // Fatal on purpose: from another starting point the positions could not match, whatever the
    // playback did.
    ASSERT_EQ(PlayerAt(1), start) << "the level starts the player where the recording started";
    EXPECT_EQ(Run("mox_replay_play"), "Playing!\n");
    std::vector<Input> playedInputs;
    std::vector<Position> playedPath;
    // 65 empty lines run 65 frames without any new scripted input, so the movement has to come
    // from the replay.
    Drive(std::vector<std::string>(65), playedInputs, playedPath);
    // The input is checked before the position, and the first difference ends the test: once one
    // tick differs, the later positions would merely follow from it.
    for (std::size_t tick = 0; tick < recordedPath.size(); ++tick) {
        ASSERT_EQ(playedInputs[tick], recordedInputs[tick]) << "tick " << tick;
        ASSERT_EQ(playedPath[tick], recordedPath[tick]) << "tick " << tick;
    }

    // The step after the last frame notices the end and leaves the game's input alone; so do the
    // steps after it.
    host.RunLine("@input forward 0.5");
    // Half of 175 is 87.5, the scripted value set just above. The recorded course ended with no
    // movement, so a playback that held its last frame would give 0 here.
    EXPECT_EQ(ForwardMoves(2), (std::vector<float>{87.5f, 87.5f}));
}

TEST_F(ReplayInPlugin, ALoopingPlaybackLeavesOneStepToTheGameBetweenItsLastFrameAndItsFirst) {
    host.LoadMap("sp_a1_intro1");
    Run("mox_replay_record");
    // Three frames with different values (175, 87.5, -87.5) make the order and the wrap of the
    // loop visible in the results.
    for (const char* move : {"1", "0.5", "-0.5"}) {
        host.RunLine(std::string("@input forward ") + move);
        host.RunFrames(1);
    }
    Run("mox_replay_stop");
    // The game's own input becomes 35, a value that is not in the replay, so a step left to the
    // game stands out.
    host.RunLine("@input forward 0.2");

    Run("mox_replay_autoloop 1");
    Run("mox_replay_play");
    // Nine frames are the three recorded ones and one of 35, the same four again, and the first
    // frame of a third round.
    EXPECT_EQ(ForwardMoves(9),
              (std::vector<float>{175.0f, 87.5f, -87.5f, 35.0f, 175.0f, 87.5f, -87.5f, 35.0f, 175.0f}));
    Run("mox_replay_autoloop 0");
    // The looping playback had just played its first frame. Playing again starts from the
    // beginning, not from the second frame, as the leading 175 below shows.
    Run("mox_replay_play");
    // With looping off the three frames play once and 35 stays from then on.
    EXPECT_EQ(ForwardMoves(6), (std::vector<float>{175.0f, 87.5f, -87.5f, 35.0f, 35.0f, 35.0f}));
}

TEST_F(ReplayInPlugin, RecordingDuringPlaybackContinuesFromThePlayedFrame) {
    host.LoadMap("sp_a1_intro1");
    Run("mox_replay_record");
    host.RunLine("@input forward 1");
    host.RunFrames(6);
    Run("mox_replay_stop");

    // Backwards input sets the new frames (-175) apart from the six recorded ones (175).
    host.RunLine("@input forward -1");
    Run("mox_replay_play");
    host.RunFrames(2);
    // The message is "Recording!" and not "Re-Recording!" because a playback was running: the two
    // played frames are kept and the other four are cut, as the list shows next.
    EXPECT_EQ(Run("mox_replay_record"), "Recording!\n");
    EXPECT_EQ(Run("mox_replay_list"), "[0] [unsaved]\n  -> views: 1 | frames: 2\n");
    // The next step notices the end of the cut view; from the one after it the recorder appends.
    EXPECT_EQ(ForwardMoves(3), (std::vector<float>{-175.0f, -175.0f, -175.0f}));
    // Two kept frames and three steps make four, not five, because the first of those steps went
    // to ending the playback.
    EXPECT_EQ(Run("mox_replay_list"), "[0] [unsaved]\n  -> views: 1 | frames: 4\n");
}

// Five frames are recorded before the second load and five run after it. The total of six shows
// that nothing was recorded in the new level.
TEST_F(ReplayInPlugin, TheEndOfASessionStopsRecordingAndPlaying) {
    host.LoadMap("sp_a1_intro1");
    Run("mox_replay_record");
    host.RunFrames(5);
    host.LoadMap("sp_a1_intro2");
    host.RunFrames(5);
    // The frame that starts the load still builds a command; the level's end stops the recorder.
    EXPECT_EQ(Run("mox_replay_list"), "[0] [unsaved]\n  -> views: 1 | frames: 6\n");

    host.RunLine("@input forward 1");
    // No frame runs between the start of the playback and the load, so the playback is still at
    // its first frame when the session ends.
    Run("mox_replay_play");
    host.LoadMap("sp_a1_intro1");
    // The replay was recorded before any scripted input, so 175 cannot come from it.
    EXPECT_EQ(ForwardMoves(1), std::vector<float>{175.0f}) << "the game's own input again";
}

// The setting is a console line run before playback is tried. The name becomes part of the test's
// name, so it has to consist of letters, digits or underscores.
struct RefusalCase {
    const char* name;
    const char* setting;
};

// Joins the plugin fixture with a parameter, so that each setting gets a testbed with the plugin
// freshly loaded.
class ReplayRefused : public ReplayInPlugin, public testing::WithParamInterface<RefusalCase> {};

TEST_P(ReplayRefused, PlaybackIsRefusedSilentlyUnlessCheatsAreOn) {
    host.LoadMap("sp_a1_intro1");
    Run("mox_replay_record");
    host.RunLine("@input forward 1");
    host.RunFrames(3);
    Run("mox_replay_stop");
    host.RunLine("@input forward 0.2");

    // The setting comes after the recording, so there is a replay to play and the silence below
    // cannot mean that none was held.
    host.Execute(GetParam().setting);
    EXPECT_EQ(Run("mox_replay_play"), "");
    EXPECT_EQ(ForwardMoves(2), (std::vector<float>{35.0f, 35.0f})) << "nothing plays";
    // As the test of recording during playback shows, a running player would have made this
    // "Recording!". No frame runs before the stop, and the three recorded frames survive: the last
    // check still plays 175.
    EXPECT_EQ(Run("mox_replay_record"), "Re-Recording!\n") << "the refused player was never playing";
    Run("mox_replay_stop");

    // Cheats are turned on without undoing the setting, so the same command now succeeds with that
    // one thing changed.
    host.Execute("sv_cheats 1");
    EXPECT_EQ(Run("mox_replay_play"), "Playing!\n");
    EXPECT_EQ(ForwardMoves(1), std::vector<float>{175.0f});
}

INSTANTIATE_TEST_SUITE_P(While, ReplayRefused,
                         testing::Values(RefusalCase{"ChallengeMode", "sv_bonus_challenge 1"},
                                         RefusalCase{"Speedrun", "mox_speedrun_start"}),
                         [](const auto& info) { return std::string(info.param.name); });

class ReplayCommands : public ReplayInPlugin {};

// One long session walks through the refusals in an order that matters: first with no replay, then
// while recording, then with one replay and later with two, each of one view. The replays hold no
// frames because no frame runs between the commands, and they still count as replays.
TEST_F(ReplayCommands, RefuseWrongWordsAndIndexesWithTheirMessagesInSinglePlayer) {
    host.LoadMap("sp_a1_intro1");
    // The checks overlap, and the table pins which comes first. A bad view index is reported even
    // when no replay exists, while view 0 then gets the missing-replay message. In a view merge
    // equal view indexes are reported before the view size. A word such as x in place of an index
    // is read as 0, so that step reaches the view-size check. A successful merge is silent and
    // adds a replay at the end, and the last import replaces all three by one.
    RunSteps({
        {"mox_replay_play_view 2", "Invalid view index!\n"},
        {"mox_replay_record_view -1", "Invalid view index!\n"},
        {"mox_replay_play", "Nothing has been recorded or imported!\n"},
        {"mox_replay_play_view 0", "Nothing has been recorded or imported!\n"},
        {"mox_replay_list", "No replays have been recorded or imported!\n"},
        {"mox_replay_export run", "Nothing has been recorded or imported!\n"},
        {"mox_replay_clone_views 0 0", "Need at least one replay for cloning!\n"},
        {"mox_replay_merge_all", "Need at least two replays for a merge!\n"},
        {"mox_replay_merge_views 0 1 0 1", "Need at least two replays for a merge!\n"},
        {"mox_replay_export", "mox_replay_export <file> - exports replay to a file\n"},
        {"mox_replay_export_at run", "mox_replay_export_at <index> <file> - exports specific replay to "
                                     "a file\n"},
        {"mox_replay_import", "mox_replay_import <file> - imports replay file\n"},
        {"mox_replay_import_add a b", "mox_replay_import_add <file> - imports replay file but doesn't "
                                      "delete already added replays\n"},
        {"mox_replay_record_view", "mox_replay_record_view <view_index> - starts recording a specific "
                                   "view for a replay\n"},
        {"mox_replay_play_view 0 1", "mox_replay_play_view <view_index> - plays back a specific view "
                                     "of a replay\n"},
        {"mox_replay_merge_views 0 1 0", "mox_replay_merge_views <replay_index1> <replay_index2> "
                                         "<view_index1> <view_index2> - merges one view to another of "
                                         "two replays\n"},
        {"mox_replay_clone_views 0", "mox_replay_clone_views <replay_index> <view_index> - clones "
                                     "view to another of a replay\n"},
        {"mox_replay_record_view 1", "Cannot record in single player or a single player replay!\n"},
        {"mox_replay_record", "Re-Recording!\n"},
        {"mox_replay_record", "Recording active!\n"},
        {"mox_replay_play", "Recording active!\n"},
        {"mox_replay_play_view 0", "Cannot play in single player or a single player replay!\n"},
        {"mox_replay_stop", "Stopped playing and recording!\n"},
        {"mox_replay_play", "Playing!\n"},
        {"mox_replay_export_at 1 words", "Invalid replay index!\n"},
        {"mox_replay_export_at 0 words", "Exported TAS replay!\n"},
        {"mox_replay_import_add words", "Imported TAS replay!\n"},
        {"mox_replay_list",
         "[0] [unsaved]\n  -> views: 1 | frames: 0\n[1] words\n  -> views: 1 | frames: 0\n"},
        {"mox_replay_merge_views 0 1 0 0",
         "View indexes cannot be the same! Use mox_replay_clone_views for that.\n"},
        {"mox_replay_merge_views 1 1 0 1", "Invalid replay indexes!\n"},
        {"mox_replay_merge_views 0 2 0 1", "Invalid replay indexes!\n"},
        {"mox_replay_merge_views 0 1 0 1", "Replay view size of 2 is required!\n"},
        {"mox_replay_clone_views 2 0", "Invalid replay index!\n"},
        {"mox_replay_clone_views x 0", "Replay view size of 2 is required!\n"},
        {"mox_replay_merge_all", ""},
        {"mox_replay_list", "[0] [unsaved]\n  -> views: 1 | frames: 0\n[1] words\n  -> views: 1 | frames: 0\n"
                            "[2] [unsaved]\n  -> views: 1 | frames: 0\n"},
        {"mox_replay_import missing", "File not found.\n"},
        {"mox_replay_import words", "Imported TAS replay!\n"},
        {"mox_replay_list", "[0] words\n  -> views: 1 | frames: 0\n"},
    });
}

TEST_F(ReplayCommands, ImportRefusesDamagedFilesAndKeepsTheReplaysHeld) {
    host.LoadMap("sp_a1_intro1");
    Run("mox_replay_record");
    host.RunFrames(4);
    Run("mox_replay_stop");
    // One frame takes 33 bytes in a replay file, so this is one record of zeros.
    const std::string record(33, '\0');
    // The carriage return makes the first line differ from the expected header, although the count
    // and the record after it are well formed. The count's length is given explicitly because a
    // plain literal would end at its first zero byte.
    std::ofstream(GameFile("crlf.str"), std::ios::binary) << "mox-tas-replay v1.8\r\n"
                                                          << std::string("\x01\0\0\0", 4) << record;
    // The count says three and three records follow, so the refusal is about the number of views
    // and not about lacking data.
    std::ofstream(GameFile("three.str"), std::ios::binary)
        << "mox-tas-replay v1.8\n"
        << std::string("\x03\0\0\0", 4) << record << record << record;
    // Names are tried with and without the extension, and by both import commands. The list at the
    // end shows the recorded replay with its four frames, so none of the failures cleared it.
    RunSteps({
        {"mox_replay_import crlf", "Invalid file format!\n"},
        {"mox_replay_import three.str", "Invalid view size: 3\n"},
        {"mox_replay_import_add three", "Invalid view size: 3\n"},
        {"mox_replay_import mistyped", "File not found.\n"},
        {"mox_replay_list", "[0] [unsaved]\n  -> views: 1 | frames: 4\n"},
    });
}

TEST_F(ReplayCommands, ExportWritesTheFileOnlyWhenTheReplayExists) {
    host.LoadMap("sp_a1_intro1");
    // A name of its own: the other suites' set-up, in processes beside this one, removes run.str.
    std::ofstream(GameFile("export-kept.str"), std::ios::binary) << "kept";
    // The export fails before it touches the file. The same holds for the bad index below, after
    // which the contents are read back.
    EXPECT_EQ(Run("mox_replay_export export-kept"), "Nothing has been recorded or imported!\n");
    Run("mox_replay_record");
    // The recorder is not stopped before the exports: they take the three frames recorded so far.
    host.RunFrames(3);
    EXPECT_EQ(Run("mox_replay_export_at 4 export-kept"), "Invalid replay index!\n");
    {
        // The inner block closes this reader before the successful export replaces the file.
        std::ifstream file(GameFile("export-kept.str"), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "kept");
    }
    EXPECT_EQ(Run("mox_replay_export export-kept"), "Exported TAS replay!\n");
    // The header line takes 20 bytes, the view count 4 and three frames of one view 3 * 33 = 99,
    // so 123 in all.
    EXPECT_EQ(fs::file_size(GameFile("export-kept.str")), 20u + 4u + 3u * 33u);
}

TEST_F(ReplayCommands, ImportCompletesTheReplayFilesOfTheGameDirectory) {
    // Completion goes by file names, so empty files will do. Another .str file starting with r in
    // the shared game folder would break the count of one expected below.
    std::ofstream(GameFile("run.str")) << "";
    std::ofstream(GameFile("one.str")) << "";
    void* cvar = host.Function<Factory>("vstdlib", "CreateInterface")("VEngineCvar007", nullptr);
    const void* const* table;
    // As in PlayerAt, the table pointer is the object's first word; entry 13 then looks a command
    // up by its name.
    std::memcpy(&table, cvar, sizeof(table));
    void* command =
        reinterpret_cast<void*(THISCALL*)(void*, const char*)>(table[13])(cvar, "mox_replay_import_add");
    ASSERT_NE(command, nullptr);
    CompletionCallback complete;
    // The completion function is read from the command object at byte 28, which ties this test to
    // the object layout of the testbed's engine.
    std::memcpy(&complete, static_cast<std::uint8_t*>(command) + 28, sizeof(complete));
    ASSERT_NE(complete, nullptr);
    char lines[64][64];
    // The letter r matches run.str and not one.str. The callback gets the whole console line typed
    // so far and returns whole lines too, without the file extension.
    ASSERT_EQ(complete("mox_replay_import_add r", lines), 1);
    EXPECT_STREQ(lines[0], "mox_replay_import_add run");
}

// No record command is given: the mode alone starts a recorder at each load, and in a new replay,
// so the first one is not continued or overwritten.
TEST_F(ReplayInPlugin, ModeOneRecordsANewReplayAtEveryLevelLoad) {
    Run("mox_replay_mode 1");
    host.LoadMap("sp_a1_intro1");
    host.RunFrames(4);
    host.LoadMap("sp_a1_intro2");
    host.RunFrames(6);
    // The first replay also holds the command of the frame that started the second load.
    EXPECT_EQ(Run("mox_replay_list"),
              "[0] [unsaved]\n  -> views: 1 | frames: 5\n[1] [unsaved]\n  -> views: 1 | frames: 6\n");
}

// Two frames of 175 are recorded and then the game's input is set to 35. After each load the two
// frames play from the start and the third step is the game's again, whichever level was loaded.
TEST_F(ReplayInPlugin, ModeTwoPlaysTheCurrentReplayAtEveryLevelLoad) {
    host.LoadMap("sp_a1_intro1");
    Run("mox_replay_record");
    host.RunLine("@input forward 1");
    host.RunFrames(2);
    Run("mox_replay_stop");
    host.RunLine("@input forward 0.2");

    Run("mox_replay_mode 2");
    host.LoadMap("sp_a1_intro2");
    EXPECT_EQ(ForwardMoves(3), (std::vector<float>{175.0f, 175.0f, 35.0f}));
    host.LoadMap("sp_a1_intro1");
    EXPECT_EQ(ForwardMoves(3), (std::vector<float>{175.0f, 175.0f, 35.0f}));
}

// Two split-screen players in a coop level: each one's input is a view of the replay.
class ReplaySplitScreen : public ReplayInPlugin {
protected:
    // The plugin has to be loaded before the host takes further lines. The second player is added
    // before the load, so the level starts with both.
    void SetUp() override {
        ReplayInPlugin::SetUp();
        host.RunLine("@splitscreen 2");
        host.LoadMap("mp_coop_lobby_3");
    }

    // Both views recorded over frames of different input per player.
    void RecordBoth(int frames) {
        // Both recorders start before the scripted input is set, but only frames that run are
        // recorded, so each view holds exactly the given number of equal frames: 175 in view 0 and
        // -175 in view 1.
        Run("mox_replay_record");
        host.RunLine("@input 0 forward 1");
        host.RunLine("@input 1 forward -1");
        host.RunFrames(frames);
        Run("mox_replay_stop");
        // Both players are left with an input of 35, which neither view contains, so a test can
        // tell for each player whether a view is being played.
        host.RunLine("@input 0 forward 0.2");
        host.RunLine("@input 1 forward 0.2");
    }
};

TEST_F(ReplaySplitScreen, RecordingTakesBothViewsAndEachCanBePlayedAlone) {
    RecordBoth(3);
    EXPECT_EQ(Run("mox_replay_list"), "[0] [unsaved]\n  -> views: 2 | frames: 3\n");
    EXPECT_EQ(Run("mox_replay_play_view 1"), "Playing view 1!\n");
    host.RunFrames(1);
    EXPECT_EQ(LastInput(0).forward, 35.0f) << "view 0 is not played";
    EXPECT_EQ(LastInput(1).forward, -175.0f);

    // View 1 was playing, so its recording continues after the one frame played; view 0 was not,
    // so it is recorded anew. Either recorder then blocks playing view 0 or the whole replay.
    EXPECT_EQ(Run("mox_replay_record_view 1"), "Recording!\n");
    EXPECT_EQ(Run("mox_replay_record_view 0"), "Re-Recording!\n");
    EXPECT_EQ(Run("mox_replay_record_view 0"), "Recording active!\n");
    EXPECT_EQ(Run("mox_replay_play_view 0"), "Recording active!\n");
    EXPECT_EQ(Run("mox_replay_play"), "Recording active!\n");
    Run("mox_replay_stop");

    EXPECT_EQ(Run("mox_replay_play"), "Playing!\n");
    // One frame is all that can be checked for both: view 1 was cut to the single frame it had
    // played, while view 0 kept its recorded frames because no step ran during the re-recording.
    host.RunFrames(1);
    EXPECT_EQ(LastInput(0).forward, 175.0f);
    EXPECT_EQ(LastInput(1).forward, -175.0f);
}

TEST_F(ReplaySplitScreen, MergingViewsSwapsThePlayersOfTwoReplays) {
    RecordBoth(3);
    // With mode 1 the next load starts a second replay by itself, which gives the two replays that
    // the merge needs.
    Run("mox_replay_mode 1");
    host.LoadMap("mp_coop_lobby_3");
    host.RunLine("@input 0 forward 0.5");
    host.RunLine("@input 1 forward -0.5");
    host.RunFrames(5);
    Run("mox_replay_stop");
    // Back to mode 0, or the later load in this test would add another replay.
    Run("mox_replay_mode 0");
    // The arguments are two replay indexes and two view indexes. View 0 of the result is the first
    // view index taken from the second replay, and view 1 is the second view index taken from the
    // first replay.
    EXPECT_EQ(Run("mox_replay_merge_views 0 1 1 0"), "");
    EXPECT_EQ(Run("mox_replay_clone_views 2 1"), "");
    EXPECT_EQ(Run("mox_replay_list"), "[0] [unsaved]\n  -> views: 2 | frames: 5\n"
                                      "[1] [unsaved]\n  -> views: 2 | frames: 5\n"
                                      "[2] [unsaved]\n  -> views: 2 | frames: 5\n"
                                      "[3] [unsaved]\n  -> views: 2 | frames: 5\n");
    // Replay 2: view 0 is view 1 of replay 1 (backwards at half speed), view 1 is view 0 of replay 0
    // (forwards), padded from 3 to 5 frames with its last frame, in replay 0 as well. Replay 3 is its
    // view 1 twice.
    Run("mox_replay_play");
    // The replay played is the last one, number 3. Its five frames of 175 are three recorded ones
    // and two repeats from the padding.
    EXPECT_EQ(ForwardMoves(5, 1), std::vector<float>(5, 175.0f));
    host.LoadMap("mp_coop_lobby_3");
    Run("mox_replay_export_at 2 merged");
    // The import replaces all four replays, so the merged one becomes the replay that plays, and
    // its swapped views are checked after a trip through a file.
    Run("mox_replay_import merged");
    Run("mox_replay_play");
    EXPECT_EQ(ForwardMoves(2, 0), std::vector<float>(2, -87.5f));
}

TEST_F(ReplaySplitScreen, ViewModeRecordsOneViewWhileThePlayerOfTheOtherPlays) {
    RecordBoth(4);
    Run("mox_replay_viewmode 1");
    host.LoadMap("mp_coop_lobby_3");
    // Both things start with the load, without a play or record command. The player of view 1 gets
    // its four recorded frames back.
    EXPECT_EQ(ForwardMoves(4, 1), std::vector<float>(4, -175.0f)) << "view 1 plays";
    // View 0 held four frames and records four more behind them, so the count is 8: in this mode
    // the load does not restart the recorded view.
    EXPECT_EQ(Run("mox_replay_list"), "[0] [unsaved]\n  -> views: 2 | frames: 8\n") << "view 0 records on";
}

TEST_F(ReplaySplitScreen, AReplayWithoutTheSecondViewIsNeitherRecordedNorPlayedThere) {
    RecordBoth(2);
    {
        // A one-view replay of three frames, in the older form.
        std::ofstream file(GameFile("single-view.str"), std::ios::binary);
        // This form has no view count: three records of 33 bytes follow the header line directly.
        file << "mox-tas-replay v1.7\n" << std::string(3 * 33, '\0');
    }
    // Playing and recording begin on the two-view replay. The import then makes a one-view replay
    // the current one while both are running.
    Run("mox_replay_play");
    Run("mox_replay_record_view 1");
    EXPECT_EQ(Run("mox_replay_import_add single-view"), "Imported TAS replay!\n");
    // Four frames are one more than the imported replay holds, enough for the player of view 0 to
    // reach its end as well.
    host.RunFrames(4);
    EXPECT_EQ(LastInput(1).forward, 35.0f) << "the second player stopped: its view is gone";
    // The unchanged counts of 2 and 3 show that the recorder of view 1 added to neither replay.
    EXPECT_EQ(Run("mox_replay_list"),
              "[0] [unsaved]\n  -> views: 2 | frames: 2\n[1] single-view\n  -> views: 1 | frames: 3\n");
}

} // namespace
