// Stand-in for the engine's VGui interface (VEngineVGui001): the per-frame 2D paint, the game menu
// it draws while the game UI is shown, and the loading progress bar.
#include <deque>

#include "common/Drawing.hpp"
#include "common/Fonts.hpp"
#include "common/InterfaceRegistry.hpp"
#include "common/VirtualTable.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// Slots of VEngineVGui001; the loading progress bar is 12 slots after the paint.
constexpr int kIsGameUIVisible = 2;
constexpr int kPaint = 14;
constexpr int kProgressBar = kPaint + 12;
constexpr int kEngineVGuiSlotCount = 30;

// Slots of VGUI_Surface031 the engine's own panels draw with.
constexpr int kSurfaceSetColor = 14;
constexpr int kSurfaceFilledRect = 15;
constexpr int kSurfacePaintTraverse = 117;
constexpr int kSurfaceColoredText = 160;

// Split-screen players the engine can have, each painted in a pass of its own.
constexpr int kMaxSplitScreenSlots = 2;
// The engine paints the UI panels (bit 0) and the in-game panels (bit 1) together.
constexpr int kDefaultPaintMode = 3;

// Progress values the host can read back; a level load sends a few hundred.
constexpr std::size_t kKeptProgressValues = 1024;

struct EngineVGuiTag {
    static constexpr const char* name = "VEngineVGui001";
};

struct EngineVGuiState {
    TestbedObject object{nullptr};
    TestbedTable<EngineVGuiTag, kEngineVGuiSlotCount> table;
    bool gameUiVisible = false;
    int paintedSlots = 1;
    int paintMode = kDefaultPaintMode;
    int paintCalls = 0;
    int lastPaintMode = -1;
    int progressCalls = 0;
    std::deque<int> progressValues;
    bool offered = true;
};

EngineVGuiState& State();

// The surface of the loaded vguimatsurface.dll, as the engine gets it from that module's factory.
void* Surface() {
    using Factory = void* (*)(const char*, int*);
    Factory factory = nullptr;
#ifdef _WIN32
    if (HMODULE module = GetModuleHandleA("vguimatsurface.dll")) {
        factory =
            reinterpret_cast<Factory>(reinterpret_cast<void*>(GetProcAddress(module, "CreateInterface")));
    }
#else
    if (void* module = dlopen("vguimatsurface.dll", RTLD_NOW | RTLD_NOLOAD)) {
        factory = reinterpret_cast<Factory>(dlsym(module, "CreateInterface"));
        dlclose(module);
    }
#endif
    int returnCode = 1;
    return factory != nullptr ? factory("VGUI_Surface031", &returnCode) : nullptr;
}

void* menuSurface = nullptr;

void MenuText(int font, int x, int y, const char* text) {
    using Text = void (*)(void*, int, int, int, int, int, int, int, const char*, ...);
    TestbedCurrentSlot<Text>(menuSurface, kSurfaceColoredText)(menuSurface, font, x, y, 220, 220, 220, 255,
                                                               "%s", text);
}

// The game menu panel: a dark box with the menu's title and entries.
void PaintMenu(TestbedPanel*) {
    using SetColor = void(TB_THISCALL*)(void*, int, int, int, int);
    using FilledRect = void(TB_THISCALL*)(void*, int, int, int, int);
    TestbedCurrentSlot<SetColor>(menuSurface, kSurfaceSetColor)(menuSurface, 0, 0, 0, 160);
    TestbedCurrentSlot<FilledRect>(menuSurface, kSurfaceFilledRect)(menuSurface, 48, 48, 368, 248);
    MenuText(TestbedFontHandle("Trebuchet24", false), 64, 60, "PAUSED");
    const char* const entries[] = {"Resume Game", "Save Game", "Load Game", "Options", "Quit"};
    int y = 104;
    for (const char* entry : entries) {
        MenuText(TestbedFontHandle("Default", false), 72, y, entry);
        y += 26;
    }
}

TestbedPanel menuPanel{&PaintMenu};

bool TB_THISCALL IsGameUIVisible(void*) {
    return State().gameUiVisible;
}

