#pragma once
// Shared by the HUD benchmarks: the plugin's drawing modules bound to the stand-ins of a testbed
// host made before.
#include <benchmark/benchmark.h>

#include <functional>

#include "Ratios.hpp"

#include "games/OffsetTable.hpp"
#include "host/Host.hpp"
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

// Times a paint against its baseline's draws, each pass between the stand-in surface's begin and
// end of a paint, in alternating turns. A turn holds several passes: one takes tens of
// microseconds, and reading the clock around every one would weigh in both sides.
inline void AlternatePaints(benchmark::State& state, testbed::Host& host, const std::function<void()>& paint,
                            const std::function<void()>& bareDraws) {
    constexpr int PassesPerTurn = 50;
    auto begin = host.Function<int (*)(int, int)>("vguimatsurface", "Testbed_Draw_BeginPaint");
    auto end = host.Function<void (*)()>("vguimatsurface", "Testbed_Draw_EndPaint");
    const auto turn = [begin, end](const std::function<void()>& pass) {
        return Timed([begin, end, &pass] {
            for (int i = 0; i < PassesPerTurn; ++i) {
                begin(0, 3);
                pass();
                end();
            }
        });
    };
    Alternate(state, "paint", turn(paint), "bare draws", turn(bareDraws));
}

} // namespace bench
