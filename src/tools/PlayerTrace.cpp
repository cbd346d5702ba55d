/*
 * Records where players are on each processed movement and shows the recorded paths through the
 * engine's debug overlay and the HUD. OnProcessMovement drives it: it appends a point to the trace
 * that mox_player_trace_record selects, then has Draw put up the lines again for a short time.
 * Draw also picks the point nearest the view direction in each trace and leaves it in the shared
 * hover list, which the HUD pass turns into text. Speed labels and the player box come from
 * separate HUD callbacks that read the traces directly. Overlay pointers must be checked before
 * anything is drawn, because the drawing code calls them unchecked.
 */
#include "tools/PlayerTrace.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "hud/Hud.hpp"
#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/Server.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/EngineRecords.hpp"
#include "Utils/Utils.hpp"

PlayerTrace* playerTrace = nullptr;

MOX_VARIABLE(mox_player_trace_record, "mox_player_trace_record", "0", 0.0f,
             "Record the trace to a slot. Set to 0 for not recording\n");
MOX_VARIABLE(mox_player_trace_autoclear, "mox_player_trace_autoclear", "1", 0.0f, 1.0f,
             "Automatically clear the trace on session start\n");
MOX_VARIABLE(mox_player_trace_draw, "mox_player_trace_draw", "0", 0.0f, 1.0f,
             "Display the recorded player trace. Requires cheats\n");
MOX_VARIABLE(mox_player_trace_draw_through_walls, "mox_player_trace_draw_through_walls", "1", 0.0f, 1.0f,
             "Display the player trace through walls. Requires mox_player_trace_draw\n");
MOX_VARIABLE(mox_player_trace_draw_speed_deltas, "mox_player_trace_draw_speed_deltas", "1", 0.0f, 1.0f,
             "Display the speed deltas. Requires mox_player_trace_draw\n");
MOX_VARIABLE(mox_player_trace_bbox_at, "mox_player_trace_bbox_at", "-1", -1.0f,
             "Display a player-sized bbox at the given tick.");

