// Loading mox.dll into the testbed's game trees as the engine's plugin loader does.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/Host.hpp"

namespace {

// Checks what loading the plugin prints, which console entries it registers and what it leaves
// behind, for supported games, an unsupported one and an engine with pieces taken away. Each test
// builds its own testbed::Host for a named game, and the free helpers reduce that host's log and
// console list to strings and sets that compare directly. Order matters inside a test: pieces are
// withheld first, the baseline is captured next, and the load comes after both, so that a
// difference found at the end can be put down to the load.
TEST(PluginLoad, UnsupportedGameFailsWithTwoMessages) {
    testbed::Host host("unsupported");
    EXPECT_FALSE(host.LoadPlugin());
    auto log = host.Log();
    // An assertion rather than an expectation, since the indexing below would run past the end of
    // a shorter log.
    ASSERT_EQ(log.size(), 2u);
    // The specific reason is expected first and the general failure second; the other failing
    // loads below end with the same general line.
    EXPECT_EQ(log[0].text, "MOX: Game not supported!\n");
    EXPECT_EQ(log[0].function, "Warning");
    EXPECT_EQ(log[1].text, "MOX: Failed to load Quillmark!\n");
    EXPECT_EQ(log[1].function, "Warning");
}

// Returns the console list as text by calling a function the testbed's vstdlib exports, looked up
// by module and name. The same text serves two purposes: ConsoleNames parses it for names, while
// Tier1Load compares it whole, so there a change in any part of the text counts.
std::string CvarSnapshot(const testbed::Host& host) {
    auto snapshot = host.Function<int (*)(char*, int)>("vstdlib", "Testbed_Cvar_Snapshot");
    // The buffer is allocated up front, 1,048,576 bytes, because the exported function fills
    // memory it is handed and is told its size.
    std::string text(1 << 20, '\0');
    // The returned int becomes the length of the string, cutting off the unused zero bytes. It
    // therefore has to be a count from 0 up to the buffer size: a negative value would turn into a
    // huge size in the cast.
    text.resize(static_cast<std::size_t>(snapshot(text.data(), static_cast<int>(text.size()))));
    return text;
}

// Keeps the text of every logged line, whichever function printed it, in log order. A comparison
// with this list therefore also fails on an extra line that is not a warning.
std::vector<std::string> Texts(const testbed::Host& host) {
    std::vector<std::string> texts;
    for (const auto& line : host.Log()) {
        texts.push_back(line.text);
    }
    return texts;
}

// Keeps just the lines printed through Warning, in log order. Tests use it where other output may
// appear beside the warnings, as the banner does on a successful load.
std::vector<std::string> Warnings(const testbed::Host& host) {
    std::vector<std::string> texts;
    for (const auto& line : host.Log()) {
        if (line.function == "Warning") {
            texts.push_back(line.text);
        }
    }
    return texts;
}

// The names of the entries in the engine's console list.
std::set<std::string> ConsoleNames(const testbed::Host& host) {
    // A set makes the result independent of registration order, and a name listed twice counts
    // once.
    std::set<std::string> names;
    // The stream copies the snapshot, so the temporary string may go away at the end of this
    // statement.
    std::istringstream lines(CvarSnapshot(host));
    for (std::string line; std::getline(lines, line);) {
        // With a start position of 0, rfind can match at index 0 alone, which makes this a test
        // for a prefix. A line beginning with "head=" is left out because it does not describe an
        // entry; "head=" further along a line does not exclude it.
        if (line.rfind("head=", 0) != 0) {
            // The name runs up to the first space: a line "wait 1" would give "wait". With no
            // space, find returns npos and substr takes the whole line.
            names.insert(line.substr(0, line.find(' ')));
        }
    }
    return names;
}

// Every own entry registered in every game. A new entry belongs here.
const std::set<std::string> ownEntries = {
    "ghost_TCP_only",
    "ghost_color_b",
    "ghost_color_g",
    "ghost_color_r",
    "ghost_connect",
    "ghost_delete_all",
    "ghost_delete_by_ID",
    "ghost_disconnect",
    "ghost_height",
    "ghost_message",
    "ghost_name",
    "ghost_offset",
    "ghost_opacity",
    "ghost_ping",
    "ghost_prop_model",
    "ghost_recap",
    "ghost_proximity_fade",
    "ghost_reset",
    "ghost_set_color",
    "ghost_set_demo",
    "ghost_set_demos",
    "ghost_show_advancement",
    "ghost_start",
    "ghost_sync",
    "ghost_text_offset",
    "ghost_type",
    "ghost_update_rate",
    "_mox_svar_capture_stop",
    "cl_crosshair_t",
    "cl_crosshairalpha",
    "cl_crosshaircolor_b",
    "cl_crosshaircolor_g",
    "cl_crosshaircolor_r",
    "cl_crosshairdot",
    "cl_crosshairgap",
    "cl_crosshairsize",
    "cl_crosshairthickness",
    "cl_quickhud_alpha",
    "cl_quickhudleftcolor_b",
    "cl_quickhudleftcolor_g",
    "cl_quickhudleftcolor_r",
    "cl_quickhudrightcolor_b",
    "cl_quickhudrightcolor_g",
    "cl_quickhudrightcolor_r",
    "cond",
    "mox_about",
    "mox_aim_point_add",
    "mox_aim_point_clear",
    "mox_aim_point_hud",
    "mox_aircontrol",
    "mox_alias",
    "mox_alias_run",
    "mox_autojump",
    "mox_autorecord",
    "mox_avg_result",
    "mox_avg_start",
    "mox_avg_stop",
    "mox_cam_control",
    "mox_cam_drive",
    "mox_cam_nearz",
    "mox_cam_ortho",
    "mox_cam_ortho_scale",
    "mox_cam_path_getkfs",
    "mox_cam_path_remkf",
    "mox_cam_path_remkfs",
    "mox_cam_path_setkf",
    "mox_cam_path_showkf",
    "mox_cam_path_showkfs",
    "mox_cam_reset",
    "mox_cam_setang",
    "mox_cam_setfov",
    "mox_cam_setpos",
    "mox_challenge_autostop",
    "mox_check_update",
    "mox_clear_lines",
    "mox_cm_rightwarp",
    "mox_coop_reset_progress",
    "mox_cps_add",
    "mox_cps_clear",
    "mox_cps_result",
    "mox_crosshair_mode",
    "mox_crosshair_P1",
    "mox_crosshair_set_texture",
    "mox_cvarlist",
    "mox_cvars_dump",
    "mox_cvars_dump_doc",
    "mox_cvars_lock",
    "mox_cvars_unlock",
    "mox_debug_listener",
    "mox_delete_alias_cmds",
    "mox_demo_blacklist",
    "mox_demo_blacklist_addcmd",
    "mox_demo_overwrite_bak",
    "mox_disable_coop_score_hud",
    "mox_disable_no_focus_sleep",
    "mox_disable_progress_bar_update",
    "mox_disable_save_status_hud",
    "mox_disable_steam_pause",
    "mox_duckjump",
    "mox_dump_client_classes",
    "mox_dump_client_datamap",
    "mox_dump_events",
    "mox_dump_server_classes",
    "mox_dump_server_datamap",
    "mox_ei_hud",
    "mox_ei_hud_font_color",
    "mox_ei_hud_font_color2",
    "mox_ei_hud_font_index",
    "mox_ei_hud_x",
    "mox_ei_hud_y",
    "mox_ei_hud_z",
    "mox_exit",
    "mox_expand",
    "mox_export_stats",
    "mox_fast_load_preset",
    "mox_find_client_class",
    "mox_find_client_offset",
    "mox_find_ent",
    "mox_find_ents",
    "mox_find_server_class",
    "mox_find_server_offset",
    "mox_font_get_name",
    "mox_force_fov",
    "mox_function",
    "mox_function_run",
    "mox_hud_angles",
    "mox_hud_avg",
    "mox_hud_bg",
    "mox_hud_cps",
    "mox_hud_demo",
    "mox_hud_font_color",
    "mox_hud_font_index",
    "mox_hud_frame",
    "mox_hud_ghost_show_name",
    "mox_hud_groundframes",
    "mox_hud_groundspeed",
    "mox_hud_hide_text",
    "mox_hud_inspection",
    "mox_hud_jump",
    "mox_hud_jump_peak",
    "mox_hud_jumps",
    "mox_hud_last_frame",
    "mox_hud_last_session",
    "mox_hud_orange_only",
    "mox_hud_order_bottom",
    "mox_hud_order_reset",
    "mox_hud_order_top",
    "mox_hud_pause_timer",
    "mox_hud_portals",
    "mox_hud_position",
    "mox_hud_precision",
    "mox_hud_session",
    "mox_hud_set_text",
    "mox_hud_set_text_color",
    "mox_hud_show_text",
    "mox_hud_spacing",
    "mox_hud_steps",
    "mox_hud_strafesync_color",
    "mox_hud_strafesync_font_index",
    "mox_hud_strafesync_offset_x",
    "mox_hud_strafesync_offset_y",
    "mox_hud_strafesync_split_offset_y",
    "mox_hud_sum",
    "mox_hud_tastick",
    "mox_hud_text",
    "mox_hud_timer",
    "mox_hud_trace",
    "mox_hud_velang",
    "mox_hud_velocity",
    "mox_hud_velocity_peak",
    "mox_hud_velocity_precision",
    "mox_hud_x",
    "mox_hud_y",
    "mox_ihud",
    "mox_ihud_grid_padding",
    "mox_ihud_grid_size",
    "mox_ihud_modify",
    "mox_ihud_preset",
    "mox_ihud_setpos",
    "mox_ihud_x",
    "mox_ihud_y",
    "mox_import_stats",
    "mox_inspection_export",
    "mox_inspection_index",
    "mox_inspection_print",
    "mox_inspection_save_every_tick",
    "mox_inspection_start",
    "mox_inspection_stop",
    "mox_jumpboost",
    "mox_list_client_classes",
    "mox_list_ents",
    "mox_list_server_classes",
    "mox_load_delay",
    "mox_loads_norender",
    "mox_loads_uncap",
    "mox_lphud",
    "mox_lphud_font",
    "mox_lphud_set",
    "mox_lphud_setpos",
    "mox_lphud_x",
    "mox_lphud_y",
    "mox_mimic",
    "mox_minimap_load",
    "mox_minimap_max_height",
    "mox_minimap_max_width",
    "mox_minimap_player_color",
    "mox_minimap_x",
    "mox_minimap_y",
    "mox_nextdemo",
    "mox_on_demo_start",
    "mox_on_demo_stop",
    "mox_on_exit",
    "mox_on_flags",
    "mox_on_load",
    "mox_pause_at",
    "mox_pause_for",
    "mox_player_trace_autoclear",
    "mox_player_trace_bbox_at",
    "mox_player_trace_clear",
    "mox_player_trace_clear_all",
    "mox_player_trace_draw",
    "mox_player_trace_draw_speed_deltas",
    "mox_player_trace_draw_through_walls",
    "mox_player_trace_record",
    "mox_portalgun_hud",
    "mox_portalgun_hud_x",
    "mox_portalgun_hud_y",
    "mox_prevent_mat_snapshot_recompute",
    "mox_print_stats",
    "mox_quickhud_mode",
    "mox_quickhud_set_texture",
    "mox_quickhud_size",
    "mox_quickhud_x",
    "mox_quickhud_y",
    "mox_record_at",
    "mox_record_at_demo_name",
    "mox_record_at_increment",
    "mox_record_mkdir",
    "mox_record_prefix",
    "mox_rename",
    "mox_render_abitrate",
    "mox_render_acodec",
    "mox_render_autostart",
    "mox_render_autostart_extension",
    "mox_render_autostop",
    "mox_render_blend",
    "mox_render_finish",
    "mox_render_fps",
    "mox_render_merge",
    "mox_render_quality",
    "mox_render_remove_broken",
    "mox_render_sample_rate",
    "mox_render_shutter_angle",
    "mox_render_start",
    "mox_render_vbitrate",
    "mox_render_vcodec",
    "mox_replay_autoloop",
    "mox_replay_clone_views",
    "mox_replay_export",
    "mox_replay_export_at",
    "mox_replay_import",
    "mox_replay_import_add",
    "mox_replay_list",
    "mox_replay_merge_all",
    "mox_replay_merge_views",
    "mox_replay_mode",
    "mox_replay_play",
    "mox_replay_play_view",
    "mox_replay_record",
    "mox_replay_record_view",
    "mox_replay_stop",
    "mox_replay_viewmode",
    "mox_resize_player",
    "mox_scale_player",
    "mox_scrollspeed",
    "mox_seamshot_finder",
    "mox_session",
    "mox_show_entinp",
    "mox_skiptodemo",
    "mox_speedrun_autostop",
    "mox_speedrun_category",
    "mox_speedrun_category_add_rule",
    "mox_speedrun_category_create",
    "mox_speedrun_category_remove",
    "mox_speedrun_category_remove_rule",
    "mox_speedrun_cc_finish",
    "mox_speedrun_cc_place",
    "mox_speedrun_cc_place_start",
    "mox_speedrun_cc_rule",
    "mox_speedrun_cc_start",
    "mox_speedrun_draw_triggers",
    "mox_speedrun_export",
    "mox_speedrun_export_all",
    "mox_speedrun_offset",
    "mox_speedrun_pause",
    "mox_speedrun_reset",
    "mox_speedrun_reset_categories",
    "mox_speedrun_reset_export",
    "mox_speedrun_result",
    "mox_speedrun_resume",
    "mox_speedrun_rule",
    "mox_speedrun_rule_create",
    "mox_speedrun_rule_remove",
    "mox_speedrun_smartsplit",
    "mox_speedrun_split",
    "mox_speedrun_start",
    "mox_speedrun_start_on_load",
    "mox_speedrun_stop",
    "mox_speedrun_stop_in_menu",
    "mox_speedrun_time_pauses",
    "mox_sr_hud",
    "mox_sr_hud_font_color",
    "mox_sr_hud_font_index",
    "mox_sr_hud_x",
    "mox_sr_hud_y",
    "mox_startdemos",
    "mox_startdemosfolder",
    "mox_statcounter_filePath",
    "mox_stats_auto_reset",
    "mox_stats_jump",
    "mox_stats_jumps_reset",
    "mox_stats_jumps_xy",
    "mox_stats_reset",
    "mox_stats_steps",
    "mox_stats_steps_reset",
    "mox_stats_velocity",
    "mox_stats_velocity_peak_xy",
    "mox_stats_velocity_reset",
    "mox_stitcher",
    "mox_stitcher_reset",
    "mox_strafe_quality",
    "mox_strafe_quality_height",
    "mox_strafe_quality_ticks",
    "mox_strafe_quality_width",
    "mox_strafesync",
    "mox_strafesync_noground",
    "mox_strafesync_pause",
    "mox_strafesync_reset",
    "mox_strafesync_resume",
    "mox_strafesync_session_time",
    "mox_strafesync_split",
    "mox_sum_during_session",
    "mox_sum_here",
    "mox_sum_result",
    "mox_sum_stop",
    "mox_tas_advance",
    "mox_tas_autosave_raw",
    "mox_tas_debug",
    "mox_tas_pause",
    "mox_tas_pauseat",
    "mox_tas_play",
    "mox_tas_real_controller_debug",
    "mox_tas_resume",
    "mox_tas_save_raw",
    "mox_tas_skipto",
    "mox_tas_stop",
    "mox_tas_tools_enabled",
    "mox_teleport",
    "mox_teleport_setpos",
    "mox_tick_debug",
    "mox_time_demo",
    "mox_time_demo_dev",
    "mox_time_demos",
    "mox_timer_always_running",
    "mox_timer_result",
    "mox_timer_start",
    "mox_timer_stop",
    "mox_timer_time_pauses",
    "mox_toast_align",
    "mox_toast_anchor",
    "mox_toast_background",
    "mox_toast_compact",
    "mox_toast_create",
    "mox_toast_disable",
    "mox_toast_dismiss_all",
    "mox_toast_font",
    "mox_toast_net_create",
    "mox_toast_net_disable",
    "mox_toast_setpos",
    "mox_toast_tag_dismiss_all",
    "mox_toast_tag_set_color",
    "mox_toast_tag_set_duration",
    "mox_toast_width",
    "mox_toast_x",
    "mox_toast_y",
    "mox_togglewait",
    "mox_trace_a",
    "mox_trace_b",
    "mox_trace_reset",
    "mox_trace_result",
    "mox_update",
    "mox_velocitygraph",
    "mox_velocitygraph_background",
    "mox_velocitygraph_font_index",
    "mox_velocitygraph_rainbow",
    "mox_velocitygraph_show_speed_on_graph",
    "mox_vphys_hud",
    "mox_vphys_hud_x",
    "mox_vphys_hud_y",
    "mox_vphys_setangle",
    "mox_vphys_setgravity",
    "mox_vphys_setspin",
    "nop",
    "seq",
    "svar_add",
    "svar_capture",
    "svar_count",
    "svar_div",
    "svar_from_cvar",
    "svar_get",
    "svar_mod",
    "svar_mul",
    "svar_set",
    "svar_sub",
    "wait",
    "wait_mode",
    "wait_persist_across_loads",
};

// Own entries registered only in some games.
const std::set<std::string> portal2Entries = {"mox_disable_challenge_stats_hud"};
// Shared by two games, portal2 and aperturetag, which is why these names are kept apart from the
// entry that portal2 alone has.
const std::set<std::string> workshopEntries = {"mox_workshop", "mox_workshop_list", "mox_workshop_update"};
const std::set<std::string> reloadedEntries = {"mox_fix_reloaded_cheats"};

// The parameter is the game's name. It selects the testbed's game tree and also decides which
// extra entries are expected.
class SupportedGameLoad : public testing::TestWithParam<const char*> {};

// Finds the plugin's entries by difference: the names in the console list after the load, minus
// those present before it. The result is matched against a list built for the game.
TEST_P(SupportedGameLoad, PrintsTheBannerAndRegistersTheGamesOwnEntries) {
    testbed::Host host(GetParam());
    // Has to be taken before the load, or the plugin's names would count as the engine's and drop
    // out of the difference.
    const auto engineNames = ConsoleNames(host);
    ASSERT_TRUE(host.LoadPlugin());

    // Held by value for the rest of the test, since the banner below is a reference into it.
    const auto log = host.Log();
    ASSERT_FALSE(log.empty());
    // The banner has to be the last line the load prints, so output added after it would fail the
    // test.
    const auto& banner = log.back();
    // The version is matched to the letter, so a build that reports another version needs a new
    // text here.
    EXPECT_EQ(banner.text, "Loaded Quillmark, Version 1.12.5-pre3-3-gc604ab1\n");
    EXPECT_EQ(banner.function, "ConColorMsg");
    // Comparing the colour as one vector shows all three channels when it fails. The outer
    // parentheses are needed because the macro would otherwise split its arguments at the commas
    // inside the braces.
    EXPECT_EQ((std::vector<int>{banner.r, banner.g, banner.b}), (std::vector<int>{110, 247, 76}));
    EXPECT_TRUE(Warnings(host).empty());

    std::set<std::string> added;
    for (const auto& name : ConsoleNames(host)) {
        // Names the engine already had are skipped, so an own entry that shares its name with an
        // engine entry would be missing from the result and fail the comparison below.
        if (engineNames.count(name) == 0) {
            added.insert(name);
        }
    }
    // A copy, since the list is shared by the runs for all games and the extras below belong to
    // one run.
    auto expected = ownEntries;
    const std::string game = GetParam();
    if (game == "portal2") {
        expected.insert(portal2Entries.begin(), portal2Entries.end());
    }
    // Not an alternative to the check above: portal2 passes both and gets 1 + 3 = 4 extra names,
    // aperturetag gets 3, reloaded gets 1 below, and twtm and mel get none.
    if (game == "portal2" || game == "aperturetag") {
        expected.insert(workshopEntries.begin(), workshopEntries.end());
    }
    if (game == "reloaded") {
        expected.insert(reloadedEntries.begin(), reloadedEntries.end());
    }
    // Equality works in both directions: an expected entry that was not registered fails, and so
    // does a new entry that was not added to the lists.
    EXPECT_EQ(added, expected);
}

// A game added here must also be handled in the conditions above if it has entries beyond the
// common list.
INSTANTIATE_TEST_SUITE_P(Games, SupportedGameLoad,
                         testing::Values("portal2", "aperturetag", "twtm", "mel", "reloaded"));

// Without any one of the engine pieces it needs, the engine module does not load, and the failed
// load leaves the engine exactly as it was.
class EngineModuleLoad : public testing::TestWithParam<const char*> {};

// The parameter is the name of the interface that is withheld, one per run, always in the portal2
// tree.
TEST_P(EngineModuleLoad, WithoutARequiredPieceFailsAndLeavesTheEngineUntouched) {
    testbed::Host host("portal2");
    // The 1 turns withholding on. This comes before the capture so that both captures are taken
    // with the piece already withheld.
    host.Function<void (*)(const char*, int)>("engine", "Testbed_Engine_Withhold")(GetParam(), 1);
    const auto before = host.Capture();
    EXPECT_FALSE(host.LoadPlugin());
    // The module's message comes before the general one, and exactly these two warnings may
    // appear. Lines printed by other functions are not looked at.
    EXPECT_EQ(Warnings(host), (std::vector<std::string>{"MOX: Failed to load engine module!\n",
                                                        "MOX: Failed to load Quillmark!\n"}));
    // The engine frees a plugin that failed to load, with its entry in the plugin list.
    host.UnloadPlugin();
    EXPECT_EQ(host.Capture(), before);
}

// These three are the required interfaces; the test below covers three whose absence is tolerated.
INSTANTIATE_TEST_SUITE_P(Pieces, EngineModuleLoad,
                         testing::Values("VEngineClient015", "ISERVERPLUGINHELPERS001",
                                         "EngineTraceServer004"));

// Withholds the three pieces together in one host, so the load has to succeed with none of them
// present, not just with one missing at a time.
TEST(PluginLoad, OptionalEnginePiecesMayBeMissing) {
    testbed::Host host("portal2");
    for (const char* piece : {"GAMEEVENTSMANAGER002", "VDebugOverlay004", "VEngineServer022"}) {
        host.Function<void (*)(const char*, int)>("engine", "Testbed_Engine_Withhold")(piece, 1);
    }
    EXPECT_TRUE(host.LoadPlugin());
}

// One case of a failing tier1 load: the name labels the test, the piece is what gets switched off,
// and the lines are the complete log expected, not a selection.
struct Tier1Failure {
    const char* name;
    const char* piece;
    std::vector<std::string> lines;
};

class Tier1Load : public testing::TestWithParam<Tier1Failure> {};

// Follows the pattern of EngineModuleLoad but compares the whole log and the console list alone,
// without unloading first: the failed load itself must already have left the list as it was.
TEST_P(Tier1Load, WithoutItsEnginePieceFailsWithTheTier1Message) {
    testbed::Host host("portal2");
    // The last argument has the opposite sense to the one of Testbed_Engine_Withhold: here 0 takes
    // the piece away, there 1 does.
    host.Function<int (*)(const char*, int)>("vstdlib", "Testbed_Cvar_Switch")(GetParam().piece, 0);
    // Taken after the switch, so whatever the switch itself changes in the list is not blamed on
    // the load.
    auto before = CvarSnapshot(host);
    EXPECT_FALSE(host.LoadPlugin());
    EXPECT_EQ(Texts(host), GetParam().lines);
    EXPECT_EQ(CvarSnapshot(host), before);
}

// Without the interface, three lines are expected, the first naming the symbol and the module.
// Without the completion there are two, as no interface lookup is reported. The last argument
// turns each case's name into the test's suffix, so names must be unique and made of characters
// GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Pieces, Tier1Load,
    testing::Values(Tier1Failure{"NoCvarInterface",
                                 "interface",
                                 {"MOX: Failed to find interface with symbol VEngineCvar007 in "
                                  "vstdlib.dll!\n",
                                  "MOX: Failed to load tier1 module!\n", "MOX: Failed to load Quillmark!\n"}},
                    Tier1Failure{
                        "NoListdemoCompletion",
                        "listdemo_completion",
                        {"MOX: Failed to load tier1 module!\n", "MOX: Failed to load Quillmark!\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The engine calls the load slot of the object it already loaded: the call is refused and the
// plugin stays as it was, still working and still leaving cleanly.
TEST(PluginLoad, ASecondLoadWhileLoadedIsRefusedAndChangesNothing) {
    testbed::Host host("portal2");
    // Two states are kept: this one, from before the first load, is what the exit at the end must
    // restore, while the later one is what the refused call must not alter.
    const auto engineBefore = host.Capture();
    ASSERT_TRUE(host.LoadPlugin());
    const auto loaded = host.Capture();
    // The size doubles as the index of the next line to be logged: after 3 lines it is 3, and
    // entry 3 will be the first new one.
    const auto lines = host.LogSize();

    using LoadSlot = bool(TB_THISCALL*)(void*, void*, void*);
    // Reads the function through the object's virtual table: the object's first word points to the
    // table, and slot 0 holds the load function. The object is then passed explicitly as the first
    // argument, as a plain function pointer has no implicit this.
    auto load = reinterpret_cast<LoadSlot>((*static_cast<void***>(host.PluginObject()))[0]);
    // Both remaining arguments are null, so the refusal has to come without any use of them.
    EXPECT_FALSE(load(host.PluginObject(), nullptr, nullptr));
    // The refusal is silent. This also keeps the saved index valid for the command output read
    // below.
    EXPECT_EQ(host.LogSize(), lines);
    EXPECT_EQ(host.Capture(), loaded);

    host.Execute("mox_about");
    // The first line after the saved index must be the command's answer, which shows that the
    // registered commands still run after the refused call.
    EXPECT_EQ(host.Log()[lines].text, "Quillmark is a speedrun plugin for Source Engine games.\n");
    host.Execute("mox_exit");
    // The unload is checked after two frames have run, not straight after the command.
    host.RunFrames(2);
    EXPECT_EQ(host.Log().back().text, "Cya :)\n");
    EXPECT_FALSE(host.PluginLoaded());
    // Compared with the state from before the first load, so anything left by either load call or
    // by the commands run in between would show up.
    EXPECT_EQ(host.Capture(), engineBefore);
}

// The load's result is ignored on purpose: this game is unsupported, so the load fails, and the
// description must be readable all the same.
TEST(PluginLoad, DescriptionIsTheComposedText) {
    testbed::Host host("unsupported");
    host.LoadPlugin();
    EXPECT_EQ(host.Description(), "Are you happy now, Pelko?");
}

} // namespace
