#pragma once
#include <string>
#include <vector>

#include "Utils/Command.hpp"
#include "Utils/Feature.hpp"

// The maps downloaded from the game's workshop: one map per item folder below "maps/workshop" of
// the game directory, loaded with map, ss_map or changelevel.
class WorkshopList : public Feature {
public:
    std::vector<std::string> maps;
    std::string path;

    WorkshopList();

    // Rebuilds the list; the absolute difference between the new and the old number of maps.
    int Update();
    // The console line that loads a map, its name quoted; empty for a name that quotes cannot hold.
    static std::string LoadLine(const char* command, const std::string& name);
};

extern WorkshopList* workshop;

extern ConsoleCommand mox_workshop;
extern ConsoleCommand mox_workshop_list;
extern ConsoleCommand mox_workshop_update;
