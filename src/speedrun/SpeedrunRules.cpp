/*
 * Makes named rules from option text and fires them on the speedrun timer. Happenings come in from
 * the per-tick scan of player positions, portals and crouch-flying, from direct feeds, and from
 * the records of a played demo. They all end in CheckRules, which walks the current category in
 * order, runs the shared checks and the type's own test, and lets FireRule act on the first match.
 * A rule's fired flag blocks repeats and unlocks the rules that name it in "after", until
 * ClearFired resets it. Zone and portal boxes can also be drawn with labels.
 */
#include "speedrun/SpeedrunRules.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "games/OffsetTable.hpp"
#include "hud/Hud.hpp"
#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoRecorder.hpp"
#include "modules/Server.hpp"
#include "speedrun/SpeedrunTimer.hpp"
#include "tools/EntityList.hpp"
#include "tools/OffsetFinder.hpp"
#include "Utils/Console.hpp"
#include "Utils/Utils.hpp"

MOX_VARIABLE(mox_speedrun_draw_triggers, "mox_speedrun_draw_triggers", "0", 0.0f, 1.0f,
             "Draw the triggers associated with speedrun rules in the world.\n");

int nextZoneId = 100;

namespace {

// Two pi. ReadBox uses it to turn degrees into radians, and the drawing code uses it to turn them
// back.
constexpr double FullTurn = 6.28318530718;
constexpr int FirstZoneId = 100;
constexpr int LastZoneId = 255;
// Boxes are redrawn every this many ticks and last one tick longer, so they never flicker.
constexpr int TriggerRedrawTicks = 30;
constexpr int TriggerDrawTicks = TriggerRedrawTicks + 1;
constexpr int TriggerAlpha = 100;

// Indexed by slot, then portal (0 blue, 1 orange): the position last reported for each. Empty
// means no active portal was seen at the last scan, so the next active one counts as a new
// landing.
std::optional<Vector3f> portalPositions[2][2];
// Whether each slot was crouch-flying at the last scan. ScanFly compares against it to report the
// start and not the whole flight.
bool flyStates[2];
// Far enough below zero that a first call at tick 0 draws at once: 0 is not below -1000 + 30.
int lastTriggerDrawTick = -1000;

// Indexed by RuleAction, so the order here must follow the enum's values. A new action needs its
// name at the same place, and the bounds in ParseAction and RuleActionName must then reach it.
const char* const actionNames[] = {"start", "force_start", "stop", "split", "pause", "resume"};

// The match is exact, case included. Unknown text gives an empty result, which makes CreateRule
// refuse the rule.
std::optional<RuleAction> ParseAction(const std::string& text) {
    for (int action = ActionStart; action <= ActionResume; ++action) {
        if (text == actionNames[action]) {
            return static_cast<RuleAction>(action);
        }
    }
    return std::nullopt;
}

// The pointer leads into the caller's map and holds only while that entry lives. Null means the
// key was not given, which differs from a key given with empty text.
const std::string* Option(const RuleOptions& options, const char* key) {
    const auto found = options.find(key);
    return found != options.end() ? &found->second : nullptr;
}

// Reading stops at the first mismatch. Spaces may follow a comma but not come before it: "1, 2, 3"
// is read whole, while "1 ,2,3" stops after x.
Vector3f ParseVector(const std::string& text) {
    Vector3f vector;
    std::sscanf(text.c_str(), "%f,%f,%f", &vector.x, &vector.y, &vector.z);
    return vector;
}

// Hands out the current id and then steps on, going from 255 back to 100. That makes 156 ids, so
// the 157th box shares its id with the first.
int TakeZoneId() {
    const int id = nextZoneId;
    nextZoneId = nextZoneId >= LastZoneId ? FirstZoneId : nextZoneId + 1;
    return id;
}

struct Box {
    Vector3f center;
    Vector3f size;
    double angle;
};

// The box options every zone and portal rule needs. An angle text that is no number is taken
// as 0 degrees.
std::optional<Box> ReadBox(const RuleOptions& options) {
    const std::string* center = Option(options, "center");
    const std::string* size = Option(options, "size");
    const std::string* angle = Option(options, "angle");
    if (center == nullptr || size == nullptr || angle == nullptr) {
        console->Print("center, size, and angle must all be specified\n");
        return std::nullopt;
    }
    double degrees = 0.0;
    std::sscanf(angle->c_str(), "%lf", &degrees);
    // Degrees become radians here: an angle of 90 gives 90 / 360 * 6.28318530718 = 1.570796. The
    // containment test works in radians from then on.
    return Box{ParseVector(*center), ParseVector(*size), degrees / 360.0 * FullTurn};
}

// Whole, however many digits a huge value prints with.
std::string FormatVector(const char* label, const Vector3f& vector) {
    return Utils::Format(" %s=%f,%f,%f", label, vector.x, vector.y, vector.z);
}

// The angle is printed as stored, in radians: a box made with angle=90 is described as
// angle=1.570796.
std::string DescribeBox(const Vector3f& center, const Vector3f& size, double angle) {
    return FormatVector("center", center) + FormatVector("size", size) + Utils::Format(" angle=%f", angle);
}

bool IsOrange() {
    return engine != nullptr && engine->IsOrange();
}

std::string CurrentMap() {
    return engine != nullptr ? engine->GetMapName() : std::string();
}

// The variable alone is not enough: cheats must be on too. Both drawing paths ask here, so boxes
// and labels appear and vanish together.
bool TriggersShown() {
    return mox_speedrun_draw_triggers.GetBool() && CheatsOn();
}

} // namespace

