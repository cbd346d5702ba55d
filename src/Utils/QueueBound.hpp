#pragma once
#include <cstddef>

// How much a queue fed from outside may hold before new entries are dropped: lines a ghost server
// sends faster than the game shows them, messages held for a coop partner that never announces
// itself. Whoever fills such a queue must not take the game's memory.
class QueueBound {
public:
    static constexpr std::size_t MaxEntries = 1024;
    static constexpr std::size_t MaxBytes = 1 << 20;

    // Counts an entry of `bytes` in; false, counting nothing, when it would pass either bound.
    bool Admit(std::size_t bytes) {
        if (entries >= MaxEntries || bytes > MaxBytes - held) {
            return false;
        }
        ++entries;
        held += bytes;
        return true;
    }

    void Release(std::size_t bytes) {
        --entries;
        held -= bytes;
    }

    void Clear() {
        entries = 0;
        held = 0;
    }

    std::size_t Entries() const { return entries; }

private:
    std::size_t entries = 0;
    std::size_t held = 0;
};
