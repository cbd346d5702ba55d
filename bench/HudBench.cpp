// One paint of the text HUD with ten lines: the context reset, the visibility test of each line,
// formatting, drawing and measuring, against the stand-in surface (whose recording of each call is
// part of the figure); and, as its baseline, the same ten texts drawn ready-made.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>

#include "Drawing.hpp"
#include "Ratios.hpp"

#include "games/OffsetTable.hpp"
#include "host/DrawRecord.hpp"
#include "host/Host.hpp"
#include "hud/Hud.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "modules/Scheme.hpp"
#include "modules/Surface.hpp"
#include "modules/VGui.hpp"
#include "speedrun/Session.hpp"
#include "support/QuietConsole.hpp"
#include "Utils/Console.hpp"
#include "Utils/ProcessModules.hpp"

namespace {

int MOX_THISCALL FirstPlayer(void*) {
    return 1;
}

void Unused() {}
const void* const clientTable[2] = {reinterpret_cast<const void*>(&Unused), nullptr};
struct {
    const void* const* table;
} client{clientTable};
HostState hostState{};

// Lines whose values stay from one paint to the next, as most of a HUD's lines do most of the
// time, or change at every paint, as a timer's do.
bool changingLines = false;
int paintNumber = 0;

void PaintLine(HudContext* ctx) {
    // Values keep to two digits, so that the lines and the baseline's are texts of one length.
    const int value = 10 + (ctx->elements + (changingLines ? paintNumber : 0)) % 90;
    ctx->DrawElement("line: %i (%.3f)", value, value * 0.016666668f);
}

std::array<HudElement, 10> lines = {
    HudElement("mox_hud_bench_0", PaintLine, 15, true, 0),
    HudElement("mox_hud_bench_1", PaintLine, 15, true, 0),
    HudElement("mox_hud_bench_2", PaintLine, 15, true, 0),
    HudElement("mox_hud_bench_3", PaintLine, 15, true, 0),
    HudElement("mox_hud_bench_4", PaintLine, 15, true, 0),
    HudElement("mox_hud_bench_5", PaintLine, 15, true, 0),
    HudElement("mox_hud_bench_6", PaintLine, 15, true, 0),
    HudElement("mox_hud_bench_7", PaintLine, 15, true, 0),
    HudElement("mox_hud_bench_8", PaintLine, 15, true, 0),
    HudElement("mox_hud_bench_9", PaintLine, 15, true, 0),
};

// The paint, and as its baseline the same ten texts, already formatted, drawn where the HUD puts
// them (what any paint of them costs), in alternation.
void HudPaintTenLines(benchmark::State& state) {
    testbed::Host host("portal2");
    if (!bench::BindDrawing(state)) {
        return;
    }
    engine = CreateZeroFilled<Engine>();
    engine->engineClient = VtableHook::Create(&client, false, false);
    engine->getLocalPlayer = FirstPlayer;
    hostState.localGame = true;
    engine->hostState = &hostState;
    engine->demoplayer = CreateZeroFilled<EngineDemoPlayer>();
    session = CreateZeroFilled<Session>();
    session->isRunning = true;
    vgui = CreateZeroFilled<VGui>();
    for (auto& line : lines) {
        vgui->hudElements.push_back(&line);
    }
    const int font = scheme->GetDefaultFont();
    const int rowHeight = surface->GetFontHeight(font) + 1;
    std::array<std::array<char, HudContext::LineBufferSize>, 10> texts;
    for (int i = 0; i < 10; ++i) {
        std::snprintf(texts[i].data(), texts[i].size(), "line: %i (%.3f)", 10 + i, (10 + i) * 0.016666668f);
    }
    changingLines = state.range(0) != 0;
    const auto paint = [&] {
        vgui->Paint(1);
        ++paintNumber;
    };
    const auto bareDraws = [&] {
        for (int i = 0; i < 10; ++i) {
            surface->DrawPlainText(font, 2, 2 + i * rowHeight, Color(255, 255, 255, 255), texts[i].data());
        }
    };
    bench::AlternatePaints(state, host, paint, bareDraws);
    if (vgui->context.elements != 10) {
        state.SkipWithError("the paint did not draw ten lines");
    }
    state.SetLabel(changingLines ? "values change at every paint" : "values stay");
}
BENCHMARK(HudPaintTenLines)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

const bool ratios = [] {
    bench::AddRatio({"paint of ten HUD lines vs ten bare text draws", "HudPaintTenLines/0:paint",
                     "HudPaintTenLines/0:bare draws", bench::RatioKind::TimesSlower, 2});
    bench::AddRatio({"the same, values changing at every paint", "HudPaintTenLines/1:paint",
                     "HudPaintTenLines/1:bare draws", bench::RatioKind::TimesSlower, std::nullopt});
    return true;
}();

} // namespace
