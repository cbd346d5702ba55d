// Every number a player can type, at its extremes: in a level with a moving player and every
// display of the plugin on, each variable the plugin registers is set to each extreme value in
// turn, and every command that takes numbers is given each kind of bad number in each numeric
// place, with frames ticked and painted after each. On the sanitizer lane (undefined behaviour
// halts the process) the run itself shows that no sum wrapped; on every lane each draw call is
// checked against a bound that a wrapped or unclamped coordinate passes.
#include <gtest/gtest.h>

#include <lodepng.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "host/DrawRecord.hpp"
#include "support/DemoWriter.hpp"
#include "support/PluginInTestbed.hpp"
#include "vstdlib/Records.hpp"

namespace {

namespace fs = std::filesystem;

// 2^26: far outside any screen and far inside an int (a display may add a clamped size to a clamped
// position, each within 2^24), so that a coordinate that wrapped round or
// was converted from a float out of int's range (INT_MIN, or near INT_MAX) lands beyond it.
constexpr int kFarthestPixel = 1 << 26;

constexpr const char* kExtremes[] = {"2147483647", "-2147483648", "1e20", "-1e20", "3.4e38", "0"};
constexpr const char* kBadNumbers[] = {"abc", "2147483648", "-2147483649", "1e20", "nan", "inf"};

// Variables left at their value, each for its reason.
const std::set<std::string> kVariablesLeftOut = {
    // Writes a demo file into the game folder under the name it is given once its tick comes.
    "mox_record_at",
};

// The commands that take numbers, their numeric places marked "#"; the other words are fixed.
// Left out: ghost_connect (connects to a server), mox_exit (unloads the plugin),
// mox_replay_export_at (writes a replay file named by its argument into the game folder).
const std::vector<std::string> kNumericCommands = {
    "ghost_delete_by_ID #",
    "ghost_offset # #",
    "ghost_type #",
    "mox_cam_path_remkf #",
    "mox_cam_path_setkf # # # # # # # #",
    "mox_cam_path_showkf #",
    "mox_cam_setang # # #",
    "mox_cam_setfov #",
    "mox_cam_setpos # # #",
    "mox_font_get_name #",
    "mox_force_fov #",
    "mox_hud_hide_text #",
    "mox_hud_set_text # sweep",
    "mox_hud_set_text_color # ff0000",
    "mox_hud_show_text #",
    "mox_ihud_modify all x=#",
    "mox_ihud_modify all y=#",
    "mox_ihud_modify all width=#",
    "mox_ihud_modify all height=#",
    "mox_ihud_modify all font=#",
    "mox_ihud_setpos # #",
    "mox_inspection_index #",
    "mox_lphud_set #",
    "mox_lphud_setpos # #",
    "mox_player_trace_clear #",
    "mox_replay_clone_views # #",
    "mox_replay_merge_views # # # #",
    "mox_replay_play_view #",
    "mox_replay_record_view #",
    "mox_resize_player # # #",
    "mox_scale_player #",
    "mox_toast_tag_set_duration sweep #",
    "mox_vphys_setangle # #",
    "mox_vphys_setgravity # #",
    "mox_vphys_setspin # #",
    "svar_set sweep #",
    "svar_add sweep #",
    "svar_sub sweep #",
    "svar_mul sweep #",
    "svar_div sweep #",
    "svar_mod sweep #",
    "wait #",
};

// The lines of `command` with `value` in its numeric place `place` and 1 in the others.
std::string WithValue(const std::string& command, int place, const std::string& value) {
    std::string line;
    int at = 0;
    for (char c : command) {
        if (c == '#') {
            line += at++ == place ? value : "1";
        } else {
            line += c;
        }
    }
    return line;
}

int NumericPlaces(const std::string& command) {
    return static_cast<int>(std::count(command.begin(), command.end(), '#'));
}

class NumericExtremes : public testing::Test {
protected:
    void SetUp() override {
        for (const auto* entry = FirstEntry(); entry != nullptr; entry = entry->next) {
            engineEntries.insert(entry->name);
        }
        ASSERT_TRUE(plugin.Load());
        folder = "extremes_" + std::to_string(getpid());
        fs::create_directories(fs::path(host().GameDirectory()) / folder);
        WriteMinimap();
        WriteGhostDemo();
        host().RunLine("@floor 0");
        host().LoadMap("sp_a1_intro1");
        for (const char* line : {
                 "sv_cheats 1",
                 "mox_hud_angles 1; mox_hud_avg 1; mox_hud_cps 1; mox_hud_demo 1; mox_hud_frame 1",
                 "mox_hud_groundframes 1; mox_hud_groundspeed 1; mox_hud_inspection 1; mox_hud_jump 1",
                 "mox_hud_jump_peak 1; mox_hud_jumps 1; mox_hud_last_frame 1; mox_hud_last_session 1",
                 "mox_hud_pause_timer 1; mox_hud_portals 1; mox_hud_position 1; mox_hud_session 1",
                 "mox_hud_steps 1; mox_hud_sum 1; mox_hud_tastick 1; mox_hud_timer 1; mox_hud_trace 1",
                 "mox_hud_velang 1; mox_hud_velocity 1; mox_hud_velocity_peak 1; mox_hud_bg 1",
                 "mox_hud_ghost_show_name 1; mox_hud_set_text 0 sweep",
                 "mox_sr_hud 1; mox_speedrun_start; mox_timer_start; mox_sum_here; mox_avg_start",
                 "mox_strafesync 1; mox_strafe_quality 1; mox_scrollspeed 1",
                 "mox_velocitygraph 1; mox_velocitygraph_background 1; mox_velocitygraph_show_speed_on_graph "
                 "1",
                 "mox_crosshair_mode 1; mox_quickhud_mode 1; mox_lphud 1; mox_vphys_hud 1",
                 "mox_portalgun_hud 1; mox_aim_point_hud 1; mox_aim_point_add; mox_ihud 1",
                 "mox_ei_hud 1; mox_inspection_start",
                 "mox_toast_tag_set_duration sweep forever; mox_toast_create sweep a toast that stays",
                 "mox_player_trace_record 1; mox_player_trace_draw 1; mox_player_trace_draw_speed_deltas 1",
                 "mox_trace_a; mox_speedrun_draw_triggers 1",
             }) {
            host().Execute(line);
        }
        host().Execute("mox_minimap_load " + folder + "/map");
        host().Execute("ghost_type 3; ghost_set_demo " + folder + "/ghost; ghost_start");
        host().RunLine("@player 0 pos 0 0 200");
        host().RunLine("@player 0 vel 320 40 0");
        host().RunFrames(30);
        host().RunLine("@portal 0 blue 100 0 64");
        host().Execute("mox_trace_b");
        CheckDraws("the displays at their defaults");
    }

