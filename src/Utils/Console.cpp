/*
 * Looks up tier0.dll's print and logging exports by name and passes messages of tagged channels on
 * to a callback. Console::Init has to fill the pointers before a ConsoleListener is made, since
 * the listener calls them through the global `console`. Each listener lives inside one logging
 * state, pushed by its constructor and popped by its destructor, so listeners must end in the
 * reverse order of their making.
 */
#include "Utils/Console.hpp"

#include <utility>

#include "Utils/ProcessModules.hpp"

Console* console = nullptr;

namespace {

template <typename T>
void Take(HMODULE module, const char* name, T& out) {
    out = ProcAddress<T>(module, name);
}

} // namespace

bool Console::Init() {
    HMODULE tier0 = ProcessModules::GetHandle(Name());
    if (tier0 != nullptr) {
        Take(tier0, "Msg", Msg);
        Take(tier0, "?ConColorMsg@@YAXABVColor@@PBDZZ", ConColorMsg);
        Take(tier0, "Warning", Warning);
        Take(tier0, "?DevMsg@@YAXPBDZZ", DevMsg);
        Take(tier0, "?DevWarning@@YAXPBDZZ", DevWarning);
        Take(tier0, "LoggingSystem_PushLoggingState", PushLoggingState);
        Take(tier0, "LoggingSystem_PopLoggingState", PopLoggingState);
        Take(tier0, "LoggingSystem_RegisterLoggingListener", RegisterLoggingListener);
        Take(tier0, "LoggingSystem_HasTag", HasTag);
        Take(tier0, "LoggingSystem_SetChannelSpewLevelByTag", SetChannelSpewLevelByTag);
    }
    // Only the print functions decide the result; the logging pointers can be null even when it is
    // true.
    hasLoaded = tier0 != nullptr && Msg != nullptr && ConColorMsg != nullptr && Warning != nullptr &&
                DevMsg != nullptr && DevWarning != nullptr;
    return hasLoaded;
}

const void* const ConsoleListener::table[2] = {
    reinterpret_cast<const void*>(&ConsoleListener::Log),
    reinterpret_cast<const void*>(&ConsoleListener::DeletingDestructor)};

ConsoleListener::ConsoleListener(std::function<void(const char*)> callback) : callback(std::move(callback)) {
    // The push comes first, so that the listener and the spew level belong to the new state and go
    // with it at the pop.
    console->PushLoggingState(false, false);
    console->RegisterLoggingListener(this);
    console->SetChannelSpewLevelByTag("Console", 0);
}

ConsoleListener::~ConsoleListener() {
    console->PopLoggingState(false);
}

void MOX_THISCALL ConsoleListener::Log(ConsoleListener* self, const int* context, const char* message) {
    if (console->HasTag(*context, "Console")) {
        self->callback(message);
    }
}

void MOX_THISCALL ConsoleListener::DeletingDestructor(ConsoleListener* self, unsigned flags) {
    self->~ConsoleListener();
    // Bit 0 asks for the memory to be freed too; with flags 0 only the destructor runs.
    if (flags & 1) {
        ::operator delete(self);
    }
}
