#pragma once
#include <optional>
#include <string>

#include "speedrun/SpeedrunRules.hpp"
#include "Utils/Event.hpp"
#include "Utils/Math.hpp"

// Builds a category from inside the game: default options shared by its rules, rules added by
// name and type, zone and portal boxes placed by aiming at two opposite corners. Rule names get the
// category's name in front ("<category> - <rule>"), so rules of different categories never clash.
struct CategoryCreatorState {
    bool inProgress = false;
    std::string category;
    RuleOptions defaultOptions;
    // 0 no placement, 1 waiting for the first corner, 2 waiting for the second.
    int placeState = 0;
    std::string placeName;
    std::string placeType;
    RuleOptions placeOptions;
    Vector3f placeCorner;
};

extern CategoryCreatorState categoryCreator;

namespace CategoryCreator {

// key=value words; "ccafter" names a rule of the category being built.
std::optional<RuleOptions> ParseOptions(int count, const char* const* words);
void DrawPlacement(Event::PreTick tick);

} // namespace CategoryCreator