    void TearDown() override { fs::remove_all(fs::path(host().GameDirectory()) / folder); }

    testbed::Host& host() { return plugin.host; }

    void WriteMinimap() {
        const fs::path base = fs::path(host().GameDirectory()) / folder;
        std::vector<unsigned char> rgba(16 * 16 * 4, 200);
        ASSERT_EQ(lodepng::encode((base / "map.png").string(), rgba, 16, 16), 0u);
        std::ofstream(base / "map.json")
            << R"({"image_path": ")" << folder
            << R"(/map.png", "top": 2000, "left": -2000, "bottom": -2000, "right": 2000})";
    }

    void WriteGhostDemo() {
        DemoWriter demo;
        demo.Header("Runner", "sp_a1_intro1", 10.0f, 600);
        demo.SignOn(0).SyncTick(0);
        for (int tick = 0; tick <= 600; tick += 2) {
            demo.Packet(tick, {static_cast<float>(tick), 0, 0, 0, 90, 0});
        }
        demo.Stop(600).Save(fs::path(host().GameDirectory()) / folder / "ghost.dem");
    }

    const vstdlib::EntryRecord* FirstEntry() {
        using Factory = void* (*)(const char*, int*);
        auto factory = host().Function<Factory>("vstdlib", "CreateInterface");
        return static_cast<const vstdlib::CvarObject*>(factory("VEngineCvar007", nullptr))->list.head;
    }

    // The variables the plugin linked into the engine's list, in the list's order.
    std::vector<const vstdlib::VariableRecord*> PluginVariables() {
        using IsCommandSlot = bool(TB_THISCALL*)(const void*);
        std::vector<const vstdlib::VariableRecord*> variables;
        for (const auto* entry = FirstEntry(); entry != nullptr; entry = entry->next) {
            const bool command =
                reinterpret_cast<IsCommandSlot>(entry->table[vstdlib::kIsCommandSlot])(entry);
            if (!command && engineEntries.count(entry->name) == 0) {
                variables.push_back(reinterpret_cast<const vstdlib::VariableRecord*>(entry));
            }
        }
        return variables;
    }

    // Runs two frames and checks every plugin draw call of their paints; true when all were within
    // the bound.
    bool CheckDraws(const std::string& what) {
        const int before = testbed::PaintCount(host());
        host().RunFrames(2);
        const int after = testbed::PaintCount(host());
        for (int index = std::max(before, after - 8); index < after; ++index) {
            const auto paint = testbed::ReadPaint(host(), index);
            if (!paint) {
                continue;
            }
            for (const auto& call : paint->PluginCalls()) {
                const bool within =
                    std::abs(call.x0) <= kFarthestPixel && std::abs(call.y0) <= kFarthestPixel &&
                    std::abs(call.x1) <= kFarthestPixel && std::abs(call.y1) <= kFarthestPixel &&
                    std::fabs(call.radius) <= kFarthestPixel;
                if (!within) {
                    ADD_FAILURE() << what << ": a draw call of kind " << call.kind << " at (" << call.x0
                                  << ", " << call.y0 << ", " << call.x1 << ", " << call.y1 << ") radius "
                                  << call.radius << " \"" << call.text << "\"";
                    return false;
                }
            }
        }
        return true;
    }

    support::PluginInTestbed plugin;
    std::set<std::string> engineEntries;
    std::string folder;
};

