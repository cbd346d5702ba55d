#pragma once
#include "Utils/Module.hpp"
#include "Utils/VtableHook.hpp"

// The materialsystem.dll module: times the engine's clean-up of unused materials after a load and
// can keep it from recomputing its state snapshot.
class MaterialSystem : public Module {
public:
    // Slots of VMaterialSystem080 that are the same in every game.
    static constexpr int UncacheUnusedMaterials = 77;
    static constexpr int PassThrough = 81;

    VtableHook* materialSystem;

    ~MaterialSystem() override;
    bool Init() override;
    void Shutdown() override;
    const char* Name() override { return "materialsystem.dll"; }
};

extern MaterialSystem* materialSystem;
