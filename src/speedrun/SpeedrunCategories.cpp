// Categories: the store, the current category, the console commands over categories and rules and
// their argument completion.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "speedrun/SpeedrunExports.hpp"
#include "speedrun/SpeedrunRules.hpp"
#include "speedrun/SpeedrunTimer.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"

namespace {

// Rules and categories are tied by name only: a category holds a list of rule names, each looked
// up in rules when needed, and current is a key into categories. Whoever erases an entry must
// therefore see to the names that still point to it.
struct Store {
    std::map<std::string, SpeedrunRule> rules;
    std::map<std::string, SpeedrunCategory> categories;
    std::string current = "Singleplayer";
    // Set by a reset: a load that never times a run never builds the game's set.
    bool builtinPending = false;
};

// Gives the store as it stands, without building a pending set. The static inside the function is
// constructed on first use, so it does not depend on the order in which globals are initialised.
Store& RawStore() {
    static Store store;
    return store;
}

// The way in for all readers: the first access after a reset builds the game's set, later ones
// return the store at once.
Store& BuiltStore() {
    Store& store = RawStore();
    if (store.builtinPending) {
        // Cleared before the build, so that a lookup through Rules() or Categories() made during
        // it would get the store and not start the build again.
        store.builtinPending = false;
        SpeedrunRules::InitBuiltinCategories(&store.categories, &store.rules, &store.current);
    }
    return store;
}

} // namespace

std::map<std::string, SpeedrunRule>& SpeedrunRules::Rules() {
    return BuiltStore().rules;
}

std::map<std::string, SpeedrunCategory>& SpeedrunRules::Categories() {
    return BuiltStore().categories;
}

std::string& SpeedrunRules::CurrentCategoryName() {
    return BuiltStore().current;
}

// emplace leaves an existing entry untouched and reports it, so a second create with the same name
// cannot empty a category that already has rules.
bool SpeedrunRules::CreateCategory(const std::string& name) {
    if (name.empty()) {
        console->Print("Category name cannot be empty\n");
        return false;
    }
    if (!Categories().emplace(name, SpeedrunCategory{}).second) {
        console->Print("Category %s already exists\n", name.c_str());
        return false;
    }
    return true;
}

// Checks the category, then the rule, then for a duplicate, and changes nothing unless all three
// pass. Names are appended, so the order in which rules are added is the order in which they are
// listed and in which the run log's export lays out its columns.
bool SpeedrunRules::AddRuleToCategory(const std::string& category, const std::string& rule) {
    auto& categories = Categories();
    const auto found = categories.find(category);
    if (found == categories.end()) {
        console->Print("Category %s does not exist\n", category.c_str());
        return false;
    }
    if (FindRule(rule) == nullptr) {
        console->Print("Rule %s does not exist\n", rule.c_str());
        return false;
    }
    auto& rules = found->second.rules;
    if (std::find(rules.begin(), rules.end(), rule) != rules.end()) {
        console->Print("Rule %s already in category %s\n", rule.c_str(), category.c_str());
        return false;
    }
    rules.push_back(rule);
    return true;
}

// Never fails: if the current name has no entry yet, the map's operator[] adds an empty category
// under it. The returned reference is into the store, so changes through it are lasting.
SpeedrunCategory& SpeedrunRules::GetCurrentCategory() {
    Store& store = BuiltStore();
    return store.categories[store.current];
}

// Only marks the store, through RawStore so that the call itself does not build anything. Several
// resets in a row cost one build, made at the next access through BuiltStore.
void SpeedrunRules::ResetCategories() {
    RawStore().builtinPending = true;
}