// The variables, in four parts (each a test of its own on the lanes that run a suite per process).
class VariableExtremes : public NumericExtremes, public testing::WithParamInterface<int> {};

TEST_P(VariableExtremes, EveryValueDrawsWithinTheScreensReach) {
    constexpr int Parts = 4;
    const auto variables = PluginVariables();
    ASSERT_GT(variables.size(), 100u);
    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < variables.size(); i += Parts) {
        const std::string name = variables[i]->base.name;
        if (kVariablesLeftOut.count(name) != 0) {
            continue;
        }
        const std::string kept = variables[i]->parent->text;
        for (const char* value : kExtremes) {
            host().Execute(name + " " + value);
            if (!CheckDraws(name + " " + value)) {
                break;
            }
        }
        host().Execute(name + " \"" + kept + "\"");
    }
}

INSTANTIATE_TEST_SUITE_P(FirstQuarter, VariableExtremes, testing::Values(0));
INSTANTIATE_TEST_SUITE_P(SecondQuarter, VariableExtremes, testing::Values(1));
INSTANTIATE_TEST_SUITE_P(ThirdQuarter, VariableExtremes, testing::Values(2));
INSTANTIATE_TEST_SUITE_P(FourthQuarter, VariableExtremes, testing::Values(3));

TEST_F(NumericExtremes, EveryNumericArgumentThatIsNoNumberOrOutOfRangeIsSurvived) {
    for (const auto& command : kNumericCommands) {
        for (int place = 0; place < NumericPlaces(command); ++place) {
            for (const char* value : kBadNumbers) {
                const std::string line = WithValue(command, place, value);
                host().Execute(line);
                if (!CheckDraws(line)) {
                    break;
                }
            }
        }
    }
}

} // namespace