// Takes a plain int so that a value outside the enum gives "(unknown)" and does not read past the
// name table.
const char* RuleActionName(int action) {
    return action >= ActionStart && action <= ActionResume ? actionNames[action] : "(unknown)";
}

// Turns the point by -angle about the vertical axis into the box's own frame, then compares it
// with the half sizes. For size 100,20,50 at the origin, turned 90 degrees, the point 0,40,0 has s
// = -1 and c = 0, which gives x = 40 and y = 0: inside, since 40 < 50. Without the turn, y = 40
// would fail against 10. The comparisons are strict, so a point on a face is outside and a box
// with a zero edge holds nothing.
bool RotatedBoxContains(const Vector3f& point, const Vector3f& center, const Vector3f& size, double angle) {
    const Vector3f d = point - center;
    // Most boxes are square to the world: their turn needs no sine or cosine, and gives the same
    // result without them.
    const double s = angle == 0.0 ? 0.0 : std::sin(-angle);
    const double c = angle == 0.0 ? 1.0 : std::cos(-angle);
    const auto x = static_cast<float>(d.x * c - d.y * s);
    const auto y = static_cast<float>(d.x * s + d.y * c);
    const float z = d.z;
    return std::fabs(x) < size.x / 2.0f && std::fabs(y) < size.y / 2.0f && std::fabs(z) < size.z / 2.0f;
}

// --- type creators and tests --------------------------------------------------------------------

std::optional<SpeedrunRule> EntityRule::Create(const RuleOptions& options) {
    const std::string* input = Option(options, "inputname");
    if (input == nullptr) {
        console->Print("inputname not specified\n");
        return std::nullopt;
    }
    EntityRule rule;
    rule.inputname = *input;
    // The flag, not the text, records that an option was given. A targetname given as empty text
    // therefore demands an empty name, while leaving it out accepts any name. The two options
    // below work the same way.
    if (const std::string* target = Option(options, "targetname")) {
        rule.targetname = *target;
        rule.flags |= TargetNameGiven;
    }
    if (const std::string* className = Option(options, "classname")) {
        rule.classname = *className;
        rule.flags |= ClassNameGiven;
    }
    if (const std::string* parameter = Option(options, "parameter")) {
        rule.parameter = *parameter;
        rule.flags |= ParameterGiven;
    }
    // The action and empty map are placeholders, here and in the other creators. CreateRule
    // overwrites both before it stores the rule.
    return SpeedrunRule(ActionStart, "", std::move(rule));
}

