#include "Utils/Clock.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Utils/ProcessModules.hpp"

namespace Clock {

namespace {

const Source* LookUpHostSource() {
    HMODULE tier0 = ProcessModules::GetHandle("tier0.dll");
    if (tier0 == nullptr) {
        return nullptr;
    }
    auto offer = ProcAddress<const Source* (*)()>(tier0, "TestbedClock");
    return offer != nullptr ? offer() : nullptr;
}

// The host's source as found in a listing of the process's modules, looked up again only for a
// new listing: the clocks are read at every frame and from the plugin's threads, and a lookup by
// name costs more than the reading. A listing is taken afresh when a host may have come or gone
// (the plugin's load; tests between their hosts). The source is stored before its listing's
// number, so that a thread that reads the number sees the source found for it.
std::atomic<unsigned> foundInListing{0};
std::atomic<const Source*> found{nullptr};

const Source* HostSource() {
    const unsigned listing = ProcessModules::Listing();
    if (foundInListing.load(std::memory_order_acquire) != listing) {
        found.store(LookUpHostSource(), std::memory_order_relaxed);
        foundInListing.store(listing, std::memory_order_release);
    }
    return found.load(std::memory_order_relaxed);
}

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

bool SleepFor(int milliseconds, const StopState* stop) {
    const auto* source = HostSource();
    if (source == nullptr) {
        if (stop == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            return true;
        }
        auto& state = const_cast<StopState&>(*stop);
        std::unique_lock lock(state.mutex);
        return !state.wake.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                    [&] { return state.Requested(); });
    }
    static constexpr int neverStopped = 0;
    const int* word = stop != nullptr ? &stop->stopped : &neverStopped;
    const auto deadline = source->nowMs() + milliseconds;
    while (__atomic_load_n(word, __ATOMIC_SEQ_CST) == 0 && source->nowMs() < deadline) {
        source->sleepUntil(deadline, word);
    }
    return __atomic_load_n(word, __ATOMIC_SEQ_CST) == 0;
}

Thread& Thread::operator=(Thread&& other) noexcept {
    Stop();
    state = std::move(other.state);
    thread = std::move(other.thread);
    return *this;
}

void Thread::Join() {
    if (thread.joinable()) {
        thread.join();
    }
}

void Thread::Stop() {
    if (!thread.joinable()) {
        return;
    }
    {
        // Set under the sleepers' lock, so that a sleeper between its test and its wait is not missed.
        std::lock_guard lock(state->mutex);
        __atomic_store_n(&state->stopped, 1, __ATOMIC_SEQ_CST);
    }
    state->wake.notify_all();
    // The source sends its wake-up under its own lock, and its sleepers test the word under it.
    if (const auto* source = HostSource()) {
        source->wakeAll();
    }
    thread.join();
}

Thread Start(std::function<void(const StopState&)> body) {
    const auto* source = HostSource();
    if (source != nullptr) {
        source->threadStarted();
    }
    Thread started;
    started.state = std::make_unique<StopState>();
    started.thread = std::thread([source, body = std::move(body), &state = *started.state] {
        body(state);
        if (source != nullptr) {
            source->threadEnded();
        }
    });
    return started;
}

} // namespace Clock
