#include "MOX.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "demo/Camera.hpp"
#include "demo/DemoGhostDirector.hpp"
#include "demo/GhostNetClient.hpp"
#include "games/Game.hpp"
#include "hud/GroundFramesCounter.hpp"
#include "hud/ToastHud.hpp"
#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "modules/EngineDemoRecorder.hpp"
#include "modules/InputSystem.hpp"
#include "modules/MaterialSystem.hpp"
#include "modules/Scheme.hpp"
#include "modules/Server.hpp"
#include "modules/Surface.hpp"
#include "modules/Tier1.hpp"
#include "modules/VGui.hpp"
#include "speedrun/PauseTimer.hpp"
#include "speedrun/Session.hpp"
#include "speedrun/SpeedrunExports.hpp"
#include "speedrun/SpeedrunTimer.hpp"
#include "speedrun/Stats.hpp"
#include "speedrun/StepCounter.hpp"
#include "speedrun/Summary.hpp"
#include "speedrun/Sync.hpp"
#include "speedrun/Timer.hpp"
#include "speedrun/TimescaleDetect.hpp"
#include "tas/ReplayPlayer.hpp"
#include "tas/ReplayProvider.hpp"
#include "tas/ReplayRecorder.hpp"
#include "tas/TasController.hpp"
#include "tas/TasPlayer.hpp"
#include "tools/Cheats.hpp"
#include "tools/ClassDumper.hpp"
#include "tools/Cvars.hpp"
#include "tools/DataMapDumper.hpp"
#include "tools/EntityInspector.hpp"
#include "tools/EntityList.hpp"
#include "tools/FovChanger.hpp"
#include "tools/Imitator.hpp"
#include "tools/Listener.hpp"
#include "tools/OffsetFinder.hpp"
#include "tools/PlayerResizer.hpp"
#include "tools/PlayerTrace.hpp"
#include "tools/ReloadedFix.hpp"
#include "tools/Scripting.hpp"
#include "tools/SeamshotFind.hpp"
#include "tools/Sequences.hpp"
#include "tools/Teleporter.hpp"
#include "tools/Tracer.hpp"
#include "tools/WorkshopList.hpp"
#include "Updater.hpp"
#include "Utils/Clock.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/CoopMessages.hpp"
#include "Utils/CrashReport.hpp"
#include "Utils/DemoChecksum.hpp"
#include "Utils/FunctionHook.hpp"
#include "Utils/GameThread.hpp"
#include "Utils/InitCallbacks.hpp"
#include "Utils/LazyLibraries.hpp"
#include "Utils/Platform.hpp"
#include "Utils/ProcessModules.hpp"
#include "Utils/Utils.hpp"
#include "Utils/Variable.hpp"
#include "Utils/VtableHook.hpp"

#ifdef _WIN32
#define MOX_EXPORT extern "C" __declspec(dllexport)
#else
#define MOX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// One node of the DLL's interface registration list; the newest registration is at the head.
struct InterfaceRegistration {
    void* (*create)();
    const char* name;
    InterfaceRegistration* next;
};

InterfaceRegistration*& RegistrationList() {
    static InterfaceRegistration* head = nullptr;
    return head;
}

struct RegisterInterface {
    InterfaceRegistration node;
    RegisterInterface(void* (*create)(), const char* name) : node{create, name, RegistrationList()} {
        RegistrationList() = &node;
    }
};

