#pragma once
#include <vector>

#include "Utils/Feature.hpp"
#include "Utils/Math.hpp"
#include "Utils/Variable.hpp"

// Two saved positions of a split-screen player, A and B, whose distance the console and a HUD line
// show.
struct TracerRecord {
    Vector3f a;
    Vector3f b;
};

class Tracer : public Feature {
public:
    std::vector<TracerRecord*> players;

    Tracer();
    ~Tracer() override;

    // Null for a slot outside the records (a local player index that is not one).
    TracerRecord* SlotRecordAt(int slot);

    // B − A.
    static Vector3f Delta(const TracerRecord& record);
    // The horizontal distance, or with withZ the full one.
    static float Distance(const TracerRecord& record, bool withZ);
};

extern Tracer* tracer;

extern ConsoleVariable mox_hud_trace;
