// VDebugOverlay004 (recorded drawing, the world-to-screen projection), EngineTraceServer004
// (ray traces against a world of boxes) and VEngineServer022 (acquired, never called).
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/InterfaceRegistry.hpp"
#include "engine/EngineState.hpp"

namespace engine {
namespace {

// ------------------------------------------------------------------ debug overlay

struct OverlayRecord {
    TablePointer table;
};

// The start view: the eye 64 units above the floor box's top at z 0, looking along +x (pitch and
// yaw 0) with a 90 degree field of view. It holds until Testbed_Engine_SetView changes it.
struct View {
    float origin[3] = {0.0f, 0.0f, 64.0f};
    float angles[3] = {0.0f, 0.0f, 0.0f};
    float fov = 90.0f;
};

struct OverlayState {
    // Grows across frames until Testbed_Engine_ClearOverlay empties it, so an index here stays
    // good longer than one into the frame list.
    std::vector<std::string> calls;
    // The calls since the host's frame began.
    std::vector<std::string> frame;
    View view;
};

OverlayState& Overlay() {
    static OverlayState state;
    return state;
}

// Each drawing call goes into both lists as one line of text, so the same call usually has a
// different index in each of them.
void Record(const std::string& call) {
    Overlay().calls.push_back(call);
    Overlay().frame.push_back(call);
}

// A null vector becomes "(null)", so the drawing calls can pass their pointers on unchecked. With
// %g the default eye position reads "(0 0 64)", without trailing zeros.
std::string Vec(const float* v) {
    char text[96];
    if (v == nullptr) {
        return "(null)";
    }
    std::snprintf(text, sizeof(text), "(%g %g %g)", static_cast<double>(v[0]), static_cast<double>(v[1]),
                  static_cast<double>(v[2]));
    return text;
}

std::string Color(int r, int g, int b, int a) {
    char text[64];
    std::snprintf(text, sizeof(text), "%d %d %d %d", r, g, b, a);
    return text;
}

std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    return text;
}

void TB_THISCALL AddBoxOverlay(OverlayRecord*, const float* origin, const float* mins, const float* maxs,
                               const float* angles, int r, int g, int b, int a, float duration) {
    Record("box origin=" + Vec(origin) + " mins=" + Vec(mins) + " maxs=" + Vec(maxs) +
           " angles=" + Vec(angles) + " color=" + Color(r, g, b, a) + " duration=" + Number(duration));
}

void TB_THISCALL AddTriangleOverlay(OverlayRecord*, const float* p1, const float* p2, const float* p3, int r,
                                    int g, int b, int a, bool noDepthTest, float duration) {
    Testbed_NoteEngineCall("AddTriangleOverlay");
    Record("triangle " + Vec(p1) + " " + Vec(p2) + " " + Vec(p3) + " color=" + Color(r, g, b, a) +
           " nodepth=" + (noDepthTest ? "1" : "0") + " duration=" + Number(duration));
}

// A line has no alpha argument; 255 is recorded in its place so that the color text has four
// numbers, as for boxes and triangles.
void TB_THISCALL AddLineOverlay(OverlayRecord*, const float* start, const float* end, int r, int g, int b,
                                bool noDepthTest, float duration) {
    Record("line " + Vec(start) + " " + Vec(end) + " color=" + Color(r, g, b, 255) +
           " nodepth=" + (noDepthTest ? "1" : "0") + " duration=" + Number(duration));
}

// Radians per degree (pi / 180); the view keeps degrees and the math functions take radians.
constexpr float kDegrees = 0.017453292f;

// The projection of the view the host set: 0 with the screen position, 1 for a point behind
// the camera.
int ScreenPositionPlain(const float* world, float* screen) {
    // A null pointer gives the same answer as a point behind the camera, but the screen position
    // is left unwritten.
    if (world == nullptr || screen == nullptr) {
        return 1;
    }
    const View& view = Overlay().view;
    const float pitch = view.angles[0] * kDegrees;
    const float yaw = view.angles[1] * kDegrees;
    // A positive pitch looks down, hence the minus on z. With pitch and yaw 0 forward is +x, right
    // is -y and up is +z.
    const float forward[3] = {std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw),
                              -std::sin(pitch)};
    const float right[3] = {std::sin(yaw), -std::cos(yaw), 0.0f};
    const float up[3] = {std::sin(pitch) * std::cos(yaw), std::sin(pitch) * std::sin(yaw), std::cos(pitch)};
    float d[3];
    for (int i = 0; i < 3; ++i) {
        d[i] = world[i] - view.origin[i];
    }
    // The offset from the eye is measured along the three camera axes: depth along the view, x to
    // the right, y upward.
    const float depth = d[0] * forward[0] + d[1] * forward[1] + d[2] * forward[2];
    const float x = d[0] * right[0] + d[1] * right[1] + d[2] * right[2];
    const float y = d[0] * up[0] + d[1] * up[1] + d[2] * up[2];
    const float halfWidth = static_cast<float>(ScreenWidth()) / 2.0f;
    const float halfHeight = static_cast<float>(ScreenHeight()) / 2.0f;
    // Pixels per unit of x / depth. At 90 degrees the tangent is 1, so the scale is half the
    // screen width. The vertical axis uses the same scale, which keeps pixels square and makes the
    // field of view the horizontal one.
    const float scale = halfWidth / std::tan(view.fov * kDegrees / 2.0f);
    // Also keeps the divisions below away from a zero or tiny depth. The caller still gets a
    // defined position, the middle of the screen, along with the 1.
    if (depth < 0.001f) {
        screen[0] = halfWidth;
        screen[1] = halfHeight;
        screen[2] = 0.0f;
        return 1;
    }
    // On a screen 1280 wide at 90 degrees, a point 100 ahead and 50 to the right lands at 640 +
    // 0.5 * 640 = 960. The y term is subtracted because screen rows count downward while up is
    // positive in camera space.
    screen[0] = halfWidth + x / depth * scale;
    screen[1] = halfHeight - y / depth * scale;
    screen[2] = 0.0f;
    return 0;
}

