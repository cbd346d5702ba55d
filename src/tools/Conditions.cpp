/*
 * Runs a console command only when a written condition about the game holds. CondCommand sends the
 * condition through Lex, Parse and Eval, frees the tree, and then rebuilds the command line from
 * the remaining arguments. Tokens point into the condition text, which must outlive them, while
 * nodes keep their own copies of the words. Eval learns about the game solely through a
 * CondQueries table, and the engine's table reads the engine, client and session modules. GameName
 * answers one of those queries and relies on a plugin lookup that is made once and remembered.
 */
#include "tools/Conditions.hpp"

#include <cstring>
#include <string_view>

#include "games/Game.hpp"
#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "MOX.hpp"
#include "speedrun/Session.hpp"
#include "tools/Scripting.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/Utils.hpp"
#include "Utils/Variable.hpp"

namespace {

// Declared before the command object because each uses the other: the object takes the handler,
// and the handler prints the object's help.
void CondCommand(const CommandArgs& args);

} // namespace

MOX_COMMAND(cond, "cond", CondCommand,
            "cond <condition> <command> [args]... - runs a command only if a given condition is met\n",
            0x20000);

namespace {

// The description the outside mod's plugin gives the engine.
constexpr const char* OutsideModDescription = "Speedrun Mod was a mistake.";

// Two flags are needed to tell "looked and not found" from "not looked yet".
struct OutsideMod {
    bool detected = false;
    bool lookedAt = false;
};
OutsideMod outsideMod;

// Each of these characters has its own case in Lex, and the two sets have to agree. One added only
// here would come out of Lex as a word of a single character.
bool IsDelimiter(char c) {
    return std::strchr("()!&|=\t\n\v\r ", c) != nullptr;
}

std::string_view Word(const CondToken& token) {
    return {token.text, token.length};
}

// The %.*s format takes its length as an int, and the length is required because a token's text
// has no terminating zero of its own.
int Width(const CondToken& token) {
    return static_cast<int>(token.length);
}

// The parser's two stacks; what is left on them is freed when the parse fails.
class Parser {
public:
    // After a successful parse the operand stack has been cleared, so this deletes nothing.
    ~Parser() {
        for (CondNode* node : operands) {
            delete node;
        }
    }

    CondNode* Run(const std::vector<CondToken>& tokens, std::string& error);

private:
    bool Reduce(std::string& error);
    bool Atom(const std::vector<CondToken>& tokens, std::size_t& at, std::string& error);

