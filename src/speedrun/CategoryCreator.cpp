/*
 * Runs the console commands that build a speedrun category step by step. The start command creates
 * the category, the rule command adds finished rules, and the two place commands measure a box
 * from two aimed points before adding it as a rule. All of them work on one shared state, in which
 * inProgress gates every command but the first, and placeState tracks the corners. Finishing
 * clears that state, so that the next category can be started.
 */
#include "speedrun/CategoryCreator.hpp"

#include <cmath>
#include <cstdio>

#include "modules/Engine.hpp"
#include "modules/Server.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/EngineRecords.hpp"

CategoryCreatorState categoryCreator;

namespace {

// Length of the view trace, in world units; a surface further away is not found.
constexpr float TraceDistance = 65535.0f;

// A reference to the global state, so assigning to it changes categoryCreator itself.
CategoryCreatorState& cc = categoryCreator;

// Uses the category currently being built: "Start" in the category "Fast" becomes "Fast - Start".
std::string FullName(const std::string& rule) {
    return cc.category + " - " + rule;
}

// Where the local player's view meets the world; nothing when there is no view to trace from (no
// local player, a coop partner, demo playback) or the engine could not trace.
std::optional<Vector3f> AimPoint() {
    if (engine == nullptr) {
        return std::nullopt;
    }
    TraceResult trace;
    if (!engine->TraceFromCamera(TraceDistance, &trace)) {
        return std::nullopt;
    }
    return trace.endPosition;
}

// Writes the comma-separated form used for rule options, with six decimals: (1, 2.5, -3) becomes
// "1.000000,2.500000,-3.000000".
std::string FormatVector(const Vector3f& vector) {
    char text[128];
    std::snprintf(text, sizeof(text), "%f,%f,%f", vector.x, vector.y, vector.z);
    return text;
}

// Adds every option the rule does not give itself.
void AddMissing(RuleOptions& options, const RuleOptions& defaults) {
    for (const auto& [key, value] : defaults) {
        // try_emplace leaves an existing key untouched, so what is already in the options wins
        // over the defaults.
        options.try_emplace(key, value);
    }
}

// Declared ahead because each needs the other: the command objects take these functions, and some
// of the functions print the help text of their command.
void StartCommand(const CommandArgs& args);
void RuleCommand(const CommandArgs& args);
void PlaceStartCommand(const CommandArgs& args);
void PlaceCommand(const CommandArgs& args);
void FinishCommand(const CommandArgs& args);

} // namespace

MOX_COMMAND(mox_speedrun_cc_start, "mox_speedrun_cc_start", StartCommand,
            "mox_speedrun_cc_start <category name> [default options]... - start the category creator\n");
MOX_COMMAND(mox_speedrun_cc_rule, "mox_speedrun_cc_rule", RuleCommand,
            "mox_speedrun_cc_rule <rule name> <rule type> [options]... - add a rule to "
            "the category currently being created\n");
MOX_COMMAND(mox_speedrun_cc_place_start, "mox_speedrun_cc_place_start", PlaceStartCommand,
            "mox_speedrun_cc_place_start <rule name> <rule type> [options]... - "
            "start placing a trigger-ey rule in the world\n");
MOX_COMMAND(mox_speedrun_cc_place, "mox_speedrun_cc_place", PlaceCommand,
            "mox_speedrun_cc_place - place a trigger-ey rule in the world\n");
MOX_COMMAND(mox_speedrun_cc_finish, "mox_speedrun_cc_finish", FinishCommand,
            "mox_speedrun_cc_finish - finish the category creator\n");

// Splits each word at its first '=', so "a=b=c" gives the key "a" with the value "b=c". A repeated
// key keeps its last value. One word without '=' rejects the whole list, while no words at all
// give an empty set, which is still a success.
std::optional<RuleOptions> CategoryCreator::ParseOptions(int count, const char* const* words) {
    RuleOptions options;
    for (int i = 0; i < count; ++i) {
        const std::string word = words[i];
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos) {
            console->Print("Invalid argument '%s'\n", word.c_str());
            return std::nullopt;
        }
        std::string key = word.substr(0, equals);
        std::string value = word.substr(equals + 1);
        // In the category "Fast", "ccafter=Start" is stored as "after" with "Fast - Start". This
        // reads the category name from the shared state, so it must be set before any options are
        // parsed.
        if (key == "ccafter") {
            key = "after";
            value = FullName(value);
        }
        options[key] = std::move(value);
    }
    return options;
}

// Previews the box between the first corner and the current aim while the second corner is
// awaited. Each box lasts only two ticks and is drawn anew on the next, so it follows the view and
// vanishes soon after placing ends.
void CategoryCreator::DrawPlacement(Event::PreTick) {
    if (cc.placeState != 2 || !CheatsOn() || engine == nullptr || engine->addBoxOverlay == nullptr) {
        return;
    }
    const auto aim = AimPoint();
    if (!aim) {
        return;
    }
    // Both corners are world positions, so the overlay's origin stays at zero.
    engine->addBoxOverlay(engine->debugOverlay, Vector3f(), cc.placeCorner, *aim, EulerAngles(), 255, 0, 0, 0,
                          engine->TicksToSeconds(2));
}

