/*
 * Traces a ray from the player's eyes and draws a small axis marker with coordinates where it
 * lands. Paint refreshes the current point through Update, then hands the frozen points and the
 * current one to DrawPoint. The console commands work on the same global object, so adding a point
 * needs an earlier paint that found one. A session start drops both kinds of points.
 */
#include "hud/AimPointHud.hpp"

#include <cmath>
#include <cstdio>

#include "modules/Engine.hpp"
#include "modules/Scheme.hpp"
#include "modules/Server.hpp"
#include "modules/Surface.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"

MOX_VARIABLE(mox_aim_point_hud, "mox_aim_point_hud", "0", 0, 1,
             "Overlays a marker with coordinates at the point you're aiming at\n");

AimPointHud aimPointHud;

namespace {

// Pi / 180, which turns the engine's degrees into radians.
constexpr float Degrees = 0.017453292f;
constexpr float AimDistance = 2500.0f;
constexpr unsigned AimMask = 0x6081;
constexpr float MarkerLength = 7.0f;
// Lines are added again on every paint, so each needs to last only briefly; a longer time would
// leave a trail behind a moving aim point.
constexpr float LineDuration = 0.06f;

void AddPoint(const CommandArgs&) {
    if (!aimPointHud.hasAimPoint) {
        console->Print("Cannot freeze aimpoint; no point\n");
        return;
    }
    // The whole trace is copied, so the frozen marker keeps its position and normal while later
    // updates overwrite aimPoint.
    aimPointHud.frozenAimPoints.push_back(aimPointHud.aimPoint);
}

void ClearPoints(const CommandArgs&) {
    console->Print("Unfreezing all aimpoints\n");
    aimPointHud.frozenAimPoints.clear();
}

void Line(const Vector3f& start, const Vector3f& end, int r, int g, int b) {
    engine->addLineOverlay(engine->debugOverlay, start, end, r, g, b, false, LineDuration);
}

} // namespace

MOX_COMMAND(mox_aim_point_add, "mox_aim_point_add", AddPoint,
            "mox_aim_point_add - add frozen aimpoint at current position\n");
MOX_COMMAND(mox_aim_point_clear, "mox_aim_point_clear", ClearPoints,
            "mox_aim_point_cleat - clear all frozen aimpoints\n");

AimPointHud::AimPointHud() : Hud(HudType::InGame, true, 0), hasAimPoint(false) {}

bool AimPointHud::ShouldDraw() {
    return CheatsOn() && mox_aim_point_hud.GetBool();
}

bool AimPointHud::GetCurrentSize(int&, int&) {
    return false;
}

void AimPointHud::Update(int slot) {
    // Cleared first, so that an early return leaves no stale point for Paint or the add command.
    hasAimPoint = false;
    void* player = server->GetPlayer(1);
    if (player == nullptr || engine->traceRay == nullptr || engine->engineTrace == nullptr) {
        return;
    }
    const Vector3f start = server->GetAbsOrigin(player) + server->GetViewOffset(player);
    const EulerAngles angles = engine->GetAngles(slot);
    const float pitch = angles.x * Degrees;
    const float yaw = angles.y * Degrees;
    // Pitch grows downwards, hence the negated sine: pitch 90 and yaw 0 give (0, 0, -1), straight
    // down, before the scaling.
    const Vector3f direction =
        Vector3f(std::cos(yaw) * std::cos(pitch), std::sin(yaw) * std::cos(pitch), -std::sin(pitch))
            .Normalized() *
        AimDistance;
    Ray ray;
    ray.start = AlignedVector(start.x, start.y, start.z);
    ray.delta = AlignedVector(direction.x, direction.y, direction.z);
    ray.isRay = true;
    ray.isSwept = true;
    CTraceFilterSimple filter;
    filter.passEntity = player;
    engine->traceRay(engine->engineTrace->ThisPtr(), ray, AimMask, &filter, &aimPoint);
    // A surface that was hit has a normal of length 1; the lower limit allows for rounding and
    // turns away a zero normal.
    hasAimPoint = aimPoint.planeNormal.Length() > 0.9f;
}

void AimPointHud::DrawPoint(const TraceResult& trace) {
    const Vector3f p = trace.endPosition;
    const Vector3f n = trace.planeNormal;
    static const Vector3f axes[6] = {{0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}};
    for (const auto& axis : axes) {
        // The axis along the normal is left out because the red line takes its place: on a floor
        // with normal (0, 0, 1) five white lines remain. A slanted surface can keep all six.
        if (!(axis.Dot(n) > 0.99f)) {
            Line(p, p + axis * MarkerLength, 255, 255, 255);
        }
    }
    Line(p, p + n * MarkerLength, 255, 0, 0);
    Vector3f screen;
    // A result other than 0 skips the text only; the lines are already added.
    if (engine->WorldToScreen(p + Vector3f(0, 0, MarkerLength), screen) != 0) {
        return;
    }
    const int font = scheme->GetDefaultFont() + 1;
    char text[128];
    std::snprintf(text, sizeof(text), "%.3f %.3f %.3f", p.x, p.y, p.z);
    const int width = surface->MeasureText(font, text);
    surface->DrawPlainText(font, HudPixel(std::trunc(screen.x) - width / 2),
                           HudPixel(std::trunc(screen.y) - surface->GetFontHeight(font) - 2.0),
                           Color(255, 255, 255, 255), text);
}

void AimPointHud::Paint(int slot) {
    // Only the first slot paints, so the trace runs and the lines are added once even if other
    // slots are painted too.
    if (slot != 0) {
        return;
    }
    Update(0);
    for (const auto& point : frozenAimPoints) {
        DrawPoint(point);
    }
    if (hasAimPoint) {
        DrawPoint(aimPoint);
    }
}

void AimPointHud::OnSessionStart(Event::SessionStart) {
    // Frozen points are world positions and would mark unrelated places in the next session.
    aimPointHud.hasAimPoint = false;
    aimPointHud.frozenAimPoints.clear();
}
