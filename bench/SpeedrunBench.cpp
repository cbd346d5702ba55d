// The speedrun timer's work at every engine frame while a run goes on (the map compared, the splits
// left alone), against reading the engine's tick alone; and one paint of a toast against the
// stand-in surface, against drawing its box and text ready-made.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "Drawing.hpp"
#include "Ratios.hpp"

#include "games/OffsetTable.hpp"
#include "host/DrawRecord.hpp"
#include "host/Host.hpp"
#include "hud/ToastHud.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "modules/Scheme.hpp"
#include "speedrun/Session.hpp"
#include "speedrun/SpeedrunRules.hpp"
#include "speedrun/SpeedrunTimer.hpp"
#include "support/QuietConsole.hpp"

namespace {

void Unused() {}
const void* const clientTable[2] = {reinterpret_cast<const void*>(&Unused), nullptr};
struct {
    const void* const* table;
} client{clientTable};
HostState hostState{};
int tickCount = 0;
float intervalPerTick = 1.0f / 60.0f;

const char* MOX_THISCALL LevelName(void*) {
    return "sp_a1_intro1";
}
void MOX_THISCALL ScreenSize(void*, int& width, int& height) {
    width = 1280;
    height = 720;
}

// An engine of plain data: one player, a level running locally.
void BindEngine() {
    support::InstallQuietConsole();
    Offsets::FillDefaults();
    engine = CreateZeroFilled<Engine>();
    engine->engineClient = VtableHook::Create(&client, false, false);
    engine->getMaxClients = [] { return 1; };
    engine->getLevelName = LevelName;
    engine->getScreenSize = ScreenSize;
    engine->tickCount = &tickCount;
    engine->intervalPerTick = &intervalPerTick;
    hostState.currentState = HostState::LevelRunning;
    hostState.localGame = true;
    engine->hostState = &hostState;
    engine->demoplayer = CreateZeroFilled<EngineDemoPlayer>();
    session = CreateZeroFilled<Session>();
}

void SpeedrunTimerUpdate(benchmark::State& state) {
    BindEngine();
    SpeedrunTimer::Start();
    for (auto _ : state) {
        ++tickCount;
        SpeedrunTimer::Update();
    }
    benchmark::DoNotOptimize(SpeedrunTimer::GetTotalTicks());
    SpeedrunTimer::Reset(false);
}
BENCHMARK(SpeedrunTimerUpdate);

void EngineTickRead(benchmark::State& state) {
    BindEngine();
    for (auto _ : state) {
        ++tickCount;
        benchmark::DoNotOptimize(engine->GetTick());
    }
}
BENCHMARK(EngineTickRead);

// One zone report while a run goes on, walked through a category as large as the biggest built-in
// one (four entity rules, fourteen boxes on the current map), the player inside none of the boxes.
void SpeedrunRulesZoneWalk(benchmark::State& state) {
    BindEngine();
    SpeedrunRules::Rules().clear();
    SpeedrunRules::Categories().clear();
    SpeedrunRules::CurrentCategoryName() = "bench";
    auto& names = SpeedrunRules::Categories()["bench"].rules;
    for (int i = 0; i < 18; ++i) {
        const std::string name = "rule " + std::to_string(i);
        const std::string center = std::to_string(i * 1000) + ",0,0";
        const bool box = i >= 4;
        RuleOptions options = {{"action", box ? "split" : "stop"}, {"map", "sp_a1_intro1"}};
        if (box) {
            options.insert({{"center", center}, {"size", "150,150,200"}, {"angle", "0"}});
        } else {
            options["inputname"] = "Trigger";
        }
        SpeedrunRules::CreateRule(name, box ? "zone" : "entity", options);
        names.push_back(name);
    }
    SpeedrunTimer::Start();
    for (auto _ : state) {
        ++tickCount;
        SpeedrunRules::TestZone({-5000.0f, -5000.0f, 0.0f}, 0);
    }
    benchmark::DoNotOptimize(SpeedrunTimer::GetTotalTicks());
    SpeedrunTimer::Reset(false);
    SpeedrunRules::Rules().clear();
    SpeedrunRules::Categories().clear();
}
BENCHMARK(SpeedrunRulesZoneWalk);

// The paint of one toast, and as its baseline its box and lines drawn where the paint puts them, in
// alternation.
void ToastPaint(benchmark::State& state) {
    testbed::Host host("portal2");
    BindEngine();
    if (!bench::BindDrawing(state)) {
        return;
    }
    // The toasts' variables as they start in a game: the benchmark registers none with an engine.
    for (auto [variable, value] : {std::pair{&mox_toast_font, 6}, std::pair{&mox_toast_width, 250},
                                   std::pair{&mox_toast_x, 10}, std::pair{&mox_toast_y, 10},
                                   std::pair{&mox_toast_anchor, 1}, std::pair{&mox_toast_background, 1}}) {
        variable->Record()->intValue = value;
        variable->Record()->floatValue = static_cast<float>(value);
    }
    toasts.clear();
    toastTags["bench"] = {{255, 255, 255}, ToastTagInfo::Forever};
    ToastHud::AddToast("bench", "Speedrun started!", false);
    const int font = scheme->GetDefaultFont() + 6;
    const int lineHeight = surface->GetFontHeight(font) + 6;
    // The lines as the paint wraps them (the game's toast font is large: two lines at this width).
    const auto lines = ToastHud::WrapText(font, toasts.front().text, 250 - 2 * 6);
    const auto paint = [] { toastHud.Paint(0); };
    const auto bareDraws = [font, lineHeight, &lines] {
        surface->DrawRect(Color(0, 0, 0, 192), 10, 10, 250, 16 + lineHeight * static_cast<int>(lines.size()));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            surface->DrawPlainText(font, 16, 16 + lineHeight * static_cast<int>(i), Color(255, 255, 255, 255),
                                   lines[i].c_str());
        }
    };
    bench::AlternatePaints(state, host, paint, bareDraws);
    if (toasts.size() != 1 || toasts.front().lines != lines) {
        state.SkipWithError("the paint did not draw the toast's lines");
    }
    state.SetLabel(std::to_string(lines.size()) + " lines");
    toasts.clear();
}
BENCHMARK(ToastPaint)->UseManualTime()->Unit(benchmark::kMicrosecond);

const bool ratios = [] {
    bench::AddRatio({"speedrun timer's frame update vs reading the engine's tick", "SpeedrunTimerUpdate",
                     "EngineTickRead", bench::RatioKind::TimesSlower, std::nullopt});
    bench::AddRatio({"one zone report through an 18-rule category vs reading the engine's tick",
                     "SpeedrunRulesZoneWalk", "EngineTickRead", bench::RatioKind::TimesSlower, std::nullopt});
    bench::AddRatio({"paint of one toast vs its box and text drawn ready-made", "ToastPaint:paint",
                     "ToastPaint:bare draws", bench::RatioKind::TimesSlower, 3});
    return true;
}();

} // namespace
