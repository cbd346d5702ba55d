/*
 * Traces from the player's eye to the surface in view, looks for the nearest surface beside the
 * hit point, and works out the corner the two share. Two short probes through that corner decide
 * whether it is open, and the result is drawn as coloured debug lines. OnPreTick checks that the
 * finder may run, builds the view ray and sets the pass entity that Trace reads; Find does the
 * geometry and sends its lines through Line. Nothing is kept between ticks: each tick traces and
 * draws anew.
 */
#include "tools/SeamshotFind.hpp"

#include <cmath>

#include "modules/Engine.hpp"
#include "modules/Server.hpp"

SeamshotFind* seamshotFind = nullptr;

MOX_VARIABLE(mox_seamshot_finder, "mox_seamshot_finder", "0", 0, 1,
             "Enables or disables seamshot finder overlay.\n");

namespace {

constexpr float Degrees = 0.017453292f;
constexpr float ViewLength = 65536.0f;
constexpr float NeighbourLength = 10.0f;
constexpr float ProbeLength = 1.5f;
// The lines are drawn anew each tick, so they need only a short life; a longer one would leave a
// trail of old lines as the view moves.
constexpr float LineDuration = 0.06f;

struct LineColor {
    int r, g, b;
};
constexpr LineColor Green{0, 255, 0};
constexpr LineColor Red{255, 0, 0};
constexpr LineColor Blue{0, 0, 255};

LineColor ColorFor(bool open) {
    return open ? Green : Red;
}

Vector3f Cross(const Vector3f& a, const Vector3f& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

bool Finite(const Vector3f& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Normalising a cross product of nearly parallel vectors can give NaN or infinite coordinates;
// such a line is dropped here, so callers need not check each end.
void Line(const Vector3f& start, const Vector3f& end, LineColor color) {
    if (!Finite(start) || !Finite(end)) {
        return;
    }
    engine->addLineOverlay(engine->debugOverlay, start, end, color.r, color.g, color.b, true, LineDuration);
}

// The pass entity of the finder's traces: the local player on the server.
const void* passEntity = nullptr;

} // namespace

SeamshotFind::SeamshotFind() {
    hasLoaded = true;
}

// An exact test would take a nearly vertical normal as tilted, and its cross product with the z
// axis would be too short to normalise.
void SeamshotFind::TangentBasis(const Vector3f& normal, Vector3f& t1, Vector3f& t2) {
    const bool vertical = std::fabs(normal.z * normal.z - 1.0f) < VerticalTolerance;
    const Vector3f reference = vertical ? Vector3f(1, 0, 0) : Vector3f(0, 0, 1);
    // For a floor, normal (0,0,1), the reference is the x axis, which gives t1 = (0,1,0) and t2 =
    // (-1,0,0).
    t1 = Cross(normal, reference).Normalized();
    t2 = Cross(normal, t1).Normalized();
}

TraceResult SeamshotFind::Trace(const Vector3f& start, const Vector3f& direction, float length) {
    const Vector3f delta = direction.Normalized() * length;
    Ray ray;
    ray.start = AlignedVector(start.x, start.y, start.z);
    ray.delta = AlignedVector(delta.x, delta.y, delta.z);
    ray.isRay = true;
    // A zero-length ray has to be marked as not swept, so the flag follows from the delta itself.
    ray.isSwept = delta.Dot(delta) != 0.0f;
    CTraceFilterSimple filter;
    filter.passEntity = passEntity;
    TraceResult result;
    constexpr unsigned mask = 0x2004003;
    engine->traceRay(engine->engineTrace->ThisPtr(), ray, mask, &filter, &result);
    return result;
}

void SeamshotFind::Find(const Vector3f& eye, const Vector3f& forward) {
    const TraceResult view = Trace(eye, forward, ViewLength);
    const Vector3f n1 = view.planeNormal;
    // A trace that hits no surface leaves a normal too short to pass. The negated comparison also
    // turns away a NaN length, which `<= 0.9f` would let through.
    if (!(n1.Length() > 0.9f)) {
        return;
    }
    const Vector3f hit = view.endPosition;
    Vector3f t1;
    Vector3f t2;
    TangentBasis(n1, t1, t2);
    const Vector3f directions[4] = {t1, t2, -t1, -t2};

    float bestFraction = 999.0f;
    TraceResult best;
    Vector3f bestDirection;
    for (const auto& direction : directions) {
        // Starting one unit off the surface keeps the sideways trace from running inside the
        // surface it starts on.
        const TraceResult side = Trace(hit + n1, direction, NeighbourLength);
        // The strict comparison lets the earlier direction win a tie.
        if (side.fraction < bestFraction) {
            bestFraction = side.fraction;
            best = side;
            bestDirection = direction;
        }
    }
    if (bestFraction >= 1.0f) {
        Line(hit, hit + n1 * 5.0f, Blue);
        Line(hit - t1 * 5.0f, hit + t1 * 5.0f, Blue);
        Line(hit - t2 * 5.0f, hit + t2 * 5.0f, Blue);
        return;
    }

    const Vector3f n2 = best.planeNormal;
    const float along = bestDirection.Dot(n2);
    // A side surface parallel to the probing direction has no corner with the first one.
    if (along == 0.0f) {
        return;
    }
    const Vector3f p1 = hit - n1 / 32.0f;
    const Vector3f p2 = best.endPosition - n2 / 32.0f;
    // Follows the probing direction from p1 to the plane through p2; both points lie 1/32 behind
    // their surfaces. With a floor hit at the origin and a wall at x = 4 facing back, p1 is
    // (0,0,-1/32), the distance is 4 + 1/32, and the corner is (4.03125, 0, -0.03125).
    const Vector3f corner = p1 + bestDirection * ((p2 - p1).Dot(n2) / along);
    if (!Finite(corner)) {
        return;
    }

    const Vector3f probeA = n1 * 0.1f + n2;
    const Vector3f probeB = n1 + n2 * 0.1f;
    // Probe A runs mostly against n2 and probe B mostly against n1, each tilted by a tenth towards
    // the other. With surfaces at right angles a probe starts about 1.005 from the corner, so a
    // length of 1.5 carries it about half a unit beyond. A zero normal means that nothing stopped
    // it.
    const bool openA =
        Trace(corner + probeA + n1 * 0.001f, -probeA, ProbeLength).planeNormal.Length() == 0.0f;
    const bool openB =
        Trace(corner + probeB + n2 * 0.001f, -probeB, ProbeLength).planeNormal.Length() == 0.0f;
    const bool open = openA || openB;

    const Vector3f edge = Cross(n2, n1).Normalized();
    // The order of the cross products makes both arms point away from the corner along the
    // surfaces: for a floor and a wall facing -x, a1 is (-1,0,0) and b1 is (0,0,1).
    const Vector3f a1 = Cross(n1, edge).Normalized();
    const Vector3f b1 = Cross(edge, n2).Normalized();
    Line(corner + edge * 10.0f, corner - edge * 10.0f, ColorFor(open));
    Line(corner + a1 * 10.0f, corner, ColorFor(openA));
    Line(corner + b1 * 10.0f, corner, ColorFor(openB));
    if (open) {
        // With surfaces at right angles this is the midpoint between the ends of the two arms, so
        // the two extra lines close a triangle whose halves show which probe got through.
        const Vector3f middle = corner + n2 * 5.0f + n1 * 5.0f;
        Line(corner + a1 * 10.0f, middle, ColorFor(openA));
        Line(corner + b1 * 10.0f, middle, ColorFor(openB));
    }
}

void SeamshotFind::OnPreTick(Event::PreTick) {
    if (!CheatsOn() || !mox_seamshot_finder.GetBool()) {
        return;
    }
    if (engine->engineTrace == nullptr || engine->traceRay == nullptr || engine->addLineOverlay == nullptr) {
        return;
    }
    void* player = server->GetPlayer(engine->GetLocalPlayerIndex());
    if (player == nullptr) {
        return;
    }
    const Vector3f eye = server->GetAbsOrigin(player) + server->GetViewOffset(player);
    const EulerAngles angles = engine->GetAngles(engine->GetLocalPlayerIndex() - 1);
    const float pitch = angles.x * Degrees;
    // Positive pitch looks down, hence the negated sine: pitch 90 gives (0,0,-1).
    const float yaw = angles.y * Degrees;
    const Vector3f forward(std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw),
                           -std::sin(pitch));
    // Set just around Find, so the traces pass through the player whose eye they start from and no
    // entity pointer outlives the tick.
    passEntity = player;
    Find(eye, forward);
    passEntity = nullptr;
}