namespace {

// Seconds a shape stays up. The shapes are put up again repeatedly, so they must outlast the gap
// between two draws: at 60 movements a second a tick is about 0.017 s, and 0.05 covers three.
constexpr float MovementDrawDuration = 0.05f;
// Pi / 180, to turn degrees into radians.
constexpr float Degrees = 0.017453292f;
// Points farther from the eye than 300 units are never hovered.
constexpr float HoverReachSquared = 90000.0f;
// Compared with 1 - cos(angle) between the view and the point, so 0.1 admits points up to about 26
// degrees off the view direction.
constexpr float HoverTolerance = 0.1f;
constexpr unsigned VisibilityMask = 0x6081;
// A hit plane has a unit normal; a ray that reached its end has none.
constexpr float HitNormalLength = 0.9f;
// Shorter steps are not drawn and do not move the segment's start either, so slow creeping adds up
// until it is long enough for a line.
constexpr float MinimumSegment = 0.001f;
// Longer steps are portals or teleports, not movement.
constexpr float MaximumSegment = 127.0f;
// Horizontal speed; exactly 300 still counts as slow.
constexpr float FastSpeed = 300.0f;
// In world units, added before the projection, unlike HoverPositionLift, which is taken off the
// screen coordinate afterwards.
constexpr float LabelRaise = 10.0f;
constexpr float HoverPositionLift = 15.0f;
// Text groups keep HUD labels apart: speed deltas count up from here by one per label, hover text
// from HoverFirstGroup by two per trace.
constexpr int SpeedDeltaFirstGroup = 10;
constexpr int HoverFirstGroup = 70;
// A client-side player has no ducked flag of its own: its eye height tells, 64 standing and 28
// ducked, the middle between them divides the two.
constexpr float DuckedEyeHeightBelow = 46.0f;

// Full widths and heights, not half extents; DrawBoundingBox halves them around the box's centre.
const Vector3f StandingBox(32.0f, 32.0f, 72.0f);
const Vector3f DuckedBox(32.0f, 32.0f, 36.0f);
const Vector3f MarkerMins(-1.0f, -1.0f, -1.0f);
const Vector3f MarkerMaxs(1.0f, 1.0f, 1.0f);

struct OverlayColor {
    int r, g, b;
};
constexpr OverlayColor Grounded{255, 0, 0};
constexpr OverlayColor FastDiagonal{150, 75, 0};
constexpr OverlayColor FastAngled{255, 220, 0};
constexpr OverlayColor Fast{0, 255, 0};
constexpr OverlayColor Slow{255, 255, 255};
constexpr OverlayColor HoverMarker{255, 0, 255};
constexpr OverlayColor PlayerBox{255, 255, 0};
constexpr OverlayColor PointMarker{0, 255, 0};

// Rebuilt by each Draw and read by DrawHover, which runs from the HUD instead of from movement, so
// the text shows what the last draw found.
std::vector<PlayerTraceHover> hovers;

bool Drawing() {
    return mox_player_trace_draw.GetBool() && CheatsOn();
}

// Must hold before Draw, DrawBoundingBox or Box runs: they call both overlay functions without a
// check of their own.
bool OverlayAvailable() {
    return engine != nullptr && engine->addLineOverlay != nullptr && engine->addBoxOverlay != nullptr;
}

// The order of the tests matters: ground contact wins over speed, and speed over direction. A
// single grounded point (streak 1) keeps its air colour, so a hop that touches the ground for one
// tick does not show as walking. In the air, velocity (200, 300) has speed 361 and gives
// FastDiagonal, (350, 80) gives FastAngled, and (350, 20) gives Fast.
OverlayColor SegmentColor(int streak, const Vector3f& velocity, float speed) {
    if (streak >= 2) {
        return Grounded;
    }
    if (speed <= FastSpeed) {
        return Slow;
    }
    const float x = std::fabs(velocity.x);
    const float y = std::fabs(velocity.y);
    if (x >= 150.0f && y >= 150.0f) {
        return FastDiagonal;
    }
    if (x >= 60.0f && y >= 60.0f) {
        return FastAngled;
    }
    return Fast;
}

void Box(const Vector3f& origin, const Vector3f& mins, const Vector3f& maxs, OverlayColor color,
         bool throughWalls, float duration) {
    engine->addBoxOverlay(engine->debugOverlay, origin, mins, maxs, EulerAngles(), color.r, color.g, color.b,
                          throughWalls ? 1 : 0, duration);
}

// World position of the first player's eye: its origin plus its view offset. Without a client or
// player it returns a default vector, so Draw can go on and still show the lines.
Vector3f Eye() {
    void* player = client != nullptr ? client->GetPlayer(1) : nullptr;
    return player != nullptr ? client->GetAbsOrigin(player) + client->GetViewOffset(player) : Vector3f();
}

// Unit vector of the first slot's view angles. Positive pitch looks down, hence the minus on z:
// pitch 0 and yaw 90 give (0, 1, 0), pitch 90 gives (0, 0, -1).
Vector3f ViewDirection() {
    const EulerAngles angles = engine->GetAngles(0);
    const float pitch = angles.x * Degrees;
    const float yaw = angles.y * Degrees;
    const Vector3f direction(std::cos(yaw) * std::cos(pitch), std::sin(yaw) * std::cos(pitch),
                             -std::sin(pitch));
    return direction.Normalized();
}

// Nothing solid between the eye and the point.
bool InSight(const Vector3f& eye, const Vector3f& point) {
    // Without the engine's trace functions nothing counts as visible, so hovering then works only
    // when the trace is drawn through walls.
    if (engine->engineTrace == nullptr || engine->traceRay == nullptr) {
        return false;
    }
    const Vector3f delta = point - eye;
    Ray ray;
    // The ray takes a start and an offset, not an end point.
    ray.start = AlignedVector(eye.x, eye.y, eye.z);
    ray.delta = AlignedVector(delta.x, delta.y, delta.z);
    ray.isRay = true;
    ray.isSwept = delta.Dot(delta) != 0.0f;
    CTraceFilterSimple filter;
    // The ray starts inside the player's own body, so the player is given to the filter as the
    // entity to pass over.
    filter.passEntity = server != nullptr ? server->GetPlayer(1) : nullptr;
    TraceResult result;
    engine->traceRay(engine->engineTrace->ThisPtr(), ray, VisibilityMask, &filter, &result);
    return result.planeNormal.Length() <= HitNormalLength;
}

// A label anchor above a world point; false for a point behind the camera, which has no place on
// the screen.
bool LabelAnchor(const Vector3f& world, Vector3f& screen) {
    return engine->WorldToScreen(world + Vector3f(0.0f, 0.0f, LabelRaise), screen) == 0;
}

// The trace a value of mox_player_trace_record records into: the engine keeps the variable as a
// float, which reads as the nearest int beyond int's range.
int RecordedIndex(double value) {
    // The clamp comes before the cast because converting a double beyond float's range is
    // undefined. Its bounds, plus and minus 2^32, still lie outside int, so a huge value ends up
    // at the same index as it would through the variable. The float step matters for smaller
    // values too: 16777217 becomes 16777216, the index under which it was recorded.
    constexpr double PastIntRange = 2147483648.0;
    return Utils::TruncateToInt(static_cast<float>(std::clamp(value, -2 * PastIntRange, 2 * PastIntRange)));
}

constexpr const char* clearHelp = "mox_player_trace_clear <index> - Clear the index player trace\n";

void ClearCommand(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", clearHelp);
        return;
    }
    char* end = nullptr;
    const double value = std::strtod(args[1], &end);
    // Rejects an empty argument, trailing text such as "3x", fractions, and NaN, which differs
    // from itself. "3.0" and "1e2" pass as whole numbers.
    if (end == args[1] || *end != '\0' || std::trunc(value) != value) {
        console->Print("Trace index must be a whole number.\n");
        return;
    }
    if (value < 0) {
        console->Print("Trace index must be 0 or positive.\n");
        return;
    }
    if (playerTrace != nullptr) {
        playerTrace->Clear(RecordedIndex(value));
    }
}

