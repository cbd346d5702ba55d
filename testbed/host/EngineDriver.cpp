// The host's side of engine.dll: starting it, the engine frame (through the engine API object's
// current table, so that a plugin's frame hook runs), level loads and the engine directives.
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "common/Testbed.hpp"
#include "host/Host.hpp"

namespace testbed {

namespace {

// The engine API object's Frame slot, which the launcher calls once per frame.
constexpr int kFrameSlot = 5;
// A level load takes seven frames and a disconnect two; more means the engine is stuck.
constexpr int kMaxLoadFrames = 64;

// Called by the engine through a function pointer, with the Host that StartEngine gave as context.
// It refuses while a plugin is loaded, because the Host holds one plugin handle and a second load
// would overwrite it. Exceptions end here as a plain false instead of passing through the engine's
// code.
bool LoadPluginForEngine(void* context, const char* path) {
    auto* host = static_cast<Host*>(context);
    if (host->PluginLoaded() || path == nullptr) {
        return false;
    }
    try {
        return host->LoadPlugin(path);
    } catch (const std::exception&) {
        // The library could not be opened; the engine reports the failure.
        return false;
    }
}

void UnloadPluginForEngine(void* context, void* owner) {
    auto* host = static_cast<Host*>(context);
    // StartPlugin registers its plugin with the Host's own address as the owner, so an entry that
    // came from elsewhere, such as one added by description alone, does not unload the Host's
    // plugin.
    if (owner == host) {
        host->UnloadPlugin();
    }
}

// Order 100 puts this after the debug-overlay step, which has order 0, so the calls made in this
// frame fall into the listing that step has just begun.
const FrameStep engineFrame(100, "engine", [](Host& host) {
    auto api = host.Function<void* (*)()>("engine", "Testbed_Engine_Api");
    void* object = api != nullptr ? api() : nullptr;
    if (object == nullptr) {
        return;
    }
    using FrameSlot = void(TB_THISCALL*)(void*);
    // Takes the function from the table the object points to at this moment. A pointer kept from
    // an earlier frame would miss a table that a plugin has swapped in since.
    reinterpret_cast<FrameSlot>((*static_cast<void***>(object))[kFrameSlot])(object);
    host.Function<void (*)()>("engine", "Testbed_Engine_AfterFrame")();
});

// Gives an empty string when the line has no more words.
std::string Word(std::istringstream& words) {
    std::string word;
    words >> word;
    return word;
}

// A missing word leaves the fallback in place, because the stream fails before it parses anything.
// A word that is not a number stores 0 instead, so with fallback 1 "@realtime" gives 1 and
// "@realtime off" gives 0.
int Flag(std::istringstream& words, int fallback) {
    int value = fallback;
    words >> value;
    return value;
}

const Directive mapDirective("map", "<name> (load a level: host state, sign-on states 1 to 6)",
                             [](Host& host, std::istringstream& words) { host.LoadMap(Word(words)); });
const Directive
    changeLevelDirective("changelevel", "<name> (a level transition: host state 2, then the load)",
                         [](Host& host, std::istringstream& words) { host.ChangeLevel(Word(words)); });
const Directive realTimeDirective(
    "realtime", "[1|0] (each frame moves the clock on by one tick's time, 1/60 s, as a real game's does)",
    [](Host& host, std::istringstream& words) {
        host.Function<void (*)(int)>("engine", "Testbed_Engine_SetRealTime")(Flag(words, 1));
    });
const Directive disconnectDirective("disconnect", "(leave the level for the menu)",
                                    [](Host& host, std::istringstream&) { host.Disconnect(); });
const Directive coopPartnerDirective(
    "coop_partner", "[1|0] (this machine is the coop partner: the local-game flag stays clear)",
    [](Host& host, std::istringstream& words) {
        host.Function<void (*)(int)>("engine", "Testbed_Engine_SetCoopPartner")(Flag(words, 1));
    });
const Directive localPlayerDirective(
    "local_player", "-1|0|1 (-1 or 0: the engine reports no local player; 1: the active slot's player)",
    [](Host& host, std::istringstream& words) {
        int index = 0;
        // The number is read first, so a missing or unreadable one prints the usage without
        // calling the engine. A 0 from the engine means that it refused the index, which prints
        // the same usage.
        if (!(words >> index) ||
            host.Function<int (*)(int)>("engine", "Testbed_Engine_SetLocalPlayer")(index) == 0) {
            host.Execute("echo testbed: @local_player -1|0|1");
        }
    });
// Another server plugin in the engine's list, known only by its description (the rest of the line).
const Directive pluginEntryDirective("plugin_entry", "<description> (another loaded plugin's entry)",
                                     [](Host& host, std::istringstream& words) {
                                         std::string description;
                                         // Skips the blanks after the directive's name, then takes
                                         // the whole rest of the line, so a description may
                                         // contain spaces.
                                         std::getline(words >> std::ws, description);
                                         host.Function<int (*)(const char*)>(
                                             "engine", "Testbed_Engine_AddPlugin")(description.c_str());
                                     });
const Directive overlayDirective("steam_overlay", "[1|0] (Steam reports its overlay shown or hidden)",
                                 [](Host& host, std::istringstream& words) {
                                     host.Function<void (*)(int)>("engine", "Testbed_Engine_SteamOverlay")(
                                         Flag(words, 1));
                                 });
const Directive hideEventDirective(
    "hide_event", "<name> [1|0] (the engine refuses listeners for the game event, or accepts them again)",
    [](Host& host, std::istringstream& words) {
        // Read in a statement of its own because the order in which call arguments are evaluated
        // is not fixed. With both reads inside the call, the flag could be taken from the stream
        // before the name.
        const std::string name = Word(words);
        host.Function<void (*)(const char*, int)>("engine", "Testbed_Engine_HideEvent")(name.c_str(),
                                                                                        Flag(words, 1));
    });
const Directive namelessEventDirective("nameless_event",
                                       "[1|0] (the engine declares one more game event, without a name)",
                                       [](Host& host, std::istringstream& words) {
                                           host.Function<void (*)(int)>(
                                               "engine", "Testbed_Engine_NamelessEvent")(Flag(words, 1));
                                       });
const Directive
    boxDirective("box",
                 "<min x y z> <max x y z> [surface] [flags] (a solid box of the world that traces hit)",
                 [](Host& host, std::istringstream& words) {
                     float mins[3];
                     float maxs[3];
                     for (float& value : mins) {
                         words >> value;
                     }
                     for (float& value : maxs) {
                         words >> value;
                     }
                     // Both values may be left out. Once the line has ended, the reads below fail
                     // without touching them, so "@box 0 0 0 8 8 8" keeps the surface "world" and
                     // the flags 0. This is why a failure at the end of the line is let through.
                     std::string surface = "world";
                     int flags = 0;
                     words >> surface >> flags;
                     if (words.fail() && !words.eof()) {
                         host.Execute("echo testbed: @box <min x y z> <max x y z> [surface] [flags]");
                         return;
                     }
                     host.Function<void (*)(const float*, const float*, const char*, int)>(
                         "engine", "Testbed_Engine_AddWorldBox")(mins, maxs, surface.c_str(), flags);
                 });
// Before every other step of a frame, so that the frame's listing holds the calls of its movement
// and of its paint.
const FrameStep overlayFrame(0, "debug-overlay frame", [](Host& host) {
    if (auto begin = host.Function<void (*)()>("engine", "Testbed_Engine_BeginOverlayFrame")) {
        begin();
    }
});

const Directive overlayListDirective(
    "overlay",
    "[clear|frame] (list the debug-overlay drawing calls made so far, forget them, or list those of the "
    "last frame)",
    [](Host& host, std::istringstream& words) {
        const std::string mode = Word(words);
        if (mode == "clear") {
            host.Function<void (*)()>("engine", "Testbed_Engine_ClearOverlay")();
            return;
        }
        // The two functions have the same form and differ in the calls they list. Any word other
        // than "frame" or "clear", or no word, lists all the calls so far.
        auto call = host.Function<int (*)(int, char*, int)>(
            "engine", mode == "frame" ? "Testbed_Engine_FrameOverlayCall" : "Testbed_Engine_OverlayCall");
        char text[512];
        // The count is not asked for: the engine returns a negative number for the first index
        // past the end. Each text goes out through the console's echo, so that it reaches the log
        // and the script's output.
        for (int i = 0; call(i, text, sizeof(text)) >= 0; ++i) {
            host.Execute(std::string("echo testbed: ") + text);
        }
    });
const Directive eventDirective(
    "event", "<name> [key=value ...] (fire a game event)", [](Host& host, std::istringstream& words) {
        const std::string name = Word(words);
        std::vector<std::string> keys;
        std::vector<std::string> values;
        for (std::string pair; words >> pair;) {
            // Splits at the first equals sign, so "a=b=c" gives the key "a" and the value "b=c". A
            // word without one becomes a key with an empty value, which keeps the two lists the
            // same length.
            const auto equals = pair.find('=');
            keys.push_back(pair.substr(0, equals));
            values.push_back(equals == std::string::npos ? "" : pair.substr(equals + 1));
        }
        // The pointers are taken only once both lists are complete. A vector that grows moves its
        // strings, and a short string keeps its characters inside itself, so a pointer taken
        // earlier could be left dangling.
        std::vector<const char*> keyTexts;
        std::vector<const char*> valueTexts;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            keyTexts.push_back(keys[i].c_str());
            valueTexts.push_back(values[i].c_str());
        }
        using Fire = int (*)(const char*, const char* const*, const char* const*, int);
        if (host.Function<Fire>("engine", "Testbed_Engine_FireEvent")(
                name.c_str(), keyTexts.data(), valueTexts.data(), static_cast<int>(keys.size())) == 0) {
            host.Execute("echo testbed: cannot fire the game event \"" + name + "\"");
        }
    });

} // namespace

