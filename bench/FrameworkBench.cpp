// The framework's per-frame costs: firing an event to its handlers, and console output into the
// stand-in tier0.dll (through the print wrapper and, for comparison, the engine function itself).
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "host/Host.hpp"
#include "Utils/Console.hpp"
#include "Utils/Event.hpp"
#include "Utils/ProcessModules.hpp"

namespace {

void EventTrigger(benchmark::State& state) {
    auto saved = std::exchange(Event::Handlers<Event::PRE_TICK>(), {});
    int sum = 0;
    const auto handlers = static_cast<int>(state.range(0));
    for (int i = 0; i < handlers; ++i) {
        Event::Register<Event::PRE_TICK>([&sum](Event::PreTick tick) { sum += tick.tick; }, i % 3);
    }
    int tick = 0;
    for (auto _ : state) {
        Event::Trigger<Event::PRE_TICK>({true, tick++});
    }
    benchmark::DoNotOptimize(sum);
    state.counters["handler calls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * handlers, benchmark::Counter::kIsRate);
    Event::Handlers<Event::PRE_TICK>() = std::move(saved);
}
BENCHMARK(EventTrigger)->Arg(20);

// The Portal 2 stand-ins, loaded once, with the plugin's console bound to their tier0.dll.
testbed::Host& StandIns() {
    static testbed::Host host("portal2");
    static bool bound = [] {
        ProcessModules::List().clear();
        console = CreateZeroFilled<Console>();
        return console->Init();
    }();
    if (!bound) {
        throw std::runtime_error("the stand-in tier0.dll offers no console output");
    }
    return host;
}

// tier0 keeps every line for tests to read: it is emptied now and then, outside the timing.
template <typename Print>
void ConsoleOutput(benchmark::State& state, Print print) {
    auto clear = StandIns().Function<void (*)()>("tier0", "Testbed_LogClear");
    int line = 0;
    for (auto _ : state) {
        print(line);
        if (++line % 65536 == 0) {
            state.PauseTiming();
            clear();
            state.ResumeTiming();
        }
    }
    clear();
}

void ConsolePrint(benchmark::State& state) {
    ConsoleOutput(state, [](int line) { console->Print("%s %d\n", "line", line); });
}
BENCHMARK(ConsolePrint);

void Tier0ColorMsg(benchmark::State& state) {
    ConsoleOutput(state,
                  [](int line) { console->ConColorMsg(Console::defaultColor, "%s %d\n", "line", line); });
}
BENCHMARK(Tier0ColorMsg);

} // namespace