// The input name is compared in every case, the other three only when their flag is set. Each
// comparison is exact, case included.
bool EntityRule::Test(const std::string& target, const std::string& className, const std::string& input,
                      const std::string& value) const {
    if ((flags & TargetNameGiven) != 0 && target != targetname) {
        return false;
    }
    if ((flags & ClassNameGiven) != 0 && className != classname) {
        return false;
    }
    if (input != inputname) {
        return false;
    }
    return (flags & ParameterGiven) == 0 || value == parameter;
}

std::optional<SpeedrunRule> ZoneRule::Create(const RuleOptions& options) {
    const auto box = ReadBox(options);
    if (!box) {
        return std::nullopt;
    }
    // The id is taken only after the box has been read, so a refused zone uses up none.
    return SpeedrunRule(ActionStart, "", ZoneRule{box->center, box->size, box->angle, TakeZoneId()});
}

bool ZoneRule::Test(const Vector3f& point) const {
    return RotatedBoxContains(point, center, size, angle);
}

std::optional<SpeedrunRule> PortalRule::Create(const RuleOptions& options) {
    const auto box = ReadBox(options);
    if (!box) {
        return std::nullopt;
    }
    PortalRule rule{box->center, box->size, box->angle, std::nullopt, 0};
    if (const std::string* color = Option(options, "portal")) {
        if (*color == "blue") {
            rule.portal = 0;
        } else if (*color == "orange") {
            rule.portal = 1;
        } else {
            console->Print("Invalid portal color '%s'\n", color->c_str());
            return std::nullopt;
        }
    }
    // Taken last, so that an invalid color does not use up an id.
    rule.id = TakeZoneId();
    return SpeedrunRule(ActionStart, "", std::move(rule));
}

// A rule without a color takes either portal. With one, the other portal is turned away before the
// box is looked at.
bool PortalRule::Test(const Vector3f& point, int reported) const {
    if (portal && *portal != reported) {
        return false;
    }
    return RotatedBoxContains(point, center, size, angle);
}

std::optional<SpeedrunRule> FlagsRule::Create(const RuleOptions&) {
    return SpeedrunRule(ActionStart, "", FlagsRule{});
}
std::optional<SpeedrunRule> LoadRule::Create(const RuleOptions&) {
    return SpeedrunRule(ActionStart, "", LoadRule{});
}
std::optional<SpeedrunRule> FlyRule::Create(const RuleOptions&) {
    return SpeedrunRule(ActionStart, "", FlyRule{});
}

// --- the rule record ----------------------------------------------------------------------------

std::string SpeedrunRule::Describe() const {
    std::string common = std::string("action=") + RuleActionName(action) + " map=" + map;
    if (after) {
        common += " after=" + *after;
    }
    if (slot) {
        common += " player=" + std::to_string(*slot);
    }
    // The last branch takes whatever the ones above do not name, which today is FlyRule alone. A
    // type added to RuleType without its own branch would be described as [fly].
    return std::visit(
        [&](const auto& typed) -> std::string {
            using T = std::decay_t<decltype(typed)>;
            if constexpr (std::is_same_v<T, EntityRule>) {
                std::string text = "[entity] " + common;
                if ((typed.flags & EntityRule::TargetNameGiven) != 0) {
                    text += " targetname=" + typed.targetname;
                }
                if ((typed.flags & EntityRule::ClassNameGiven) != 0) {
                    text += " classname=" + typed.classname;
                }
                text += " inputname=" + typed.inputname;
                if ((typed.flags & EntityRule::ParameterGiven) != 0) {
                    text += " parameter=" + typed.parameter;
                }
                return text;
            } else if constexpr (std::is_same_v<T, ZoneRule>) {
                return "[zone] " + common + DescribeBox(typed.center, typed.size, typed.angle);
            } else if constexpr (std::is_same_v<T, PortalRule>) {
                std::string text = "[portal] " + common + DescribeBox(typed.center, typed.size, typed.angle);
                if (typed.portal) {
                    text += *typed.portal == 0 ? " portal=blue" : " portal=orange";
                }
                return text;
            } else if constexpr (std::is_same_v<T, FlagsRule>) {
                return "[flags] " + common;
            } else if constexpr (std::is_same_v<T, LoadRule>) {
                return "[load] " + common;
            } else {
                return "[fly] " + common;
            }
        },
        rule);
}

