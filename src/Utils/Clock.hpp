#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <thread>

// Every clock the plugin reads and every sleep it takes goes through here. A host process may
// offer its own time source (tier0.dll's "TestbedClock" export); otherwise the system's clocks
// are used.
namespace Clock {

// The optional time source: monotonic milliseconds, calendar seconds, a sleep until a monotonic
// time that ends early once the stop word is non-zero and a wake-up was sent, a wake-up of every
// sleeper, and the start and end of the plugin's threads (so that a host driving time knows when
// they are idle).
struct Source {
    std::int64_t (*nowMs)();
    std::int64_t (*wallSeconds)();
    void (*sleepUntil)(std::int64_t deadlineMs, const int* stop);
    void (*wakeAll)();
    void (*threadStarted)();
    void (*threadEnded)();
};

std::int64_t NowMs();
std::time_t WallTime();
// Sleeps for the given time; returns false when a stop was asked for meanwhile.
bool SleepFor(int milliseconds, std::stop_token stop);
// Starts a thread that the owner stops and joins; a stop wakes it from any sleep.
std::jthread Start(std::function<void(std::stop_token)> body);
void Stop(std::jthread& thread);

} // namespace Clock
