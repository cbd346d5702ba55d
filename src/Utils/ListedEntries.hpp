#pragma once
#include <cstdint>
#include <vector>

// Console entries defined at namespace scope are constants of the library's image: no code runs at
// start-up to make them, and each leaves a pointer to itself in a section of its own kind, which the
// entry list reads once.

// The pointers between two addresses of a section, in the order of the image. A linker may pad
// between the parts it joins; padding reads as null and is passed over.
template <typename T>
std::vector<T*> ListedEntries(const void* first, const void* last) {
    const auto begin = reinterpret_cast<std::uintptr_t>(first);
    const auto end = reinterpret_cast<std::uintptr_t>(last);
    std::vector<T*> entries;
    entries.reserve((end - begin) / sizeof(T*));
    for (std::uintptr_t at = begin; at < end; at += sizeof(T*)) {
        if (T* entry = *reinterpret_cast<T* const*>(at)) {
            entries.push_back(entry);
        }
    }
    return entries;
}

// The entries of one kind: those of the image, then those made at run time. At exit the list may
// be destroyed before wrappers defined at namespace scope, which then have no list to leave.
template <typename T>
struct EntryList {
    std::vector<T*> entries;
    static inline bool gone = false;
    ~EntryList() { gone = true; }
};

// Takes an entry made at run time out of its kind's list, unless the list is gone already.
template <typename T>
void LeaveList(T* entry) {
    if (!EntryList<T>::gone) {
        std::erase(T::GetList(), entry);
    }
}

// MOX_LISTED_BOUNDS defines `function()`, the entries of the section `kind`. On Windows the linker
// sorts the parts of a section by the name after its '$', so two markers bound the entries;
// elsewhere the linker names the section's bounds.
#ifdef _WIN32
#define MOX_LISTED_SECTION(kind) ".data$" #kind "_m"
#define MOX_LISTED_MARKERS(Type, kind)                                                                       \
    namespace {                                                                                              \
    [[gnu::used, gnu::section(".data$" #kind "_a")]] Type* kind##Begin = nullptr;                            \
    [[gnu::used, gnu::section(".data$" #kind "_z")]] Type* kind##End = nullptr;                              \
    }
#define MOX_LISTED_RANGE(kind) &kind##Begin + 1, &kind##End
#else
#define MOX_LISTED_SECTION(kind) #kind
#define MOX_LISTED_MARKERS(Type, kind)                                                                       \
    extern "C" [[gnu::visibility("hidden")]] Type* const __start_##kind[];                                   \
    extern "C" [[gnu::visibility("hidden")]] Type* const __stop_##kind[];
#define MOX_LISTED_RANGE(kind) __start_##kind, __stop_##kind
#endif
#define MOX_LISTED_BOUNDS(Type, kind, function)                                                              \
    MOX_LISTED_MARKERS(Type, kind)                                                                           \
    namespace {                                                                                              \
    std::vector<Type*> function() {                                                                          \
        return ListedEntries<Type>(MOX_LISTED_RANGE(kind));                                                  \
    }                                                                                                        \
    }

// Defines `name` as the constant entry `Type(Type::Listed{}, ...)` and lists it in the section `kind`.
#define MOX_LISTED_ENTRY(Type, kind, name, ...)                                                              \
    extern Type name;                                                                                        \
    [[gnu::used, gnu::section(MOX_LISTED_SECTION(kind))]] static Type* name##Listed = &name;                 \
    constinit Type name(Type::Listed{}, __VA_ARGS__)
