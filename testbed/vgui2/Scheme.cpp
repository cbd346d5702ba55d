// Stand-in for the engine's scheme manager (VGUI_Scheme010) and its one scheme, which hands out
// the engine's fonts by name.
#include <string>

#include "common/Fonts.hpp"
#include "common/InterfaceRegistry.hpp"
#include "common/Snapshot.hpp"
#include "common/VirtualTable.hpp"

namespace {

// Slot of VGUI_Scheme010: the scheme object of a scheme handle.
constexpr int kGetScheme = 8;
constexpr int kManagerSlotCount = 30;
// Slot of the scheme object: a font handle by name.
constexpr int kGetFont = 3;
constexpr int kSchemeSlotCount = 40;
// The engine's default scheme ("ClientScheme") is the first one loaded.
constexpr int kDefaultScheme = 1;

struct ManagerTag {
    static constexpr const char* name = "VGUI_Scheme010";
};
struct SchemeTag {
    static constexpr const char* name = "scheme";
};

struct SchemeState {
    TestbedObject manager{nullptr};
    TestbedObject scheme{nullptr};
    TestbedTable<ManagerTag, kManagerSlotCount> managerTable;
    TestbedTable<SchemeTag, kSchemeSlotCount> schemeTable;
    bool offered = true;
};

SchemeState& State();

// Only the default scheme is loaded; any other handle has no scheme.
void* TB_THISCALL GetScheme(void*, int handle) {
    return handle == kDefaultScheme ? &State().scheme : nullptr;
}

// `proportional` is a bool in a 4-byte stack slot; only its low byte counts. No such font: 0.
int TB_THISCALL GetFont(void*, const char* name, int proportional) {
    return TestbedFontHandle(name, (proportional & 0xFF) != 0);
}

SchemeState& State() {
    static SchemeState state;
    if (state.manager.table == nullptr) {
        state.managerTable.Set(kGetScheme, &GetScheme);
        state.schemeTable.Set(kGetFont, &GetFont);
        state.manager.table = state.managerTable.slots;
        state.scheme.table = state.schemeTable.slots;
    }
    return state;
}

const TestbedInterface schemeInterface("VGUI_Scheme010", [] {
    return State().offered ? static_cast<void*>(&State().manager) : nullptr;
});

} // namespace

// Host side: withdraw the interface, as an engine without it would lack it.
TB_EXPORT void Testbed_Scheme_Offer(bool offer) {
    State().offered = offer;
}

// For the host's capture: the tables the scheme manager and the default scheme use now.
TB_EXPORT int Testbed_Snapshot_vgui2(char* out, int size) {
    const std::string text = snapshot::DescribeObject("VGUI_Scheme010", &State().manager, kManagerSlotCount) +
                             snapshot::DescribeObject("scheme", &State().scheme, kSchemeSlotCount);
    return snapshot::CopyOut(text, out, size);
}
