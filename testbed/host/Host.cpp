/*
 * Loads a game's modules as shared libraries, loads and unloads a plugin as the engine would, and
 * runs scripts against them. The Host reaches the modules through functions looked up by name, so
 * a module that has no file is left out and the lookups for it give null. Script lines go either
 * to the console or, with a leading @, to a handler in a table that static objects fill before
 * main runs. Frames work the same way: registered steps run in rising order. Output is read back
 * from the log that tier0 keeps.
 */
#include "host/Host.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <istream>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/Testbed.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace testbed {

namespace {

void* OpenLibrary(const std::string& path) {
#ifdef _WIN32
    return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
    // RTLD_NOW resolves every function at once, so a missing one makes the load fail here and not
    // later in the middle of a run. RTLD_LOCAL keeps each library's names to itself, which matters
    // because vstdlib and the plugin both export CreateInterface.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

// By the wide name on Windows: a path whose characters the code page lacks has no narrow name.
void* OpenLibrary(const std::filesystem::path& path) {
#ifdef _WIN32
    return reinterpret_cast<void*>(LoadLibraryW(path.c_str()));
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

// Call it right after the load that failed. The system keeps only the latest error, which other
// calls may replace, and dlerror also clears its message once it has been read.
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

// These two are loaded from the game root's mod folder, under bin, and the other modules from bin
// directly under the root.
bool InModFolder(const std::string& module) {
    return module == "client" || module == "server";
}

// Lets the constructor tell a module the game does not have, which is skipped, from one that is
// there but cannot be loaded, which is an error.
bool FileExists(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) {
        std::fclose(file);
    }
    return file != nullptr;
}

struct DirectiveEntry {
    const char* usage;
    DirectiveHandler handler;
};

// The map is built on first use because the Directive objects that fill it are statics in several
// source files, whose order of construction is not fixed. A plain global map could still be
// unbuilt when the first of them registers.
std::map<std::string, DirectiveEntry>& Directives() {
    static std::map<std::string, DirectiveEntry> directives;
    return directives;
}

struct FrameStepEntry {
    int order;
    std::string name;
    FrameStepHandler handler;
};

// Built on first use for the same reason as the directives, since FrameStep objects also register
// from several source files.
std::vector<FrameStepEntry>& FrameSteps() {
    static std::vector<FrameStepEntry> steps;
    return steps;
}

} // namespace

FrameStep::FrameStep(int order, const char* name, FrameStepHandler handler) {
    auto& steps = FrameSteps();
    // Finds the first step with a higher order and inserts before it, so the list stays sorted and
    // steps of equal order keep the order they registered in. With 0 and 100 present, a step of
    // order 50 goes between them, and another of order 100 goes last.
    auto at =
        std::find_if(steps.begin(), steps.end(), [order](const auto& step) { return step.order > order; });
    steps.insert(at, {order, name, std::move(handler)});
}

// Runs all the steps of one frame before the next frame starts. A count of zero or less runs
// nothing.
void Host::RunFrames(int count) {
    for (int frame = 0; frame < count; ++frame) {
        for (auto& step : FrameSteps()) {
            step.handler(*this);
        }
    }
}

// A name registered twice keeps the later handler and usage, without a warning.
Directive::Directive(const char* name, const char* usage, DirectiveHandler handler) {
    Directives()[name] = {usage, std::move(handler)};
}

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
            // Points into a static list that does not change after it is built, so the Host can
            // keep the pointer as long as it lives.
            return &tree;
        }
    }
    return nullptr;
}