void ClearAllCommand(const CommandArgs&) {
    if (playerTrace != nullptr) {
        playerTrace->ClearAll();
    }
}

void PaintBoundingBox(HudContext*) {
    // -1 switches the box off; other values are point indices within a trace.
    const int tick = mox_player_trace_bbox_at.GetInt();
    if (playerTrace != nullptr && Drawing() && tick != -1 && OverlayAvailable()) {
        playerTrace->DrawBoundingBox(tick);
    }
}

void PaintHover(HudContext* ctx) {
    if (playerTrace != nullptr && Drawing()) {
        playerTrace->DrawHover(ctx);
    }
}

void PaintSpeedDeltas(HudContext* ctx) {
    if (playerTrace != nullptr && Drawing() && mox_player_trace_draw_speed_deltas.GetBool()) {
        playerTrace->DrawSpeedDeltas(ctx);
    }
}

} // namespace

MOX_COMMAND(mox_player_trace_clear, "mox_player_trace_clear", ClearCommand, clearHelp);
MOX_COMMAND(mox_player_trace_clear_all, "mox_player_trace_clear_all", ClearAllCommand,
            "mox_player_trace_clear_all - Clear all the traces\n");

HudElement playerTraceSpeedHud("mox_hud_player_trace_draw_speed", PaintSpeedDeltas, HudType::InGame, true, 0);
HudElement playerTraceBoxHud("mox_hud_player_trace_bbox", PaintBoundingBox, HudType::InGame, true, 0);
HudElement playerTraceHoverHud("mox_hud_player_trace_draw_hover", PaintHover, HudType::InGame, true, 0);

PlayerTrace::PlayerTrace() {
    hasLoaded = true;
}

