// Console text through expansion and through the condition language: any line may be typed. No
// input may crash or hang; expansion adds nothing but what the arguments bring, and a condition
// either evaluates or says one of the parser's messages.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.hpp"
#include "tools/Conditions.hpp"
#include "tools/Scripting.hpp"

namespace {

using fuzz::Require;

// The engine hands on console lines of at most 511 characters.
constexpr std::size_t MaxLine = 511;

std::size_t Count(std::string_view text, char c) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

void Expansion(std::string_view text) {
    const char* arguments[] = {"one", "two words", ""};
    const std::string expanded = Scripting::Expand(text, 3, arguments);
    // No svar is defined: only the arguments add text, at most the longest one per `$`.
    Require(expanded.size() <= text.size() + Count(text, '$') * 9);
    Require(Count(expanded, '$') <= Count(text, '$'));
    if (Count(text, '$') == 0) {
        Require(expanded == text);
    }
}

bool Knowable(const std::string& message) {
    static const char* const fixed[] = {"Malformed input\n", "Unmatched parentheses\n",
                                        "Unexpected '=' token\n"};
    for (const char* text : fixed) {
        if (message == text) {
            return true;
        }
    }
    return message.starts_with("Bad token '") || message.starts_with("Expected = after '") ||
           message.starts_with("Expected string token after '");
}

const CondQueries answers{
    [] { return false; },
    [] { return true; },
    [] { return false; },
    [] { return std::string("sp_a1_intro1"); },
    [] { return std::string(); },
    [] { return std::string("portal2"); },
    [](const std::string& name) { return name; },
};

void Condition(std::string_view text) {
    const auto tokens = Cond::Lex(text.data(), text.size());
    for (const auto& token : tokens) {
        Require(token.length > 0 && token.text >= text.data() &&
                token.text + token.length <= text.data() + text.size());
    }
    std::string error;
    CondNode* tree = Cond::Parse(tokens, error);
    if (tree == nullptr) {
        Require(Knowable(error));
        return;
    }
    Require(error.empty());
    static_cast<void>(Cond::Eval(tree, answers));
    Cond::Free(tree);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), std::min(size, MaxLine));
    Expansion(text);
    Condition(text);
    return 0;
}