// As the game starts: the engine modules are loaded, the engine starts, and every module's objects
// are built, as a real module's exist once it is loaded (the stand-ins otherwise build each on its
// first request, which would fall in the plugin's load).
Host::Host(const std::string& game) : tree(FindGameTree(game)) {
    // Checked before anything uses the tree's folders, and before any library is opened.
    if (tree == nullptr) {
        throw std::runtime_error("testbed: unknown game " + game);
    }
    std::string root = std::string(TESTBED_GAMES_DIR) + "/" + tree->root;
    for (const char* name : engineModules) {
        std::string folder = InModFolder(name) ? root + "/" + tree->mod + "/bin/" : root + "/bin/";
        std::string path = folder + name + ".dll";
        if (!FileExists(path)) {
            // A game tree may lack some modules. The functions looked up in them are then null,
            // which is why many callers here test for it.
            continue;
        }
        void* handle = OpenLibrary(path);
        if (handle == nullptr) {
            throw std::runtime_error("testbed: cannot load " + path + ": " + LastLoadError());
        }
        // Kept in loading order, which the destructor and Capture both rely on.
        modules.push_back({name, handle});
    }
    // The console learns the game's folder before StartEngine, which hands the engine vstdlib's
    // functions to use.
    if (auto setDirectory = Function<void (*)(const char*)>("vstdlib", "Testbed_Cvar_SetGameDirectory")) {
        setDirectory(GameDirectory().c_str());
    }
    StartEngine();
    for (const auto& module : modules) {
        if (auto build = Function<void (*)()>(module.name, "Testbed_BuildInterfaces")) {
            build();
        }
    }
}

