#pragma once
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "demo/DemoCustomRecord.hpp"
#include "Utils/Event.hpp"
#include "Utils/Math.hpp"
// Windows names a macro DrawText: the same header in every unit keeps the members one name.
#include "Utils/Platform.hpp"
#include "Utils/Variable.hpp"

struct HudContext;
struct SpeedrunRule;

// Speedrun rules tie one kind of happening (an entity input, a player inside a box, a portal
// landing inside a box, the challenge-mode flags, a level load, the start of crouch-flying) to one
// action on the speedrun timer. Categories list rules by name; only the rules of the current
// category fire. Rules and categories live in memory only and are rebuilt from the running game's
// built-in set at every load.
//
// Everything runs on the game thread.

enum RuleAction : int {
    ActionStart = 0,
    ActionForceStart = 1,
    ActionStop = 2,
    ActionSplit = 3,
    ActionPause = 4,
    ActionResume = 5,
};

const char* RuleActionName(int action);

// Option key to value text, as given to mox_speedrun_rule_create and the category creator.
using RuleOptions = std::map<std::string, std::string>;

struct EntityRule {
    static constexpr int TargetNameGiven = 1;
    static constexpr int ClassNameGiven = 2;
    static constexpr int ParameterGiven = 4;

    int flags = 0;
    std::string targetname;
    std::string classname;
    std::string inputname;
    std::string parameter;

    static std::optional<SpeedrunRule> Create(const RuleOptions& options);
    bool Test(const std::string& target, const std::string& className, const std::string& input,
              const std::string& value) const;
};

// A box turned about the vertical axis; size holds full edge lengths, angle is in radians.
struct ZoneRule {
    Vector3f center;
    Vector3f size;
    double angle = 0.0;
    // Text group of the box's labels.
    int id = 0;

    static std::optional<SpeedrunRule> Create(const RuleOptions& options);
    bool Test(const Vector3f& point) const;
    void Draw(float duration) const;
    void DrawText(HudContext* ctx, const SpeedrunRule* owner) const;
};

struct PortalRule {
    Vector3f center;
    Vector3f size;
    double angle = 0.0;
    // 0 the blue or primary portal, 1 the orange or secondary one; empty accepts both.
    std::optional<int> portal;
    int id = 0;

    static std::optional<SpeedrunRule> Create(const RuleOptions& options);
    bool Test(const Vector3f& point, int reported) const;
    void Draw(float duration) const;
    void DrawText(HudContext* ctx, const SpeedrunRule* owner) const;
};

struct FlagsRule {
    static std::optional<SpeedrunRule> Create(const RuleOptions& options);
};
struct LoadRule {
    static std::optional<SpeedrunRule> Create(const RuleOptions& options);
};
struct FlyRule {
    static std::optional<SpeedrunRule> Create(const RuleOptions& options);
};

// The variant's index is the rule's type.
using RuleType = std::variant<EntityRule, ZoneRule, PortalRule, FlagsRule, LoadRule, FlyRule>;

struct SpeedrunRule {
    RuleAction action;
    std::string map;
    std::optional<std::string> after;
    std::optional<int> slot;
    RuleType rule;
    bool fired = false;

    SpeedrunRule(RuleAction action, std::string map, RuleType rule)
        : action(action), map(std::move(map)), rule(std::move(rule)) {}

    std::string Describe() const;
    // The checks every type shares: not fired (force_start excepted), its "after" rule fired, the
    // current map, the player slot.
    bool Test(std::optional<int> reportedSlot) const;
    // The same with the current map's name already read.
    bool Test(std::optional<int> reportedSlot, const std::string& currentMap) const;
};

struct SpeedrunCategory {
    std::vector<std::string> rules;
};

bool RotatedBoxContains(const Vector3f& point, const Vector3f& center, const Vector3f& size, double angle);

// The id of the next zone or portal rule made from options: 100 to 255, then 100 again.
extern int nextZoneId;

namespace SpeedrunRules {

// The rules and categories by name and the current category's name. After a reset the game's
// built-in set is made on first use.
std::map<std::string, SpeedrunRule>& Rules();
std::map<std::string, SpeedrunCategory>& Categories();
std::string& CurrentCategoryName();

bool CreateRule(const std::string& name, const std::string& type, const RuleOptions& options);
SpeedrunRule* FindRule(const std::string& name);

bool CreateCategory(const std::string& name);
bool AddRuleToCategory(const std::string& category, const std::string& rule);
// The current category as kept (made empty if its name has none).
SpeedrunCategory& GetCurrentCategory();
void ResetCategories();
void InitBuiltinCategories(std::map<std::string, SpeedrunCategory>* categories,
                           std::map<std::string, SpeedrunRule>* rules, std::string* current);
std::vector<std::string> CategoryNames();
std::vector<std::string> RuleNames();

// Argument completion shared by the category and rule commands: one candidate list per argument.
using CandidateList = std::vector<std::string> (*)();
int CompleteArgs(const char* partial, const char* commandName, char commands[64][64],
                 const std::vector<CandidateList>& lists);
std::optional<std::vector<std::string>> TokenizeCompletion(const std::string& text, const std::string& name);
std::string QuoteIfSpaced(const std::string& word);

// The feeds: each walks the current category in order and fires the first rule that matches.
void TestEntityInput(const std::string& targetname, const std::string& classname,
                     const std::string& inputname, const std::string& parameter, std::optional<int> slot);
void TestZone(const Vector3f& position, int slot);
void TestPortal(const Vector3f& position, int slot, bool orange);
void TestFlags(int slot);
void TestLoad();
void TestFly(int slot);

// A record of a played demo that stands for what the live run saw.
void FeedDemoRecord(const DemoCustomRecord::Record& record);

// After every tick on the machine that runs the game, and after every played-back tick.
void TickRules();
void ClearFired();
void FireRule(const std::string& name, SpeedrunRule* rule);

void OnChallengeFlags(Event::CmFlags flags);
void DrawTriggers(Event::PreTick tick);
void PaintTriggerText(HudContext* ctx);

} // namespace SpeedrunRules

extern ConsoleVariable mox_speedrun_draw_triggers;