// The engine-facing operations; all but load, unload and the description do nothing or return 0.
bool MOX_THISCALL PluginLoad(MOX* self, void*, void*) {
    return self->Load();
}
void MOX_THISCALL PluginUnload(MOX* self) {
    self->Unload();
}
void MOX_THISCALL PluginNothing(MOX*) {}
const char* MOX_THISCALL PluginDescription(MOX* self) {
    return self->Description();
}
void MOX_THISCALL PluginLevelInit(MOX*, const char*) {}
void MOX_THISCALL PluginServerActivate(MOX*, void*, int, int) {}
void MOX_THISCALL PluginGameFrame(MOX*, bool) {}
void MOX_THISCALL PluginWithEdict(MOX*, void*) {}
void MOX_THISCALL PluginClientPutInServer(MOX*, void*, const char*) {}
void MOX_THISCALL PluginSetCommandClient(MOX*, int) {}
int MOX_THISCALL PluginClientConnect(MOX*, bool*, void*, const char*, const char*, char*, int) {
    return 0;
}
int MOX_THISCALL PluginClientCommand(MOX*, void*, const void*) {
    return 0;
}
int MOX_THISCALL PluginNetworkIdValidated(MOX*, const char*, const char*) {
    return 0;
}
void MOX_THISCALL PluginQueryCvarValueFinished(MOX*, int, void*, int, const char*, const char*) {}

template <typename F>
const void* Slot(F function) {
    return reinterpret_cast<const void*>(function);
}

const void* const pluginTable[21] = {
    Slot(&PluginLoad),
    Slot(&PluginUnload),
    Slot(&PluginNothing),
    Slot(&PluginNothing),
    Slot(&PluginDescription),
    Slot(&PluginLevelInit),
    Slot(&PluginServerActivate),
    Slot(&PluginGameFrame),
    Slot(&PluginNothing),
    Slot(&PluginWithEdict),
    Slot(&PluginWithEdict),
    Slot(&PluginWithEdict),
    Slot(&PluginClientPutInServer),
    Slot(&PluginSetCommandClient),
    Slot(&PluginWithEdict),
    Slot(&PluginClientConnect),
    Slot(&PluginClientCommand),
    Slot(&PluginNetworkIdValidated),
    Slot(&PluginQueryCvarValueFinished),
    Slot(&PluginWithEdict),
    Slot(&PluginWithEdict),
};

Clock::Thread prideThread;

} // namespace

MOX mox;

RegisterInterface pluginInterface([]() -> void* { return &mox; }, "ISERVERPLUGINCALLBACKS002");

MOX_EXPORT void* CreateInterface(const char* name, int* returnCode) {
    for (auto* node = RegistrationList(); node != nullptr; node = node->next) {
        if (std::strcmp(node->name, name) == 0) {
            if (returnCode != nullptr) {
                *returnCode = 0;
            }
            return node->create();
        }
    }
    if (returnCode != nullptr) {
        *returnCode = 1;
    }
    return nullptr;
}

MOX::MOX() : vtable(pluginTable) {
    CreateOwned();
}

void MOX::CreateOwned() {
    modules = new ModuleList();
    features = new FeatureList();
    cheats = new Cheats();
    plugin = new PluginEntryRef{};
    game = Game::Detect();
}

MOX::~MOX() = default;