const ObjectTable<TableId::DebugOverlay, 20> overlayTable({
    {1, SlotOf(&AddBoxOverlay)},
    {3, SlotOf(&AddTriangleOverlay)},
    {4, SlotOf(&AddLineOverlay)},
    {12, SlotOf(&ScreenPositionPlain)},
});

OverlayRecord overlay{overlayTable.Pointer()};

// The lambda asks Offered on each call, so a withheld interface yields null while the object
// itself goes on existing.
const TestbedInterface overlayInterface("VDebugOverlay004", [] {
    return Offered("VDebugOverlay004") ? static_cast<void*>(&overlay) : nullptr;
});
const RegisteredObject overlayObject("VDebugOverlay004", &overlay, decltype(overlayTable)::kSlotCount);

// ------------------------------------------------------------------ traces

struct alignas(16) AlignedVector {
    // With the 16-byte alignment each vector fills exactly 16 bytes, which puts the four vectors
    // of Ray at 0, 16, 32 and 48. TraceRay reads x, y and z and leaves w alone.
    float x, y, z, w;
};

// The caller of TraceRay fills this in, so member order and sizes are a binary contract; the
// assertions below hold it.
struct Ray {
    AlignedVector start;
    AlignedVector delta;
    AlignedVector startOffset;
    AlignedVector extents;
    const void* worldAxisTransform;
    bool isRay;
    bool isSwept;
};
// The flag offsets work out only with 4-byte pointers: the transform pointer sits at 64 and isRay
// follows at 68. A 64-bit build stops here instead of reading rays wrongly.
static_assert(offsetof(Ray, delta) == 16);
static_assert(offsetof(Ray, startOffset) == 32);
static_assert(offsetof(Ray, extents) == 48);
static_assert(offsetof(Ray, worldAxisTransform) == 64);
static_assert(offsetof(Ray, isRay) == 68);
static_assert(offsetof(Ray, isSwept) == 69);

