#pragma once
// The stand-in for the game's launcher and plugin loader: lays out nothing itself (the build made
// the game trees), loads the engine modules of one game tree, loads mox.dll as the engine's
// plugin loader does and drives the engine.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace testbed {

struct LogLine {
    std::string function;
    int r, g, b, a;
    int channel;
    std::string text;
};

struct GameTree {
    const char* key;
    const char* root;
    const char* mod;
};

// The trees the build lays out: five supported games and one the plugin does not support.
const std::vector<GameTree>& GameTrees();
const GameTree* FindGameTree(const std::string& key);

class Host {
public:
    explicit Host(const std::string& game = "portal2");
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // CreateInterface("ISERVERPLUGINCALLBACKS002"), the description (slot 4), load (slot 0).
    bool LoadPlugin(const std::string& path = MOX_DLL_PATH);
    void UnloadPlugin();
    bool PluginLoaded() const { return plugin != nullptr; }
    void* PluginObject() const { return pluginObject; }
    const std::string& Description() const { return description; }
    int PluginIndex() const { return pluginIndex; }

    void Execute(const std::string& line, int source = 0);
    void AdvanceTime(int milliseconds);
    void SetWallTime(std::int64_t seconds);

    std::vector<LogLine> Log() const;
    std::string Transcript(std::size_t from = 0) const;
    std::size_t LogSize() const;

    // Host directives and console lines, one per line; returns false when the script quits.
    bool RunLine(const std::string& line);
    void RunScript(std::istream& input, std::ostream& output);

    void* Module(const std::string& name) const;
    void* Symbol(const std::string& module, const char* name) const;
    std::string GameDirectory() const;

    template <typename F>
    F Function(const std::string& module, const char* name) const {
        return reinterpret_cast<F>(Symbol(module, name));
    }

private:
    struct LoadedModule {
        std::string name;
        void* handle;
    };

    const GameTree* tree;
    std::vector<LoadedModule> modules;
    void* plugin = nullptr;
    void* pluginObject = nullptr;
    std::string description;
    int pluginIndex = -1;
};

} // namespace testbed
