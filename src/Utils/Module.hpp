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

// The global instance pointer of one feature or module class. A list that deletes its object
// empties the pointer, so that nothing reaches a deleted object through it; where the library stays
// mapped after an unload, a later load then finds every pointer empty, as a fresh library does.
class InstanceSlot {
public:
    template <typename T>
    static InstanceSlot Of(T** instance) {
        return {instance, [](void* slot) -> const void* { return *static_cast<T**>(slot); },
                [](void* slot) { *static_cast<T**>(slot) = nullptr; }};
    }
    bool Holds(const void* object) const { return read(slot) == object; }
    void Clear() const { clear(slot); }

private:
    InstanceSlot(void* slot, const void* (*read)(void*), void (*clear)(void*))
        : slot(slot), read(read), clear(clear) {}

    void* slot;
    const void* (*read)(void*);
    void (*clear)(void*);
};

// Deletes an object of a list and then empties its global pointer when that still holds it (the
// object's destructor may still reach the object through it).
template <typename Object>
void DeleteAndClear(Object* object, const InstanceSlot& slot) {
    const bool held = slot.Holds(object);
    delete object;
    if (held) {
        slot.Clear();
    }
}

class ModuleList {
public:
    ~ModuleList();

    template <typename T>
    T* Add(T** instance) {
        auto* module = CreateZeroFilled<T>();
        *instance = module;
        Append(module, InstanceSlot::Of(instance));
        return module;
    }
    void InitAll();
    void ShutdownAll();
    // Deletes every module and empties its global pointer.
    void DeleteAll();

private:
    // Out of line: the loader adds every module once, and one copy of the list's growth serves all.
    void Append(Module* module, InstanceSlot slot);

    struct Entry {
        Module* module;
        InstanceSlot slot;
    };
    std::vector<Entry> list;
};