    std::vector<CondToken::Type> operators;
    std::vector<CondNode*> operands;
};

// Takes the top operator and replaces its operands with one node. The operator stack must not be
// empty and its top must not be Open, which would be built as an "or"; the loops in Run check both
// first.
bool Parser::Reduce(std::string& error) {
    const CondToken::Type op = operators.back();
    operators.pop_back();
    const std::size_t needed = op == CondToken::Not ? 1 : 2;
    // Checked before the node is created, so this failure leaves nothing extra to free. For
    // "menu&" the operator needs two operands and finds one.
    if (operands.size() < needed) {
        error = "Malformed input\n";
        return false;
    }
    auto* node = new CondNode(op == CondToken::Not   ? CondNode::NotOp
                              : op == CondToken::And ? CondNode::AndOp
                                                     : CondNode::OrOp);
    // The right operand lies on top, so the slots are filled from the back. For "menu|coop", coop
    // goes to slot 1 and menu to slot 0, which keeps the written order for Eval.
    for (std::size_t i = needed; i-- > 0;) {
        node->operands[i] = operands.back();
        operands.pop_back();
    }
    operands.push_back(node);
    return true;
}

// Turns the word at `at` into an operand. A word that takes a value also uses up the "=" and the
// value after it, and `at` is left on the last token used because the loop in Run steps past that
// one itself.
bool Parser::Atom(const std::vector<CondToken>& tokens, std::size_t& at, std::string& error) {
    static constexpr struct {
        const char* word;
        CondNode::Type type;
    } plain[] = {{"orange", CondNode::Orange},     {"coop", CondNode::Coop},
                 {"cm", CondNode::ChallengeMode},  {"same_map", CondNode::SameMap},
                 {"workshop", CondNode::Workshop}, {"menu", CondNode::Menu}};
    static constexpr struct {
        const char* word;
        CondNode::Type type;
    } valued[] = {{"map", CondNode::Map}, {"prev_map", CondNode::PreviousMap}, {"game", CondNode::GameIs}};

    const CondToken& token = tokens[at];
    const std::string_view word = Word(token);
    for (const auto& atom : plain) {
        if (word == atom.word) {
            operands.push_back(new CondNode(atom.type));
            return true;
        }
    }
    CondNode::Type type = CondNode::Variable;
    // At least five characters are required so that a name follows the prefix; a bare "var:" is
    // reported as a bad token.
    bool found = word.size() >= 5 && word.substr(0, 4) == "var:";
    for (const auto& atom : valued) {
        if (word == atom.word) {
            type = atom.type;
            found = true;
        }
    }
    if (!found) {
        error = Utils::Format("Bad token '%.*s'\n", Width(token), token.text);
        return false;
    }
    if (at + 1 >= tokens.size() || tokens[at + 1].type != CondToken::Equals) {
        error = Utils::Format("Expected = after '%.*s'\n", Width(token), token.text);
        return false;
    }
    if (at + 2 >= tokens.size() || tokens[at + 2].type != CondToken::String) {
        error = Utils::Format("Expected string token after '%.*s='\n", Width(token), token.text);
        return false;
    }
    // Created only after the checks above, so no error return has to delete it.
    auto* node = new CondNode(type);
    if (type == CondNode::Variable) {
        // For "var:x=1" the texts become "x" and "1".
        node->texts[0] = word.substr(4);
        node->texts[1] = Word(tokens[at + 2]);
    } else {
        node->texts[0] = Word(tokens[at + 2]);
    }
    operands.push_back(node);
    at += 2;
    return true;
}

// Operators wait on one stack until a weaker one, a closing parenthesis or the end forces them
// into nodes. In "!menu&coop|cm" the "&" first builds the "not" over menu, the "|" then builds the
// "and" with coop, and the end builds the "or" with cm.
CondNode* Parser::Run(const std::vector<CondToken>& tokens, std::string& error) {
    for (std::size_t at = 0; at < tokens.size(); ++at) {
        switch (tokens[at].type) {
        case CondToken::Open:
        case CondToken::Not:
            operators.push_back(tokens[at].type);
            break;
        case CondToken::Close:
            // Builds everything since the matching Open, which is then dropped without a node.
            // Running out of operators means there was no such Open.
            while (!operators.empty() && operators.back() != CondToken::Open) {
                if (!Reduce(error)) {
                    return nullptr;
                }
            }
            if (operators.empty()) {
                error = "Unmatched parentheses\n";
                return nullptr;
            }
            operators.pop_back();
            break;
        case CondToken::And:
        case CondToken::Or:
            // A waiting "or" is never built here, so in "menu|coop&cm" the "and" is formed first.
            // Several "or"s in a row therefore group from the right, which does not change the
            // result.
            while (!operators.empty() &&
                   (operators.back() == CondToken::Not || operators.back() == CondToken::And)) {
                if (!Reduce(error)) {
                    return nullptr;
                }
            }
            operators.push_back(tokens[at].type);
            break;
        // Atom consumes the "=" that belongs to a name, so one met here stands in the wrong place.
        case CondToken::Equals:
            error = "Unexpected '=' token\n";
            return nullptr;
        case CondToken::String:
            if (!Atom(tokens, at, error)) {
                return nullptr;
            }
            break;
        }
    }
    while (!operators.empty()) {
        if (operators.back() == CondToken::Open) {
            error = "Unmatched parentheses\n";
            return nullptr;
        }
        if (!Reduce(error)) {
            return nullptr;
        }
    }
    // An empty condition leaves no operand, and "menu coop" leaves two because nothing joins them.
    // Both are refused here.
    if (operands.size() != 1) {
        error = "Malformed input\n";
        return nullptr;
    }
    CondNode* result = operands.back();
    // Hands the tree to the caller; without this the destructor would delete it on return.
    operands.clear();
    return result;
}

std::string MapName() {
    return engine->GetMapName();
}

// Without a session the name is empty, and same_map then compares the current map with an empty
// name.
std::string PreviousMap() {
    return session != nullptr ? session->previousMap : std::string();
}

bool ChallengeModeRunning() {
    return client != nullptr && client->hasLoaded && client->GetChallengeModeState() == 0;
}

// The entries are matched to the fields of CondQueries by position. Several share a signature, so
// swapping map and previousMap would compile and answer the wrong question.
const CondQueries engineQueries{
    [] { return engine->IsOrange(); },
    [] { return engine->IsCoop(); },
    ChallengeModeRunning,
    MapName,
    PreviousMap,
    GameName,
    [](const std::string& name) { return GetSvar(name); },
};

bool OutsideModLoaded() {
    if (!outsideMod.lookedAt) {
        // Set before the search, so the first answer stands even when the plugin list could not be
        // reached at that time.
        outsideMod.lookedAt = true;
        auto* handler = engine != nullptr && engine->pluginHelpers != nullptr
                            ? static_cast<char*>(engine->pluginHelpers->ThisPtr())
                            : nullptr;
        if (handler != nullptr) {
            auto** entries = *reinterpret_cast<char***>(handler + PluginList::EntriesAt);
            const int count = *reinterpret_cast<int*>(handler + PluginList::CountAt);
            for (int i = 0; entries != nullptr && i < count; ++i) {
                if (entries[i] != nullptr && std::strcmp(entries[i], OutsideModDescription) == 0) {
                    outsideMod.detected = true;
                }
            }
        }
    }
    return outsideMod.detected;
}

void CondCommand(const CommandArgs& args) {
    // The count includes "cond" itself, so 3 means a condition and a command.
    if (args.ArgC() < 3) {
        console->Print("%s", cond.Help());
        return;
    }
    // Each further argument is sent in double quotes: a quote inside one would end them early and
    // let the rest of the argument run as commands of its own.
    for (int i = 3; i < args.ArgC(); ++i) {
        if (std::strchr(args[i], '"') != nullptr) {
            console->Print("cond: an argument cannot hold a double quote\n");
            return;
        }
    }
    const char* condition = args[1];
    std::string error;
    CondNode* tree = Cond::Parse(Cond::Lex(condition, std::strlen(condition)), error);
    if (tree == nullptr) {
        console->Print("%s", error.c_str());
        console->Print("Condition parsing failed\n");
        return;
    }
    const bool holds = Cond::Eval(tree);
    // Freed before the result is acted on, so the early return below does not leave the tree
    // behind.
    Cond::Free(tree);
    if (!holds) {
        return;
    }
    // The command goes in without quotes and the later arguments with them: cond menu echo a b
    // sends echo "a" "b".
    std::string line = args[2];
    for (int i = 3; i < args.ArgC(); ++i) {
        line += " \"";
        line += args[i];
        line += '"';
    }
    engine->ExecuteCommand(line.c_str(), false);
}

} // namespace

