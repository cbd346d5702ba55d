#pragma once
#include <cstring>
#include <new>
#include <vector>

// A wrapper of one engine DLL or interface group: acquires interfaces and installs hooks in Init,
// removes them in Shutdown.
class Module {
public:
    bool hasLoaded = false;

    virtual ~Module() = default;
    virtual bool Init() = 0;
    virtual void Shutdown() = 0;
    virtual const char* Name() = 0;
};

// Objects are created zero-filled before their constructor runs, so fields a constructor leaves
// alone read as zero. GCC treats such a fill as dead unless built with -fno-lifetime-dse, which the
// build sets for every user of these templates.
template <typename T>
T* CreateZeroFilled() {
    void* memory = ::operator new(sizeof(T));
    std::memset(memory, 0, sizeof(T));
    return new (memory) T();
}

class ModuleList {
public:
    ~ModuleList();

    template <typename T>
    T* Add(T** instance) {
        auto* module = CreateZeroFilled<T>();
        *instance = module;
        list.push_back(module);
        return module;
    }
    void InitAll();
    void ShutdownAll();
    void DeleteAll();

private:
    std::vector<Module*> list;
};