// The engine's own paint: the game menu when it is shown, drawn through the surface's panel
// traversal, which starts and finishes drawing around it.
void TB_THISCALL Paint(void*, int mode) {
    EngineVGuiState& state = State();
    ++state.paintCalls;
    state.lastPaintMode = mode;
    if (!state.gameUiVisible) {
        return;
    }
    menuSurface = Surface();
    if (menuSurface != nullptr) {
        using Traverse = void(TB_THISCALL*)(void*, TestbedPanel*, int);
        TestbedCurrentSlot<Traverse>(menuSurface, kSurfacePaintTraverse)(menuSurface, &menuPanel, 0);
    }
}

// Redraws the loading screen's progress bar; 1 when it was drawn.
int TB_THISCALL UpdateProgressBar(void*, int value) {
    EngineVGuiState& state = State();
    ++state.progressCalls;
    if (state.progressValues.size() == kKeptProgressValues) {
        state.progressValues.pop_front();
    }
    state.progressValues.push_back(value);
    return 1;
}

EngineVGuiState& State() {
    static EngineVGuiState state;
    if (state.object.table == nullptr) {
        state.table.Set(kIsGameUIVisible, &IsGameUIVisible);
        state.table.Set(kPaint, &Paint);
        state.table.Set(kProgressBar, &UpdateProgressBar);
        state.object.table = state.table.slots;
    }
    return state;
}

const TestbedInterface engineVGuiInterface("VEngineVGui001", [] {
    return State().offered ? static_cast<void*>(&State().object) : nullptr;
});

} // namespace

// Host side.

TB_EXPORT void Testbed_EngineVGui_Offer(bool offer) {
    State().offered = offer;
}

TB_EXPORT void Testbed_EngineVGui_Reset() {
    EngineVGuiState& state = State();
    state.gameUiVisible = false;
    state.paintedSlots = 1;
    state.paintMode = kDefaultPaintMode;
    state.paintCalls = 0;
    state.lastPaintMode = -1;
    state.progressCalls = 0;
    state.progressValues.clear();
}

// The object even while the interface is withdrawn: the engine paints whether or not a plugin
// could find it.
TB_EXPORT void* Testbed_EngineVGui_Object() {
    return &State().object;
}

TB_EXPORT void Testbed_EngineVGui_SetGameUiVisible(bool visible) {
    State().gameUiVisible = visible;
}

// How many split-screen slots get a paint of their own each frame (1 or 2), and in which mode.
TB_EXPORT void Testbed_EngineVGui_SetPaintedSlots(int slots) {
    State().paintedSlots = slots < 1 ? 1 : (slots > kMaxSplitScreenSlots ? kMaxSplitScreenSlots : slots);
}

TB_EXPORT int Testbed_EngineVGui_PaintedSlots() {
    return State().paintedSlots;
}

TB_EXPORT void Testbed_EngineVGui_SetPaintMode(int mode) {
    State().paintMode = mode;
}

TB_EXPORT int Testbed_EngineVGui_PaintMode() {
    return State().paintMode;
}

// Paints of the engine's own function so far, with the mode of the last one.
TB_EXPORT int Testbed_EngineVGui_PaintCalls(int* lastMode) {
    *lastMode = State().lastPaintMode;
    return State().paintCalls;
}

// A loading step: the progress-bar slot through the object's current table, so that a plugin's
// hook decides whether the engine's function runs. Returns what the call returned.
TB_EXPORT int Testbed_EngineVGui_UpdateProgress(int value) {
    void* object = &State().object;
    return TestbedCurrentSlot<int(TB_THISCALL*)(void*, int)>(object, kProgressBar)(object, value);
}

// Calls that reached the engine's progress bar, and the value of call `index` among the last kept.
TB_EXPORT int Testbed_EngineVGui_ProgressCalls() {
    return State().progressCalls;
}

TB_EXPORT int Testbed_EngineVGui_ProgressValue(int index) {
    const auto& values = State().progressValues;
    return index >= 0 && index < static_cast<int>(values.size()) ? values[static_cast<std::size_t>(index)]
                                                                 : -1;
}
