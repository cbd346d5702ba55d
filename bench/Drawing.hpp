#pragma once
// Shared by the HUD benchmarks: the plugin's drawing modules bound to the stand-ins of a testbed
// host made before.
#include <benchmark/benchmark.h>

#include "games/OffsetTable.hpp"
#include "modules/Scheme.hpp"
#include "modules/Surface.hpp"
#include "support/QuietConsole.hpp"
#include "Utils/Module.hpp"
#include "Utils/ProcessModules.hpp"

namespace bench {

inline bool BindDrawing(benchmark::State& state) {
    support::InstallQuietConsole();
    ProcessModules::List().clear();
    Offsets::FillDefaults();
    scheme = CreateZeroFilled<Scheme>();
    surface = CreateZeroFilled<Surface>();
    if (!scheme->Init() || !surface->Init()) {
        state.SkipWithError("the stand-in drawing modules were not found");
        return false;
    }
    return true;
}

} // namespace bench