namespace Cond {

// Splits the text and never fails; wrong orders are left for the parser to report. "!map=x" gives
// Not, the word "map", Equals and the word "x".
std::vector<CondToken> Lex(const char* text, std::size_t length) {
    std::vector<CondToken> tokens;
    std::size_t i = 0;
    while (i < length) {
        const char c = text[i];
        switch (c) {
        case '\t':
        case '\n':
        case '\v':
        case '\r':
        case ' ':
            // The continue goes back to the outer loop and skips the shared step below the switch,
            // so a blank is not counted twice. Words do the same after moving to their end.
            ++i;
            continue;
        case '(':
            tokens.push_back({CondToken::Open, text + i, 1});
            break;
        case ')':
            tokens.push_back({CondToken::Close, text + i, 1});
            break;
        case '!':
            tokens.push_back({CondToken::Not, text + i, 1});
            break;
        case '&':
            tokens.push_back({CondToken::And, text + i, 1});
            break;
        case '|':
            tokens.push_back({CondToken::Or, text + i, 1});
            break;
        case '=':
            tokens.push_back({CondToken::Equals, text + i, 1});
            break;
        default: {
            std::size_t end = i;
            while (end < length && !IsDelimiter(text[end])) {
                ++end;
            }
            // A zero byte (a delimiter to strchr) is a word of its own, so that every step moves on.
            end = end == i ? i + 1 : end;
            tokens.push_back({CondToken::String, text + i, end - i});
            i = end;
            continue;
        }
        }
        ++i;
    }
    return tokens;
}

CondNode* Parse(const std::vector<CondToken>& tokens, std::string& error) {
    // A local object, so that its destructor frees leftover operands when Run gives up.
    Parser parser;
    return parser.Run(tokens, error);
}

// Expects a complete tree, as Parse returns it. The right side of "and" and "or" is evaluated only
// when the left side does not settle the result, so its queries may not be made.
bool Eval(const CondNode* node, const CondQueries& queries) {
    switch (node->type) {
    case CondNode::Orange:
        return queries.orange();
    case CondNode::Coop:
        return queries.coop();
    case CondNode::ChallengeMode:
        return queries.challengeMode();
    case CondNode::SameMap:
        return queries.map() == queries.previousMap();
    case CondNode::Workshop:
        // Searching backwards from position 0 tests the beginning alone: "workshop/1/a" holds and
        // "my_workshop/a" does not.
        return queries.map().rfind("workshop/", 0) == 0;
    case CondNode::Menu:
        return queries.map().empty();
    case CondNode::Map:
        return queries.map() == node->texts[0];
    case CondNode::PreviousMap:
        return queries.previousMap() == node->texts[0];
    case CondNode::GameIs:
        return queries.game() == node->texts[0];
    case CondNode::NotOp:
        return !Eval(node->operands[0], queries);
    case CondNode::AndOp:
        return Eval(node->operands[0], queries) && Eval(node->operands[1], queries);
    case CondNode::OrOp:
        return Eval(node->operands[0], queries) || Eval(node->operands[1], queries);
    case CondNode::Variable:
        return queries.svar(node->texts[0]) == node->texts[1];
    }
    return false;
}

bool Eval(const CondNode* node) {
    return Eval(node, EngineQueries());
}

void Free(CondNode* node) {
    // The node's destructor deletes its operands in turn, so the root is enough. Null is accepted.
    delete node;
}

const CondQueries& EngineQueries() {
    return engineQueries;
}

} // namespace Cond

// The first matching game decides. The plugin list is consulted for Portal2 alone, and without a
// game object the answer is "other".
std::string GameName() {
    if (mox.game == nullptr) {
        return "other";
    }
    if (mox.game->Is(GameVersion::Portal2)) {
        return OutsideModLoaded() ? "srm" : "portal2";
    }
    if (mox.game->Is(GameVersion::ApertureTag)) {
        return "aptag";
    }
    if (mox.game->Is(GameVersion::PortalStoriesMel)) {
        return "mel";
    }
    if (mox.game->Is(GameVersion::ThinkingWithTimeMachine)) {
        return "twtm";
    }
    if (mox.game->Is(GameVersion::PortalReloaded)) {
        return "reloaded";
    }
    return "other";
}