bool SpeedrunRule::Test(std::optional<int> reportedSlot) const {
    return Test(reportedSlot, CurrentMap());
}

// The checks that need no knowledge of the rule's type. CheckRules calls this overload directly,
// so that one walk reads the map name at most once.
bool SpeedrunRule::Test(std::optional<int> reportedSlot, const std::string& currentMap) const {
    if (fired && action != ActionForceStart) {
        return false;
    }
    if (after) {
        // The name is looked up at each test, so the earlier rule may be created after this one.
        // While no rule has that name, this one cannot fire.
        const SpeedrunRule* before = SpeedrunRules::FindRule(*after);
        if (before == nullptr || !before->fired) {
            return false;
        }
    }
    if (currentMap != map) {
        return false;
    }
    // A rule with a slot needs a reported slot to compare with: slot 0 matches a report of 0, but
    // not a report without a slot.
    return !slot || (reportedSlot && *reportedSlot == *slot);
}

// --- making rules -------------------------------------------------------------------------------

SpeedrunRule* SpeedrunRules::FindRule(const std::string& name) {
    auto& rules = Rules();
    const auto found = rules.find(name);
    return found != rules.end() ? &found->second : nullptr;
}

// Checks the name, action and map before any creator runs, and stores nothing until all has
// succeeded. Each refusal prints a message and returns false, leaving the rules as they were.
bool SpeedrunRules::CreateRule(const std::string& name, const std::string& type, const RuleOptions& options) {
    if (name.empty()) {
        console->Print("Rule name cannot be empty\n");
        return false;
    }
    if (FindRule(name) != nullptr) {
        console->Print("Rule %s already exists\n", name.c_str());
        return false;
    }
    const std::string* actionText = Option(options, "action");
    if (actionText == nullptr) {
        console->Print("action not specified\n");
        return false;
    }
    const auto action = ParseAction(*actionText);
    if (!action) {
        console->Print("Unknown action %s\n", actionText->c_str());
        return false;
    }
    const std::string* map = Option(options, "map");
    if (map == nullptr) {
        console->Print("map not specified\n");
        return false;
    }
    using Creator = std::optional<SpeedrunRule> (*)(const RuleOptions&);
    static const std::pair<const char*, Creator> creators[] = {
        {"entity", EntityRule::Create}, {"zone", ZoneRule::Create}, {"portal", PortalRule::Create},
        {"flags", FlagsRule::Create},   {"fly", FlyRule::Create},   {"load", LoadRule::Create},
    };
    std::optional<SpeedrunRule> rule;
    for (const auto& [typeName, create] : creators) {
        if (type == typeName) {
            rule = create(options);
            break;
        }
    }
    // Reached both for a type missing from the table and for a creator that refused its options.
    // In the second case the creator has already printed the closer reason.
    if (!rule) {
        console->Print("Failed to create rule\n");
        return false;
    }
    rule->action = *action;
    rule->map = *map;
    if (const std::string* after = Option(options, "after")) {
        rule->after = *after;
    }
    // A load is reported without a slot, so a load rule that kept one could never match. The
    // option is therefore ignored for that type.
    if (const std::string* player = Option(options, "player"); player != nullptr && type != "load") {
        // The number is the zero-based slot that the scan uses: player=0 matches what is reported
        // for GetPlayer(1).
        rule->slot = std::atoi(player->c_str());
    }
    // Storing a rule does not put it in a category. It can fire only once the current category
    // lists its name.
    Rules().emplace(name, std::move(*rule));
    return true;
}

// --- firing -------------------------------------------------------------------------------------