// Written into memory the caller owns, so its size and offsets must not shift. The plane takes
// bytes 24 to 43, with two padding bytes that bring the fraction to 44.
struct TraceResult {
    float startPosition[3];
    float endPosition[3];
    float planeNormal[3];
    float planeDistance;
    uint8_t planeType;
    uint8_t planeSignBits;
    uint8_t planePadding[2];
    float fraction;
    int32_t contents;
    uint16_t displacementFlags;
    uint8_t allSolid;
    uint8_t startSolid;
    float fractionLeftSolid;
    const char* surfaceName;
    int16_t surfaceProperties;
    uint16_t surfaceFlags;
    int32_t hitGroup;
    int16_t physicsBone;
    uint16_t worldSurfaceIndex;
    void* entity;
    int32_t hitbox;
};
static_assert(offsetof(TraceResult, planeNormal) == 24);
static_assert(offsetof(TraceResult, fraction) == 44);
static_assert(offsetof(TraceResult, contents) == 48);
static_assert(offsetof(TraceResult, allSolid) == 54);
static_assert(offsetof(TraceResult, startSolid) == 55);
static_assert(offsetof(TraceResult, surfaceName) == 60);
static_assert(offsetof(TraceResult, surfaceFlags) == 66);
static_assert(offsetof(TraceResult, entity) == 76);
static_assert(sizeof(TraceResult) == 84);

constexpr int32_t kContentsSolid = 0x1;

struct WorldBox {
    float mins[3];
    float maxs[3];
    std::string surface;
    uint16_t flags;
};

struct TraceState {
    std::vector<WorldBox> boxes;
    int traces = 0;
};

TraceState& Traces() {
    // The floor is added once, on the first call to Traces. After Testbed_Engine_ClearWorld it
    // does not come back by itself.
    static TraceState state = [] {
        TraceState initial;
        initial.boxes.push_back({{-16384.0f, -16384.0f, -1024.0f}, {16384.0f, 16384.0f, 0.0f}, "world", 0});
        return initial;
    }();
    return state;
}

// The default values mean a miss: the whole path is free and box is null. An axis of -1 beside a
// box means the trace began inside it, so there is no face that was struck.
struct Hit {
    float fraction = 1.0f;
    int axis = -1;
    float sign = 0.0f;
    bool startSolid = false;
    bool allSolid = false;
    const WorldBox* box = nullptr;
};

// The slab test of a swept box (the ray's extents) against one world box.
Hit TraceBox(const float* start, const float* delta, const float* extents, const WorldBox& box) {
    Hit hit;
    // Both limits start outside the 0 to 1 range of the path. A trace with zero delta leaves them
    // untouched: it reports a box only if it starts inside one, and is then solid all the way, as
    // leave is still 2.
    float enter = -1.0f;
    float leave = 2.0f;
    int enterAxis = -1;
    float enterSign = 0.0f;
    bool inside = true;
    for (int axis = 0; axis < 3; ++axis) {
        // Growing the box by the extents lets the swept box be traced as a single point. With a z
        // extent of 16, the floor's top at 0 is met when the center is at 16.
        const float low = box.mins[axis] - extents[axis];
        const float high = box.maxs[axis] + extents[axis];
        // Strict on both sides: a box resting exactly on a face is touching, not inside. Otherwise
        // anything standing on the floor would start solid.
        if (start[axis] <= low || start[axis] >= high) {
            inside = false;
        }
        // No movement along this axis means no crossing times, and dividing by the delta would be
        // invalid. The trace either misses the slab for good or lies within it, edges included,
        // and the other axes decide.
        if (delta[axis] == 0.0f) {
            if (start[axis] < low || start[axis] > high) {
                return hit;
            }
            continue;
        }
        float t0 = (low - start[axis]) / delta[axis];
        float t1 = (high - start[axis]) / delta[axis];
        // The sign is the struck face's normal along the axis: -1 for the low face, +1 for the
        // high face when the trace runs in the negative direction and the two times are swapped.
        float sign = -1.0f;
        if (t0 > t1) {
            std::swap(t0, t1);
            sign = 1.0f;
        }
        // The box is entered only once the last slab is, so the latest entry decides the face; on
        // a tie the earlier axis keeps it.
        if (t0 > enter) {
            enter = t0;
            enterAxis = axis;
            enterSign = sign;
        }
        leave = std::fmin(leave, t1);
    }
    // Without a struck face the axis stays -1. The trace is all solid when it does not leave the
    // grown box before its end.
    if (inside) {
        hit.fraction = 0.0f;
        hit.startSolid = true;
        hit.allSolid = leave >= 1.0f;
        hit.box = &box;
        return hit;
    }
    // A point at z 64 moving by -128 onto the floor enters at (0 - 64) / -128 = 0.5, on axis 2
    // with sign +1. Entry times below 0 lie behind the start, and a contact exactly at the end (1)
    // is no hit.
    if (enterAxis >= 0 && enter <= leave && enter >= 0.0f && enter < 1.0f) {
        hit.fraction = enter;
        hit.axis = enterAxis;
        hit.sign = enterSign;
        hit.box = &box;
    }
    return hit;
}