// The first point for an index creates its trace. Each call must append exactly one entry to all
// four sequences, since the drawing code uses one index for all of them.
void PlayerTrace::AddPoint(int index, void* player, bool clientSide) {
    PlayerTraceData& trace = traces[index];
    if (clientSide) {
        const Vector3f viewOffset = client->GetViewOffset(player);
        trace.positions.push_back(client->GetAbsOrigin(player));
        trace.velocities.push_back(client->GetVelocity(player));
        // The client gives -1 as the ground entity of a player in the air.
        trace.grounded.push_back(client->GetGroundEntity(player) != -1);
        // An eye height of 28 reads as ducked and 64 as standing; a height of zero or less is not
        // taken for ducking.
        trace.ducked.push_back(viewOffset.z > 0.0f && viewOffset.z < DuckedEyeHeightBelow);
        return;
    }
    trace.positions.push_back(server->GetAbsOrigin(player));
    trace.velocities.push_back(server->GetVelocity(player));
    trace.grounded.push_back(server->IsOnGround(player));
    trace.ducked.push_back(server->IsDucked(player));
}

// An index without a trace is left alone without a message.
void PlayerTrace::Clear(int index) {
    traces.erase(index);
}

void PlayerTrace::ClearAll() {
    traces.clear();
}

// Walks through each trace from its first point, drawing segments and looking for the hovered
// point in the same pass. Callers check OverlayAvailable first.
void PlayerTrace::Draw(float duration) {
    // Emptied before the traces are visited, so a trace that has been cleared leaves no hover text
    // behind.
    hovers.clear();
    const bool throughWalls = mox_player_trace_draw_through_walls.GetBool();
    const Vector3f eye = Eye();
    const Vector3f view = ViewDirection();
    for (const auto& [index, trace] : traces) {
        if (trace.positions.size() < 2) {
            continue;
        }
        // Doubles as the mark for "nothing found": an accepted point is below HoverTolerance, so
        // best stays 1 only when no point qualified.
        float best = 1.0f;
        PlayerTraceHover hovered{index, Vector3f(), 0.0f};
        Vector3f prev = trace.positions[0];
        int streak = trace.grounded[0] ? 1 : 0;
        for (std::size_t j = 1; j < trace.positions.size(); ++j) {
            const Vector3f p = trace.positions[j];
            const Vector3f velocity = trace.velocities[j];
            const float speed = velocity.Length2D();
            // Counted for each point, even one whose segment is not drawn, because the colour
            // depends on unbroken ground contact.
            streak = trace.grounded[j] ? streak + 1 : 0;

            const Vector3f toPoint = p - eye;
            if (toPoint.Dot(toPoint) < HoverReachSquared) {
                // 0 for a point exactly on the view direction, 1 at a right angle and 2 straight
                // behind, so points behind the player drop out.
                const float c = std::fabs(1.0f - toPoint.Normalized().Dot(view));
                // The sight test comes last because it costs an engine trace; only points closer
                // to the view direction than the best so far reach it.
                if (c < HoverTolerance && c < best && (throughWalls || InSight(eye, p))) {
                    best = c;
                    hovered.position = p;
                    hovered.speed = speed;
                }
            }

            const float d = (p - prev).Length();
            if (d > MinimumSegment && d < MaximumSegment) {
                const OverlayColor color = SegmentColor(streak, velocity, speed);
                engine->addLineOverlay(engine->debugOverlay, prev, p, color.r, color.g, color.b, throughWalls,
                                       duration);
            }
            // Moves on after a portal jump as well, so the next line starts at the far side. After
            // a tiny step the start stays: with steps of 0.0004 the third one is 0.0012 away and
            // gets its line.
            if (d > MinimumSegment) {
                prev = p;
            }
        }
        if (best < 1.0f) {
            Box(hovered.position, MarkerMins, MarkerMaxs, HoverMarker, throughWalls, duration);
            hovers.push_back(hovered);
        }
    }
}

