/*
 * Reads back what the surface module recorded while the engine painted, and drives those paints.
 * PaintFrame brackets each split-screen slot's paint with the surface's begin and end calls, and
 * ReadPaint later copies one such record, with its drawing calls, into a PaintRecord that owns its
 * strings. The records themselves live in the surface module, so nothing is kept here between
 * calls. Each module function is looked up by name when needed, and where one is absent the
 * function returns an empty result or does nothing.
 */
#include "host/DrawRecord.hpp"

#include "common/Testbed.hpp"
#include "common/VirtualTable.hpp"
#include "host/Host.hpp"

namespace testbed {

namespace {

// Slot of VEngineVGui001 that paints.
constexpr int kPaintSlot = 14;

// The values stand in the order of DrawCall's members, so a member added there needs its place
// here too. Null texts become empty strings, since a std::string cannot be built from a null
// pointer.
DrawCall Convert(const TestbedDrawCall& call) {
    return {static_cast<TestbedDrawKind>(call.kind),
            call.byEngine != 0,
            call.drawing != 0,
            call.onSurface != 0,
            call.x0,
            call.y0,
            call.x1,
            call.y1,
            call.radius,
            {call.r, call.g, call.b, call.a},
            call.font,
            call.texture,
            call.width,
            call.height,
            call.pixelHash,
            call.text != nullptr ? call.text : "",
            call.format != nullptr ? call.format : ""};
}

} // namespace

// Kind 0 takes the calls of every kind, and another number takes just the calls whose kind equals
// it. The order of drawing is kept.
std::vector<DrawCall> PaintRecord::PluginCalls(int kind) const {
    std::vector<DrawCall> found;
    for (const auto& call : calls) {
        if (!call.byEngine && (kind == 0 || call.kind == kind)) {
            found.push_back(call);
        }
    }
    return found;
}

std::vector<std::string> PaintRecord::PluginTexts() const {
    std::vector<std::string> texts;
    for (const auto& call : PluginCalls(kTestbedText)) {
        texts.push_back(call.text);
    }
    return texts;
}

int PaintCount(const Host& host) {
    auto count = host.Function<int (*)()>("vguimatsurface", "Testbed_Draw_PaintCount");
    return count != nullptr ? count() : 0;
}

std::optional<PaintRecord> ReadPaint(const Host& host, int index) {
    auto readPaint = host.Function<bool (*)(int, TestbedPaintInfo*)>("vguimatsurface", "Testbed_Draw_Paint");
    auto readCall =
        host.Function<bool (*)(int, int, TestbedDrawCall*)>("vguimatsurface", "Testbed_Draw_Call");
    TestbedPaintInfo info{};
    // One empty result covers both a surface that lacks these functions and an index it refuses.
    if (readPaint == nullptr || readCall == nullptr || !readPaint(index, &info)) {
        return std::nullopt;
    }
    PaintRecord paint{info.index, info.slot, info.mode, {}};
    TestbedDrawCall call{};
    // Stops early if a call cannot be read, so the record may hold fewer calls than callCount
    // says.
    for (int i = 0; i < info.callCount && readCall(index, i, &call); ++i) {
        paint.calls.push_back(Convert(call));
    }
    return paint;
}

std::optional<PaintRecord> LastPaint(const Host& host, int slot) {
    // Goes from the newest paint to the oldest, and the first one that cannot be read ends the
    // search. With 300 paints run and the last 256 kept, it can try 299 down to 44, and the
    // refusal of 43 ends it.
    for (int index = PaintCount(host) - 1; index >= 0; --index) {
        auto paint = ReadPaint(host, index);
        if (!paint) {
            return std::nullopt;
        }
        if (slot < 0 || paint->slot == slot) {
            return paint;
        }
    }
    return std::nullopt;
}

PaintRecord StrayCalls(const Host& host) {
    // Index -1 asks for the calls made outside any paint. If there is no such record, the caller
    // gets an empty one, whose index is -1 as well.
    return ReadPaint(host, -1).value_or(PaintRecord{});
}

void ResetDrawing(const Host& host) {
    if (auto reset = host.Function<void (*)()>("vguimatsurface", "Testbed_Draw_Reset")) {
        reset();
    }
}

void SetPaintedSlots(const Host& host, int slots) {
    if (auto set = host.Function<void (*)(int)>("engine", "Testbed_EngineVGui_SetPaintedSlots")) {
        set(slots);
    }
    // The engine serves the second split-screen player only while it has one.
    if (auto second = host.Function<void (*)(int)>("engine", "Testbed_Engine_SetSecondSlot")) {
        second(slots > 1 ? 1 : 0);
    }
}

void SetPaintMode(const Host& host, int mode) {
    if (auto set = host.Function<void (*)(int)>("engine", "Testbed_EngineVGui_SetPaintMode")) {
        set(mode);
    }
}

void SetGameUiVisible(const Host& host, bool visible) {
    if (auto set = host.Function<void (*)(bool)>("engine", "Testbed_EngineVGui_SetGameUiVisible")) {
        set(visible);
    }
}

// The engine paints each split-screen slot in turn with that slot active, so that its local
// player is the slot's; it calls the paint through the object's current table, where a plugin's
// hook sits. A slot the engine refuses to make active is not painted.
void PaintFrame(const Host& host) {
    auto object = host.Function<void* (*)()>("engine", "Testbed_EngineVGui_Object");
    auto slots = host.Function<int (*)()>("engine", "Testbed_EngineVGui_PaintedSlots");
    auto mode = host.Function<int (*)()>("engine", "Testbed_EngineVGui_PaintMode");
    if (object == nullptr || slots == nullptr || mode == nullptr) {
        return;
    }
    auto setActive = host.Function<int (*)(int)>("engine", "Testbed_Engine_SetActiveSlot");
    auto active = host.Function<int (*)()>("engine", "Testbed_Engine_ActiveSlot");
    auto begin = host.Function<int (*)(int, int)>("vguimatsurface", "Testbed_Draw_BeginPaint");
    auto end = host.Function<void (*)()>("vguimatsurface", "Testbed_Draw_EndPaint");
    void* vgui = object();
    const int paintMode = mode();
    // Kept so that the slot active before the frame is active again afterwards, whichever slots
    // were painted.
    const int previous = active != nullptr ? active() : 0;
    for (int slot = 0; slot < slots(); ++slot) {
        // Tested before the paint begins, so that a refused slot leaves no empty record behind.
        if (setActive != nullptr && setActive(slot) == 0) {
            continue;
        }
        if (begin != nullptr) {
            begin(slot, paintMode);
        }
        // The table is read anew for each slot, so a hook put in or taken out during one slot's
        // paint counts for the next. The object goes in as the first argument because the slot is
        // a member function.
        TestbedCurrentSlot<void(TB_THISCALL*)(void*, int)>(vgui, kPaintSlot)(vgui, paintMode);
        if (end != nullptr) {
            end();
        }
    }
    if (setActive != nullptr) {
        setActive(previous);
    }
}

} // namespace testbed