bool MOX::Load() {
    // The engine may call load again on the object it already loaded (a second plugin_load of the
    // same file): everything is in place, and starting again would hook the engine twice.
    if (loaded) {
        return false;
    }
    // An unload or a failed load released what the constructor made. When the engine frees the
    // library, a new load maps it afresh; where the library stays mapped (on Linux, while another
    // library binds a symbol of ours), its statics are as the last unload left them, so the
    // load makes them again, the module list and the game included.
    if (modules == nullptr) {
        ProcessModules::Refresh();
        CreateOwned();
    }
    console = CreateZeroFilled<Console>();
    if (!console->Init()) {
        return false;
    }
    std::remove("mox.dll.old-auto");

    if (game == nullptr) {
        console->Warning("MOX: Game not supported!\n");
        FailureTail();
        return false;
    }
    game->FillOffsets();
    CrashReport::Install();
    InitCallbacks::RunAll();

    tier1 = CreateZeroFilled<Tier1>();
    if (!tier1->Init()) {
        console->Warning("MOX: Failed to load tier1 module!\n");
        FailureTail();
        return false;
    }

    features->Add(&cvars);
    features->Add(&session);
    features->Add(&stepCounter);
    features->Add(&summary);
    features->Add(&teleporter);
    features->Add(&tracer);
    SpeedrunTimer::Init();
    features->Add(&stats);
    features->Add(&strafeSync);
    features->Add(&playerResizer);
    features->Add(&reloadedFix);
    features->Add(&replayRecorder1);
    features->Add(&replayRecorder2);
    features->Add(&replayPlayer1);
    features->Add(&replayPlayer2);
    features->Add(&replayProvider);
    features->Add(&timer);
    features->Add(&entityInspector);
    features->Add(&seamshotFind);
    features->Add(&classDumper);
    features->Add(&entityList);
    features->Add(&offsetFinder);
    features->Add(&tasController);
    features->Add(&tasPlayer);
    features->Add(&pauseTimer);
    features->Add(&dataMapDumper);
    features->Add(&fovChanger);
    features->Add(&camera);
    features->Add(&groundFramesCounter);
    features->Add(&timescaleDetect);
    features->Add(&playerTrace);
    ToastHud::RegisterNetToastHandler();

    modules->Add(&inputSystem);
    modules->Add(&scheme);
    modules->Add(&surface);
    modules->Add(&vgui);
    modules->Add(&engine);
    modules->Add(&client);
    modules->Add(&server);
    modules->Add(&materialSystem);
    modules->InitAll();
    DemoChecksum::HashPlugin();

    if (engine == nullptr || !engine->hasLoaded) {
        console->Warning("MOX: Failed to load engine module!\n");
        FailureTail();
        return false;
    }
    engine->demoplayer->Init();
    engine->demorecorder->Init();
    cheats->Init();
    features->Add(&listener);
    features->Add(&imitator);
    if (game->Is(GameVersion::Portal2 | GameVersion::ApertureTag)) {
        features->Add(&workshop);
    }
    listener->Init();
    StartPluginSearch();
    console->PrintHighlight("Loaded Quillmark, Version %s\n", version);
    PrideMonthBanner::Start();
    loaded = true;
    return true;
}

void MOX::FailureTail() {
    console->Warning("MOX: Failed to load Quillmark!\n");
    StopThreads();
    FunctionHook::DisableAll();
    if (cheats != nullptr) {
        cheats->Shutdown();
    }
    if (features != nullptr) {
        features->DeleteAll();
    }
    SpeedrunTimer::RetireExternalBlock();
    if (modules != nullptr) {
        modules->ShutdownAll();
    }
    ConsoleVariable::RestoreCallbacks();
    delete features;
    features = nullptr;
    delete cheats;
    cheats = nullptr;
    delete modules;
    modules = nullptr;
    delete plugin;
    plugin = nullptr;
    delete game;
    game = nullptr;
    delete tier1;
    tier1 = nullptr;
    delete console;
    console = nullptr;
    DemoChecksum::ReleasePlugin();
    CrashReport::Remove();
}

void MOX::Exit() {
    // The counter file keeps the session cut short by the exit.
    if (stats != nullptr && session != nullptr) {
        if (PlayerStats* record = stats->LocalRecord()) {
            record->counter.RecordSession(session->SessionTicks());
            record->counter.Export(mox_statcounter_filePath.GetString());
        }
    }
    Release(true);
}

// The engine may free the library of a plugin that is still loaded; nothing of the plugin may stay
// hooked into the engine then. The engine is unloading it already: no unload is queued.
void MOX::Unload() {
    if (loaded) {
        Release(false);
    }
}