void TB_THISCALL TraceRay(void*, const Ray* ray, unsigned int mask, void*, TraceResult* trace) {
    // Checked before the counter, so such calls are not among the counted traces.
    if (ray == nullptr || trace == nullptr) {
        return;
    }
    ++Traces().traces;
    const float start[3] = {ray->start.x + ray->startOffset.x, ray->start.y + ray->startOffset.y,
                            ray->start.z + ray->startOffset.z};
    const float delta[3] = {ray->delta.x, ray->delta.y, ray->delta.z};
    const float extents[3] = {ray->extents.x, ray->extents.y, ray->extents.z};
    // Starts as a miss, so a mask without the solid bit tests no box and reports the full path.
    Hit best;
    if ((mask & kContentsSolid) != 0) {
        for (const auto& box : Traces().boxes) {
            const Hit hit = TraceBox(start, delta, extents, box);
            // Strictly nearer: of two boxes met at the same fraction, the one added first wins.
            if (hit.box != nullptr && hit.fraction < best.fraction) {
                best = hit;
            }
        }
    }
    *trace = TraceResult{};
    // The result has just been cleared, so members not set from here on, such as entity and
    // hitGroup, reach the caller as zero.
    for (int i = 0; i < 3; ++i) {
        trace->startPosition[i] = start[i];
        trace->endPosition[i] = start[i] + delta[i] * best.fraction;
    }
    trace->fraction = best.fraction;
    trace->fractionLeftSolid = 0.0f;
    trace->startSolid = best.startSolid ? 1 : 0;
    trace->allSolid = best.allSolid ? 1 : 0;
    if (best.box != nullptr) {
        trace->contents = kContentsSolid;
        // Borrowed from the world's box, not copied: the pointer is good only while the list of
        // boxes stays unchanged, since adding may move the strings and clearing destroys them.
        trace->surfaceName = best.box->surface.c_str();
        trace->surfaceFlags = best.box->flags;
        // A trace that began inside a box has no face, and its plane stays zero.
        if (best.axis >= 0) {
            trace->planeNormal[best.axis] = best.sign;
            trace->planeType = static_cast<uint8_t>(best.axis);
            // The normal has one nonzero component, so its dot product with the end point is this
            // single product. Striking a low face at x 100 gives normal -1 and distance -100.
            trace->planeDistance = best.sign * trace->endPosition[best.axis];
        }
    } else {
        trace->surfaceName = "";
    }
}

struct TraceRecord {
    TablePointer table;
};

const ObjectTable<TableId::EngineTrace, 12> traceTable({{5, SlotOf(&TraceRay)}});

TraceRecord trace{traceTable.Pointer()};