// Returns copies in the map's sorted order. Together with RuleNames it has the signature of a
// CandidateList, which lets both serve directly as argument sources for the completion.
std::vector<std::string> SpeedrunRules::CategoryNames() {
    std::vector<std::string> names;
    for (const auto& [name, category] : Categories()) {
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> SpeedrunRules::RuleNames() {
    std::vector<std::string> names;
    for (const auto& [name, rule] : Rules()) {
        names.push_back(name);
    }
    return names;
}

// --- completion ---------------------------------------------------------------------------------

std::optional<std::vector<std::string>> SpeedrunRules::TokenizeCompletion(const std::string& text,
                                                                          const std::string& name) {
    // Splits the text after the command name into words. No value means the text belongs to
    // another command; an empty list means the name stands alone with no blank after it. After
    // "mox_speedrun_rule", the text " Sta" gives one word "Sta", and a single blank gives one
    // empty word.
    if (text.compare(0, name.size(), name) != 0 || text.size() < name.size()) {
        return std::nullopt;
    }
    std::size_t at = name.size();
    const auto isSpace = [&](std::size_t i) {
        // The cast matters: isspace is undefined for negative values, which a plain char may hold
        // for non-ASCII text.
        return std::isspace(static_cast<unsigned char>(text[i])) != 0;
    };
    // The name must end here. Without this, "mox_speedrun_category_add_rule" would pass as
    // "mox_speedrun_category" followed by an argument, since the one name is a prefix of the
    // other.
    if (at < text.size() && !isSpace(at) && text[at] != '"') {
        return std::nullopt;
    }
    std::vector<std::string> words;
    while (at < text.size()) {
        while (at < text.size() && isSpace(at)) {
            ++at;
        }
        if (at == text.size()) {
            // Blanks at the end open the next, still empty word.
            words.emplace_back();
            break;
        }
        if (text[at] == '"') {
            const std::size_t close = text.find('"', at + 1);
            // A quote that is still open takes the rest of the text, blanks included, so a name
            // with spaces can be completed while it is being typed.
            if (close == std::string::npos) {
                words.push_back(text.substr(at + 1));
                break;
            }
            words.push_back(text.substr(at + 1, close - at - 1));
            // Continues behind the closing quote. If the text ends there, no empty word is added,
            // so the quoted word is still the one being completed; a blank after it opens the
            // next.
            at = close + 1;
        } else {
            std::size_t end = at;
            while (end < text.size() && !isSpace(end)) {
                ++end;
            }
            words.push_back(text.substr(at, end - at));
            at = end;
        }
    }
    return words;
}

// The counterpart of TokenizeCompletion: a name with a space must go back into the command line in
// quotes, or it would be read as two arguments.
std::string SpeedrunRules::QuoteIfSpaced(const std::string& word) {
    return word.find(' ') != std::string::npos ? "\"" + word + "\"" : word;
}

// The number of words typed picks the list: with "Foo ba" after the command name there are two, so
// lists[1] is asked, and each candidate starting with "ba" gives an entry that repeats Foo and
// ends in the candidate. Returns the number of entries written; text for another command, no word
// at all or more words than lists gives 0.
int SpeedrunRules::CompleteArgs(const char* partial, const char* commandName, char commands[64][64],
                                const std::vector<CandidateList>& lists) {
    const auto words = TokenizeCompletion(partial != nullptr ? partial : "", commandName);
    if (!words || words->empty() || words->size() > lists.size()) {
        return 0;
    }
    std::vector<std::string> line = *words;
    const std::string last = line.back();
    int count = 0;
    for (const std::string& candidate : lists[line.size() - 1]()) {
        // The caller's array has 64 rows; candidates beyond that are dropped.
        if (count == 64) {
            break;
        }
        // Case-sensitive prefix match; an empty last word matches every candidate, so a blank
        // after the command lists them all.
        if (candidate.compare(0, last.size(), last) != 0) {
            continue;
        }
        line.back() = candidate;
        std::string entry = commandName;
        for (const std::string& word : line) {
            entry += " " + QuoteIfSpaced(word);
        }
        // strncpy writes no terminator when the entry fills the space, so the last byte is set by
        // hand. Entries longer than 63 characters are cut.
        std::strncpy(commands[count], entry.c_str(), 63);
        commands[count][63] = '\0';
        ++count;
    }
    return count;
}

// --- commands -----------------------------------------------------------------------------------

namespace {

// The completion callback receives only the typed text and the output array, so the command name
// and the candidate lists are built in as template arguments, giving each command its own
// function.
template <const char* Name, SpeedrunRules::CandidateList... Lists>
int Complete(const char* partial, char commands[64][64]) {
    return SpeedrunRules::CompleteArgs(partial, Name, commands, {Lists...});
}

// Named arrays and not literals at the point of use, because a string literal cannot be a template
// argument.
constexpr char CategoryName[] = "mox_speedrun_category";
constexpr char AddRuleName[] = "mox_speedrun_category_add_rule";
constexpr char CategoryRemoveName[] = "mox_speedrun_category_remove";
constexpr char RemoveRuleName[] = "mox_speedrun_category_remove_rule";
constexpr char RuleName[] = "mox_speedrun_rule";
constexpr char RuleRemoveName[] = "mox_speedrun_rule_remove";

// Declared ahead of the commands because each needs the other: the commands take the handlers, and
// the handlers print the commands' help text.
void CategoryCommand(const CommandArgs& args);
void AddRuleCommand(const CommandArgs& args);
void CategoryCreateCommand(const CommandArgs& args);
void CategoryRemoveCommand(const CommandArgs& args);
void RemoveRuleCommand(const CommandArgs& args);
void ResetCategoriesCommand(const CommandArgs& args);
void RuleCommand(const CommandArgs& args);
void RuleCreateCommand(const CommandArgs& args);
void RuleRemoveCommand(const CommandArgs& args);

} // namespace

MOX_COMMAND(mox_speedrun_category, CategoryName, CategoryCommand,
            "mox_speedrun_category [category] - get or set the speedrun category\n", 0,
            Complete<CategoryName, SpeedrunRules::CategoryNames>);
MOX_COMMAND(mox_speedrun_category_add_rule, AddRuleName, AddRuleCommand,
            "mox_speedrun_category_add_rule <category> <rule> - add a rule to a speedrun category\n", 0,
            Complete<AddRuleName, SpeedrunRules::CategoryNames, SpeedrunRules::RuleNames>);
MOX_COMMAND(mox_speedrun_category_create, "mox_speedrun_category_create", CategoryCreateCommand,
            "mox_speedrun_category_create <category> - create a new speedrun category with the given name\n");
MOX_COMMAND(mox_speedrun_category_remove, CategoryRemoveName, CategoryRemoveCommand,
            "mox_speedrun_category_remove <category> - delete the given speedrun category\n", 0,
            Complete<CategoryRemoveName, SpeedrunRules::CategoryNames>);
MOX_COMMAND(mox_speedrun_category_remove_rule, RemoveRuleName, RemoveRuleCommand,
            "mox_speedrun_category_remove_rule <category> <rule> - remove a rule from a speedrun category\n",
            0, Complete<RemoveRuleName, SpeedrunRules::CategoryNames, SpeedrunRules::RuleNames>);
MOX_COMMAND(mox_speedrun_reset_categories, "mox_speedrun_reset_categories", ResetCategoriesCommand,
            "mox_speedrun_reset_categories - delete all custom categories "
            "and rules, reverting to the builtin ones\n");
MOX_COMMAND(mox_speedrun_rule, RuleName, RuleCommand,
            "mox_speedrun_rule [rule] - show information about speedrun rules\n", 0,
            Complete<RuleName, SpeedrunRules::RuleNames>);
MOX_COMMAND(mox_speedrun_rule_create, "mox_speedrun_rule_create", RuleCreateCommand,
            "mox_speedrun_rule_create <name> <type> [option=value]... - create a "
            "speedrun rule with the given name, type, and options\n");
MOX_COMMAND(mox_speedrun_rule_remove, RuleRemoveName, RuleRemoveCommand,
            "mox_speedrun_rule_remove <rule> - delete the given speedrun rule\n", 0,
            Complete<RuleRemoveName, SpeedrunRules::RuleNames>);

namespace {

// Asks for the current category before listing them all; if it had no entry, GetCurrentCategory
// has added one by then, so the list includes it.
void PrintCategories() {
    const std::string& currentName = SpeedrunRules::CurrentCategoryName();
    const SpeedrunCategory& current = SpeedrunRules::GetCurrentCategory();
    console->Print("Using '%s' with %d rules:\n", currentName.c_str(),
                   static_cast<int>(current.rules.size()));
    for (const std::string& rule : current.rules) {
        console->Print("    %s\n", rule.c_str());
    }
    console->Print("\n");
    console->Print("Available categories:\n");
    for (const auto& [name, category] : SpeedrunRules::Categories()) {
        console->Print("    %s (%d rules)\n", name.c_str(), static_cast<int>(category.rules.size()));
    }
}

// Without an argument, or with an unknown name, it falls through to the listing; a successful
// switch returns before it.
void CategoryCommand(const CommandArgs& args) {
    if (args.ArgC() >= 2) {
        const std::string name = args[1];
        if (SpeedrunRules::Categories().contains(name)) {
            // A reference into the store, so the assignment below is the switch itself. Choosing
            // the category already in use keeps the logged runs.
            std::string& current = SpeedrunRules::CurrentCategoryName();
            if (name != current) {
                current = name;
                // The export of all runs must never mix categories.
                SpeedrunTimer::ClearRunLog();
            }
            console->Print("Using category '%s'\n", current.c_str());
            return;
        }
        console->Print("Category %s does not exist!\n", name.c_str());
    }
    PrintCategories();
}

void AddRuleCommand(const CommandArgs& args) {
    if (args.ArgC() != 3) {
        console->Print("%s", mox_speedrun_category_add_rule.Help());
        return;
    }
    SpeedrunRules::AddRuleToCategory(args[1], args[2]);
}

void CategoryCreateCommand(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", mox_speedrun_category_create.Help());
        return;
    }
    SpeedrunRules::CreateCategory(args[1]);
}

void CategoryRemoveCommand(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", mox_speedrun_category_remove.Help());
        return;
    }
    const std::string name = args[1];
    if (!SpeedrunRules::Categories().contains(name)) {
        console->Print("Category %s does not exist\n", name.c_str());
        return;
    }
    // Were the current category erased, the next GetCurrentCategory would bring it back under the
    // same name without rules. Switch to another one first.
    if (name == SpeedrunRules::CurrentCategoryName()) {
        console->Print("Cannot delete the current category\n");
        return;
    }
    SpeedrunRules::Categories().erase(name);
}

// Takes the name out of this category only; the rule itself stays in the store for other
// categories. This is the step needed before mox_speedrun_rule_remove accepts a rule that is in
// use.
void RemoveRuleCommand(const CommandArgs& args) {
    if (args.ArgC() != 3) {
        console->Print("%s", mox_speedrun_category_remove_rule.Help());
        return;
    }
    auto& categories = SpeedrunRules::Categories();
    const auto found = categories.find(args[1]);
    if (found == categories.end()) {
        console->Print("Category %s does not exist\n", args[1]);
        return;
    }
    auto& rules = found->second.rules;
    const auto rule = std::find(rules.begin(), rules.end(), std::string(args[2]));
    if (rule == rules.end()) {
        console->Print("Rule %s is not in category %s\n", args[2], args[1]);
        return;
    }
    rules.erase(rule);
}

void ResetCategoriesCommand(const CommandArgs& args) {
    if (args.ArgC() != 2 || std::strcmp(args[1], "yes") != 0) {
        console->Print(
            "WARNING: this will delete all custom categories! Run 'mox_speedrun_reset_categories yes' "
            "to confirm.\n");
        return;
    }
    // The rebuild waits for the next access. The logged runs go too, because their splits belong
    // to rules of the categories being given up.
    SpeedrunRules::ResetCategories();
    SpeedrunTimer::ClearRunLog();
}

void PrintRule(const std::string& name, const SpeedrunRule& rule) {
    console->Print("%s %s\n", name.c_str(), rule.Describe().c_str());
}

// No argument lists all rules in name order, one argument shows that rule, and more than one
// prints nothing.
void RuleCommand(const CommandArgs& args) {
    if (args.ArgC() == 1) {
        for (const auto& [name, rule] : SpeedrunRules::Rules()) {
            PrintRule(name, rule);
        }
        return;
    }
    if (args.ArgC() != 2) {
        return;
    }
    if (const SpeedrunRule* rule = SpeedrunRules::FindRule(args[1])) {
        PrintRule(args[1], *rule);
    } else {
        console->Print("Rule %s does not exist!\n", args[1]);
    }
}

void RuleCreateCommand(const CommandArgs& args) {
    if (args.ArgC() < 3) {
        console->Print("%s", mox_speedrun_rule_create.Help());
        return;
    }
    RuleOptions options;
    for (int i = 3; i < args.ArgC(); ++i) {
        const std::string word = args[i];
        // Splits at the first equals sign, so the value may hold more of them: "a=b=c" gives the
        // option "a" with the value "b=c". One word without the sign ends the command before any
        // rule is created.
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos) {
            console->Print("Invalid argument '%s'\n", word.c_str());
            return;
        }
        options[word.substr(0, equals)] = word.substr(equals + 1);
    }
    SpeedrunRules::CreateRule(args[1], args[2], options);
}

void RuleRemoveCommand(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", mox_speedrun_rule_remove.Help());
        return;
    }
    const std::string name = args[1];
    if (SpeedrunRules::FindRule(name) == nullptr) {
        console->Print("Rule %s does not exist\n", name.c_str());
        return;
    }
    // The loop does not stop at the first hit, so the user sees every category the rule must leave
    // before it can be deleted. Refusing here keeps categories from listing a name that no longer
    // has a rule.
    bool inCategory = false;
    for (const auto& [category, entry] : SpeedrunRules::Categories()) {
        if (std::find(entry.rules.begin(), entry.rules.end(), name) != entry.rules.end()) {
            console->Print("Cannot delete rule %s as it exists in the category %s\n", name.c_str(),
                           category.c_str());
            inCategory = true;
        }
    }
    if (!inCategory) {
        SpeedrunRules::Rules().erase(name);
    }
}

} // namespace
