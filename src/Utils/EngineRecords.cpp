/*
 * Supplies the trace filter records with hand-built function tables instead of C++ virtual
 * functions, and turns an entity input's value into text. Each constructor stores a table's
 * address in the record, and the engine calls through it.
 */
#include "Utils/EngineRecords.hpp"

#include <cstdio>

namespace {

bool MOX_THISCALL HitsEverything(CTraceFilter*, void*, int) {
    return true;
}
int MOX_THISCALL TraceEverything(CTraceFilter*) {
    return 0;
}
bool MOX_THISCALL HitsAllButPassEntity(CTraceFilterSimple* self, void* entity, int) {
    return entity != self->passEntity;
}
void MOX_THISCALL SetPassEntity(CTraceFilterSimple* self, const void* entity) {
    self->passEntity = entity;
}
void MOX_THISCALL SetCollisionGroup(CTraceFilterSimple* self, int group) {
    self->collisionGroup = group;
}

// Entries are called by position, so their order and signatures must match the engine's interface;
// the simple filter's table repeats these two slots before its setters.
const void* const filterTable[] = {reinterpret_cast<const void*>(&HitsEverything),
                                   reinterpret_cast<const void*>(&TraceEverything)};
const void* const simpleFilterTable[] = {
    reinterpret_cast<const void*>(&HitsAllButPassEntity), reinterpret_cast<const void*>(&TraceEverything),
    reinterpret_cast<const void*>(&SetPassEntity), reinterpret_cast<const void*>(&SetCollisionGroup)};

} // namespace

CTraceFilter::CTraceFilter() : vtable(filterTable) {}

CTraceFilterSimple::CTraceFilterSimple() : CTraceFilter(simpleFilterTable) {}

const char* EntityInputValue::ToString() const {
    // Large enough for any 32-bit integer: -2147483648 takes 11 characters and the terminator.
    static char number[16];
    switch (type) {
    case Text:
        // The engine keeps the empty text of a string value as a null word.
        return value.text != nullptr ? value.text : "";
    case Integer:
        std::snprintf(number, sizeof(number), "%i", value.integer);
        return number;
    case Boolean:
        return value.boolean ? "true" : "false";
    default:
        return "";
    }
}
