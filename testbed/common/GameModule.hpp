#pragma once
// How a game module finds the engine modules of its own game tree: in the root's bin folder,
// two folders above its own bin folder. A process may hold other copies of the engine modules
// (a test may load one on its own), so a module is found by its full path, never by its name.
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace game {

using Factory = void* (*)(const char* name, int* returnCode);

// The full path of the module that holds `code`.
inline std::string ModulePath(const void* code) {
#ifdef _WIN32
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCSTR>(code), &module);
    char buffer[MAX_PATH];
    DWORD length = GetModuleFileNameA(module, buffer, sizeof(buffer));
    std::string path(buffer, length);
#else
    Dl_info info{};
    std::string path = dladdr(code, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
#endif
    for (char& c : path) {
        c = c == '\\' ? '/' : c;
    }
    return path;
}

inline std::string ParentFolder(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The game's root folder of the module that holds `code` (<root>/<mod>/bin/<module>).
inline std::string RootFolder(const void* code) {
    return ParentFolder(ParentFolder(ParentFolder(ModulePath(code))));
}

// CreateInterface of an engine module of the same game tree, when that module is loaded.
inline Factory EngineFactory(const void* code, const char* file) {
    std::string path = RootFolder(code) + "/bin/" + file;
#ifdef _WIN32
    for (char& c : path) {
        c = c == '/' ? '\\' : c;
    }
    HMODULE module = GetModuleHandleA(path.c_str());
    return module != nullptr
               ? reinterpret_cast<Factory>(reinterpret_cast<void*>(GetProcAddress(module, "CreateInterface")))
               : nullptr;
#else
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) {
        return nullptr;
    }
    auto factory = reinterpret_cast<Factory>(dlsym(module, "CreateInterface"));
    // RTLD_NOLOAD still counts a reference; the host owns the library.
    dlclose(module);
    return factory;
#endif
}

} // namespace game