void PlayerTrace::DrawBoundingBox(int tick) {
    const bool throughWalls = mox_player_trace_draw_through_walls.GetBool();
    for (const auto& [index, trace] : traces) {
        if (trace.positions.empty()) {
            continue;
        }
        const std::size_t last = trace.positions.size() - 1;
        // A tick outside the trace shows its last point: with 100 points, tick 250 gives index 99.
        // Traces of different lengths can thus share one tick value.
        const std::size_t i =
            tick >= 0 && static_cast<std::size_t>(tick) < last ? static_cast<std::size_t>(tick) : last;
        const Vector3f& position = trace.positions[i];
        const Vector3f size = trace.ducked[i] ? DuckedBox : StandingBox;
        // The recorded position is at the player's feet, so the box is centred half its height
        // above it: 36 units up when standing, with corners at plus and minus (16, 16, 36).
        const Vector3f center = position + Vector3f(0.0f, 0.0f, size.z / 2.0f);
        Box(center, -size / 2.0f, size / 2.0f, PlayerBox, throughWalls, MovementDrawDuration);
        Box(position, MarkerMins, MarkerMaxs, PointMarker, throughWalls, MovementDrawDuration);
    }
}

// Labels each change between ground and air with the horizontal speed gained or lost since the
// previous change. Landing counts from the second grounded point, take-off from the first point in
// the air. With ground flags 1 1 0 0 1 1 the changes are at points 1, 2 and 5; the last label
// shows speed 5 minus speed 2 and sits at point 3, the middle index.
void PlayerTrace::DrawSpeedDeltas(HudContext* ctx) {
    int group = SpeedDeltaFirstGroup;
    for (const auto& [index, trace] : traces) {
        if (trace.positions.size() < 2) {
            continue;
        }
        std::size_t last = 0;
        int streak = trace.grounded[0] ? 1 : 0;
        for (std::size_t j = 1; j < trace.positions.size(); ++j) {
            const int previous = streak;
            streak = trace.grounded[j] ? streak + 1 : 0;
            const bool landed = streak == 2;
            // Also true after a single grounded point, so a one-tick hop, which never counts as
            // landed, still closes a stretch.
            const bool tookOff = streak == 0 && previous != 0;
            if (!landed && !tookOff) {
                continue;
            }
            const float delta = trace.velocities[j].Length2D() - trace.velocities[last].Length2D();
            Vector3f screen;
            if (LabelAnchor(trace.positions[(last + j) / 2], screen)) {
                ctx->DrawElementOnScreen(group, screen.x, screen.y, "%10.2f", static_cast<double>(delta));
            }
            // Advances even when the label is off the screen, so the other labels keep their
            // groups while the view turns.
            ++group;
            last = j;
        }
    }
}

void PlayerTrace::DrawHover(HudContext* ctx) {
    int group = HoverFirstGroup;
    for (const auto& hover : hovers) {
        Vector3f screen;
        if (LabelAnchor(hover.position, screen)) {
            ctx->DrawElementOnScreen(group, screen.x, screen.y - HoverPositionLift, "pos: %.1f %.1f %.1f",
                                     static_cast<double>(hover.position.x),
                                     static_cast<double>(hover.position.y),
                                     static_cast<double>(hover.position.z));
            ctx->DrawElementOnScreen(group + 1, screen.x, screen.y, "horiz. speed: %.2f",
                                     static_cast<double>(hover.speed));
        }
        // Two groups per hover, one for the position line and one for the speed below it, used up
        // even when neither is shown.
        group += 2;
    }
}

void PlayerTrace::OnProcessMovement(Event::ProcessMovement movement) {
    if (playerTrace == nullptr) {
        return;
    }
    const int index = mox_player_trace_record.GetInt();
    // Index 0 means not recording, and a paused game adds no points.
    if (index != 0 && !engine->IsPaused()) {
        // Slots count from 0 and player indices from 1. The event's side decides which module the
        // player comes from, and AddPoint must read it through that same module.
        void* player =
            movement.server ? server->GetPlayer(movement.slot + 1) : client->GetPlayer(movement.slot + 1);
        if (player != nullptr) {
            playerTrace->AddPoint(index, player, !movement.server);
        }
    }
    // Not tied to recording, so finished traces stay visible. It follows AddPoint so that the new
    // point is part of this draw.
    if (Drawing() && OverlayAvailable()) {
        playerTrace->Draw(MovementDrawDuration);
    }
}

void PlayerTrace::OnSessionStart(Event::SessionStart) {
    if (playerTrace != nullptr && mox_player_trace_autoclear.GetBool()) {
        playerTrace->ClearAll();
    }
}
