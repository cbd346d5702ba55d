#pragma once
#include <string>
#include <vector>

#include "hud/Hud.hpp"
#include "Utils/Command.hpp"
#include "Utils/Variable.hpp"

// A least-portals counter ("Portals:" and a number) that follows loads back in time.
class LPHud : public Hud {
public:
    struct HistoryEntry {
        int tick;
        int count;
    };

    int lastStat;
    int count;
    bool active;
    std::vector<HistoryEntry> portalHistory;
    std::string mapName;
    int lastTick;

    LPHud();

    bool ShouldDraw() override;
    bool GetCurrentSize(int& width, int& height) override;
    void Paint(int slot) override;

    void Update();
    void SetCount(int n);

    // The digits of a count as drawn: none for 0.
    static int Digits(int count);
};

extern LPHud lpHud;

extern ConsoleVariable mox_lphud;
extern ConsoleVariable mox_lphud_font;
extern ConsoleVariable mox_lphud_x;
extern ConsoleVariable mox_lphud_y;
