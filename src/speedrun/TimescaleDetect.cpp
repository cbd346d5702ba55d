/*
 * Measures game speed in windows of at least 30 ticks. The tick that opens a window stores the
 * engine tick and the wall time; a later one divides the two differences, writes an out-of-bounds
 * ratio to the demo and opens the next window. Ticks without simulation and the start of a session
 * discard the window in progress.
 */
#include "speedrun/TimescaleDetect.hpp"

#include "demo/DemoCustomRecord.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoRecorder.hpp"
#include "Utils/Clock.hpp"

TimescaleDetect* timescaleDetect = nullptr;

namespace {

// Ticks of every level start during which loading hitches would give false ratios.
constexpr int GraceTicks = 60;
constexpr int WindowTicks = 30;
constexpr float Fastest = 1.1f;
constexpr float Slowest = 0.9f;

} // namespace

TimescaleDetect::TimescaleDetect() {
    hasLoaded = true;
}

void TimescaleDetect::Reset() {
    lastCheckTick = -1;
    sessionStartTick = engine != nullptr ? engine->GetTick() : 0;
}

void TimescaleDetect::OnPreTick(Event::PreTick tick) {
    TimescaleDetect* detect = timescaleDetect;
    if (detect == nullptr) {
        return;
    }
    if (!tick.simulating) {
        // Real time runs on while the game stands still, so a window across such a tick would show
        // a false slowdown.
        detect->Invalidate();
        return;
    }
    const int now = engine->GetTick();
    if (now - detect->sessionStartTick < GraceTicks) {
        detect->Invalidate();
        return;
    }
    // A tick count that went backwards would give a negative difference, so the window starts
    // over.
    if (detect->lastCheckTick == -1 || now < detect->lastCheckTick) {
        detect->lastCheckTick = now;
        detect->lastCheckTime = Clock::NowMs();
        return;
    }
    if (now - detect->lastCheckTick < WindowTicks) {
        return;
    }
    const std::int64_t wallNow = Clock::NowMs();
    const std::int64_t elapsedMs = wallNow - detect->lastCheckTime;
    // A clock that stood still gives no ratio at all, not an infinite one.
    if (elapsedMs > 0) {
        const float gameSeconds = engine->TicksToSeconds(now - detect->lastCheckTick);
        // Half a game second in 400 real milliseconds gives 0.5 / 0.4 = 1.25, which is recorded.
        const float ratio = gameSeconds / (static_cast<float>(elapsedMs) / 1000.0f);
        if ((ratio > Fastest || ratio < Slowest) && engine->demorecorder != nullptr) {
            const auto record = DemoCustomRecord::EncodeTimescale(ratio);
            engine->demorecorder->WriteCustomData(record.data(), static_cast<int>(record.size()));
        }
    }
    detect->lastCheckTick = now;
    detect->lastCheckTime = wallNow;
}
