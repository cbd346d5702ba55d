#pragma once
#include <vector>

#include "hud/Hud.hpp"
#include "Utils/EngineRecords.hpp"
#include "Utils/Event.hpp"
#include "Utils/Variable.hpp"

// A marker with coordinates at the point the player aims at; points can be frozen in place.
class AimPointHud : public Hud {
public:
    std::vector<TraceResult> frozenAimPoints;
    TraceResult aimPoint;
    bool hasAimPoint;

    AimPointHud();

    bool ShouldDraw() override;
    bool GetCurrentSize(int& width, int& height) override;
    void Paint(int slot) override;

    void Update(int slot);
    void DrawPoint(const TraceResult& trace);

    static void OnSessionStart(Event::SessionStart);
};

extern AimPointHud aimPointHud;

extern ConsoleVariable mox_aim_point_hud;
