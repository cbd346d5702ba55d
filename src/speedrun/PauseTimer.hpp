#pragma once
#include "Utils/Event.hpp"
#include "Utils/Feature.hpp"

// Counts the ticks during which a single-player server stands paused, from its first
// non-simulated to its first simulated frame.
class PauseTimer : public Feature {
public:
    bool isActive = false;
    int ticks = 0;

    PauseTimer();

    void Start();
    // Records the pause into a running demo.
    void Stop();

    static void OnPreTick(Event::PreTick tick);
};

extern PauseTimer* pauseTimer;