namespace {

// Walks the current category in order and fires the first rule of type T that matches.
template <typename T, typename Matches>
void CheckRules(std::optional<int> slot, Matches matches) {
    if (IsOrange()) {
        return;
    }
    // Read once per walk: the engine's name comes as a new string.
    std::optional<std::string> map;
    for (const std::string& name : SpeedrunRules::GetCurrentCategory().rules) {
        SpeedrunRule* rule = SpeedrunRules::FindRule(name);
        // A category holds names, not rules, so a listed name may have no rule behind it. Such a
        // name is passed over and the walk goes on.
        if (rule == nullptr) {
            continue;
        }
        const T* typed = std::get_if<T>(&rule->rule);
        if (typed == nullptr) {
            continue;
        }
        // With the timer not running, only the two start actions are considered. A stop or split
        // rule is then neither fired nor marked, and stays ready for the run.
        if (!SpeedrunTimer::IsRunning() && rule->action != ActionStart && rule->action != ActionForceStart) {
            continue;
        }
        if (!map) {
            map = CurrentMap();
        }
        // The shared checks come first, so the type's own test runs only for a rule that is
        // otherwise free to fire.
        if (!rule->Test(slot, *map) || !matches(*typed)) {
            continue;
        }
        // Firing first: a start resets the timer, whose reset clears the category's fired flags,
        // and the starting rule must then stand fired. What the firing calls may edit the lists:
        // the name is a copy and the rule is looked up again, not held across the call.
        const std::string fired = name;
        SpeedrunRules::FireRule(fired, rule);
        if (SpeedrunRule* after = SpeedrunRules::FindRule(fired)) {
            after->fired = true;
        }
        // One happening fires one rule at most, so the order in the category decides between
        // several matches. Leaving here is also needed because the firing may have changed the
        // list this loop walks.
        return;
    }
}

// The type's own test for rules that have no condition beyond the shared checks.
template <typename T>
bool Always(const T&) {
    return true;
}

} // namespace

// The rule must not be null and is read only to choose the action. Setting its fired flag is left
// to CheckRules, after this returns.
void SpeedrunRules::FireRule(const std::string& name, SpeedrunRule* rule) {
    switch (rule->action) {
    case ActionStart:
        // A start rule that matches during a run leaves the timer alone. CheckRules still marks it
        // fired and ends the walk, so it uses up that happening.
        if (!SpeedrunTimer::IsRunning()) {
            SpeedrunTimer::Start();
        }
        break;
    case ActionForceStart:
        SpeedrunTimer::Start();
        break;
    case ActionStop:
        SpeedrunTimer::Stop(name);
        break;
    case ActionSplit:
        SpeedrunTimer::Split(true, name, true);
        break;
    case ActionPause:
        SpeedrunTimer::Pause();
        break;
    case ActionResume:
        SpeedrunTimer::Resume();
        break;
    }
}

// Resets only the rules listed by the current category. A rule named in an "after" but not listed
// there keeps its flag.
void SpeedrunRules::ClearFired() {
    for (const std::string& name : SpeedrunRules::GetCurrentCategory().rules) {
        if (SpeedrunRule* rule = FindRule(name)) {
            rule->fired = false;
        }
    }
}

// The slot may be empty when no player is tied to the input. Rules that name a player then do not
// match.
void SpeedrunRules::TestEntityInput(const std::string& targetname, const std::string& classname,
                                    const std::string& inputname, const std::string& parameter,
                                    std::optional<int> slot) {
    CheckRules<EntityRule>(
        slot, [&](const EntityRule& rule) { return rule.Test(targetname, classname, inputname, parameter); });
}

void SpeedrunRules::TestZone(const Vector3f& position, int slot) {
    CheckRules<ZoneRule>(slot, [&](const ZoneRule& rule) { return rule.Test(position); });
}

void SpeedrunRules::TestPortal(const Vector3f& position, int slot, bool orange) {
    CheckRules<PortalRule>(slot, [&](const PortalRule& rule) { return rule.Test(position, orange ? 1 : 0); });
}

void SpeedrunRules::TestFlags(int slot) {
    CheckRules<FlagsRule>(slot, Always<FlagsRule>);
}

void SpeedrunRules::TestLoad() {
    CheckRules<LoadRule>(std::nullopt, Always<LoadRule>);
}

void SpeedrunRules::TestFly(int slot) {
    CheckRules<FlyRule>(slot, Always<FlyRule>);
}