// Hands the engine what it needs from the host: the console's factory and line runner from
// vstdlib, and the two plugin callbacks with this Host as their context. The modules must be
// loaded first, since the vstdlib functions are looked up here.
void Host::StartEngine() {
    auto start = Function<void (*)(const TestbedEngineHost*)>("engine", "Testbed_Engine_Start");
    if (start == nullptr) {
        return;
    }
    // The directory text and the structure that points into it are members rather than locals, so
    // the pointers given to the engine stay valid after this function returns. Changing
    // gameDirectory later would break that pointer.
    gameDirectory = GameDirectory();
    engineHost.context = this;
    engineHost.cvarFactory = Function<void* (*)(const char*, int*)>("vstdlib", "CreateInterface");
    engineHost.executeLine = Function<void (*)(const char*, int)>("vstdlib", "Testbed_Cvar_Execute");
    engineHost.loadPlugin = &LoadPluginForEngine;
    engineHost.unloadPlugin = &UnloadPluginForEngine;
    engineHost.gameDirectory = gameDirectory.c_str();
    start(&engineHost);
}

// Returns when the engine reports no pending load or after 64 frames, whichever comes first, and
// the caller is not told which. Without an engine the query gives -1, so no frame runs.
void Host::RunFramesWhileLoading() {
    for (int frame = 0; frame < kMaxLoadFrames && EngineValue("load_pending") == 1; ++frame) {
        RunFrames(1);
    }
}

