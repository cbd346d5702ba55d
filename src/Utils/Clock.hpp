#pragma once
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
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

// A thread's stop request, shared by the thread and its owner. (std::stop_token is not used:
// libstdc++ 12 on Windows removes a stop callback through an atomic wait whose wake-up can be
// lost, and the owner's stop then hangs the game.)
class StopState {
public:
    bool Requested() const { return __atomic_load_n(&stopped, __ATOMIC_SEQ_CST) != 0; }

private:
    friend class Thread;
    friend bool SleepFor(int milliseconds, const StopState* stop);
    // an int, as the host's time source watches it
    int stopped = 0;
    std::mutex mutex;
    std::condition_variable wake;
};

// Sleeps for the given time; returns false when a stop was asked for meanwhile (a stop ends the
// sleep at once). Without a stop state the sleep always runs its full time.
bool SleepFor(int milliseconds, const StopState* stop = nullptr);

// A thread that its owner stops and joins; a stop wakes it from any sleep. Dropping the object
// stops it too.
class Thread {
public:
    Thread() = default;
    Thread(Thread&& other) noexcept = default;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread() { Stop(); }

    bool Joinable() const { return thread.joinable(); }
    // Waits for the thread to end by itself.
    void Join();
    void Stop();

private:
    friend Thread Start(std::function<void(const StopState&)> body);
    std::unique_ptr<StopState> state;
    std::thread thread;
};

Thread Start(std::function<void(const StopState&)> body);

} // namespace Clock
