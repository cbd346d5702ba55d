/*
 * Measures the distance between two points that the player marks by standing on them, and shows it
 * in the console or on the HUD. The commands for A and B store the local player's server position
 * in the record of that player's slot, and the reset command clears it. Nothing derived is stored:
 * the console result and the HUD line both compute the offset and the distance from the record
 * each time, so they follow a newly saved point at once.
 */
#include "tools/Tracer.hpp"

#include <cmath>

#include "games/OffsetTable.hpp"
#include "hud/Hud.hpp"
#include "modules/Engine.hpp"
#include "modules/Server.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"

Tracer* tracer = nullptr;

MOX_VARIABLE(mox_hud_trace, "mox_hud_trace", "0", 0.0f, 2.0f,
             "Draws distance values of tracer. 0 = Default,\n1 = Vec3,\n2 = Vec2.\n");

namespace {

constexpr int FullDistanceMode = 1;

// The commands can run before the tracer or the engine exists; they get null then, as they do for
// a player index outside the records.
TracerRecord* LocalRecord() {
    if (tracer == nullptr || engine == nullptr) {
        return nullptr;
    }
    return tracer->SlotRecordAt(engine->GetLocalPlayerIndex() - 1);
}

// The local player's origin on the server into A or B; without the player nothing changes.
void SavePoint(Vector3f TracerRecord::*point, const char* message) {
    TracerRecord* record = LocalRecord();
    void* player = server != nullptr ? server->GetPlayer(engine->GetLocalPlayerIndex()) : nullptr;
    if (record == nullptr || player == nullptr) {
        return;
    }
    // The pointer to member selects which of the two points is written, so both commands share the
    // same checks and the other point keeps its value.
    record->*point = server->GetAbsOrigin(player);
    console->Print("%s", message);
}

void TraceA(const CommandArgs&) {
    SavePoint(&TracerRecord::a, "Saved location A for tracing!\n");
}

void TraceB(const CommandArgs&) {
    SavePoint(&TracerRecord::b, "Saved location B for tracing!\n");
}

void TraceReset(const CommandArgs&) {
    // Assigning a fresh record clears both points together, and the pointer held in the list stays
    // valid.
    if (TracerRecord* record = LocalRecord()) {
        *record = TracerRecord{};
    }
}

void PrintResult(const CommandArgs&) {
    const TracerRecord* record = LocalRecord();
    if (record == nullptr) {
        return;
    }
    const Vector3f delta = Tracer::Delta(*record);
    console->Print("A: %.3f/%.3f/%.3f\n", record->a.x, record->a.y, record->a.z);
    console->Print("B: %.3f/%.3f/%.3f\n", record->b.x, record->b.y, record->b.z);
    console->Print("dX: %.3f\n", delta.x);
    console->Print("dY: %.3f\n", delta.y);
    console->Print("dZ: %.3f\n", delta.z);
    console->Print("dXY: %.3f\n", Tracer::Distance(*record, false));
    console->Print("dXYZ: %.3f\n", Tracer::Distance(*record, true));
}

// The slot comes from the HUD context and not from the local player index, so the line shows the
// record of the slot being drawn.
void PaintTrace(HudContext* ctx, int mode) {
    const TracerRecord* record = tracer != nullptr ? tracer->SlotRecordAt(ctx->slot) : nullptr;
    if (record == nullptr) {
        return;
    }
    const Vector3f delta = Tracer::Delta(*record);
    // Mode 1 shows the distance with height and any other mode the horizontal one; the offsets in
    // brackets include z in either case.
    ctx->DrawElement("trace: %.3f (%.3f/%.3f/%.3f)", Tracer::Distance(*record, mode == FullDistanceMode),
                     delta.x, delta.y, delta.z);
}

} // namespace

MOX_COMMAND(mox_trace_a, "mox_trace_a", TraceA, "mox_trace_a - saves location A for tracing\n");
MOX_COMMAND(mox_trace_b, "mox_trace_b", TraceB, "mox_trace_b - saves location B for tracing\n");
MOX_COMMAND(mox_trace_reset, "mox_trace_reset", TraceReset, "mox_trace_reset - resets tracer\n");
MOX_COMMAND(mox_trace_result, "mox_trace_result", PrintResult, "mox_trace_result - prints tracing result\n");

HudModeElement traceHud(&mox_hud_trace, PaintTrace, HudType::InGame | HudType::Paused, true, 0);

Tracer::Tracer() {
    for (int slot = 0; slot < Offsets::MaxSplitScreenPlayers; ++slot) {
        players.push_back(new TracerRecord{});
    }
    hasLoaded = true;
}

// The list holds plain pointers that the constructor allocated, so they have to be deleted here.
Tracer::~Tracer() {
    for (auto* player : players) {
        delete player;
    }
}

TracerRecord* Tracer::SlotRecordAt(int slot) {
    if (slot < 0 || slot >= static_cast<int>(players.size())) {
        return nullptr;
    }
    return players[static_cast<std::size_t>(slot)];
}

// The offset runs from A to B, so its signs flip when the points are swapped, while the distance
// stays the same.
Vector3f Tracer::Delta(const TracerRecord& record) {
    return record.b - record.a;
}

// With A at 0/0/0 and B at 3/4/12, the horizontal distance is sqrt(9 + 16) = 5 and the full one is
// sqrt(9 + 16 + 144) = 13.
float Tracer::Distance(const TracerRecord& record, bool withZ) {
    const Vector3f d = Delta(record);
    return withZ ? std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) : std::sqrt(d.x * d.x + d.y * d.y);
}