// As the engine quits: a running level ends while the plugin is still loaded (the session's
// disconnect, then the client's and the server's level shutdown), the plugin is unloaded, the
// engine stops and the modules are unloaded.
Host::~Host() {
    EndRunningLevel();
    UnloadPlugin();
    if (auto stop = Function<void (*)()>("engine", "Testbed_Engine_Stop")) {
        stop();
    }
    // Closes the modules in the reverse of the order they were loaded in, so a module is released
    // before the ones that were there when it loaded. The plugin is already gone by then.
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

// A missing module and a missing name both give null, so callers need only one test.
void* Host::Symbol(const std::string& module, const char* name) const {
    void* handle = Module(module);
    return handle != nullptr ? FindSymbol(handle, name) : nullptr;
}

// Throws when the library cannot be opened, and returns false when it opens but does not start. In
// the second case the library stays held until UnloadPlugin. Call it with no plugin loaded,
// because the handle is overwritten.
bool Host::LoadPlugin(const std::string& path) {
    plugin = OpenLibrary(path);
    if (plugin == nullptr) {
        throw std::runtime_error("testbed: cannot load " + path + ": " + LastLoadError());
    }
    return StartPlugin();
}

bool Host::LoadPluginFile(const std::filesystem::path& path) {
    plugin = OpenLibrary(path);
    if (plugin == nullptr) {
        throw std::runtime_error("testbed: cannot load the plugin from a wide path: " + LastLoadError());
    }
    return StartPlugin();
}

bool Host::StartPlugin() {
    using Factory = void* (*)(const char*, int*);
    auto factory = reinterpret_cast<Factory>(FindSymbol(plugin, "CreateInterface"));
    // Starts as a failure, so a factory that returns an object but does not set the code to 0
    // counts as failed.
    int returnCode = -1;
    pluginObject = factory != nullptr ? factory("ISERVERPLUGINCALLBACKS002", &returnCode) : nullptr;
    if (pluginObject == nullptr || returnCode != 0) {
        return false;
    }
    auto** table = *static_cast<void***>(pluginObject);
    using DescriptionSlot = const char*(TB_THISCALL*)(void*);
    using LoadSlot = bool(TB_THISCALL*)(void*, void*, void*);
    // The description is read ahead of Load because the plugin list needs it. Slot 4 gives the
    // description, slot 0 is Load and slot 1, used by UnloadPlugin, is Unload.
    description = reinterpret_cast<DescriptionSlot>(table[4])(pluginObject);
    if (auto add = Function<int (*)(const char*, void*)>("engine", "Testbed_Engine_AddPluginOwned")) {
        // The entry is in the engine's list before Load runs, so the plugin can be found there
        // while it loads. The Host's address marks the entry as its own, and PluginIndex searches
        // for that mark. A failed Load leaves the entry in place until UnloadPlugin.
        add(description.c_str(), this);
    }
    // Both factories are passed as null. The result is kept because UnloadPlugin calls the
    // plugin's Unload only after a successful Load.
    pluginLoadSucceeded = reinterpret_cast<LoadSlot>(table[0])(pluginObject, nullptr, nullptr);
    return pluginLoadSucceeded;
}

int Host::PluginIndex() const {
    auto indexOf = Function<int (*)(const void*)>("engine", "Testbed_Engine_PluginIndexOf");
    return plugin != nullptr && indexOf != nullptr ? indexOf(this) : -1;
}

// As the engine unloads a plugin: its Unload operation (slot 1) when its load succeeded, its
// entry out of the plugin list, the library freed.
void Host::UnloadPlugin() {
    if (plugin == nullptr) {
        return;
    }
    if (pluginLoadSucceeded) {
        using UnloadSlot = void(TB_THISCALL*)(void*);
        reinterpret_cast<UnloadSlot>((*static_cast<void***>(pluginObject))[1])(pluginObject);
    }
    // Looked up now, because the list may have changed since the load, and before the handle is
    // cleared, because PluginIndex gives -1 without a plugin.
    const int index = PluginIndex();
    if (index >= 0) {
        if (auto remove = Function<void (*)(int)>("engine", "Testbed_Engine_RemovePlugin")) {
            remove(index);
        }
    }
    // Comes last, since the plugin's code and its object vanish with the library. The cleared
    // handle makes a second call return at once, as happens when a script unloads the plugin and
    // the destructor then runs.
    CloseLibrary(plugin);
    plugin = nullptr;
    pluginObject = nullptr;
    pluginLoadSucceeded = false;
}

// Goes through the engine where there is one, and otherwise straight to the console in vstdlib.
// With neither module the line is dropped.
void Host::Execute(const std::string& line, int source) {
    if (auto execute = Function<void (*)(const char*, int)>("engine", "Testbed_Engine_Execute")) {
        execute(line.c_str(), source);
    } else if (auto execute = Function<void (*)(const char*, int)>("vstdlib", "Testbed_Cvar_Execute")) {
        execute(line.c_str(), source);
    }
}

std::vector<ExecutedLine> Host::ExecutionLog() const {
    std::vector<ExecutedLine> lines;
    auto count = Function<int (*)()>("vstdlib", "Testbed_Cvar_LogCount");
    auto entry = Function<int (*)(int, char*, int)>("vstdlib", "Testbed_Cvar_LogEntry");
    if (count == nullptr || entry == nullptr) {
        return lines;
    }
    // The count is taken once at the start, so the result covers the lines logged up to this call.
    for (int i = 0, total = count(); i < total; ++i) {
        char text[1024];
        const int source = entry(i, text, sizeof(text));
        lines.push_back({text, source});
    }
    return lines;
}

// vstdlib's console entries and each other module's "Testbed_Snapshot_<module>".
std::string Host::Capture() const {
    using Snapshot = int (*)(char*, int);
    std::string text;
    for (const auto& module : modules) {
        const std::string symbol =
            module.name == "vstdlib" ? "Testbed_Cvar_Snapshot" : "Testbed_Snapshot_" + module.name;
        auto snapshot = reinterpret_cast<Snapshot>(FindSymbol(module.handle, symbol.c_str()));
        // Not every module has something to show, and one without a snapshot function adds no
        // heading either.
        if (snapshot == nullptr) {
            continue;
        }
        // Asks for the length first and then for the text, with one character more for the closing
        // zero. Nothing may change the module's state between the two calls, or the length would
        // no longer fit.
        const int length = snapshot(nullptr, 0);
        std::string part(static_cast<std::size_t>(length) + 1, '\0');
        snapshot(part.data(), length + 1);
        part.resize(static_cast<std::size_t>(length));
        // The heading keeps each module's part apart, and the fixed loading order lets two
        // captures be compared as plain text.
        text += "[" + module.name + "]\n" + part;
    }
    return text;
}

void Host::RunWallClock(int milliseconds, const std::function<bool()>& done) {
    using Clock = std::chrono::steady_clock;
    constexpr auto frame = std::chrono::milliseconds(15);
    const auto start = Clock::now();
    auto last = start;
    // The condition is tested before the first sleep, so one that already holds ends the call
    // without a frame. An empty function means there is no condition and only the time counts.
    while (Clock::now() - start < std::chrono::milliseconds(milliseconds) && !(done && done())) {
        std::this_thread::sleep_for(frame);
        const auto now = Clock::now();
        // Moves the testbed's clock by the time that really passed, not by the nominal 15 ms,
        // because a sleep may last longer: one of 17 ms moves it by 17. This comes before the
        // frame, so the frame's steps already see the new time.
        AdvanceTime(
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count()));
        last = now;
        RunFrames(1);
    }
}

