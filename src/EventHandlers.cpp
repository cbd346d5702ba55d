// Every event handler of the plugin, registered at load from this one place. Each kind's list below
// is in the order its handlers run. Registering from each unit's own start-up callback would leave
// that order to the order of static initialisation, which differs between the compilers and linkers
// of the two builds.
#include <span>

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

template <Event::Kind K>
struct Handler {
    void (*function)(Event::Payload<K>);
    int priority = 0;
};

// Each list below is written in the order its handlers run, its priorities descending along it:
// the order Event::Register would give them, so the list is taken as it stands. Where the library
// stays mapped after an unload, the lists still hold what the last load registered: each is
// replaced, so that every handler is there once.
template <Event::Kind K>
void RegisterInRunOrder(std::span<const Handler<K>> handlers) {
    auto& list = Event::Handlers<K>();
    list.clear();
    list.reserve(handlers.size());
    for (const auto& handler : handlers) {
        list.push_back({handler.function, {}, handler.priority});
    }
}

// Handlers of features still to come have their places named in the lists.
constexpr Handler<Event::SESSION_START> onSessionStart[] = {
    {Sequences::RunLoadList, 1000000},
    {SpeedrunTimer::MarkDemoAtSessionStart, 1000},
    {Renderer::OnSessionStart},
    {ReplayPlayer::OnSessionStart},
    {Stitcher::OnSessionStart},
    {StepCounter::OnSessionStart},
    {SpeedrunTimer::OnSessionStart},
    {PlayerTrace::OnSessionStart},
    {AimPointHud::OnSessionStart},
    {ScrollSpeedHud::OnSessionStart},
    {VelocityGraph::OnSessionStart},
    {FovChanger::OnSessionStart},
    {GhostNetClient::OnSessionStart},
    {DemoGhostDirector::OnSessionStart},
    {SpeedrunTimer::ClearDemoAtSessionStart, -1000},
};

constexpr Handler<Event::SESSION_END> onSessionEnd[] = {
    // The pause's record goes into the demo that the recorder's handler may end.
    {PauseTimer::OnSessionEnd},
    {EngineDemoRecorder::OnSessionEnd},
    {Sequences::CarryWaits},
    // An output capture whose stop line never ran ends with the session.
    {Scripting::OnSessionEnd},
};

constexpr Handler<Event::EXIT> onExit[] = {
    {Stitcher::OnExit},
    {Sequences::RunExitList},
};

constexpr Handler<Event::DEMO_START> onDemoStart[] = {
    {Sequences::RunDemoStartList},
};

constexpr Handler<Event::DEMO_STOP> onDemoStop[] = {
    {Renderer::OnDemoStop},
    {Sequences::RunDemoStopList},
};

constexpr Handler<Event::PRE_TICK> onPreTick[] = {
    {EngineDemoRecorder::RecordAtTick},
    {EngineDemoRecorder::EchoVersion},
    {Engine::GhostSyncPause},
    {Engine::PauseAtTick},
    {TimescaleDetect::OnPreTick},
    // Both timers count after the pause timer has seen the tick, so that they count the paused
    // ticks themselves, from the first; counting before it, the plain timer counted the resuming
    // tick instead of the first, and missed one of a pause that ends with its level.
    {PauseTimer::OnPreTick},
    {Timer::CountPausedTick},
    {CategoryCreator::DrawPlacement},
    {SpeedrunRules::DrawTriggers},
    {SpeedrunTimer::CountPausedTick},
    {Sequences::RunDueWaits},
    {SeamshotFind::OnPreTick},
    {VelocityGraph::OnPreTick},
    {FovChanger::OnPreTick},
    {GhostNetClient::RunTasks},
    {GhostNetClient::OnPreTick},
    {DemoGhostDirector::OnPreTick},
    {Sequences::AdvanceSequences},
};

constexpr Handler<Event::POST_TICK> onPostTick[] = {
    {SpeedrunTimer::TickRules},
    {ScrollSpeedHud::OnPostTick},
};

constexpr Handler<Event::PROCESS_MOVEMENT> onProcessMovement[] = {
    {PlayerTrace::OnProcessMovement},
};

constexpr Handler<Event::CM_FLAGS> onCmFlags[] = {
    {EngineDemoRecorder::OnChallengeFlags},
    {SpeedrunRules::OnChallengeFlags},
    {Sequences::RunFlagsList},
};

InitCallbacks eventHandlers([] {
    RegisterInRunOrder<Event::SESSION_START>(onSessionStart);
    RegisterInRunOrder<Event::SESSION_END>(onSessionEnd);
    RegisterInRunOrder<Event::EXIT>(onExit);
    RegisterInRunOrder<Event::DEMO_START>(onDemoStart);
    RegisterInRunOrder<Event::DEMO_STOP>(onDemoStop);
    RegisterInRunOrder<Event::PRE_TICK>(onPreTick);
    RegisterInRunOrder<Event::POST_TICK>(onPostTick);
    RegisterInRunOrder<Event::PROCESS_MOVEMENT>(onProcessMovement);
    RegisterInRunOrder<Event::CM_FLAGS>(onCmFlags);
});

} // namespace