// Sends recorded happenings into the same feeds the live scan uses, so playback passes the same
// checks in the same order. Kinds of record not named here have no effect.
void SpeedrunRules::FeedDemoRecord(const DemoCustomRecord::Record& record) {
    std::visit(
        [](const auto& typed) {
            using T = std::decay_t<decltype(typed)>;
            if constexpr (std::is_same_v<T, DemoCustomRecord::EntityInputRecord>) {
                TestEntityInput(typed.targetName, typed.className, typed.inputName, typed.parameter,
                                typed.slot);
            } else if constexpr (std::is_same_v<T, DemoCustomRecord::PortalRecord>) {
                TestPortal(typed.position, typed.slot, typed.orange);
            } else if constexpr (std::is_same_v<T, DemoCustomRecord::ChallengeFlagsRecord>) {
                TestFlags(typed.slot);
            } else if constexpr (std::is_same_v<T, DemoCustomRecord::CrouchFlyRecord>) {
                TestFly(typed.slot);
            }
        },
        record);
}

void SpeedrunRules::OnChallengeFlags(Event::CmFlags flags) {
    if (!IsOrange()) {
        TestFlags(flags.slot);
    }
}

// --- the per-tick scan --------------------------------------------------------------------------

namespace {

// Copies the bytes out, which works for any alignment and avoids reading memory through a pointer
// of the wrong type. The offset is in bytes, and the entity must not be null.
template <typename T>
T FieldAt(const void* entity, int offset) {
    T value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(entity) + offset, sizeof(value));
    return value;
}

// Returns the recorder only while it is recording, so one null test answers both whether it exists
// and whether it is in use.
EngineDemoRecorder* RecordingRecorder() {
    EngineDemoRecorder* recorder = engine != nullptr ? engine->demorecorder : nullptr;
    return recorder != nullptr && recorder->isRecording ? recorder : nullptr;
}

void WriteRecord(const DemoCustomRecord::Bytes& record) {
    if (EngineDemoRecorder* recorder = RecordingRecorder()) {
        recorder->WriteCustomData(record.data(), static_cast<int>(record.size()));
    }
}

// The player's portal gun, when the portal fields it is read through are known.
void* PortalGunOf(void* player) {
    if (entityList == nullptr || NetPropOffsets::S_m_hPrimaryPortal == 0 ||
        NetPropOffsets::S_m_hSecondaryPortal == 0 || NetPropOffsets::S_m_bActivated == 0) {
        return nullptr;
    }
    return entityList->HeldPortalGun(player);
}

// Reports the position on each tick, not just on entry; the fired flag is what stops an ordinary
// rule from repeating. A force_start rule is exempt from that flag, so it can call Start again on
// each tick the player stays in the box.
void ScanZone(int slot) {
    if (client == nullptr) {
        return;
    }
    if (void* player = client->GetPlayer(slot + 1)) {
        SpeedrunRules::TestZone(client->GetAbsOrigin(player), slot);
    }
}

void ScanPortals(int slot) {
    auto& positions = portalPositions[slot];
    void* player = server != nullptr ? server->GetPlayer(slot + 1) : nullptr;
    void* gun = player != nullptr ? PortalGunOf(player) : nullptr;
    // Forgetting both positions makes the next portals seen count as new, even if they stand in
    // the same places.
    if (gun == nullptr) {
        positions[0].reset();
        positions[1].reset();
        return;
    }
    const int handles[2] = {FieldAt<int>(gun, NetPropOffsets::S_m_hPrimaryPortal),
                            FieldAt<int>(gun, NetPropOffsets::S_m_hSecondaryPortal)};
    for (int portal = 0; portal < 2; ++portal) {
        // Both entityList and server are known to be set here: without them the gun above would
        // have been null.
        void* entity = entityList->LookupEntity(handles[portal]);
        // A portal that closes is forgotten, so opening it again at the same spot is reported
        // again.
        if (entity == nullptr || FieldAt<std::uint8_t>(entity, NetPropOffsets::S_m_bActivated) == 0) {
            positions[portal].reset();
            continue;
        }
        const Vector3f position = server->GetAbsOrigin(entity);
        // An unmoved portal is reported once: placed at A on tick 1, it is skipped on tick 2 and
        // later, until it moves or closes.
        if (positions[portal] && *positions[portal] == position) {
            continue;
        }
        positions[portal] = position;
        // Recorded before the rules see it: a stop rule with auto-stop ends the recording, and the
        // demo must still hold the record that fires it on playback.
        if (RecordingRecorder() != nullptr) {
            // The check above only saves building the bytes, since WriteRecord drops them anyway
            // when nothing records.
            WriteRecord(DemoCustomRecord::EncodePortal(slot, portal == 1, position));
        }
        SpeedrunRules::TestPortal(position, slot, portal == 1);
    }
}

