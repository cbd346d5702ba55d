#include "host/Host.hpp"

#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "common/Testbed.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace testbed {

namespace {

void* OpenLibrary(const std::string& path) {
#ifdef _WIN32
    return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void CloseLibrary(void* handle) {
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

void* FindSymbol(void* handle, const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

std::string LastLoadError() {
#ifdef _WIN32
    return "error " + std::to_string(GetLastError());
#else
    const char* error = dlerror();
    return error != nullptr ? error : "unknown error";
#endif
}

// The engine modules in the order the engine loads them; client and server live in the mod folder.
const char* const engineModules[] = {"tier0",          "vstdlib", "inputsystem", "materialsystem", "vgui2",
                                     "vguimatsurface", "engine",  "server",      "client"};

bool InModFolder(const std::string& module) {
    return module == "client" || module == "server";
}

bool FileExists(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) {
        std::fclose(file);
    }
    return file != nullptr;
}

} // namespace

const std::vector<GameTree>& GameTrees() {
    static const std::vector<GameTree> trees = {
        {"portal2", "Portal 2", "portal2"},
        {"aperturetag", "Aperture Tag", "aperturetag"},
        {"twtm", "Thinking with Time Machine", "TWTM"},
        {"mel", "Portal Stories Mel", "portal_stories"},
        {"reloaded", "Portal Reloaded", "portalreloaded"},
        {"unsupported", "Half-Life 2", "hl2"},
    };
    return trees;
}

const GameTree* FindGameTree(const std::string& key) {
    for (const auto& tree : GameTrees()) {
        if (key == tree.key) {
            return &tree;
        }
    }
    return nullptr;
}

Host::Host(const std::string& game) : tree(FindGameTree(game)) {
    if (tree == nullptr) {
        throw std::runtime_error("testbed: unknown game " + game);
    }
    std::string root = std::string(TESTBED_GAMES_DIR) + "/" + tree->root;
    for (const char* name : engineModules) {
        std::string folder = InModFolder(name) ? root + "/" + tree->mod + "/bin/" : root + "/bin/";
        std::string path = folder + name + ".dll";
        if (!FileExists(path)) {
            continue;
        }
        void* handle = OpenLibrary(path);
        if (handle == nullptr) {
            throw std::runtime_error("testbed: cannot load " + path + ": " + LastLoadError());
        }
        modules.push_back({name, handle});
    }
    if (auto setDirectory = Function<void (*)(const char*)>("vstdlib", "Testbed_Cvar_SetGameDirectory")) {
        setDirectory(GameDirectory().c_str());
    }
}

Host::~Host() {
    UnloadPlugin();
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
        CloseLibrary(it->handle);
    }
}

std::string Host::GameDirectory() const {
    return std::string(TESTBED_GAMES_DIR) + "/" + tree->root + "/" + tree->mod;
}

void* Host::Module(const std::string& name) const {
    for (const auto& module : modules) {
        if (module.name == name) {
            return module.handle;
        }
    }
    return nullptr;
}

void* Host::Symbol(const std::string& module, const char* name) const {
    void* handle = Module(module);
    return handle != nullptr ? FindSymbol(handle, name) : nullptr;
}

bool Host::LoadPlugin(const std::string& path) {
    plugin = OpenLibrary(path);
    if (plugin == nullptr) {
        throw std::runtime_error("testbed: cannot load " + path + ": " + LastLoadError());
    }
    using Factory = void* (*)(const char*, int*);
    auto factory = reinterpret_cast<Factory>(FindSymbol(plugin, "CreateInterface"));
    int returnCode = -1;
    pluginObject = factory != nullptr ? factory("ISERVERPLUGINCALLBACKS002", &returnCode) : nullptr;
    if (pluginObject == nullptr || returnCode != 0) {
        return false;
    }
    auto** table = *static_cast<void***>(pluginObject);
    using DescriptionSlot = const char*(TB_THISCALL*)(void*);
    using LoadSlot = bool(TB_THISCALL*)(void*, void*, void*);
    description = reinterpret_cast<DescriptionSlot>(table[4])(pluginObject);
    if (auto add = Function<int (*)(const char*)>("engine", "Testbed_Engine_AddPlugin")) {
        pluginIndex = add(description.c_str());
    }
    return reinterpret_cast<LoadSlot>(table[0])(pluginObject, nullptr, nullptr);
}

void Host::UnloadPlugin() {
    if (plugin == nullptr) {
        return;
    }
    if (pluginIndex >= 0) {
        if (auto remove = Function<void (*)(int)>("engine", "Testbed_Engine_RemovePlugin")) {
            remove(pluginIndex);
        }
        pluginIndex = -1;
    }
    CloseLibrary(plugin);
    plugin = nullptr;
    pluginObject = nullptr;
}

void Host::Execute(const std::string& line, int source) {
    if (auto execute = Function<void (*)(const char*, int)>("vstdlib", "Testbed_Cvar_Execute")) {
        execute(line.c_str(), source);
    }
}

void Host::AdvanceTime(int milliseconds) {
    Function<void (*)(int)>("tier0", "Testbed_AdvanceTime")(milliseconds);
}

void Host::SetWallTime(std::int64_t seconds) {
    Function<void (*)(std::int64_t)>("tier0", "Testbed_SetWallTime")(seconds);
}

std::size_t Host::LogSize() const {
    return static_cast<std::size_t>(Function<int (*)()>("tier0", "Testbed_LogCount")());
}

std::vector<LogLine> Host::Log() const {
    auto read = Function<bool (*)(int, TestbedLogLine*)>("tier0", "Testbed_LogLine");
    std::vector<LogLine> lines;
    TestbedLogLine line;
    for (int i = 0; read(i, &line); ++i) {
        lines.push_back({line.function, line.r, line.g, line.b, line.a, line.channel, line.text});
    }
    return lines;
}

std::string Host::Transcript(std::size_t from) const {
    std::string text;
    auto lines = Log();
    for (std::size_t i = from; i < lines.size(); ++i) {
        text += lines[i].text;
    }
    return text;
}

bool Host::RunLine(const std::string& line) {
    if (line.empty() || line[0] == '#') {
        return true;
    }
    if (line[0] != '@') {
        Execute(line);
        return true;
    }
    std::istringstream words(line.substr(1));
    std::string directive;
    words >> directive;
    if (directive == "quit") {
        return false;
    }
    if (directive == "load") {
        LoadPlugin();
    } else if (directive == "unload") {
        UnloadPlugin();
    } else if (directive == "advance") {
        int milliseconds = 0;
        words >> milliseconds;
        AdvanceTime(milliseconds);
    } else if (directive == "walltime") {
        std::int64_t seconds = 0;
        words >> seconds;
        SetWallTime(seconds);
    } else {
        Execute("echo testbed: unknown directive @" + directive);
    }
    return true;
}

void Host::RunScript(std::istream& input, std::ostream& output) {
    std::size_t printed = LogSize();
    std::string line;
    bool going = true;
    while (going && std::getline(input, line)) {
        going = RunLine(line);
        output << Transcript(printed) << std::flush;
        printed = LogSize();
    }
}

} // namespace testbed
