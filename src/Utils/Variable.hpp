#pragma once
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "Utils/ListedEntries.hpp"

// The engine calls a change callback with the variable's interface side (the record + 24), the
// former text and the former float value.
using ChangeCallback = void (*)(void* variable, const char* oldText, float oldValue);

// The engine's growable list of change callbacks, as five words.
struct CallbackList {
    ChangeCallback* storage;
    int allocated;
    int growth;
    int count;
    ChangeCallback* elements;
};
static_assert(sizeof(CallbackList) == 20);

// The engine's variable record.
struct ConsoleVariableRecord {
    const void* vtable;
    void* next;
    bool registered;
    const char* name;
    const char* help;
    int flags;
    const void* interfaceVtable;
    ConsoleVariableRecord* parent;
    const char* defaultValue;
    char* text;
    int textLength;
    float floatValue;
    int intValue;
    bool hasMinimum;
    float minimum;
    bool hasMaximum;
    float maximum;
    CallbackList callbacks;
};
static_assert(sizeof(ConsoleVariableRecord) == 88);
static_assert(offsetof(ConsoleVariableRecord, flags) == 20);
static_assert(offsetof(ConsoleVariableRecord, interfaceVtable) == 24);
static_assert(offsetof(ConsoleVariableRecord, parent) == 28);
static_assert(offsetof(ConsoleVariableRecord, defaultValue) == 32);
static_assert(offsetof(ConsoleVariableRecord, text) == 36);
static_assert(offsetof(ConsoleVariableRecord, textLength) == 40);
static_assert(offsetof(ConsoleVariableRecord, floatValue) == 44);
static_assert(offsetof(ConsoleVariableRecord, intValue) == 48);
static_assert(offsetof(ConsoleVariableRecord, hasMinimum) == 52);
static_assert(offsetof(ConsoleVariableRecord, minimum) == 56);
static_assert(offsetof(ConsoleVariableRecord, hasMaximum) == 60);
static_assert(offsetof(ConsoleVariableRecord, maximum) == 64);
static_assert(offsetof(ConsoleVariableRecord, callbacks) == 68);

// The engine's flags the plugin handles.
namespace VariableFlags {
constexpr int DevelopmentOnly = 0x2;
constexpr int Hidden = 0x10;
constexpr int NeverAsString = 0x1000;
constexpr int Cheat = 0x4000;
// Also for commands: demos do not record their lines.
constexpr int DontRecord = 0x20000;
} // namespace VariableFlags

// A console variable of the plugin's own, or a reference to an engine variable found by name.
class ConsoleVariable {
public:
    // Deletes a variable made at run time; it leaves the list so that exit never reaches it, and
    // the engine gets its own list of change callbacks back.
    struct Deleter {
        void operator()(ConsoleVariable* variable) const;
    };
    using Owned = std::unique_ptr<ConsoleVariable, Deleter>;
    // A variable made at run time, with the arguments of a listed one: it joins the list until it
    // is deleted.
    template <typename... Arguments>
    static Owned Make(Arguments... arguments) {
        Owned made(new ConsoleVariable(Listed{}, arguments...));
        made->isListed = false;
        made->Track();
        return made;
    }
    // A by-name wrapper made at run time.
    static Owned Make(const char* name) { return Owned(new ConsoleVariable(name)); }

    constexpr ConsoleVariable() = default;
    // Unlocking a by-name wrapper or giving it callbacks puts it in the list, which then holds it
    // until the end: such a wrapper is defined at namespace scope or made by Make.
    explicit ConsoleVariable(const char* name);
    ConsoleVariable(const ConsoleVariable&) = delete;
    ConsoleVariable& operator=(const ConsoleVariable&) = delete;
    // A by-name wrapper may replace an empty one.
    ConsoleVariable& operator=(ConsoleVariable&& other) noexcept;

    // The same variables, made as constants: for the definitions of MOX_VARIABLE, whose list is the
    // image's section rather than a registration at start-up.
    struct Listed {};
    constexpr ConsoleVariable(Listed, const char* name, const char* value, const char* help,
                              int flags = VariableFlags::NeverAsString, ChangeCallback callback = nullptr)
        : isListed(true) {
        // A numeric variable without explicit bounds is a switch.
        const bool bounded = flags != 0;
        Define(name, value, help, flags, bounded, 0.0f, bounded, 1.0f, callback);
    }
    constexpr ConsoleVariable(Listed, const char* name, const char* value, float minimum, const char* help,
                              int flags = VariableFlags::NeverAsString, ChangeCallback callback = nullptr)
        : isListed(true) {
        Define(name, value, help, flags, true, minimum, false, 0.0f, callback);
    }
    constexpr ConsoleVariable(Listed, const char* name, const char* value, float minimum, float maximum,
                              const char* help, int flags = VariableFlags::NeverAsString,
                              ChangeCallback callback = nullptr)
        : isListed(true) {
        Define(name, value, help, flags, true, minimum, true, maximum, callback);
    }

