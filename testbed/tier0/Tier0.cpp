// Stand-in for the engine's tier0.dll: console output with its colours, the logging system with
// channels and listeners, and a clock the host drives (and the engine's own thread, by sleeping).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Testbed.hpp"
#include "tier0/HiddenExports.hpp"

namespace {

struct Line {
    TestbedLogLine record;
    std::string text;
};

struct Color {
    unsigned char r, g, b, a;
};

// Channel 0 is the console (tagged "Console"); channel 1 is a developer channel without the tag.
struct Channel {
    const char* name;
    const char* tag;
};
const Channel channels[] = {{"Console", "Console"}, {"Developer", "Developer"}};

struct LoggingContext {
    int channelId;
    int flags;
    int severity;
    Color color;
};

struct LoggingState {
    std::vector<void*> listeners;
};

std::recursive_mutex logMutex;
std::deque<Line> lines;
std::vector<LoggingState> states(1);

void Record(const char* function, Color color, int channel, const char* text) {
    Testbed_NoteEngineCall(function);
    std::lock_guard lock(logMutex);
    Line line{};
    std::snprintf(line.record.function, sizeof(line.record.function), "%s", function);
    line.record.r = color.r;
    line.record.g = color.g;
    line.record.b = color.b;
    line.record.a = color.a;
    line.record.channel = channel;
    line.text = text;
    lines.push_back(std::move(line));
    LoggingContext context{channel, 0, 1, color};
    for (void* listener : states.back().listeners) {
        using Log = void(TB_THISCALL*)(void*, const LoggingContext*, const char*);
        auto log = reinterpret_cast<Log>((*static_cast<void***>(listener))[0]);
        log(listener, &context, text);
    }
}

std::string FormatList(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

const Color plain{255, 255, 255, 255};
const Color warning{255, 90, 90, 255};
const Color developer{200, 200, 200, 255};

// The host's clock: time moves only when the host advances it.
std::mutex clockMutex;
std::condition_variable clockChanged;
std::int64_t now = 0;
std::int64_t wallSeconds = 1700000000;
int threadsRunning = 0;
std::vector<std::int64_t> sleeperDeadlines;
unsigned wakeGeneration = 0;

// Sleepers whose deadline has not come yet; the others are about to run.
int IdleThreads() {
    return static_cast<int>(std::count_if(sleeperDeadlines.begin(), sleeperDeadlines.end(),
                                          [](std::int64_t deadline) { return deadline > now; }));
}

std::int64_t ClockNow() {
    std::lock_guard lock(clockMutex);
    return now;
}

std::int64_t ClockWall() {
    std::lock_guard lock(clockMutex);
    return wallSeconds + now / 1000;
}

// The engine's main thread, which loads the engine's modules, tier0 first.
const std::thread::id engineThread = std::this_thread::get_id();

std::mutex offThreadMutex;
std::vector<std::string> offThreadCalls;

// While the host holds them, calls off the engine's thread wait: a plugin thread the engine is
// slow to serve.
std::mutex holdMutex;
std::condition_variable holdChanged;
bool holding = false;
int held = 0;

bool AllThreadsIdle() {
    return threadsRunning == IdleThreads();
}

// Time moves to `to`; returns once every thread woken by it is asleep again or has ended.
void MoveTimeTo(std::unique_lock<std::mutex>& lock, std::int64_t to) {
    now = to;
    clockChanged.notify_all();
    clockChanged.wait(lock, AllThreadsIdle);
}

void ClockSleepUntil(std::int64_t deadline, const int* stop) {
    std::unique_lock lock(clockMutex);
    // The host runs on the engine's thread, so while that thread sleeps nobody else would move the
    // clock: its sleep lets the time pass, as a game's sleep does, once the other threads have
    // reached their own sleeps at the time it began.
    if (std::this_thread::get_id() == engineThread) {
        clockChanged.wait(lock, AllThreadsIdle);
        MoveTimeTo(lock, std::max(now, deadline));
        return;
    }
    unsigned generation = wakeGeneration;
    sleeperDeadlines.push_back(deadline);
    clockChanged.notify_all();
    clockChanged.wait(lock, [&] {
        return now >= deadline || wakeGeneration != generation ||
               __atomic_load_n(stop, __ATOMIC_SEQ_CST) != 0;
    });
    sleeperDeadlines.erase(std::find(sleeperDeadlines.begin(), sleeperDeadlines.end(), deadline));
}

void ClockWakeAll() {
    std::lock_guard lock(clockMutex);
    ++wakeGeneration;
    clockChanged.notify_all();
}

void ClockThreadStarted() {
    std::lock_guard lock(clockMutex);
    ++threadsRunning;
}

void ClockThreadEnded() {
    std::lock_guard lock(clockMutex);
    --threadsRunning;
    clockChanged.notify_all();
}

const TestbedClockSource clockSource{ClockNow,     ClockWall,          ClockSleepUntil,
                                     ClockWakeAll, ClockThreadStarted, ClockThreadEnded};

// How often the clock was asked for: a plugin should ask once, not at every reading.
std::atomic<int> clockOffers{0};

} // namespace

TB_EXPORT void Testbed_NoteEngineCall(const char* name) {
    if (std::this_thread::get_id() == engineThread) {
        return;
    }
    {
        std::lock_guard lock(offThreadMutex);
        offThreadCalls.emplace_back(name);
    }
    std::unique_lock hold(holdMutex);
    ++held;
    holdChanged.wait(hold, [] { return !holding; });
    --held;
}

TB_EXPORT void Testbed_HoldOffThreadCalls(int hold) {
    std::lock_guard lock(holdMutex);
    holding = hold != 0;
    holdChanged.notify_all();
}

// How many calls off the engine's thread wait for the hold's end.
TB_EXPORT int Testbed_HeldOffThreadCalls() {
    std::lock_guard lock(holdMutex);
    return held;
}

TB_EXPORT int Testbed_OffThreadCallCount() {
    std::lock_guard lock(offThreadMutex);
    return static_cast<int>(offThreadCalls.size());
}

TB_EXPORT int Testbed_OffThreadCall(int index, char* out, int size) {
    std::lock_guard lock(offThreadMutex);
    if (index < 0 || index >= static_cast<int>(offThreadCalls.size())) {
        return -1;
    }
    return std::snprintf(out, static_cast<std::size_t>(size), "%s",
                         offThreadCalls[static_cast<std::size_t>(index)].c_str());
}

TB_EXPORT void TestbedTrap(const char* table, int slot) {
    std::fprintf(stderr, "testbed: the plugin called slot %d of %s, which the testbed does not offer\n", slot,
                 table);
    std::abort();
}

#define TIER0_PRINT(name, function, color, channel)                                                          \
    va_list args;                                                                                            \
    va_start(args, format);                                                                                  \
    auto text = FormatList(format, args);                                                                    \
    va_end(args);                                                                                            \
    Record(function, color, channel, text.c_str());

TB_EXPORT void Msg(const char* format, ...){TIER0_PRINT(Msg, "Msg", plain, 0)}

TB_EXPORT void Warning(const char* format, ...){TIER0_PRINT(Warning, "Warning", warning, 0)}

// The engine's colour output takes its colour by reference; exported under its decorated name.
TB_EXPORT void ConColorMsg(const Color& color, const char* format,
                           ...){TIER0_PRINT(ConColorMsg, "ConColorMsg", color, 0)}

TB_EXPORT void DevMsg(const char* format, ...){TIER0_PRINT(DevMsg, "DevMsg", developer, 1)}

TB_EXPORT void DevWarning(const char* format, ...){TIER0_PRINT(DevWarning, "DevWarning", warning, 1)}

TB_EXPORT void LoggingSystem_PushLoggingState(bool, bool clearState) {
    std::lock_guard lock(logMutex);
    states.push_back(clearState ? LoggingState{} : states.back());
}

TB_EXPORT void LoggingSystem_PopLoggingState(bool) {
    std::lock_guard lock(logMutex);
    if (states.size() > 1) {
        states.pop_back();
    }
}

TB_EXPORT void LoggingSystem_RegisterLoggingListener(void* listener) {
    std::lock_guard lock(logMutex);
    states.back().listeners.push_back(listener);
}

TB_EXPORT bool LoggingSystem_HasTag(int channel, const char* tag) {
    return channel >= 0 && channel < 2 && std::strcmp(channels[channel].tag, tag) == 0;
}

TB_EXPORT void LoggingSystem_SetChannelSpewLevelByTag(const char*, int) {}

TB_EXPORT const TestbedClockSource* TestbedClock() {
    clockOffers.fetch_add(1);
    return &clockSource;
}

TB_EXPORT int Testbed_ClockOffers() {
    return clockOffers.load();
}

// Host side.

TB_EXPORT int Testbed_LogCount() {
    std::lock_guard lock(logMutex);
    return static_cast<int>(lines.size());
}

TB_EXPORT bool Testbed_LogLine(int index, TestbedLogLine* out) {
    std::lock_guard lock(logMutex);
    if (index < 0 || index >= static_cast<int>(lines.size())) {
        return false;
    }
    *out = lines[static_cast<std::size_t>(index)].record;
    out->text = lines[static_cast<std::size_t>(index)].text.c_str();
    return true;
}

// Forgets the lines printed so far, so that a benchmark printing millions keeps its memory flat.
TB_EXPORT void Testbed_LogClear() {
    std::lock_guard lock(logMutex);
    lines.clear();
}

TB_EXPORT void Testbed_LogOnChannel(int channel, const char* text) {
    Record("Log", plain, channel, text);
}

TB_EXPORT int Testbed_LoggingDepth() {
    std::lock_guard lock(logMutex);
    return static_cast<int>(states.size());
}

// Moves time on and returns once every plugin thread woken by it is asleep again or has ended.
TB_EXPORT void Testbed_AdvanceTime(int milliseconds) {
    std::unique_lock lock(clockMutex);
    MoveTimeTo(lock, now + milliseconds);
}

// The time the plugin reads.
TB_EXPORT std::int64_t Testbed_NowMs() {
    return ClockNow();
}

// Hides one of the engine's exports from the loader (hidden != 0) or shows it again, by the name the
// engine exports it under; returns 1 when done. Decorated names are plain aliases on ELF.
TB_EXPORT int Testbed_Tier0_HideExport(const char* name, int hidden) {
    static const struct {
        const char* name;
        const void* address;
    } exports[] = {
        {"Msg", reinterpret_cast<const void*>(&Msg)},
        {"?ConColorMsg@@YAXABVColor@@PBDZZ", reinterpret_cast<const void*>(&ConColorMsg)},
        {"Warning", reinterpret_cast<const void*>(&Warning)},
        {"?DevMsg@@YAXPBDZZ", reinterpret_cast<const void*>(&DevMsg)},
        {"?DevWarning@@YAXPBDZZ", reinterpret_cast<const void*>(&DevWarning)},
        {"LoggingSystem_PushLoggingState", reinterpret_cast<const void*>(&LoggingSystem_PushLoggingState)},
        {"LoggingSystem_PopLoggingState", reinterpret_cast<const void*>(&LoggingSystem_PopLoggingState)},
        {"LoggingSystem_RegisterLoggingListener",
         reinterpret_cast<const void*>(&LoggingSystem_RegisterLoggingListener)},
        {"LoggingSystem_HasTag", reinterpret_cast<const void*>(&LoggingSystem_HasTag)},
        {"LoggingSystem_SetChannelSpewLevelByTag",
         reinterpret_cast<const void*>(&LoggingSystem_SetChannelSpewLevelByTag)},
    };
    for (const auto& entry : exports) {
        if (name != nullptr && std::strcmp(entry.name, name) == 0) {
            return SetExportHidden(entry.name, entry.address, hidden != 0) ? 1 : 0;
        }
    }
    return 0;
}

TB_EXPORT void Testbed_SetWallTime(std::int64_t seconds) {
    std::lock_guard lock(clockMutex);
    wallSeconds = seconds - now / 1000;
}
