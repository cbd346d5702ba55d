// One paint of ten user text lines of two colour runs each (the HUD's own element, through the
// paint loop) against the stand-in surface; and, as its baseline, the same twenty runs drawn
// ready-made where the paint puts them. Runs are measured once, not at every paint.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "Drawing.hpp"
#include "Ratios.hpp"

#include "games/OffsetTable.hpp"
#include "host/Host.hpp"
#include "hud/HudText.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "modules/Scheme.hpp"
#include "modules/Surface.hpp"
#include "modules/VGui.hpp"
#include "speedrun/Session.hpp"
#include "support/QuietConsole.hpp"
#include "Utils/ProcessModules.hpp"

namespace {

constexpr int Lines = 10;

int MOX_THISCALL FirstPlayer(void*) {
    return 1;
}

void Unused() {}
const void* const clientTable[2] = {reinterpret_cast<const void*>(&Unused), nullptr};
struct {
    const void* const* table;
} client{clientTable};
HostState hostState{};

std::string LineText(int i) {
    return "line " + std::to_string(i) + ": #40c0ff" + std::to_string(i * 1234);
}

// The paint of the user text element, and as its baseline the same runs drawn at positions computed
// beforehand, in alternation.
void HudPaintTenUserLines(benchmark::State& state) {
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
    const auto& elements = HudElement::GetList();
    const auto text = std::find_if(elements.begin(), elements.end(), [](const HudElement* element) {
        return std::string_view(element->GetName()) == "mox_hud_text";
    });
    if (text == elements.end()) {
        state.SkipWithError("no user text element");
        return;
    }
    vgui->hudElements.push_back(*text);
    hudText.lines.clear();
    for (int i = 0; i < Lines; ++i) {
        hudText.lines[i].color = Color(255, 255, 255, 255);
        hudText.lines[i].runs = HudText::ParseRuns(LineText(i));
    }
    const int font = scheme->GetDefaultFont();
    const int rowHeight = surface->GetFontHeight(font) + 1;
    struct Placed {
        std::string text;
        Color color;
        int x, y;
    };
    std::vector<Placed> runs;
    for (int i = 0; i < Lines; ++i) {
        int x = 2;
        for (const auto& run : HudText::ParseRuns(LineText(i))) {
            runs.push_back({run.text, run.color.value_or(Color(255, 255, 255, 255)), x, 2 + i * rowHeight});
            x += surface->MeasureText(font, run.text.c_str());
        }
    }
    const auto paint = [&] { vgui->Paint(1); };
    const auto bareDraws = [&] {
        for (const auto& run : runs) {
            surface->DrawPlainText(font, run.x, run.y, run.color, run.text.c_str());
        }
    };
    bench::AlternatePaints(state, host, paint, bareDraws);
    if (vgui->context.elements != Lines) {
        state.SkipWithError("the paint did not draw ten lines");
    }
}
BENCHMARK(HudPaintTenUserLines)->UseManualTime()->Unit(benchmark::kMicrosecond);

const bool ratios = [] {
    bench::AddRatio({"paint of ten user text lines vs their twenty runs drawn bare",
                     "HudPaintTenUserLines:paint", "HudPaintTenUserLines:bare draws",
                     bench::RatioKind::TimesSlower, 2});
    return true;
}();

} // namespace