void MOX::Release(bool queueUnload) {
    loaded = false;
    StopThreads();
    // The ghosts' props are server entities: they go while the server module is still there.
    ghostNetClient.Shutdown();
    demoGhostDirector.Clear();
    ConsoleVariable::RestoreCallbacks();
    FunctionHook::DisableAll();
    // A capture's console listener must not outlive the plugin. Script state goes with it: where
    // the library stays mapped, a later load must not find the aliases, waits and event-bound
    // lines of this one.
    Scripting::Reset();
    Sequences::Reset();
    if (cheats != nullptr) {
        cheats->Shutdown();
    }
    if (features != nullptr) {
        features->DeleteAll();
    }
    SpeedrunTimer::RetireExternalBlock();
    // The engine unloads the plugin once the command running now has returned.
    if (queueUnload && FindPluginEntry()) {
        auto unload = Utils::Format("plugin_unload %i", plugin->index);
        engine->SendToCommandBuffer(unload.c_str(), Engine::ExitCommandValue);
    }
    if (modules != nullptr) {
        modules->ShutdownAll();
    }
    CoopMessages::Reset();
    delete features;
    features = nullptr;
    delete cheats;
    cheats = nullptr;
    delete modules;
    modules = nullptr;
    delete plugin;
    plugin = nullptr;
    delete game;
    game = nullptr;
    // Every user of the libraries opened on demand has stopped: the renderer with its module, the
    // updater with the threads.
    LazyLibraries::Close();
    console->Print("Cya :)\n");
    delete tier1;
    tier1 = nullptr;
    delete console;
    console = nullptr;
    DemoChecksum::ReleasePlugin();
    CrashReport::Remove();
}

// The helper threads and the work waiting for the next frame use what exit frees: the threads are
// stopped and joined first, the work dropped.
void MOX::StopThreads() {
    PrideMonthBanner::Stop();
    Updater::Stop();
    GameThread::Clear();
}

const char* MOX::Description() {
    // Composed on every call rather than kept as one literal.
    const char letters[] = {'A', 'r', 'e', ' ', 'y', 'o', 'u', ' ', 'h', 'a', 'p', 'p', 'y',
                            ' ', 'n', 'o', 'w', ',', ' ', 'P', 'e', 'l', 'k', 'o', '?'};
    static_assert(sizeof(letters) == 25);
    for (std::size_t i = 0; i < sizeof(letters); ++i) {
        description[i] = letters[i];
    }
    description[25] = '\0';
    return description;
}

void* MOX::PluginHandler() const {
    return engine != nullptr && engine->pluginHelpers != nullptr ? engine->pluginHelpers->ThisPtr() : nullptr;
}

bool MOX::FindPluginEntry() {
    auto* handler = static_cast<char*>(PluginHandler());
    if (handler == nullptr || plugin == nullptr) {
        return false;
    }
    auto** entries = *reinterpret_cast<char***>(handler + PluginList::EntriesAt);
    int count = *reinterpret_cast<int*>(handler + PluginList::CountAt);
    const char* name = Description();
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(entries[i], name) == 0) {
            plugin->entry = entries[i];
            plugin->index = i;
            return true;
        }
    }
    return false;
}

// The engine adds the plugin's entry to its list once the load has returned, and changes the list
// on its own thread only (as plugins load and unload): the search runs there, at the next frame.
void MOX::StartPluginSearch() {
    GameThread::Post([this] {
        if (FindPluginEntry()) {
            static_cast<char*>(plugin->entry)[PluginList::DisableFlagAt] = 1;
        } else {
            console->DevWarning(
                "MOX: Failed to find MOX in the plugin list!\nTry again with \"plugin_load\".\n");
        }
    });
}

namespace {

// The month of the local date, January being 0. Converting to local time loads the time-zone rules
// (a file read and parsed the first time in a process); a local date lies within a day of the UTC
// date, so it is needed only when the UTC date is the first or last day of its month.
int LocalMonth(std::time_t now) {
    using namespace std::chrono;
    const year_month_day utc{floor<days>(sys_seconds{seconds{now}})};
    const auto day = static_cast<unsigned>(utc.day());
    const year_month_day_last lastDay{utc.year(), month_day_last{utc.month()}};
    if (day > 1 && day < static_cast<unsigned>(lastDay.day())) {
        return static_cast<int>(static_cast<unsigned>(utc.month())) - 1;
    }
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return local.tm_mon;
}

} // namespace

