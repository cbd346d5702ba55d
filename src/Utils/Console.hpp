#pragma once
#include <functional>
#include <type_traits>

#include "Utils/Color.hpp"
#include "Utils/Module.hpp"
#include "Utils/Platform.hpp"

// The engine's logging exports of tier0.dll and the plugin's print family. Texts handed to a
// format are passed as texts, never as objects, and reach the engine unchanged.
class Console : public Module {
public:
    using MsgFunction = void (*)(const char* format, ...);
    using ColorMsgFunction = void (*)(const Color& color, const char* format, ...);

    static inline const Color defaultColor{247, 214, 68};
    static inline const Color highlightColor{110, 247, 76};

    MsgFunction Msg = nullptr;
    ColorMsgFunction ConColorMsg = nullptr;
    MsgFunction Warning = nullptr;
    MsgFunction DevMsg = nullptr;
    MsgFunction DevWarning = nullptr;
    void (*PushLoggingState)(bool threadLocal, bool clearState) = nullptr;
    void (*PopLoggingState)(bool threadLocal) = nullptr;
    void (*RegisterLoggingListener)(void* listener) = nullptr;
    bool (*HasTag)(int channel, const char* tag) = nullptr;
    void (*SetChannelSpewLevelByTag)(const char* tag, int minimumSeverity) = nullptr;

    bool Init() override;
    void Shutdown() override {}
    const char* Name() override { return "tier0.dll"; }

    template <typename... Args>
    void Print(const char* format, Args... args) {
        CheckArguments<Args...>();
        ConColorMsg(defaultColor, format, args...);
    }
    template <typename... Args>
    void PrintHighlight(const char* format, Args... args) {
        CheckArguments<Args...>();
        ConColorMsg(highlightColor, format, args...);
    }

private:
    template <typename... Args>
    static constexpr void CheckArguments() {
        static_assert((std::is_scalar_v<Args> && ...), "console formats take texts and numbers only");
    }
};

extern Console* console;

// Receives every line the engine prints on channels tagged "Console". The engine calls it through
// its logging-listener table: log (context, message), then the deleting destructor.
class ConsoleListener {
public:
    explicit ConsoleListener(std::function<void(const char*)> callback);
    ~ConsoleListener();
    ConsoleListener(const ConsoleListener&) = delete;
    ConsoleListener& operator=(const ConsoleListener&) = delete;

private:
    static void MOX_THISCALL Log(ConsoleListener* self, const int* context, const char* message);
    static void MOX_THISCALL DeletingDestructor(ConsoleListener* self, unsigned flags);

    static const void* const table[2];
    // The engine reads its table through the object's first word.
    [[maybe_unused]] const void* const* vtable = table;
    std::function<void(const char*)> callback;
};