// Held by a tractor beam that no longer exists: the player floats on.
bool IsCrouchFlying(void* player) {
    const auto* local = static_cast<const std::uint8_t*>(player) + Offsets::PortalLocal;
    // Both fields are read relative to the player's inner block found above. The count alone would
    // also be true during an ordinary beam ride; the invalid handle shows that the beam is gone.
    return FieldAt<int>(local, Offsets::m_nTractorBeamCount) >= 1 &&
           FieldAt<int>(local, Offsets::m_hTractorBeam) == Offsets::InvalidEntityHandle;
}

void ScanFly(int slot) {
    void* player = server != nullptr ? server->GetPlayer(slot + 1) : nullptr;
    if (player == nullptr) {
        // Clearing the state while there is no player lets the next one found already flying count
        // as a new start.
        flyStates[slot] = false;
        return;
    }
    const bool flying = IsCrouchFlying(player);
    // Acts on the change from not flying to flying. The record is written before the rules run,
    // for the reason given in ScanPortals.
    if (flying && !flyStates[slot]) {
        if (RecordingRecorder() != nullptr) {
            WriteRecord(DemoCustomRecord::EncodeCrouchFly(slot));
        }
        SpeedrunRules::TestFly(slot);
    }
    flyStates[slot] = flying;
}

} // namespace

// Both slots finish their zone and portal scans before either is checked for flying. When several
// rules could match in one tick, this order decides which acts on the timer first. The per-slot
// arrays hold two entries, so the loops must not go past slot 1.
void SpeedrunRules::TickRules() {
    for (int slot = 0; slot < 2; ++slot) {
        ScanZone(slot);
        ScanPortals(slot);
    }
    for (int slot = 0; slot < 2; ++slot) {
        ScanFly(slot);
    }
}

// --- drawing ------------------------------------------------------------------------------------

namespace {

struct BoxColor {
    int r, g, b;
};

void DrawBox(const Vector3f& center, const Vector3f& size, double angle, BoxColor color, float duration) {
    if (engine == nullptr || engine->addBoxOverlay == nullptr) {
        return;
    }
    const Vector3f half = size / 2.0f;
    // Back from radians to the degrees the overlay takes, in the second angle alone, since boxes
    // turn only about the vertical axis.
    const EulerAngles angles(0.0f, static_cast<float>(angle * 360.0 / FullTurn), 0.0f);
    engine->addBoxOverlay(engine->debugOverlay, center, -half, half, angles, color.r, color.g, color.b,
                          TriggerAlpha, duration);
}

// The lines of one label share an id and a screen point, which is why each box rule carries an id
// of its own.
void DrawBoxLines(HudContext* ctx, int id, const Vector3f& center, const Vector3f& size, double angle,
                  const char* type, float x, float y) {
    ctx->DrawElementOnScreen(id, x, y, "type: %s", type);
    ctx->DrawElementOnScreen(id, x, y, "center: %.2f, %.2f, %.2f", center.x, center.y, center.z);
    ctx->DrawElementOnScreen(id, x, y, "size: %.2f, %.2f, %.2f", size.x, size.y, size.z);
    ctx->DrawElementOnScreen(id, x, y, "angle: %.2f", angle * 360.0 / FullTurn);
}

// Uses the engine without a check. PaintTriggerText has already returned if there is none.
Vector3f ScreenPoint(const Vector3f& world) {
    Vector3f screen;
    engine->WorldToScreen(world, screen);
    return screen;
}

} // namespace

