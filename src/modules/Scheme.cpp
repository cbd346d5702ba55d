/*
 * Finds the engine's default scheme through the scheme manager and supplies the font handle of the
 * HUD text. Init must succeed before a font can be had; until then the answer is 0.
 */
#include "modules/Scheme.hpp"

#include "games/OffsetTable.hpp"
#include "Utils/Memory.hpp"

Scheme* scheme = nullptr;

namespace {

// The engine's handle of its default scheme.
constexpr int DefaultScheme = 1;

} // namespace

Scheme::~Scheme() {
    Shutdown();
}

bool Scheme::Init() {
    auto* manager = VtableHook::Acquire(Name(), "VGUI_Scheme010", false, false);
    if (manager == nullptr) {
        return hasLoaded = false;
    }
    void* object = Memory::CallSlot<void*>(manager->ThisPtr(), Offsets::GetScheme, DefaultScheme);
    // The manager was needed just to ask for the scheme, which gets a hook object of its own
    // below.
    VtableHook::Delete(manager);
    if (object != nullptr) {
        scheme = VtableHook::Create(object, true, true);
    }
    if (scheme != nullptr) {
        getFont = reinterpret_cast<decltype(getFont)>(scheme->OriginalSlot(Offsets::GetFont));
    }
    return hasLoaded = scheme != nullptr;
}

void Scheme::Shutdown() {
    VtableHook::Delete(scheme);
    scheme = nullptr;
    defaultFont = 0;
}

int Scheme::GetDefaultFont() {
    if (scheme == nullptr) {
        return 0;
    }
    // 0 doubles as "not asked yet", so a lookup that returned 0 is repeated at the next call.
    if (defaultFont == 0) {
        defaultFont = getFont(scheme->ThisPtr(), "DefaultFixedOutline", false);
    }
    return defaultFont;
}