// The engine's call starts the load and the frames carry it out, so in the usual case the level is
// loaded when this returns. Without an engine it does nothing.
void Host::LoadMap(const std::string& map) {
    if (auto start = Function<void (*)(const char*)>("engine", "Testbed_Engine_Map")) {
        start(map.c_str());
        RunFramesWhileLoading();
    }
}

// The server is told of the next level before the engine starts the change, while the old level is
// still there. A server without that function is passed over, and the change goes on.
void Host::ChangeLevel(const std::string& map) {
    if (auto announce = Function<void (*)(const char*)>("server", "Testbed_Server_CoopAnnounceLevel")) {
        announce(map.c_str());
    }
    if (auto start = Function<void (*)(const char*)>("engine", "Testbed_Engine_ChangeLevel")) {
        start(map.c_str());
        RunFramesWhileLoading();
    }
}

void Host::Disconnect() {
    if (auto start = Function<void (*)()>("engine", "Testbed_Engine_Disconnect")) {
        start();
        RunFramesWhileLoading();
    }
}

// Ends, as `disconnect` does, a level that runs or loads in the engine or that the game modules
// still run.
void Host::EndRunningLevel() {
    // Asks the game modules as well as the engine, since one of them may still hold a level that
    // the engine no longer reports. Without an engine its text is empty and its value is -1, so
    // neither counts as a running level.
    auto clientLevel = Function<bool (*)()>("client", "Testbed_Client_LevelActive");
    auto serverLevel = Function<bool (*)()>("server", "Testbed_Server_LevelActive");
    const bool running = !EngineText("level_name").empty() || EngineValue("load_pending") == 1 ||
                         (clientLevel != nullptr && clientLevel()) ||
                         (serverLevel != nullptr && serverLevel());
    if (running) {
        Disconnect();
    }
}

// Tries the engine's counters first and then vstdlib's. A negative count from the engine means
// that it does not know the name, so a true 0 is returned as it is and does not fall through. The
// result is -1 when neither module has the counter.
int Host::EngineCounter(const std::string& name) const {
    auto engineCounter = Function<int (*)(const char*)>("engine", "Testbed_Engine_Counter");
    const int count = engineCounter != nullptr ? engineCounter(name.c_str()) : -1;
    if (count >= 0) {
        return count;
    }
    auto cvarCounter = Function<int (*)(const char*)>("vstdlib", "Testbed_Cvar_Counter");
    return cvarCounter != nullptr ? cvarCounter(name.c_str()) : -1;
}

int Host::EngineValue(const std::string& name) const {
    auto query = Function<int (*)(const char*)>("engine", "Testbed_Engine_Query");
    return query != nullptr ? query(name.c_str()) : -1;
}

std::string Host::EngineText(const std::string& name) const {
    auto text = Function<int (*)(const char*, char*, int)>("engine", "Testbed_Engine_Text");
    if (text == nullptr) {
        return "";
    }
    // The first call, without a buffer, only measures the text, and the second fills it. The
    // buffer has one character more for the closing zero, which the resize then cuts off: a text
    // of 3 characters is read into 4 and returned as 3.
    const int length = text(name.c_str(), nullptr, 0);
    std::string value(static_cast<std::size_t>(length) + 1, '\0');
    text(name.c_str(), value.data(), length + 1);
    value.resize(static_cast<std::size_t>(length));
    return value;
}

// Compares with 1 rather than testing for non-zero, because a missing engine gives -1, which must
// not count as a request to quit.
bool Host::QuitRequested() const {
    return EngineValue("quit_requested") == 1;
}

} // namespace testbed