const TestbedInterface traceInterface("EngineTraceServer004", [] {
    return Offered("EngineTraceServer004") ? static_cast<void*>(&trace) : nullptr;
});
const RegisteredObject traceObject("EngineTraceServer004", &trace, decltype(traceTable)::kSlotCount);

// ------------------------------------------------------------------ engine server

struct EngineServerRecord {
    TablePointer table;
};

const ObjectTable<TableId::EngineServer, 128> serverTable({});

EngineServerRecord engineServer{serverTable.Pointer()};

const TestbedInterface serverInterface("VEngineServer022", [] {
    return Offered("VEngineServer022") ? static_cast<void*>(&engineServer) : nullptr;
});
const RegisteredObject serverObject("VEngineServer022", &engineServer, decltype(serverTable)::kSlotCount);

// The overlay count covers the calls since the last clear, while the trace count runs on and is
// not reset by clearing the world.
const EngineQuery queries[] = {
    {"overlay_count", [] { return static_cast<int>(Overlay().calls.size()); }},
    {"traces", [] { return Traces().traces; }},
};

} // namespace
} // namespace engine

using namespace engine;

// The index counts from 0, the oldest call since the last clear; outside the list the answer is -1
// and out is not touched.
TB_EXPORT int Testbed_Engine_OverlayCall(int index, char* out, int size) {
    const auto& calls = Overlay().calls;
    if (index < 0 || index >= static_cast<int>(calls.size())) {
        return -1;
    }
    return CopyOut(calls[static_cast<std::size_t>(index)], out, size);
}

// Both lists go together, so no call of the current frame outlives its entry in the full list.
TB_EXPORT void Testbed_Engine_ClearOverlay() {
    Overlay().calls.clear();
    Overlay().frame.clear();
}

// The calls of the frame the host begins now are kept apart from those of the frames before.
TB_EXPORT void Testbed_Engine_BeginOverlayFrame() {
    Overlay().frame.clear();
}

TB_EXPORT int Testbed_Engine_FrameOverlayCall(int index, char* out, int size) {
    const auto& calls = Overlay().frame;
    if (index < 0 || index >= static_cast<int>(calls.size())) {
        return -1;
    }
    return CopyOut(calls[static_cast<std::size_t>(index)], out, size);
}

// The camera of the projection: origin, angles (pitch, yaw, roll) and the horizontal field of
// view in degrees.
TB_EXPORT void Testbed_Engine_SetView(const float* origin, const float* angles, float fov) {
    View& view = Overlay().view;
    // A null origin or angles keeps the current values, so the host can change one without knowing
    // the other.
    for (int i = 0; i < 3; ++i) {
        view.origin[i] = origin != nullptr ? origin[i] : view.origin[i];
        view.angles[i] = angles != nullptr ? angles[i] : view.angles[i];
    }
    // The projection divides by the tangent of half this angle, which is 0 at 0 degrees and grows
    // without bound toward 180. A value outside the range leaves the old field of view, though
    // origin and angles have already been taken.
    if (fov > 1.0f && fov < 179.0f) {
        view.fov = fov;
    }
}

// The world traces hit: solid boxes, each with a surface name and flags. At start one floor
// box (its top at z 0, surface "world") is there.
TB_EXPORT void Testbed_Engine_AddWorldBox(const float* mins, const float* maxs, const char* surface,
                                          int flags) {
    if (mins == nullptr || maxs == nullptr) {
        return;
    }
    // The corners are stored as given and TraceBox relies on mins not exceeding maxs. The surface
    // name is copied, and only the low 16 bits of the flags are kept (0x12345 becomes 0x2345).
    WorldBox box{{mins[0], mins[1], mins[2]},
                 {maxs[0], maxs[1], maxs[2]},
                 surface != nullptr ? surface : "",
                 static_cast<uint16_t>(flags)};
    Traces().boxes.push_back(box);
}

// Removes the start floor as well; until a box is added every trace runs its full length.
TB_EXPORT void Testbed_Engine_ClearWorld() {
    Traces().boxes.clear();
}
