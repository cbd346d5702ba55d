/*
 * Collects closures under a mutex and runs them, in posting order, on the thread that calls
 * RunPending. The atomic flag changes under the same mutex, so it agrees with the list whenever
 * the lock is free.
 */
#include "Utils/GameThread.hpp"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace GameThread {

namespace {

std::mutex mutex;
std::vector<std::function<void()>> pending;
std::atomic<bool> anyPending{false};

} // namespace

void Post(std::function<void()> work) {
    std::lock_guard lock(mutex);
    pending.push_back(std::move(work));
    anyPending.store(true, std::memory_order_release);
}

void RunPending() {
    if (!anyPending.load(std::memory_order_acquire)) {
        return;
    }
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(mutex);
        // Taken out in one swap and run after the lock is released, so an item may call Post
        // without a deadlock; what it posts waits for the next call.
        work.swap(pending);
        anyPending.store(false, std::memory_order_release);
    }
    for (auto& item : work) {
        item();
    }
}

void Clear() {
    std::lock_guard lock(mutex);
    pending.clear();
    anyPending.store(false, std::memory_order_release);
}

} // namespace GameThread
