#pragma once
#include <cstdint>

#include "Utils/Event.hpp"
#include "Utils/Feature.hpp"

// Compares game time with real time while playing and records into the running demo every window
// in which the game ran more than a tenth faster or slower than real time.
class TimescaleDetect : public Feature {
public:
    int sessionStartTick = 0;
    // -1: no check pending.
    int lastCheckTick = -1;
    // Steady-clock milliseconds: a calendar clock may step back or stand still.
    std::int64_t lastCheckTime = 0;

    TimescaleDetect();

    void Reset();
    void Invalidate() { lastCheckTick = -1; }

    static void OnPreTick(Event::PreTick tick);
};

extern TimescaleDetect* timescaleDetect;
