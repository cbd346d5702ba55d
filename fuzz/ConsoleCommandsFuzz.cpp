// Console text through the plugin's commands that keep what they are given: svars and their
// arithmetic, aliases and functions (commands of their own that run their bodies), expansion,
// `seq`, `wait` and the event-bound lists. The engine side is a small console of the targets'
// own: it splits text into lines and arguments as the engine does, runs the plugin's callbacks, and
// queues the lines the plugin hands back for a later pass, as the engine's command buffer does. A
// few frames then run the sequences, the waits and the lists. No input may crash, reach a command
// the plugin removed, or leave a command of its own behind once the scripting state is reset.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <string_view>

#include "EngineConsole.hpp"
#include "FuzzSupport.hpp"
#include "modules/Tier1.hpp"
#include "support/FakeEngine.hpp"
#include "tools/Scripting.hpp"
#include "tools/Sequences.hpp"
#include "Utils/Command.hpp"
#include "Utils/Platform.hpp"

namespace {

// The lines one input may run in all: an alias that runs itself is stopped by the plugin only
// after tens of thousands of runs in a frame, which would make every such input slow.
constexpr int MaxLines = 1000;
constexpr int Frames = 6;

// The commands under test; the plugin's others need engine pieces this console does not have.
constexpr const char* Tested[] = {
    "svar_set",
    "svar_get",
    "svar_count",
    "svar_add",
    "svar_sub",
    "svar_mul",
    "svar_div",
    "svar_mod",
    "svar_capture",
    "_mox_svar_capture_stop",
    "mox_alias",
    "mox_alias_run",
    "mox_function",
    "mox_function_run",
    "mox_expand",
    "nop",
    "seq",
    "wait",
    "mox_on_load",
    "mox_on_exit",
    "mox_on_demo_start",
    "mox_on_demo_stop",
    "mox_on_flags",
};

struct IgnoreCase {
    bool operator()(const std::string& a, const std::string& b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
            return lower(x) < lower(y);
        });
    }
};

std::map<std::string, ConsoleCommandRecord*, IgnoreCase> registered;
std::deque<std::string> buffer;
int linesRun = 0;

void MOX_THISCALL RegisterCommand(void*, void* record) {
    auto* command = static_cast<ConsoleCommandRecord*>(record);
    registered[command->name] = command;
}

void MOX_THISCALL UnregisterCommand(void*, void* record) {
    auto* command = static_cast<ConsoleCommandRecord*>(record);
    const auto found = registered.find(command->name);
    fuzz::Require(found != registered.end() && found->second == command);
    registered.erase(found);
}

void* MOX_THISCALL FindCommand(void*, const char* name) {
    const auto found = registered.find(name);
    return found != registered.end() ? found->second : nullptr;
}

void MOX_THISCALL QueueText(void*, const char* text) {
    buffer.emplace_back(text);
}

void RunLine(std::string_view line) {
    if (++linesRun > MaxLines) {
        return;
    }
    CommandArgs args{};
    if (!fuzz::Tokenize(line, args)) {
        return;
    }
    const auto found = registered.find(args.arguments[0]);
    if (found != registered.end()) {
        found->second->callback(args);
    }
}

void RunText(const std::string& text) {
    fuzz::ForEachLine(text, RunLine);
}

// The lines queued so far, and those they queue, up to the input's budget.
void RunBuffer() {
    while (!buffer.empty() && linesRun <= MaxLines) {
        const std::string text = std::move(buffer.front());
        buffer.pop_front();
        RunText(text);
    }
    buffer.clear();
}

void Prepare() {
    fuzz::PrepareQuietGame();
    static support::FakeEngine fakeEngine;
    engine->clientCommand = QueueText;
    engine->clientCommandUnrestricted = QueueText;

    static void (*const unused)() = [] {};
    static const void* const cvarTable[2] = {reinterpret_cast<const void*>(unused), nullptr};
    static struct { const void* const* table; } cvarObject{cvarTable};
    tier1 = CreateZeroFilled<Tier1>();
    tier1->cvar = VtableHook::Create(&cvarObject, false, false);
    tier1->registerConCommand = RegisterCommand;
    tier1->unregisterConCommand = UnregisterCommand;
    tier1->findCommandBase = FindCommand;
    for (ConsoleCommand* command : ConsoleCommand::GetList()) {
        if (std::any_of(std::begin(Tested), std::end(Tested),
                        [&](const char* name) { return std::strcmp(command->Record()->name, name) == 0; })) {
            command->Register();
        }
    }
    fuzz::Require(registered.size() == std::size(Tested));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (Prepare(), true);
    (void)ready;
    linesRun = 0;
    buffer.emplace_back(reinterpret_cast<const char*>(data), size);
    for (int frame = 0; frame < Frames; ++frame) {
        Scripting::NewFrame();
        const Event::PreTick tick{true, frame};
        Sequences::AdvanceSequences(tick);
        Sequences::RunDueWaits(tick);
        switch (frame) {
        case 1:
            Sequences::RunLoadList({});
            Sequences::RunFlagsList({0, 1.0f, false});
            break;
        case 3:
            Sequences::RunDemoStartList({});
            Sequences::RunDemoStopList({});
            Sequences::CarryWaits({});
            break;
        case Frames - 1:
            Sequences::RunExitList({});
            break;
        default:
            break;
        }
        RunBuffer();
    }
    Scripting::Reset();
    Sequences::Reset();
    // Every alias and function has left the console; the plugin's own commands stay.
    fuzz::Require(registered.size() == std::size(Tested));
    return 0;
}
