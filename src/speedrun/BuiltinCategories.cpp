// The categories and rules each supported game comes with: the points at which runs of that game
// are timed.
#include "games/Game.hpp"
#include "MOX.hpp"
#include "speedrun/SpeedrunRules.hpp"

namespace {

// One timing point tied to an entity input. MakeEntityRule turns the row into a rule, and the name
// becomes its key in the rule map.
struct EntityRuleRow {
    const char* name;
    RuleAction action;
    const char* map;
    const char* target;
    const char* input;
    // Null where the value is not compared.
    const char* parameter;
};

// One chamber, timed by a box on its map. The rows carry only the centre because the size is
// shared, and each becomes a split.
struct ChamberRow {
    const char* name;
    const char* map;
    Vector3f center;
};

// The strings are keys into the rule map, so they must match the names of the entity or chamber
// rows exactly.
struct CategoryRow {
    const char* name;
    std::vector<std::string> rules;
};

// All that one game brings along. InitBuiltinCategories copies it into the live maps, so a set is
// needed only while that runs.
struct BuiltinSet {
    // Becomes the current category, so it has to be the name of one of the rows below.
    const char* defaultCategory;
    std::vector<CategoryRow> categories;
    std::vector<EntityRuleRow> entityRules;
    std::vector<ChamberRow> chambers;
};

// Every chamber box of Portal Reloaded has this size.
const Vector3f ChamberSize(150.0f, 150.0f, 200.0f);

// One category covers both stories of the game, with a start and an end for each. The map decides
// which pair applies: the Story rules are on the st_ maps and the Advanced rules on the sp_ maps.
BuiltinSet MelSet() {
    return {
        "RTA",
        {{"RTA", {"Story - Start", "Advanced - Start", "Story - End", "Advanced - End"}}},
        {
            {"Story - Start", ActionStart, "st_a1_tramride", "Intro_Viewcontroller", "Disable", nullptr},
            {"Advanced - Start", ActionStart, "sp_a1_tramride", "Intro_Viewcontroller", "Disable", nullptr},
            {"Story - End", ActionStop, "st_a4_finale", "soundscape", "Kill", nullptr},
            {"Advanced - End", ActionStop, "sp_a4_finale", "soundscape", "Kill", nullptr},
        },
        {}};
}

// Both endings are on the same map, so only the entity and its input tell them apart. Either one
// stops the run.
BuiltinSet ApertureTagSet() {
    return {"RTA",
            {{"RTA", {"Start", "Good Ending", "Bad Ending"}}},
            {
                {"Start", ActionStart, "gg_intro_wakeup", "tele_out_shower", "Enable", nullptr},
                {"Good Ending", ActionStop, "gg_stage_theend", "ele_exit_door", "Close", nullptr},
                {"Bad Ending", ActionStop, "gg_stage_theend", "credits_video", "PlayMovie", nullptr},
            },
            {}};
}

// The start also compares the parameter: SetAnimation on wall_fall counts with the value "fall2",
// so other animations of that entity do not start a run.
BuiltinSet TimeMachineSet() {
    return {"RTA",
            {{"RTA", {"Start", "Finish"}}},
            {
                {"Start", ActionStart, "tm_intro_01", "wall_fall", "SetAnimation", "fall2"},
                {"Finish", ActionStop, "tm_map_final", "player_br", "Enable", nullptr},
            },
            {}};
}

// Offers the same run with and without chamber splits. The chamber names are listed once here and
// again as rows below, and the two lists must agree: a chamber added to only one is either a name
// without a rule or a rule outside the category.
BuiltinSet ReloadedSet() {
    std::vector<std::string> chambers = {"02", "03", "04", "06", "07", "09", "11",
                                         "13", "14", "16", "17", "19", "21", "23"};
    std::vector<std::string> rta = {"Tube Start", "Portal Save Start", "Tube Ending", "Escape Ending"};
    // A copy, so that appending the chambers leaves the plain RTA list alone. It ends up with 4 +
    // 14 = 18 names, while RTA keeps 4.
    std::vector<std::string> chambersRta = rta;
    chambersRta.insert(chambersRta.end(), chambers.begin(), chambers.end());
    return {"Chambers RTA",
            {{"Chambers RTA", chambersRta}, {"RTA", rta}},
            {
                {"Tube Start", ActionStart, "sp_a1_pr_map_002", "announcer1", "Trigger", nullptr},
                {"Portal Save Start", ActionStart, "sp_a1_pr_map_002", "@wportal1", "Open", nullptr},
                {"Tube Ending", ActionStop, "sp_a1_pr_map_012", "finale-finale_vc", "Enable", nullptr},
                {"Escape Ending", ActionStop, "sp_a1_pr_map_012", "finale-escape_ending", "EnableRefire",
                 nullptr},
            },
            {
                {"02", "sp_a1_pr_map_003", {336, 432, 100}},
                {"03", "sp_a1_pr_map_003", {-2400, -2080, 100}},
                {"04", "sp_a1_pr_map_003", {-2400, 416, 200}},
                {"06", "sp_a1_pr_map_004", {1952, 208, 100}},
                {"07", "sp_a1_pr_map_004", {4864, 6784, 100}},
                {"09", "sp_a1_pr_map_005", {160, -1472, 100}},
                {"11", "sp_a1_pr_map_006", {-2816, -288, 100}},
                {"13", "sp_a1_pr_map_007", {544, -320, 100}},
                {"14", "sp_a1_pr_map_007", {-1472, -1312, 100}},
                {"16", "sp_a1_pr_map_008", {-608, 1024, 676}},
                {"17", "sp_a1_pr_map_008", {4096, 6528, 676}},
                {"19", "sp_a1_pr_map_009", {-2048, -3488, 548}},
                {"21", "sp_a1_pr_map_010", {1344, 288, 260}},
                {"23", "sp_a1_pr_map_011", {-2336, -2944, 484}},
            }};
}

// The two coop categories share the rule "Coop Start" and differ only in the map and entity that
// end the run. Shared rules need a single row, since categories refer to them by name. "Moon Shot"
// compares the parameter as well, because RunScriptCode on @glados can carry any script text.
BuiltinSet Portal2Set() {
    return {
        "Singleplayer",
        {
            {"Singleplayer", {"Container Ride Start", "Vault Start", "Moon Shot"}},
            {"Coop", {"Coop Start", "Coop Course 5 End"}},
            {"Coop AC", {"Coop Start", "Coop Course 6 End"}},
        },
        {
            {"Container Ride Start", ActionStart, "sp_a1_intro1", "camera_intro", "TeleportToView", nullptr},
            {"Vault Start", ActionStart, "sp_a1_intro1", "camera_1", "TeleportPlayerToProxy", nullptr},
            {"Moon Shot", ActionStop, "sp_a4_finale4", "@glados", "RunScriptCode", "BBPortalPlaced()"},
            {"Coop Start", ActionStart, "mp_coop_start", "teleport_start", "Enable", nullptr},
            {"Coop Course 5 End", ActionStop, "mp_coop_paint_longjump_intro", "vault-movie_outro",
             "PlayMovieForAllPlayers", nullptr},
            {"Coop Course 6 End", ActionStop, "mp_coop_paint_crazy_box", "movie_outro",
             "PlayMovieForAllPlayers", nullptr},
        },
        {}};
}

// The first matching game wins. Portal 2's set is the fallback, both for games not tested here and
// when no game is known.
BuiltinSet SetForGame() {
    const Game* game = mox.game;
    // Treats a missing game as matching nothing, so each test below can go without its own null
    // check.
    const auto is = [game](int mask) { return game != nullptr && game->Is(mask); };
    if (is(GameVersion::PortalStoriesMel)) {
        return MelSet();
    }
    if (is(GameVersion::ApertureTag)) {
        return ApertureTagSet();
    }
    if (is(GameVersion::ThinkingWithTimeMachine)) {
        return TimeMachineSet();
    }
    if (is(GameVersion::PortalReloaded)) {
        return ReloadedSet();
    }
    return Portal2Set();
}

// The flags record which fields of the rule were given. The "wall_fall" row sets both
// TargetNameGiven and ParameterGiven, while a row with a null parameter sets only the first and
// leaves the parameter at its default.
SpeedrunRule MakeEntityRule(const EntityRuleRow& row) {
    EntityRule entity;
    entity.flags = EntityRule::TargetNameGiven;
    entity.targetname = row.target;
    entity.inputname = row.input;
    if (row.parameter != nullptr) {
        entity.flags |= EntityRule::ParameterGiven;
        entity.parameter = row.parameter;
    }
    // The entity is moved into the rule and must not be used after this.
    return SpeedrunRule(row.action, row.map, std::move(entity));
}

} // namespace

// Replaces the contents of both maps and the current category, so rules and categories added
// earlier are lost. A caller that adds its own has to do so afterwards.
void SpeedrunRules::InitBuiltinCategories(std::map<std::string, SpeedrunCategory>* categories,
                                          std::map<std::string, SpeedrunRule>* rules, std::string* current) {
    const BuiltinSet set = SetForGame();
    *current = set.defaultCategory;
    categories->clear();
    for (const auto& category : set.categories) {
        categories->emplace(category.name, SpeedrunCategory{category.rules});
    }
    rules->clear();
    for (const auto& row : set.entityRules) {
        // emplace keeps the first entry for a key, so a second row with the same name would be
        // dropped without a message. Names must be unique across entity and chamber rows together.
        rules->emplace(row.name, MakeEntityRule(row));
    }
    for (const auto& row : set.chambers) {
        // Chambers differ only in map and centre: all of them split rather than start or stop, and
        // share the size and a zero angle.
        rules->emplace(row.name,
                       SpeedrunRule(ActionSplit, row.map, ZoneRule{row.center, ChamberSize, 0.0, 0}));
    }
}
