#include "Utils/Clock.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Utils/ProcessModules.hpp"

namespace Clock {

namespace {

const Source* HostSource() {
    HMODULE tier0 = ProcessModules::GetHandle("tier0.dll");
    if (tier0 == nullptr) {
        return nullptr;
    }
    auto offer = ProcAddress<const Source* (*)()>(tier0, "TestbedClock");
    return offer != nullptr ? offer() : nullptr;
}

std::mutex sleepMutex;
std::condition_variable_any sleepWake;

} // namespace

std::int64_t NowMs() {
    if (const auto* source = HostSource()) {
        return source->nowMs();
    }
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::time_t WallTime() {
    if (const auto* source = HostSource()) {
        return static_cast<std::time_t>(source->wallSeconds());
    }
    return std::time(nullptr);
}

bool SleepFor(int milliseconds, std::stop_token stop) {
    const auto* source = HostSource();
    if (source == nullptr) {
        std::unique_lock lock(sleepMutex);
        return !sleepWake.wait_for(lock, stop, std::chrono::milliseconds(milliseconds), [] {
            return false;
        }) && !stop.stop_requested();
    }
    auto deadline = source->nowMs() + milliseconds;
    // The word is set before the wake-up, which the source sends under its own lock: a sleeper
    // tests the word under that lock, so the stop is never missed.
    int stopped = 0;
    std::stop_callback wake(stop, [source, &stopped] {
        __atomic_store_n(&stopped, 1, __ATOMIC_SEQ_CST);
        source->wakeAll();
    });
    while (!stop.stop_requested() && source->nowMs() < deadline) {
        source->sleepUntil(deadline, &stopped);
    }
    return !stop.stop_requested();
}

std::jthread Start(std::function<void(std::stop_token)> body) {
    const auto* source = HostSource();
    if (source != nullptr) {
        source->threadStarted();
    }
    return std::jthread([source, body = std::move(body)](std::stop_token stop) {
        body(stop);
        if (source != nullptr) {
            source->threadEnded();
        }
    });
}

void Stop(std::jthread& thread) {
    if (thread.joinable()) {
        thread.request_stop();
        thread.join();
    }
}

} // namespace Clock
