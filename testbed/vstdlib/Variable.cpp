// Console variables: creation, destruction, value changes and change
// callbacks, as the engine's ConVar does them.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vstdlib/Cvar.hpp"

namespace vstdlib {
namespace {

// Keeps a console variable's text, float and int in step. Each setter finds the root record,
// applies the limits and stores both numbers, then calls ChangeText, which stores the text and
// runs the change callbacks; a callback therefore sees the new value in all three forms.
// CreateVariable fills a record and registers it, and ReleaseVariable gives back its text and
// callback block. The engineStorage set in the engine state records which callback blocks were
// allocated here, and only those are freed.
VariableRecord* RootOf(VariableRecord* variable) {
    return variable->parent != nullptr ? variable->parent : variable;
}

// The float-to-int conversion of the game's code (cvttss2si): values that do
// not fit, and NaN, give INT_MIN.
int32_t ToInt(float value) {
    // The upper bound is 2^31, which a float holds exactly and an int does not, hence the strict
    // comparison. The test is negated so that NaN, which fails both comparisons, lands here too.
    if (!(value >= -2147483648.0f && value < 2147483648.0f))
        return INT_MIN;
    return static_cast<int32_t>(value);
}

// Returns whether the value was changed, so callers know to rebuild their text or int. NaN passes
// through unchanged.
bool Clamp(const VariableRecord* variable, float& value) {
    if (variable->hasMin != 0 && value < variable->min) {
        value = variable->min;
        return true;
    }
    if (variable->hasMax != 0 && value > variable->max) {
        value = variable->max;
        return true;
    }
    return false;
}

void AppendChangeCallback(ChangeCallbackList& list, ChangeCallback callback) {
    EngineState& state = Engine();
    if (list.count >= list.allocated || list.storage == nullptr) {
        // With growth 0 a full list of 3 grows to 4; with growth 4 it grows to 7.
        const int32_t capacity = list.count + (list.growth > 0 ? list.growth : 1);
        auto** storage = static_cast<void**>(std::calloc(capacity, sizeof(void*)));
        // Has to precede the free below, since elements may point into the old block.
        if (list.count > 0)
            std::memcpy(storage, list.elements, list.count * sizeof(void*));
        // A block the engine did not allocate is left to its owner.
        if (state.engineStorage.erase(list.storage) != 0)
            std::free(list.storage);
        // Marks the block as the engine's, so that a later growth or release may free it.
        state.engineStorage.insert(storage);
        list.storage = storage;
        list.allocated = capacity;
    }
    list.elements = list.storage;
    list.elements[list.count++] = reinterpret_cast<void*>(callback);
}

void ChangeText(VariableRecord* root, const char* value, float oldFloat) {
    // A copy, because the buffer is about to be overwritten or freed and the callbacks still need
    // the old text.
    const std::string oldText = root->text != nullptr ? root->text : "";
    const int32_t size = static_cast<int32_t>(std::strlen(value)) + 1;
    // The buffer only grows: after "140" (4 bytes), "90" reuses it and textSize stays 4.
    if (size > root->textSize || root->text == nullptr) {
        delete[] root->text;
        root->text = new char[size];
        root->textSize = size;
    }
    std::memcpy(root->text, value, size);
    void* interfaceSide = reinterpret_cast<char*>(root) + kVariableInterfaceOffset;
    // Count and elements are read again on every step: a callback may change
    // the list.
    for (int32_t i = 0; i < root->callbacks.count; ++i) {
        reinterpret_cast<ChangeCallback>(root->callbacks.elements[i])(interfaceSide, oldText.c_str(),
                                                                      oldFloat);
    }
}

void ReleaseCallbackStorage(EngineState& state, VariableRecord* variable) {
    ChangeCallbackList& list = variable->callbacks;
    if (list.storage == nullptr)
        return;
    // erase both tests ownership and ends it, so a block cannot be freed twice through this set.
    if (state.engineStorage.erase(list.storage) == 0) {
        Warning("vstdlib: %s is destroyed with change-callback storage the engine did not "
                "allocate; it is left alone\n",
                variable->base.name != nullptr ? variable->base.name : "(null)");
        return;
    }
    std::free(list.storage);
    list = ChangeCallbackList{};
}

} // namespace

// Makes no comparison with the current value, so callbacks run on every call. Text that is not a
// number is stored as given, with 0 as its value before limits.
void TB_THISCALL SetValueText(VariableRecord* self, const char* value) {
    VariableRecord* root = RootOf(self);
    if (value == nullptr)
        value = "";
    const float oldFloat = root->floatValue;
    float newFloat = static_cast<float>(std::atof(value));
    // Declared outside the if because value may point to it until ChangeText has copied it. With a
    // maximum of 140, "200" is stored as "140.000000".
    char clamped[32];
    if (Clamp(root, newFloat)) {
        std::snprintf(clamped, sizeof(clamped), "%f", newFloat);
        value = clamped;
    }
    root->floatValue = newFloat;
    root->intValue = ToInt(newFloat);
    ChangeText(root, value, oldFloat);
}

void TB_THISCALL SetValueFloat(VariableRecord* self, float value) {
    VariableRecord* root = RootOf(self);
    // Compared before limiting: with a maximum of 140 and a current value of 140, setting 200
    // still goes on and runs the callbacks.
    if (value == root->floatValue)
        return;
    Clamp(root, value);
    const float oldFloat = root->floatValue;
    root->floatValue = value;
    root->intValue = ToInt(value);
    char text[32];
    std::snprintf(text, sizeof(text), "%f", value);
    ChangeText(root, text, oldFloat);
}

void TB_THISCALL SetValueInt(VariableRecord* self, int value) {
    VariableRecord* root = RootOf(self);
    // Compares ints only, so setting 90 on a variable that holds 90.5 changes nothing.
    if (value == root->intValue)
        return;
    float asFloat = static_cast<float>(value);
    // The int is recomputed only when a limit applied; otherwise it stays exact even where the
    // float has to round, as above 2^24.
    if (Clamp(root, asFloat))
        value = ToInt(asFloat);
    const float oldFloat = root->floatValue;
    root->floatValue = asFloat;
    root->intValue = value;
    char text[32];
    std::snprintf(text, sizeof(text), "%d", value);
    ChangeText(root, text, oldFloat);
}

// Expects a callback list that is zeroed or valid, and no text still owned, since the old pointer
// is overwritten. The default is not limited to the range, and the callback is added without being
// run.
void TB_THISCALL CreateVariable(VariableRecord* self, const char* name, const char* defaultValue, int flags,
                                const char* help, bool hasMin, float min, bool hasMax, float max,
                                ChangeCallback callback) {
    self->parent = self;
    self->defaultValue = defaultValue != nullptr ? defaultValue : "";
    self->textSize = static_cast<int32_t>(std::strlen(self->defaultValue)) + 1;
    self->text = new char[self->textSize];
    std::memcpy(self->text, self->defaultValue, self->textSize);
    self->hasMin = hasMin ? 1 : 0;
    self->min = min;
    self->hasMax = hasMax ? 1 : 0;
    self->max = max;
    if (callback != nullptr)
        AppendChangeCallback(self->callbacks, callback);
    self->floatValue = static_cast<float>(std::atof(self->text));
    // The engine reads the int from the text here, not from the float.
    self->intValue = std::atoi(self->text);
    self->base.registered = 0;
    self->base.next = nullptr;
    self->base.name = name;
    self->base.help = help != nullptr ? help : "";
    self->base.flags = flags;
    // Comes last, so the entry is complete by the time it is registered.
    RegisterEntry(&Engine().cvar, &self->base);
}

void TB_THISCALL DestroyVariable(VariableRecord* self, int freeObject) {
    if (freeObject != 0) {
        // The record belongs to whoever allocated it; the engine's allocator
        // must never free it.
        std::fprintf(stderr, "vstdlib.dll: variable %s destroyed with the free-object flag\n",
                     self->base.name != nullptr ? self->base.name : "(null)");
        std::fflush(stderr);
        std::abort();
    }
    ReleaseVariable(Engine(), self);
}

// Works on a zeroed record and on one already released, as deleting null does nothing and a null
// callback block is skipped.
void ReleaseVariable(EngineState& state, VariableRecord* self) {
    delete[] self->text;
    self->text = nullptr;
    ReleaseCallbackStorage(state, self);
}

} // namespace vstdlib