namespace {

// The words after the first `skip` arguments of the command line.
std::optional<RuleOptions> OptionsAfter(const CommandArgs& args, int skip) {
    // The skipped count includes the command's own name: 2 for the start command, and 3 where a
    // rule name and type come first.
    return CategoryCreator::ParseOptions(args.ArgC() - skip, args.arguments + skip);
}

bool InProgress() {
    if (!cc.inProgress) {
        console->Print("[cc] no category creation in progress\n");
    }
    return cc.inProgress;
}

// Asked for each corner as well as at the start of a placement, since sv_cheats can change in
// between.
bool PlacementAllowed() {
    if (!CheatsOn()) {
        console->Print("[cc] trigger placement cannot occur without sv_cheats\n");
    }
    return CheatsOn();
}

void StartCommand(const CommandArgs& args) {
    if (args.ArgC() < 2) {
        console->Print("%s", mox_speedrun_cc_start.Help());
        return;
    }
    if (cc.inProgress) {
        console->Print("[cc] category creation already in progress\n");
        return;
    }
    const std::string name = args[1];
    if (name.empty()) {
        console->Print("[cc] category name cannot be empty\n");
        return;
    }
    // Set before the options are parsed, because "ccafter" builds its value from it.
    cc.category = name;
    auto options = OptionsAfter(args, 2);
    if (!options) {
        console->Print("[cc] failed to parse options\n");
        return;
    }
    cc.defaultOptions = std::move(*options);
    if (!SpeedrunRules::CreateCategory(name)) {
        console->Print("[cc] failed to create category\n");
        return;
    }
    // Set only after the category exists, so a failed start leaves the other commands refused and
    // can simply be repeated.
    cc.inProgress = true;
    cc.placeState = 0;
    cc.placeName.clear();
    cc.placeType.clear();
    cc.placeOptions.clear();
}

void RuleCommand(const CommandArgs& args) {
    if (args.ArgC() < 3) {
        console->Print("%s", mox_speedrun_cc_rule.Help());
        return;
    }
    if (!InProgress()) {
        return;
    }
    auto options = OptionsAfter(args, 3);
    if (!options) {
        console->Print("[cc] failed to parse options\n");
        return;
    }
    AddMissing(*options, cc.defaultOptions);
    const std::string name = FullName(args[1]);
    // The rule is created before it is added, so a failure here does not leave the category with a
    // name that has no rule.
    if (!SpeedrunRules::CreateRule(name, args[2], *options)) {
        console->Print("[cc] failed to create rule\n");
        return;
    }
    if (!SpeedrunRules::AddRuleToCategory(cc.category, name)) {
        console->Print("[cc] failed to add rule to category\n");
    }
}

void PlaceStartCommand(const CommandArgs& args) {
    if (args.ArgC() < 3) {
        console->Print("%s", mox_speedrun_cc_place_start.Help());
        return;
    }
    if (!InProgress() || !PlacementAllowed()) {
        return;
    }
    if (cc.placeState != 0) {
        console->Print("[cc] trigger placement already in progress\n");
        return;
    }
    const std::string type = args[2];
    // Only these two types are described by a box, which is what two corners can give.
    if (type != "portal" && type != "zone") {
        console->Print("[cc] '%s' is not a valid trigger-ey rule type\n", type.c_str());
        return;
    }
    auto options = OptionsAfter(args, 3);
    if (!options) {
        console->Print("[cc] failed to parse options\n");
        return;
    }
    // Nothing is stored until all checks have passed, so a rejected command leaves the state as it
    // was.
    cc.placeState = 1;
    cc.placeName = FullName(args[1]);
    cc.placeType = type;
    cc.placeOptions = std::move(*options);
}

// The corners may come in any order, as the size uses absolute differences. (0, 0, 0) and (10, -4,
// 8) give the centre (5, -2, 4) and the size (10, 4, 8), or (11, 5, 9) for a portal.
void PlaceSecondCorner(const Vector3f& a, const Vector3f& b) {
    const Vector3f center = (a + b) / 2.0f;
    Vector3f size(std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z));
    // Two points on one flat wall differ by nothing along one axis; the extra unit gives such a
    // box some depth.
    if (cc.placeType == "portal") {
        size = size + Vector3f(1.0f, 1.0f, 1.0f);
    }
    // The order of filling sets the priority: options typed for this rule first, then the measured
    // box, then the category's defaults. A default "size" therefore does not replace the measured
    // one.
    RuleOptions options = cc.placeOptions;
    AddMissing(options,
               {{"center", FormatVector(center)}, {"size", FormatVector(size)}, {"angle", "0.000000"}});
    AddMissing(options, cc.defaultOptions);
    if (!SpeedrunRules::CreateRule(cc.placeName, cc.placeType, options)) {
        console->Print("[cc] failed to create rule\n");
        return;
    }
    if (!SpeedrunRules::AddRuleToCategory(cc.category, cc.placeName)) {
        console->Print("[cc] failed to add rule to category\n");
    }
}

void PlaceCommand(const CommandArgs&) {
    if (!InProgress() || !PlacementAllowed()) {
        return;
    }
    if (cc.placeState == 0) {
        console->Print("[cc] no trigger placement in progress\n");
        return;
    }
    // Without a point to aim at the placement stays where it was.
    const auto aim = AimPoint();
    if (!aim) {
        console->Print("[cc] nothing under the aim: no corner placed\n");
        return;
    }
    // The first call stores a corner and waits; the second one builds the rule.
    if (cc.placeState == 1) {
        cc.placeCorner = *aim;
        cc.placeState = 2;
        return;
    }
    PlaceSecondCorner(cc.placeCorner, *aim);
    // The placement ends even when the rule could not be created, so another try begins with the
    // place start command.
    cc.placeState = 0;
}

void FinishCommand(const CommandArgs&) {
    if (!InProgress()) {
        return;
    }
    // Finishing would discard the half-placed rule, so it is refused until the second corner is
    // set.
    if (cc.placeState != 0) {
        console->Print("[cc] a trigger placement is still in progress\n");
        return;
    }
    console->Print("[cc] created category '%s'\n", cc.category.c_str());
    cc = CategoryCreatorState{};
}

} // namespace
