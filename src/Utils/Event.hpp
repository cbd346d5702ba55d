/*
 * Connects code that raises an event with the handlers registered for it, matched at compile time:
 * the Kind picks both the payload type and the list. Register places a handler by priority, and
 * Trigger passes the payload by value to one after another. The lists are plain statics without a
 * lock, so registering and triggering one kind must not overlap.
 */
#pragma once
#include <functional>
#include <vector>

// Priority-ordered handler lists, one per kind of event.
namespace Event {

struct SessionStart {};
struct SessionEnd {};
struct Exit {};
struct DemoStart {};
struct DemoStop {};
struct PreTick {
    bool simulating;
    int tick;
};
struct PostTick {
    bool simulating;
    int tick;
};
struct CmFlags {
    int slot;
    float time;
    bool end;
};
struct ProcessMovement {
    int slot;
    bool server;
};

enum Kind {
    SESSION_START,
    SESSION_END,
    EXIT,
    DEMO_START,
    DEMO_STOP,
    PRE_TICK,
    POST_TICK,
    CM_FLAGS,
    PROCESS_MOVEMENT
};

template <Kind K>
struct PayloadOf;
template <>
struct PayloadOf<SESSION_START> {
    using Type = SessionStart;
};
template <>
struct PayloadOf<SESSION_END> {
    using Type = SessionEnd;
};
template <>
struct PayloadOf<EXIT> {
    using Type = Exit;
};
template <>
struct PayloadOf<DEMO_START> {
    using Type = DemoStart;
};
template <>
struct PayloadOf<DEMO_STOP> {
    using Type = DemoStop;
};
template <>
struct PayloadOf<PRE_TICK> {
    using Type = PreTick;
};
template <>
struct PayloadOf<POST_TICK> {
    using Type = PostTick;
};
template <>
struct PayloadOf<CM_FLAGS> {
    using Type = CmFlags;
};
template <>
struct PayloadOf<PROCESS_MOVEMENT> {
    using Type = ProcessMovement;
};

template <Kind K>
using Payload = typename PayloadOf<K>::Type;

// A plain function is called directly; any other handler runs through `closure`.
template <Kind K>
struct Entry {
    void (*function)(Payload<K>) = nullptr;
    std::function<void(Payload<K>)> closure;
    int priority = 0;

    void operator()(Payload<K> payload) const {
        if (function != nullptr) {
            function(payload);
        } else {
            closure(payload);
        }
    }
};

template <Kind K>
std::vector<Entry<K>>& Handlers() {
    // Built on the first call, so handlers may be registered during static initialisation,
    // whichever unit runs first.
    static std::vector<Entry<K>> list;
    return list;
}

// Inserted before the first entry of lower or equal priority: higher priorities run first and,
// among equal priorities, the newest runs first.
template <Kind K>
void Register(std::function<void(Payload<K>)> handler, int priority = 0) {
    auto& list = Handlers<K>();
    auto at = list.begin();
    // With priorities 10, 5, 0 in the list, a new 5 passes the 10 and stops at the old 5, giving
    // 10, new 5, old 5, 0.
    while (at != list.end() && at->priority > priority) {
        ++at;
    }
    Entry<K> entry{nullptr, {}, priority};
    // Matches a stored pointer of exactly this type; a lambda, even one without captures, keeps
    // its own type and goes to the closure.
    if (const auto* plain = handler.template target<void (*)(Payload<K>)>()) {
        entry.function = *plain;
    } else {
        entry.closure = std::move(handler);
    }
    list.insert(at, std::move(entry));
}

template <Kind K>
void Trigger(Payload<K> payload = {}) {
    // A handler must not register another of the same kind while this loop runs, as the insertion
    // can move the entries under it.
    for (const auto& entry : Handlers<K>()) {
        entry(payload);
    }
}

} // namespace Event