namespace PrideMonthBanner {

void Start() {
    if (LocalMonth(Clock::WallTime()) != 5) {
        return;
    }
    prideThread = Clock::Start([](const Clock::StopState& stop) {
        if (Clock::SleepFor(3000, &stop)) {
            Print();
        }
    });
}

void Stop() {
    prideThread.Stop();
}

void Print() {
    static const Color stripes[] = {{255, 0, 0},  {255, 155, 0}, {230, 255, 0},
                                    {25, 160, 0}, {0, 10, 170},  {160, 0, 150}};
    static const Color bands[] = {{255, 255, 255}, {255, 160, 220}, {120, 220, 255}, {70, 40, 30}, {0, 0, 0}};
    constexpr int rows = 12;
    constexpr int width = 40;
    console->Print("\n     ");
    for (int row = 1; row <= rows; ++row) {
        console->Print("\n     ");
        int bandCount = std::min(row - 1, rows - row);
        for (int column = 0; column < width; ++column) {
            int band = column / 3;
            const Color& color = band < bandCount ? bands[5 - bandCount + band] : stripes[(row - 1) / 2];
            console->ConColorMsg(color, "#");
        }
    }
    console->Print("\n     ");
    console->Print("\nHappy pride month to all members of the ");
    const char* letters[] = {"L", "G", "B", "T", "Q", "+"};
    for (int i = 0; i < 6; ++i) {
        console->ConColorMsg(stripes[i], letters[i]);
    }
    console->Print(" community!\n\n");
}

} // namespace PrideMonthBanner

namespace {

void AboutCommand(const CommandArgs&) {
    console->Print("Quillmark is a speedrun plugin for Source Engine games.\n");
    console->Print(
        "More information at: https://example.org/quillmark or https://example.org/quillmark/wiki\n");
    console->Print("Game: %s\n", mox.game->Version());
    console->Print("Version: %s\n", MOX::version);
    console->Print("Built: %s\n", MOX::buildStamp);
}

void ExitCommand(const CommandArgs&) {
    mox.Exit();
}

void RenameCommand(const CommandArgs& args);

} // namespace

MOX_COMMAND(mox_rename, "mox_rename", RenameCommand, "mox_rename <name> - changes your name\n");

namespace {

void RenameCommand(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", mox_rename.Help());
        return;
    }
    ConsoleVariable name("name");
    if (!name) {
        return;
    }
    name.MuteCallbacks();
    name.SetValue(args[1]);
    name.UnmuteCallbacks();
}

} // namespace

namespace {

void SessionCommand(const CommandArgs&) {
    int tick = session->SessionTicks();
    console->Print("Session Tick: %i (%.3f)\n", tick, engine->TicksToSeconds(tick));
    if (auto* recorder = engine->demorecorder; recorder->hasLoaded && *recorder->engineRecording) {
        tick = recorder->GetTick();
        console->Print("Demo Recorder Tick: %i (%.3f)\n", tick, engine->TicksToSeconds(tick));
    }
    if (engine->demoplayer->IsPlaying()) {
        tick = engine->demoplayer->GetTick();
        console->Print("Demo Player Tick: %i (%.3f)\n", tick, engine->TicksToSeconds(tick));
    }
}

} // namespace

MOX_COMMAND(mox_session, "mox_session", SessionCommand,
            "mox_session - prints the current tick of the server since it has loaded\n");
MOX_COMMAND(mox_about, "mox_about", AboutCommand, "mox_about - prints info about MOX plugin\n");
MOX_COMMAND(mox_exit, "mox_exit", ExitCommand,
            "mox_exit - removes all function hooks, registered commands and unloads the module\n");
