// The plugin's event handlers as the load registers them: each kind's handlers run in the engine
// hooks' fixed order, whatever order the units were initialised in.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "demo/DemoGhostDirector.hpp"
#include "demo/GhostNetClient.hpp"
#include "demo/Renderer.hpp"
#include "hud/AimPointHud.hpp"
#include "hud/ScrollSpeedHud.hpp"
#include "hud/VelocityGraph.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoRecorder.hpp"
#include "speedrun/CategoryCreator.hpp"
#include "speedrun/PauseTimer.hpp"
#include "speedrun/SpeedrunRules.hpp"
#include "speedrun/SpeedrunTimer.hpp"
#include "speedrun/StepCounter.hpp"
#include "speedrun/Timer.hpp"
#include "speedrun/TimescaleDetect.hpp"
#include "support/EmptyHandlers.hpp"
#include "tas/ReplayPlayer.hpp"
#include "tools/FovChanger.hpp"
#include "tools/PlayerTrace.hpp"
#include "tools/Scripting.hpp"
#include "tools/SeamshotFind.hpp"
#include "tools/Sequences.hpp"
#include "tools/Stitcher.hpp"
#include "Utils/Event.hpp"
#include "Utils/InitCallbacks.hpp"

namespace {

using support::EmptyHandlers;

// Compares the handlers registered for nine event kinds with lists written out in the order they
// must run. InitCallbacks::RunAll fills the registry, then ExpectRunOrder turns both the registry
// and the written list into texts such as "renderer at 0" and compares the two vectors. Position,
// priority and length therefore all have to match. Adding, removing or moving a handler of these
// kinds means changing its list below.
template <Event::Kind K>
struct Named {
    void (*function)(Event::Payload<K>);
    const char* name;
    int priority = 0;
};

// The names of a kind's handlers in run order, as far as the list of expected ones names them.
template <Event::Kind K>
std::vector<std::string> RunOrder(std::initializer_list<Named<K>> expected) {
    std::vector<std::string> names;
    for (const auto& entry : Event::Handlers<K>()) {
        // A handler missing from the expected list keeps this text, so a newly registered one
        // makes the comparison fail instead of being passed over.
        std::string name = "another handler";
        for (const auto& known : expected) {
            // Handlers are told apart by address, so two functions of one class, such as
            // GhostNetClient::RunTasks and GhostNetClient::OnPreTick, get separate names.
            if (entry.function == known.function) {
                name = known.name;
            }
        }
        // The priority comes from the registry, not from the expected list, so a handler in the
        // right place with a changed priority still shows up as a difference.
        names.push_back(name + " at " + std::to_string(entry.priority));
    }
    return names;
}

// Builds the other side of the comparison in the same "name at priority" format as RunOrder; the
// two formats must change together or no kind would match.
template <Event::Kind K>
std::vector<std::string> Names(std::initializer_list<Named<K>> expected) {
    std::vector<std::string> names;
    for (const auto& known : expected) {
        names.push_back(std::string(known.name) + " at " + std::to_string(known.priority));
    }
    return names;
}

// The caller has to give K, since it cannot be deduced from a nested braced list.
template <Event::Kind K>
void ExpectRunOrder(std::initializer_list<Named<K>> expected) {
    EXPECT_EQ(RunOrder<K>(expected), Names<K>(expected)) << "kind " << K;
}

TEST(EventHandlers, EachKindRunsInTheOrderOfTheEngineHooks) {
    // The guards stand before RunAll so that they exist when the handlers are registered, and as
    // locals they last until the checks are done. There is one for each of the nine kinds compared
    // below.
    EmptyHandlers<Event::SESSION_START> sessionStart;
    EmptyHandlers<Event::SESSION_END> sessionEnd;
    EmptyHandlers<Event::EXIT> exit;
    EmptyHandlers<Event::DEMO_START> demoStart;
    EmptyHandlers<Event::DEMO_STOP> demoStop;
    EmptyHandlers<Event::PRE_TICK> preTick;
    EmptyHandlers<Event::POST_TICK> postTick;
    EmptyHandlers<Event::CM_FLAGS> flags;
    EmptyHandlers<Event::PROCESS_MOVEMENT> movement;
    InitCallbacks::RunAll();

    // Higher priorities run first, and handlers of equal priority must keep the order listed. The
    // demo flag is marked at 1000 and cleared at -1000, so the twelve handlers at 0 run between
    // the two; the mox_on_load commands at 1000000 run before the flag is marked.
    ExpectRunOrder<Event::SESSION_START>({
        {Sequences::RunLoadList, "mox_on_load commands", 1000000},
        {SpeedrunTimer::MarkDemoAtSessionStart, "speedrun timer's demo flag", 1000},
        {Renderer::OnSessionStart, "renderer"},
        {ReplayPlayer::OnSessionStart, "replays"},
        {Stitcher::OnSessionStart, "stitcher"},
        {StepCounter::OnSessionStart, "step counter"},
        {SpeedrunTimer::OnSessionStart, "speedrun timer"},
        {PlayerTrace::OnSessionStart, "player trace"},
        {AimPointHud::OnSessionStart, "aim points"},
        {ScrollSpeedHud::OnSessionStart, "scroll speed"},
        {VelocityGraph::OnSessionStart, "velocity graph"},
        {FovChanger::OnSessionStart, "field of view"},
        {GhostNetClient::OnSessionStart, "network ghosts"},
        {DemoGhostDirector::OnSessionStart, "demo ghosts"},
        {SpeedrunTimer::ClearDemoAtSessionStart, "speedrun timer's demo flag cleared", -1000},
    });
    ExpectRunOrder<Event::SESSION_END>({
        {PauseTimer::OnSessionEnd, "pause timer"},
        {EngineDemoRecorder::OnSessionEnd, "demo recorder"},
        {Sequences::CarryWaits, "pending waits"},
        {Scripting::OnSessionEnd, "output capture"},
    });
    // All eighteen have priority 0, so position alone tells them apart. The network ghosts' tasks
    // come directly before their tick handler, and due waits run before the sequences advance.
    ExpectRunOrder<Event::PRE_TICK>({
        {EngineDemoRecorder::RecordAtTick, "record at a tick"},
        {EngineDemoRecorder::EchoVersion, "version echo"},
        {Engine::GhostSyncPause, "ghost-sync pause"},
        {Engine::PauseAtTick, "pause at a tick"},
        {TimescaleDetect::OnPreTick, "timescale detection"},
        {PauseTimer::OnPreTick, "pause timer"},
        {Timer::CountPausedTick, "plain timer's paused ticks"},
        {CategoryCreator::DrawPlacement, "category creator's box"},
        {SpeedrunRules::DrawTriggers, "speedrun trigger boxes"},
        {SpeedrunTimer::CountPausedTick, "speedrun timer's paused ticks"},
        {Sequences::RunDueWaits, "due waits"},
        {SeamshotFind::OnPreTick, "seamshot finder"},
        {VelocityGraph::OnPreTick, "velocity graph"},
        {FovChanger::OnPreTick, "field of view"},
        {GhostNetClient::RunTasks, "network ghosts' tasks"},
        {GhostNetClient::OnPreTick, "network ghosts"},
        {DemoGhostDirector::OnPreTick, "demo ghosts"},
        {Sequences::AdvanceSequences, "sequences"},
    });
    ExpectRunOrder<Event::CM_FLAGS>({
        {EngineDemoRecorder::OnChallengeFlags, "demo recorder"},
        {SpeedrunRules::OnChallengeFlags, "speedrun rules"},
        {Sequences::RunFlagsList, "mox_on_flags commands"},
    });
    ExpectRunOrder<Event::EXIT>({
        {Stitcher::OnExit, "stitcher"},
        {Sequences::RunExitList, "mox_on_exit commands"},
    });
    ExpectRunOrder<Event::DEMO_START>({{Sequences::RunDemoStartList, "mox_on_demo_start commands"}});
    ExpectRunOrder<Event::DEMO_STOP>({
        {Renderer::OnDemoStop, "renderer"},
        {Sequences::RunDemoStopList, "mox_on_demo_stop commands"},
    });
    ExpectRunOrder<Event::POST_TICK>({
        {SpeedrunTimer::TickRules, "speedrun rules' scan"},
        {ScrollSpeedHud::OnPostTick, "scroll speed"},
    });
    ExpectRunOrder<Event::PROCESS_MOVEMENT>({{PlayerTrace::OnProcessMovement, "player trace"}});
}

} // namespace