    bool operator!() const { return record == nullptr; }
    ConsoleVariableRecord* Record() const { return record; }
    bool IsRegistered() const { return isRegistered; }
    bool IsReference() const { return isReference; }
    bool HasCustomCallback() const { return hasCustomCallback; }
    int GameMask() const { return gameMask; }

    // The engine's int is the float converted, which turns a value beyond int's range into INT_MIN:
    // such a value reads as the nearest int, a value that is not a number as 0.
    int GetInt() const {
        const float value = record->floatValue;
        if (std::isnan(value)) {
            return 0;
        }
        if (value >= 2147483648.0f) {
            return INT_MAX;
        }
        if (value < -2147483648.0f) {
            return INT_MIN;
        }
        return record->intValue;
    }
    bool GetBool() const { return GetInt() != 0; }
    float GetFloat() const { return record->floatValue; }
    const char* GetString() const { return record->text != nullptr ? record->text : ""; }
    int GetFlags() const { return record->flags; }
    void SetFlags(int flags) { record->flags = flags; }
    void AddFlag(int flag) { record->flags |= flag; }
    void RemoveFlag(int flag) { record->flags &= ~flag; }
    void SetValue(int value);
    void SetValue(const char* value);

    ConsoleVariable* UniqueFor(int mask) {
        gameMask = mask;
        return this;
    }
    void AddCallback(ChangeCallback callback);
    void MuteCallbacks();
    void UnmuteCallbacks();
    void Unlock(bool asCheat = true);
    void Lock();
    bool IsUnlocked() const { return isUnlocked; }
    int SavedFlags() const { return savedFlags; }

    void Register();
    void Unregister();

    static std::vector<ConsoleVariable*>& GetList();
    static int RegisterAll();
    static void UnregisterAll();
    static void RestoreCallbacks();

private:
    // Makes the variable's own record, unregistered, the engine's list of change callbacks holding
    // the one given.
    constexpr void Define(const char* name, const char* value, const char* help, int flags, bool hasMinimum,
                          float minimum, bool hasMaximum, float maximum, ChangeCallback callback) {
        own = ConsoleVariableRecord{};
        own.name = name;
        own.defaultValue = value;
        own.help = help;
        own.flags = flags;
        own.hasMinimum = hasMinimum;
        own.minimum = minimum;
        own.hasMaximum = hasMaximum;
        own.maximum = maximum;
        firstCallback = callback;
        if (callback != nullptr) {
            own.callbacks = {&firstCallback, 1, 0, 1, &firstCallback};
        }
        record = &own;
    }
    void Track();
    // Puts the engine's list of change callbacks back where callbacks of the wrapper's own replaced it.
    void RestoreOwnCallbacks();
    void ReleaseOwnCallbacks();

    // The record while unregistered; registering hands the engine a copy of it.
    ConsoleVariableRecord own{};
    ChangeCallback firstCallback = nullptr;
    ConsoleVariableRecord* record = nullptr;
    int savedFlags = 0;
    CallbackList savedCallbacks{};
    int savedCallbackCount = 0;
    int gameMask = 0;
    bool isRegistered = false;
    bool isReference = false;
    bool hasCustomCallback = false;
    bool isUnlocked = false;
    // Made by Listed: the list reads it from the image and keeps it for the life of the process.
    bool isListed = false;
    // The enlarged callback list lives here: the engine's own storage stays untouched until restored.
    ChangeCallback* ownCallbacks = nullptr;
    int ownCallbackRoom = 0;
};

// Nothing runs for the image's variables when it is unloaded.
static_assert(std::is_trivially_destructible_v<ConsoleVariable>);

// A variable defined at namespace scope: MOX_VARIABLE(name, arguments of a constructor).
#define MOX_VARIABLE(name, ...) MOX_LISTED_ENTRY(ConsoleVariable, mox_variables, name, __VA_ARGS__)