std::vector<std::string> Host::OffThreadCalls() const {
    std::vector<std::string> calls;
    const int count = Function<int (*)()>("tier0", "Testbed_OffThreadCallCount")();
    auto call = Function<int (*)(int, char*, int)>("tier0", "Testbed_OffThreadCall");
    for (int i = 0; i < count; ++i) {
        char name[64];
        call(i, name, sizeof(name));
        calls.emplace_back(name);
    }
    return calls;
}

// Needs tier0 to be loaded, as do the other clock and log functions here.
void Host::AdvanceTime(int milliseconds) {
    Function<void (*)(int)>("tier0", "Testbed_AdvanceTime")(milliseconds);
}

std::int64_t Host::NowMs() const {
    return Function<std::int64_t (*)()>("tier0", "Testbed_NowMs")();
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
    // Copies the whole log from the first line until an index is refused, so the cost grows with
    // the log. TakeTranscript reads only what is new.
    for (int i = 0; read(i, &line); ++i) {
        lines.push_back({line.function, line.r, line.g, line.b, line.a, line.channel, line.text});
    }
    return lines;
}

std::string Host::Transcript(std::size_t from) const {
    // The position is this function's own copy, so the caller's value does not move and the same
    // stretch can be read again.
    return TakeTranscript(from);
}

// Reads on from the position kept, so that a long script's time grows with its length: a copy of
// the whole log after every line made it grow with its square.
std::string Host::TakeTranscript(std::size_t& printed) const {
    auto read = Function<bool (*)(int, TestbedLogLine*)>("tier0", "Testbed_LogLine");
    std::string text;
    TestbedLogLine line;
    // The position always names the next unread line, and a refused read leaves it there, so a
    // later call goes on without a gap or a repeat. The limit keeps the conversion to int in
    // range.
    for (; printed <= INT_MAX && read(static_cast<int>(printed), &line); ++printed) {
        text += line.text;
    }
    return text;
}

// Returns whether the script should go on, which is false only for "@quit". Empty lines and lines
// that start with # are skipped, those that start with @ go to a directive, and the rest go to the
// console.
bool Host::RunLine(const std::string& line) {
    if (line.empty() || line[0] == '#') {
        return true;
    }
    if (line[0] != '@') {
        Execute(line);
        return true;
    }
    // The handler gets this same stream once the name has been read, so its own reads start at the
    // first argument.
    std::istringstream words(line.substr(1));
    std::string directive;
    words >> directive;
    if (directive == "quit") {
        return false;
    }
    auto found = Directives().find(directive);
    if (found == Directives().end()) {
        // An unknown name is reported on the console and the script goes on.
        Execute("echo testbed: unknown directive @" + directive);
    } else {
        found->second.handler(*this, words);
    }
    return true;
}

std::string Host::DirectiveHelp() {
    std::string text;
    for (const auto& [name, entry] : Directives()) {
        text += "@" + name + " " + entry.usage + "\n";
    }
    // "@quit" is added by hand because RunLine handles it itself and it is not in the table. The
    // others come out sorted by name, as the map keeps them.
    return text + "@quit\n";
}

