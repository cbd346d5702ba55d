// The split-screen slot the engine serves: its local player is that slot's (entity index slot + 1).
// The host makes each slot active in turn for that slot's paint.
#include "common/Testbed.hpp"

namespace {

constexpr int kMaxSplitScreenSlots = 2;

int activeSlot = 0;

} // namespace

// 1 when the slot is now active, 0 for a slot the engine does not have.
TB_EXPORT int Testbed_Engine_SetActiveSlot(int slot) {
    if (slot < 0 || slot >= kMaxSplitScreenSlots) {
        return 0;
    }
    activeSlot = slot;
    return 1;
}

TB_EXPORT int Testbed_Engine_ActiveSlot() {
    return activeSlot;
}
