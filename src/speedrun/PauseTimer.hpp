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
    // A load is no pause: a pause still on when its level ends ends with it, so that the timers
    // count none of the next level's ticks as paused.
    static void OnSessionEnd(Event::SessionEnd);
};

extern PauseTimer* pauseTimer;
