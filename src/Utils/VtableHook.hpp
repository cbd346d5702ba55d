#pragma once
#include <cstdint>

// Wraps an engine interface object and, when asked, gives it a private copy of its virtual table
// whose slots can be replaced; the engine's own table is never written.
class VtableHook {
public:
    static VtableHook* Acquire(const char* moduleName, const char* interfaceName, bool copy, bool install);
    static VtableHook* Create(void* object, bool copy, bool install);
    static void Delete(VtableHook* hook);

    void EnableHooks();
    void DisableHooks();
    bool Replace(const void* detour, void* previous, int index);
    template <typename T>
    bool Replace(const void* detour, T& previous, int index) {
        return Replace(detour, static_cast<void*>(&previous), index);
    }
    std::uintptr_t OriginalSlot(int index, bool follow = false) const;
    void* ThisPtr() const { return object; }
    int Count() const { return count; }

private:
    VtableHook() = default;
    ~VtableHook();

    void* object = nullptr;
    std::uintptr_t* original = nullptr;
    int count = 0;
    bool isHooked = false;
    std::uintptr_t* copy = nullptr;
};

// The object behind an interface name in an engine module, or null with a developer warning.
void* GetInterface(const char* moduleName, const char* interfaceName);
