// Stand-in for the engine's material system (VMaterialSystem080): the clean-up of unused
// materials and the two-argument slot a plugin passes through.
#include "common/InterfaceRegistry.hpp"
#include "common/Snapshot.hpp"
#include "common/VirtualTable.hpp"

extern "C" void Testbed_AdvanceTime(int milliseconds);

namespace {

// Slots of VMaterialSystem080.
constexpr int kUncacheUnusedMaterials = 77;
constexpr int kPassedThroughSlot = 81;
constexpr int kMaterialSlotCount = 100;

struct MaterialTag {
    static constexpr const char* name = "VMaterialSystem080";
};

struct MaterialState {
    TestbedObject object{nullptr};
    TestbedTable<MaterialTag, kMaterialSlotCount> table;
    int uncacheCalls = 0;
    int lastRecompute = -1;
    int uncacheMilliseconds = 0;
    int passedThroughCalls = 0;
    int lastArguments[2] = {0, 0};
    bool offered = true;
};

MaterialState& State();

// `recompute` is a bool in a 4-byte stack slot; only its low byte counts. The clean-up takes the
// time the host set, on the testbed's clock, so that a plugin timing it measures that.
void TB_THISCALL UncacheUnusedMaterials(void*, int recompute) {
    MaterialState& state = State();
    ++state.uncacheCalls;
    state.lastRecompute = recompute & 0xFF;
    if (state.uncacheMilliseconds > 0) {
        Testbed_AdvanceTime(state.uncacheMilliseconds);
    }
}

void TB_THISCALL PassedThroughSlot(void*, int first, int second) {
    MaterialState& state = State();
    ++state.passedThroughCalls;
    state.lastArguments[0] = first;
    state.lastArguments[1] = second;
}

MaterialState& State() {
    static MaterialState state;
    if (state.object.table == nullptr) {
        state.table.Set(kUncacheUnusedMaterials, &UncacheUnusedMaterials);
        state.table.Set(kPassedThroughSlot, &PassedThroughSlot);
        state.object.table = state.table.slots;
    }
    return state;
}

const TestbedInterface materialInterface("VMaterialSystem080", [] {
    return State().offered ? static_cast<void*>(&State().object) : nullptr;
});

} // namespace

// Host side.

TB_EXPORT void Testbed_Materials_Offer(bool offer) {
    State().offered = offer;
}

// For the host's capture: the table the material system uses now.
TB_EXPORT int Testbed_Snapshot_materialsystem(char* out, int size) {
    return snapshot::CopyOut(
        snapshot::DescribeObject("VMaterialSystem080", &State().object, kMaterialSlotCount), out, size);
}

TB_EXPORT void Testbed_Materials_Reset() {
    MaterialState& state = State();
    state.uncacheCalls = 0;
    state.lastRecompute = -1;
    state.uncacheMilliseconds = 0;
    state.passedThroughCalls = 0;
    state.lastArguments[0] = state.lastArguments[1] = 0;
}

TB_EXPORT void Testbed_Materials_SetUncacheDuration(int milliseconds) {
    State().uncacheMilliseconds = milliseconds;
}

// The engine's clean-up after a level load, through the object's current table so that a
// plugin's hook sees it.
TB_EXPORT void Testbed_Materials_Uncache(bool recompute) {
    void* object = &State().object;
    TestbedCurrentSlot<void(TB_THISCALL*)(void*, int)>(object, kUncacheUnusedMaterials)(object, recompute);
}

TB_EXPORT void Testbed_Materials_CallPassedThroughSlot(int first, int second) {
    void* object = &State().object;
    TestbedCurrentSlot<void(TB_THISCALL*)(void*, int, int)>(object, kPassedThroughSlot)(object, first,
                                                                                        second);
}

TB_EXPORT int Testbed_Materials_UncacheCalls() {
    return State().uncacheCalls;
}

// The recompute argument the engine's clean-up last received; -1 before the first call.
TB_EXPORT int Testbed_Materials_LastRecompute() {
    return State().lastRecompute;
}

TB_EXPORT int Testbed_Materials_PassedThroughCalls(int* first, int* second) {
    *first = State().lastArguments[0];
    *second = State().lastArguments[1];
    return State().passedThroughCalls;
}
