#pragma once
#include <map>
#include <vector>

#include "Utils/Event.hpp"
#include "Utils/Feature.hpp"
#include "Utils/Math.hpp"
#include "Utils/Variable.hpp"

struct HudContext;

// One recorded path: an entry per movement tick in each sequence.
struct PlayerTraceData {
    std::vector<Vector3f> positions;
    std::vector<Vector3f> velocities;
    std::vector<bool> grounded;
    std::vector<bool> ducked;
};

// The point of a trace the player looks at, found by the last draw.
struct PlayerTraceHover {
    int index;
    Vector3f position;
    float speed;
};

// Records players' paths tick by tick into numbered traces and draws them in the world with the
// engine's debug overlay (drawing needs cheats).
class PlayerTrace : public Feature {
public:
    std::map<int, PlayerTraceData> traces;

    PlayerTrace();

    void AddPoint(int index, void* player, bool clientSide);
    void Clear(int index);
    void ClearAll();
    void Draw(float duration);
    void DrawBoundingBox(int tick);
    void DrawSpeedDeltas(HudContext* ctx);
    void DrawHover(HudContext* ctx);

    static void OnProcessMovement(Event::ProcessMovement movement);
    static void OnSessionStart(Event::SessionStart);
};

extern PlayerTrace* playerTrace;

extern ConsoleVariable mox_player_trace_record;
extern ConsoleVariable mox_player_trace_autoclear;
extern ConsoleVariable mox_player_trace_draw;
extern ConsoleVariable mox_player_trace_draw_through_walls;
extern ConsoleVariable mox_player_trace_draw_speed_deltas;
extern ConsoleVariable mox_player_trace_bbox_at;
