#pragma once
#include "Utils/Module.hpp"
#include "Utils/Platform.hpp"
#include "Utils/VtableHook.hpp"

// The vgui2.dll module: the engine's default scheme, which supplies the HUD's font.
class Scheme : public Module {
public:
    VtableHook* scheme;
    int(MOX_THISCALL* getFont)(void* scheme, const char* name, bool proportional);

    ~Scheme() override;
    bool Init() override;
    void Shutdown() override;
    const char* Name() override { return "vgui2.dll"; }

    // The fixed-width outlined font of the HUD text; 0 (no font) without the scheme.
    int GetDefaultFont();

private:
    // The scheme keeps a font's handle for the whole session: it is asked for by name once.
    int defaultFont = 0;
};

extern Scheme* scheme;
