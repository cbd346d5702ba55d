#pragma once
#include <cstddef>
#include <string>
#include <vector>

// `cond`: runs a command line only when a condition over the game's state holds. The condition is
// lexed, parsed into a tree by operator precedence (`!` over `&` over `|`, with parentheses),
// evaluated once and freed.

struct CondToken {
    enum Type { Open, Close, Not, And, Or, Equals, String };
    Type type;
    // A word inside the condition text (no copy).
    const char* text;
    std::size_t length;
};

struct CondNode {
    enum Type {
        Orange,
        Coop,
        ChallengeMode,
        SameMap,
        Workshop,
        Menu,
        Map,
        PreviousMap,
        GameIs,
        NotOp,
        AndOp,
        OrOp,
        Variable
    };

    explicit CondNode(Type type) : type(type) {}
    ~CondNode() {
        delete operands[0];
        delete operands[1];
    }
    CondNode(const CondNode&) = delete;
    CondNode& operator=(const CondNode&) = delete;

    Type type;
    // The operands of not, and, or.
    CondNode* operands[2] = {nullptr, nullptr};
    // The value of map=, prev_map= and game=; the name and the value of var:.
    std::string texts[2];
};

// What the atoms ask of the game. The engine's answers by default; a test gives its own.
struct CondQueries {
    bool (*orange)();
    bool (*coop)();
    bool (*challengeMode)();
    std::string (*map)();
    std::string (*previousMap)();
    std::string (*game)();
    std::string (*svar)(const std::string& name);
};

namespace Cond {

std::vector<CondToken> Lex(const char* text, std::size_t length);
// The tree, or null with the message that says why in `error`.
CondNode* Parse(const std::vector<CondToken>& tokens, std::string& error);
bool Eval(const CondNode* node, const CondQueries& queries);
bool Eval(const CondNode* node);
void Free(CondNode* node);

const CondQueries& EngineQueries();

} // namespace Cond

// The running game's short name: "portal2" (or "srm" while that mod's plugin was loaded when first
// asked), "aptag", "mel", "twtm", "reloaded", or "other".
std::string GameName();
