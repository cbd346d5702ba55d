// TAS script parsing throughput over a large generated script, and the cost of one auto-strafe
// application.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Ratios.hpp"
#include "tas/AutoJumpTool.hpp"
#include "tas/AutoStrafeTool.hpp"
#include "tas/TasParser.hpp"
#include "TasScripts.hpp"

namespace {

constexpr int ScriptLines = 40000;

const std::string& HandWrittenScript() {
    static const std::string script = bench::HandWrittenTasScript(ScriptLines);
    return script;
}

// The raw copy of the same script: every tick spelled out, six buttons on each line.
const std::string& RawScript() {
    static const std::string raw = [] {
        TasStartInfo start;
        return TasParser::FormatRawScript(
            start, TasParser::ParseText("tas/bench.d2uza", HandWrittenScript(), start));
    }();
    return raw;
}

void Parse(benchmark::State& state, const std::string& script) {
    std::size_t framebulks = 0;
    for (auto _ : state) {
        TasStartInfo start;
        auto parsed = TasParser::ParseText("tas/bench.d2uza", script, start);
        framebulks = parsed.size();
        benchmark::DoNotOptimize(parsed.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
    state.counters["framebulks/s"] =
        benchmark::Counter(static_cast<double>(framebulks * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["framebulks"] = static_cast<double>(framebulks);
}

void BM_ParseHandWrittenScript(benchmark::State& state) {
    Parse(state, HandWrittenScript());
}
BENCHMARK(BM_ParseHandWrittenScript)->Unit(benchmark::kMillisecond);

void BM_ParseRawScript(benchmark::State& state) {
    Parse(state, RawScript());
}
BENCHMARK(BM_ParseRawScript)->Unit(benchmark::kMillisecond);

// One parse of a script: the number of its framebulks.
std::size_t ParsedFramebulks(const std::string& script) {
    TasStartInfo start;
    auto parsed = TasParser::ParseText("tas/bench.d2uza", script, start);
    benchmark::DoNotOptimize(parsed.data());
    return parsed.size();
}

// One parse of the hand-written script.
void ParseOnce() {
    ParsedFramebulks(HandWrittenScript());
}

// The raw copy's parse against the hand-written script's, in alternation. The raw copy holds the
// framebulks of the script it was made from, so the ratio of their times is that of their
// framebulks a second.
void ParseRawAndHandWritten(benchmark::State& state) {
    if (ParsedFramebulks(RawScript()) != ParsedFramebulks(HandWrittenScript())) {
        state.SkipWithError("the raw copy parses into other framebulks than its script");
        return;
    }
    bench::Alternate(state, "raw", bench::Timed([] { ParsedFramebulks(RawScript()); }), "hand-written",
                     bench::Timed(ParseOnce));
}
BENCHMARK(ParseRawAndHandWritten)->UseManualTime()->Unit(benchmark::kMillisecond);

// The baseline: the same text cut into lines.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// The parse's baseline: one split of the same text into lines.
void SplitOnce() {
    auto lines = SplitLines(HandWrittenScript());
    benchmark::DoNotOptimize(lines.data());
}

// The two alternate, so that both meet the machine in the same state.
void ParseAndSplit(benchmark::State& state) {
    HandWrittenScript();
    bench::Alternate(state, "parse", bench::Timed(ParseOnce), "split", bench::Timed(SplitOnce));
}
BENCHMARK(ParseAndSplit)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first parse in a process pays for what later ones find ready (the heap's growth, the C
// library's first uses), so it runs in a fresh process, as does the baseline it is compared with.
int PrintSeconds(double seconds) {
    std::printf("%.9f\n", seconds);
    return 0;
}

const bench::ChildTask firstParse("tas_first_parse", [] {
    HandWrittenScript();
    return PrintSeconds(bench::SecondsOf(ParseOnce));
});

const bench::ChildTask firstSplit("tas_first_split", [] {
    HandWrittenScript();
    return PrintSeconds(bench::SecondsOf(SplitOnce));
});

using bench::InChildProcesses;
BENCHMARK_CAPTURE(InChildProcesses, tas_first, "tas_first_parse", "tas_first_split")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

const bool ratios = [] {
    using bench::RatioKind;
    bench::AddRatio({"TAS parse vs splitting into lines", "ParseAndSplit:parse", "ParseAndSplit:split",
                     RatioKind::TimesSlower, std::nullopt});
    bench::AddRatio({"raw copy's TAS parse vs the hand-written script's, in framebulks a second",
                     "ParseRawAndHandWritten:raw", "ParseRawAndHandWritten:hand-written",
                     RatioKind::SpeedFraction, 0.5});
    bench::AddRatio({"TAS parse vs splitting into lines, first in a process",
                     "InChildProcesses/tas_first:tas_first_parse",
                     "InChildProcesses/tas_first:tas_first_split", RatioKind::TimesSlower, std::nullopt});
    return true;
}();

void BM_FormatRawScript(benchmark::State& state) {
    TasStartInfo start;
    auto framebulks = TasParser::ParseText("tas/bench.d2uza", HandWrittenScript(), start);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto raw = TasParser::FormatRawScript(start, framebulks);
        bytes = raw.size();
        benchmark::DoNotOptimize(raw.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * framebulks.size()));
}
BENCHMARK(BM_FormatRawScript)->Unit(benchmark::kMillisecond);

// One tick of the strafe tool with line following, over a player moving at bunny-hop speed.
void BM_AutoStrafeApply(benchmark::State& state) {
    const AutoStrafeMovementVars vars{4.0f, 100.0f, 10.0f, 5.0f};
    autoJumpTool.Reset();
    autoStrafeTool.Reset();
    autoStrafeTool.SetParams(autoStrafeTool.ParseParams({"vec", "max", "forwardvel"}));
    TasPlayerInfo info;
    info.position = Vector3f(100.0f, -40.0f, 64.0f);
    info.velocity = Vector3f(420.0f, 35.0f, -80.0f);
    info.angles = EulerAngles(3.0f, 12.0f, 0.0f);
    info.surfaceFriction = 1.0f;
    info.maxSpeed = 300.0f;
    for (auto _ : state) {
        TasFramebulk fb;
        autoStrafeTool.Apply(fb, info, vars);
        benchmark::DoNotOptimize(fb.moveAnalog);
    }
    autoStrafeTool.Reset();
}
BENCHMARK(BM_AutoStrafeApply);

} // namespace
