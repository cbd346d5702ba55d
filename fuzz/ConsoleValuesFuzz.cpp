// Typed values of console commands: colours, "h:m:s.ms" times, tick counts of `wait`, and the
// key=value words of a speedrun rule (the category creator's and mox_speedrun_rule_create's), which
// then make a rule of the type the first word names. No input may crash; a rule that is made is
// kept under its name and describes itself as of its type.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.hpp"
#include "speedrun/CategoryCreator.hpp"
#include "speedrun/SpeedrunRules.hpp"
#include "speedrun/SpeedrunTimer.hpp"
#include "support/FakeEngine.hpp"
#include "tools/Sequences.hpp"
#include "Utils/Command.hpp"
#include "Utils/Utils.hpp"

namespace {

// Blank-separated words, as many as a command line holds.
std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (words.size() < CommandArgs::MaxArguments) {
        at = text.find_first_not_of(" \t\n", at);
        if (at == std::string_view::npos) {
            break;
        }
        const std::size_t end = std::min(text.find_first_of(" \t\n", at), text.size());
        words.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

void Rule(const std::vector<std::string>& words) {
    if (words.empty()) {
        return;
    }
    std::vector<const char*> options;
    for (std::size_t i = 1; i < words.size(); ++i) {
        options.push_back(words[i].c_str());
    }
    const auto parsed = CategoryCreator::ParseOptions(static_cast<int>(options.size()), options.data());
    if (!parsed || !SpeedrunRules::CreateRule("fuzz", words[0], *parsed)) {
        return;
    }
    const SpeedrunRule* rule = SpeedrunRules::FindRule("fuzz");
    fuzz::Require(rule != nullptr);
    fuzz::Require(rule->Describe().starts_with("[" + words[0] + "] "));
    SpeedrunRules::Rules().erase("fuzz");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (fuzz::PrepareQuietGame(), true);
    static support::FakeEngine fakeEngine;
    (void)ready;
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)Utils::ParseColor(text);
    (void)Utils::ParseColor(text, true);
    const double wide = SpeedrunTimer::ParseHmsWide(text);
    const float narrow = SpeedrunTimer::ParseHms(text);
    fuzz::Require(std::isnan(wide) == std::isnan(narrow));
    for (const bool relative : {false, true}) {
        (void)Sequences::TargetTick(text.c_str(), relative, 2147483000);
    }
    Rule(Words(text));
    return 0;
}
