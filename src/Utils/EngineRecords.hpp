#pragma once
#include <cstddef>
#include <cstdint>

#include "Utils/Math.hpp"
#include "Utils/Platform.hpp"

// Records the plugin hands to the engine's trace functions and receives from its hooks.

struct AlignedVector {
    float x = 0, y = 0, z = 0, w = 0;

    AlignedVector() = default;
    AlignedVector(float x, float y, float z) : x(x), y(y), z(z) {}
};
static_assert(sizeof(AlignedVector) == 16);

struct Ray {
    AlignedVector start;
    AlignedVector delta;
    AlignedVector startOffset;
    AlignedVector extents;
    const void* worldAxisTransform = nullptr;
    bool isRay = false;
    bool isSwept = false;
};
static_assert(offsetof(Ray, worldAxisTransform) == 64);

struct TraceResult {
    Vector3f startPosition;
    Vector3f endPosition;
    Vector3f planeNormal;
    std::uint8_t planeRest[8];
    float fraction;
    std::uint8_t engineFields[12];
    const char* surfaceName;
    std::int16_t surfaceProperties;
    std::uint16_t surfaceFlags;
    std::uint8_t engineTail[16];

    TraceResult() : startPosition(), endPosition(), planeNormal(), surfaceName(nullptr) {}
};
static_assert(offsetof(TraceResult, fraction) == 44);
static_assert(offsetof(TraceResult, surfaceName) == 60);
static_assert(offsetof(TraceResult, surfaceFlags) == 66);
static_assert(sizeof(TraceResult) == 84);

// The engine's trace filter interface: should-hit (entity, contents mask), then the trace type.
struct CTraceFilter {
    const void* const* vtable;

    CTraceFilter();

protected:
    explicit CTraceFilter(const void* const* table) : vtable(table) {}
};

struct CTraceFilterSimple : CTraceFilter {
    const void* passEntity = nullptr;
    int collisionGroup = 0;

    CTraceFilterSimple();
};

struct EntityInputValue {
    union {
        const char* text;
        int integer;
        bool boolean;
    } value;
    std::uint8_t engineFields[12];
    int type;

    static constexpr int Text = 2;
    static constexpr int Integer = 5;
    static constexpr int Boolean = 6;

    // An integer is written into one static buffer, which the next call overwrites.
    const char* ToString() const;
};
static_assert(offsetof(EntityInputValue, type) == 16);