void ZoneRule::Draw(float duration) const {
    DrawBox(center, size, angle, {140, 6, 195}, duration);
}

void PortalRule::Draw(float duration) const {
    // Red marks a rule that accepts either portal; blue and orange mark rules tied to one.
    const BoxColor color = !portal        ? BoxColor{255, 0, 0}
                           : *portal == 0 ? BoxColor{0, 28, 188}
                                          : BoxColor{218, 64, 3};
    DrawBox(center, size, angle, color, duration);
}

void ZoneRule::DrawText(HudContext* ctx, const SpeedrunRule* owner) const {
    const Vector3f screen = ScreenPoint(center);
    DrawBoxLines(ctx, id, center, size, angle, "zone", screen.x, screen.y);
    if (owner->slot) {
        ctx->DrawElementOnScreen(id, screen.x, screen.y, "player: %d", *owner->slot);
    }
    if (owner->after) {
        ctx->DrawElementOnScreen(id, screen.x, screen.y, "after: %s", owner->after->c_str());
    }
}

void PortalRule::DrawText(HudContext* ctx, const SpeedrunRule* owner) const {
    const Vector3f screen = ScreenPoint(center);
    DrawBoxLines(ctx, id, center, size, angle, "portal", screen.x, screen.y);
    if (owner->slot) {
        ctx->DrawElementOnScreen(id, screen.x, screen.y, "player: %d", *owner->slot);
    }
    if (portal) {
        ctx->DrawElementOnScreen(id, screen.x, screen.y, "portal: %s",
                                 *portal == 0 ? "blue (primary)" : "orange (secondary)");
    }
    if (owner->after) {
        ctx->DrawElementOnScreen(id, screen.x, screen.y, "after: %s", owner->after->c_str());
    }
}

void SpeedrunRules::DrawTriggers(Event::PreTick) {
    if (!TriggersShown() || engine == nullptr) {
        return;
    }
    const int tick = engine->GetTick();
    // After drawing at tick 1000, ticks 1001 to 1029 are skipped and 1030 draws again, while the
    // boxes last 31 ticks. A tick at or below the last one, as when the count starts over, draws
    // at once and does not wait for the old number to be passed.
    if (tick > lastTriggerDrawTick && tick < lastTriggerDrawTick + TriggerRedrawTicks) {
        return;
    }
    lastTriggerDrawTick = tick;
    const std::string map = CurrentMap();
    const float duration = engine->TicksToSeconds(TriggerDrawTicks);
    for (const std::string& name : SpeedrunRules::GetCurrentCategory().rules) {
        const SpeedrunRule* rule = FindRule(name);
        // Only the map decides what is shown: a rule that has already fired keeps its box.
        if (rule == nullptr || rule->map != map) {
            continue;
        }
        if (const auto* zone = std::get_if<ZoneRule>(&rule->rule)) {
            zone->Draw(duration);
        } else if (const auto* portal = std::get_if<PortalRule>(&rule->rule)) {
            portal->Draw(duration);
        }
    }
}

// Unlike the boxes, the labels have no redraw interval: they are placed anew on each call, so they
// follow the view.
void SpeedrunRules::PaintTriggerText(HudContext* ctx) {
    if (!TriggersShown() || engine == nullptr) {
        return;
    }
    const std::string map = CurrentMap();
    for (const std::string& name : SpeedrunRules::GetCurrentCategory().rules) {
        const SpeedrunRule* rule = FindRule(name);
        if (rule == nullptr || rule->map != map) {
            continue;
        }
        if (const auto* zone = std::get_if<ZoneRule>(&rule->rule)) {
            zone->DrawText(ctx, rule);
        } else if (const auto* portal = std::get_if<PortalRule>(&rule->rule)) {
            portal->DrawText(ctx, rule);
        }
    }
}

// The painter is reached through this element, which is given it as a callback.
HudElement speedrunTriggersHud("mox_hud_speedrun_triggers", SpeedrunRules::PaintTriggerText, HudType::InGame,
                               true, 0);
