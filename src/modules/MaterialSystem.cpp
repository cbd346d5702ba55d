/*
 * Hooks two slots of the engine's material system. One hook times the clean-up of unused materials
 * and can suppress its recompute flag, the other hands its call on as it came. Init places both
 * once the interface is found, and Shutdown releases the interface with them.
 */
#include "modules/MaterialSystem.hpp"

#include "tools/Cheats.hpp"
#include "Utils/Clock.hpp"
#include "Utils/Console.hpp"
#include "Utils/Platform.hpp"

MaterialSystem* materialSystem = nullptr;

namespace {

using UncacheFunction = void(MOX_THISCALL*)(void* materialSystem, bool recompute);
using PassThroughFunction = void(MOX_THISCALL*)(void* materialSystem, int a, int b);

UncacheFunction originalUncache;
PassThroughFunction originalPassThrough;

void MOX_THISCALL UncacheUnusedMaterialsHook(void* object, bool recompute) {
    const auto start = Clock::NowMs();
    // The variable can turn a requested recompute off but not on: a call that came with false
    // stays false.
    originalUncache(object, mox_prevent_mat_snapshot_recompute.GetBool() ? false : recompute);
    // The time covers the engine's clean-up alone, as the clock is read directly around it.
    console->DevMsg("UncacheUnusedMaterials - %dms\n", static_cast<int>(Clock::NowMs() - start));
}

void MOX_THISCALL PassThroughHook(void* object, int a, int b) {
    originalPassThrough(object, a, b);
}

} // namespace

MaterialSystem::~MaterialSystem() {
    Shutdown();
}

bool MaterialSystem::Init() {
    materialSystem = VtableHook::Acquire(Name(), "VMaterialSystem080", true, true);
    if (materialSystem == nullptr) {
        return hasLoaded = false;
    }
    materialSystem->Replace(reinterpret_cast<const void*>(&UncacheUnusedMaterialsHook), originalUncache,
                            UncacheUnusedMaterials);
    materialSystem->Replace(reinterpret_cast<const void*>(&PassThroughHook), originalPassThrough,
                            PassThrough);
    return hasLoaded = true;
}

void MaterialSystem::Shutdown() {
    VtableHook::Delete(materialSystem);
    materialSystem = nullptr;
}