namespace {

const Directive loadDirective("load", "(load mox.dll)",
                              [](Host& host, std::istringstream&) { host.LoadPlugin(); });
const Directive unloadDirective("unload", "(unload mox.dll)",
                                [](Host& host, std::istringstream&) { host.UnloadPlugin(); });
// A game that quits without unloading its plugins: the engine takes its commands out of the
// console, then the process ends, the plugin still loaded; the static objects of every module, the
// plugin's among them, are destroyed by the process's exit.
const Directive exitDirective("exit", "(end the process with the plugin still loaded)",
                              [](Host& host, std::istringstream&) {
                                  if (auto stop =
                                          host.Function<void (*)()>("engine", "Testbed_Engine_Stop")) {
                                      stop();
                                  }
                                  // std::exit does not unwind the stack, so a Host held in a local
                                  // variable is not destroyed and does not unload the plugin.
                                  // Static objects are still destroyed.
                                  std::exit(0);
                              });
const Directive advanceDirective("advance", "<milliseconds> (move the clock on)",
                                 [](Host& host, std::istringstream& words) {
                                     int milliseconds = 0;
                                     words >> milliseconds;
                                     host.AdvanceTime(milliseconds);
                                 });
const Directive framesDirective("frames", "<count> (run engine frames)",
                                [](Host& host, std::istringstream& words) {
                                    // "@frames" alone runs one frame, since a missing number
                                    // leaves this value as it is.
                                    int count = 1;
                                    words >> count;
                                    host.RunFrames(count);
                                });
const Directive wallClockDirective("wallclock", "<milliseconds> (run frames for that much real time)",
                                   [](Host& host, std::istringstream& words) {
                                       int milliseconds = 0;
                                       words >> milliseconds;
                                       host.RunWallClock(milliseconds);
                                   });
// Waits for a thread of the plugin's that reports on the console, such as the renderer's worker.
const Directive waitDirective(
    "wait",
    "<milliseconds> <text> (run frames in real time until a console line holds the text, at most that long)",
    [](Host& host, std::istringstream& words) {
        int milliseconds = 0;
        // Skips the blanks before the text, so that the rest of the line, inner spaces included,
        // is what gets searched for.
        words >> milliseconds >> std::ws;
        std::string text;
        std::getline(words, text);
        // Lines printed before this directive count too: the thread may have been quick. Each line
        // is read once.
        std::size_t read = 0;
        bool seen = false;
        // The position is captured by reference and moves on with each check, so a check searches
        // only the output added since the one before. It is separate from RunScript's position, so
        // the lines read here are still printed.
        host.RunWallClock(milliseconds, [&] {
            seen = seen || host.TakeTranscript(read).find(text) != std::string::npos;
            return seen;
        });
    });
const Directive offThreadDirective("off_thread_calls", "(print the engine calls made off its main thread)",
                                   [](Host& host, std::istringstream&) {
                                       const auto calls = host.OffThreadCalls();
                                       host.Execute("echo testbed: " + std::to_string(calls.size()) +
                                                    " engine calls off the main thread");
                                   });
// Outside programs that read the game's memory open its process by this id; under wine it is the
// Windows one, which the id of the program that started wine is not.
const Directive pidDirective("pid", "(print the process id)", [](Host& host, std::istringstream&) {
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = getpid();
#endif
    host.Execute("echo testbed: process id " + std::to_string(pid));
});
// Whether the process has a shared library loaded, by the name it is opened by.
const Directive loadedDirective("loaded", "<library file> (say whether the process has it loaded)",
                                [](Host& host, std::istringstream& words) {
                                    std::string file;
                                    words >> file;
#ifdef _WIN32
                                    const bool loaded = GetModuleHandleA(file.c_str()) != nullptr;
#else
                                    // RTLD_NOLOAD gives a handle only if the library is already
                                    // loaded, so asking does not load it. It does add a reference,
                                    // which is closed again below so that the library can still be
                                    // unloaded. The Windows call above adds none.
                                    void* handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
                                    const bool loaded = handle != nullptr;
                                    if (loaded) {
                                        dlclose(handle);
                                    }
#endif
                                    host.Execute("echo testbed: " + file + (loaded ? " is" : " is not") +
                                                 " loaded");
                                });
const Directive wallTimeDirective("walltime", "<seconds since 1970> (set the calendar)",
                                  [](Host& host, std::istringstream& words) {
                                      std::int64_t seconds = 0;
                                      words >> seconds;
                                      host.SetWallTime(seconds);
                                  });

} // namespace

void Host::RunScript(std::istream& input, std::ostream& output) {
    // Starts at the log's present end, so lines logged while the Host was being built are not
    // printed.
    std::size_t printed = LogSize();
    std::string line;
    bool going = true;
    // A request to quit, whether from "@quit" or from the engine, is tested before the next line
    // is taken, so the input is not read any further.
    while (going && !QuitRequested() && std::getline(input, line)) {
        going = RunLine(line);
        // Prints what this line logged, also for the one that ends the script. The flush after
        // each line means that earlier output is already out if a later line, such as "@exit",
        // ends the process.
        output << TakeTranscript(printed) << std::flush;
    }
}

} // namespace testbed
