/*
 * Strips the command from the typed line, then offers the names, in list order, that contain what
 * is left.
 */
#include "Utils/ListCompletion.hpp"

#include <cstdio>
#include <string_view>

int CompleteFromList(const char* command, const std::vector<std::string>& names, const char* partial,
                     char commands[64][64]) {
    const std::string lead = std::string(command) + " ";
    std::string_view typed = partial != nullptr ? partial : "";
    if (typed.substr(0, lead.size()) == lead) {
        typed.remove_prefix(lead.size());
    }
    int count = 0;
    for (const auto& name : names) {
        if (count == 64) {
            break;
        }
        // With nothing typed the search matches every name, so the first 64 are offered.
        if (name.find(typed) != std::string::npos) {
            std::snprintf(commands[count++], 64, "%s%s", lead.c_str(), name.c_str());
        }
    }
    return count;
}
