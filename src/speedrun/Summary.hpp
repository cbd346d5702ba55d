#pragma once
#include <string>
#include <vector>

#include "Utils/Feature.hpp"
#include "Utils/Variable.hpp"

struct TimeEntry {
    int ticks;
    float seconds;
    std::string map;
};

// The ticks of consecutive sessions added up, with the list of the sessions and their maps.
class Summary : public Feature {
public:
    bool isRunning = false;
    std::vector<TimeEntry> items;
    int totalTicks = 0;

    Summary();

    void Start();
    void Add(int ticks, float seconds, std::string map);
};

extern Summary* summary;

extern ConsoleVariable mox_sum_during_session;
