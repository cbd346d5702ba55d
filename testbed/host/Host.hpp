#pragma once
// The stand-in for the game's launcher and plugin loader: lays out nothing itself (the build made
// the game trees), loads the engine modules of one game tree, loads mox.dll as the engine's
// plugin loader does and drives the engine.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <sstream>
#include <string>
#include <vector>

#include "common/Testbed.hpp"

namespace testbed {

struct LogLine {
    std::string function;
    int r, g, b, a;
    int channel;
    std::string text;
};

// A line the console ran, with where it came from (TestbedCommandSource, or the value a caller
// handed the engine's command-buffer append routine).
struct ExecutedLine {
    std::string line;
    int source;
};

struct GameTree {
    const char* key;
    const char* root;
    const char* mod;
};

// The trees the build lays out: five supported games and one the plugin does not support.
const std::vector<GameTree>& GameTrees();
const GameTree* FindGameTree(const std::string& key);

class Host;

// A host directive ("@name arguments" in a script). Drivers of the engine (frames, map loads,
// input, painting, demos) register theirs from their own files with a global Directive object.
using DirectiveHandler = std::function<void(Host& host, std::istringstream& arguments)>;

struct Directive {
    Directive(const char* name, const char* usage, DirectiveHandler handler);
};

// One step of every frame the host runs, in order of `order` (input, server, engine, paint...).
using FrameStepHandler = std::function<void(Host& host)>;

struct FrameStep {
    FrameStep(int order, const char* name, FrameStepHandler handler);
};

class Host {
public:
    explicit Host(const std::string& game = "portal2");
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // CreateInterface("ISERVERPLUGINCALLBACKS002"), the description (slot 4), load (slot 0).
    bool LoadPlugin(const std::string& path = MOX_DLL_PATH);
    // The same from a path the narrow name cannot hold (on Windows, characters the code page lacks).
    bool LoadPluginFile(const std::filesystem::path& path);
    void UnloadPlugin();
    bool PluginLoaded() const { return plugin != nullptr; }
    void* PluginObject() const { return pluginObject; }
    const std::string& Description() const { return description; }
    // The plugin's index in the engine's plugin list, -1 when it has no entry.
    int PluginIndex() const;

    // Console text, run as the engine runs typed text (up to a `wait`, whose rest waits in the
    // first command buffer).
    void Execute(const std::string& line, int source = TestbedSourceConsole);
    // Runs every registered frame step once per frame.
    void RunFrames(int count = 1);
    // Runs frames while real time passes, the clock moving with it: for sockets and threads, which
    // live in real time. Ends early once `done`, asked before every frame, holds.
    void RunWallClock(int milliseconds, const std::function<bool()>& done = {});
    // Calls into the engine made off its main thread so far, by name.
    std::vector<std::string> OffThreadCalls() const;
    // Level loads driven to their end (engine frames run until the engine's load is done).
    void LoadMap(const std::string& map);
    void ChangeLevel(const std::string& map);
    void Disconnect();

    // Everything a plugin may change in the engine modules, as text: equal captures mean that
    // nothing changed. vstdlib's console entries and, for every other module that exports it,
    // "Testbed_Snapshot_<module>" (int (char* out, int size), returning the full length).
    std::string Capture() const;
    // Every line the console ran, in order.
    std::vector<ExecutedLine> ExecutionLog() const;
    // Runs of an engine command's or engine variable's own code; -1 for other names.
    int EngineCounter(const std::string& name) const;
    // Named engine values ("host_state", "signon", "server_tick"...) and texts ("level_name"...).
    int EngineValue(const std::string& name) const;
    std::string EngineText(const std::string& name) const;
    // The engine ran `exit` or `quit`.
    bool QuitRequested() const;
    void AdvanceTime(int milliseconds);
    // The monotonic milliseconds the plugin reads.
    std::int64_t NowMs() const;
    void SetWallTime(std::int64_t seconds);

    std::vector<LogLine> Log() const;
    std::string Transcript(std::size_t from = 0) const;
    // The lines printed from line `printed` on, which then counts them: the count is taken from the
    // same reading of the log, so that a line another thread prints meanwhile comes next time.
    std::string TakeTranscript(std::size_t& printed) const;
    std::size_t LogSize() const;

    // Host directives and console lines, one per line; returns false when the script quits.
    bool RunLine(const std::string& line);
    void RunScript(std::istream& input, std::ostream& output);
    static std::string DirectiveHelp();

    void* Module(const std::string& name) const;
    void* Symbol(const std::string& module, const char* name) const;
    std::string GameDirectory() const;

    template <typename F>
    F Function(const std::string& module, const char* name) const {
        return reinterpret_cast<F>(Symbol(module, name));
    }

private:
    // The plugin's object, description and load, once its library is open.
    bool StartPlugin();
    struct LoadedModule {
        std::string name;
        void* handle;
    };

    void StartEngine();
    void RunFramesWhileLoading();
    void EndRunningLevel();

    const GameTree* tree;
    std::vector<LoadedModule> modules;
    void* plugin = nullptr;
    void* pluginObject = nullptr;
    bool pluginLoadSucceeded = false;
    std::string description;
    std::string gameDirectory;
    TestbedEngineHost engineHost{};
};

} // namespace testbed
