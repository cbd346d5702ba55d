#pragma once
#include "Utils/EngineRecords.hpp"
#include "Utils/Event.hpp"
#include "Utils/Feature.hpp"
#include "Utils/Math.hpp"
#include "Utils/Variable.hpp"

// Shows, every tick, whether the seam where the surface under the crosshair meets a neighbouring
// surface can be shot through: green lines where the seam is open, red where it is closed, blue
// when no neighbouring surface is near.
class SeamshotFind : public Feature {
public:
    // A normal whose z is this close to ±1 is taken as vertical: its tangents come from the x axis.
    static constexpr float VerticalTolerance = 1e-4f;

    SeamshotFind();

    // Two unit vectors in the plane of the normal, at right angles.
    static void TangentBasis(const Vector3f& normal, Vector3f& t1, Vector3f& t2);
    // A line ray from start along the normalised direction.
    static TraceResult Trace(const Vector3f& start, const Vector3f& direction, float length);
    // The finder's work for one view ray: its lines go to the debug overlay.
    static void Find(const Vector3f& eye, const Vector3f& forward);

    static void OnPreTick(Event::PreTick tick);
};

extern SeamshotFind* seamshotFind;

extern ConsoleVariable mox_seamshot_finder;
