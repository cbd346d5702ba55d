#pragma once
#include <string>
#include <vector>

#include "speedrun/Summary.hpp"
#include "Utils/Event.hpp"
#include "Utils/Feature.hpp"
#include "Utils/Variable.hpp"

// The average over repeated attempts of the plain timer.
class TimerAverage {
public:
    bool isEnabled = false;
    std::vector<TimeEntry> results;
    int averageTicks = 0;
    float averageSeconds = 0.0f;

    void Start();
    void Add(int ticks, float seconds, std::string map);
};

class TimerCheckPoints {
public:
    std::vector<TimeEntry> points;
    int latestTicks = 0;
    float latestSeconds = 0.0f;

    void Add(int ticks, float seconds, std::string map);
    void Clear();
};

// A manual stopwatch in engine ticks that can keep running across loads. `now` is always an
// engine tick.
class Timer : public Feature {
public:
    bool isRunning = false;
    bool isPaused = true;
    // The engine tick at which the running span began.
    int baseTick = 0;
    // Ticks accumulated before baseTick.
    int totalTicks = 0;
    TimerAverage* avg = nullptr;
    TimerCheckPoints* cps = nullptr;

    Timer();
    ~Timer() override;

    int GetTick(int now) const;
    void Start(int now);
    void Pause(int now);
    void Resume(int now);
    void Stop(int now);

    // Counts the ticks a single-player server stands paused into a running timer.
    static void CountPausedTick(Event::PreTick tick);
};

extern Timer* timer;

extern ConsoleVariable mox_timer_always_running;
extern ConsoleVariable mox_timer_time_pauses;
