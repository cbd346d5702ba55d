/*
 * Counts the portals the local player places by sampling a statistic in the player entity, and
 * draws the total in a box. The sampling hangs on the draw check: ShouldDraw calls Update, and
 * Paint only formats the count it finds. A rise of the statistic is added to the count and logged
 * with its tick. When the tick runs backwards during a load, the log gives back the total that
 * held at that tick. A count set by command goes into the same log, so it is restored in the same
 * way.
 */
#include "hud/LPHud.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "modules/Scheme.hpp"
#include "modules/Surface.hpp"
#include "speedrun/Session.hpp"
#include "tools/OffsetFinder.hpp"
#include "Utils/Console.hpp"
#include "Utils/Utils.hpp"

MOX_VARIABLE(mox_lphud, "mox_lphud", "0", 0, 1, "Enables or disables the portals display on screen.\n");
MOX_VARIABLE(mox_lphud_font, "mox_lphud_font", "92", 0, "Change font of portal counter.\n");
MOX_VARIABLE(mox_lphud_x, "mox_lphud_x", "-10", "x pos of lp counter.\n", 0);
MOX_VARIABLE(mox_lphud_y, "mox_lphud_y", "-10", "y pos of lp counter.\n", 0);

LPHud lpHud;

namespace {

// The portals-placed statistic lies one int past the player's statistics property.
constexpr int PortalsPlacedAfterStats = 4;
// The sign-on state of a level that runs.
constexpr int SignonFull = 6;
// Below this state Update neither compares the tick nor remembers it.
constexpr int SignonConnected = 3;

const Color white(255, 255, 255, 255);

// Does nothing while a demo plays. Text that does not begin with a number becomes 0 through atoi
// and so clears the counter.
void SetCommand(const CommandArgs& args) {
    if (engine->demoplayer != nullptr && engine->demoplayer->IsPlaying()) {
        return;
    }
    if (args.ArgC() != 2) {
        console->Print("you twat.\n");
        return;
    }
    const int n = std::atoi(args[1]);
    if (n < 0) {
        console->Print("The portal count cannot be negative.\n");
        return;
    }
    lpHud.SetCount(n);
}

constexpr const char* setposHelp =
    "Automatically sets the position of least portals HUD.\nUsage: mox_lphud_setpos "
    "<top|center|bottom|y|y%> <left|center|right|x|x%>\n";

void SetPosCommand(const CommandArgs& args) {
    if (args.ArgC() != 3) {
        console->Print("%s", setposHelp);
        return;
    }
    // The vertical word comes first on the command line: "top left" stores "left" in the x
    // variable and "top" in the y variable. The text is kept as typed and resolved at each paint.
    mox_lphud_x.SetValue(args[2]);
    mox_lphud_y.SetValue(args[1]);
}

} // namespace

MOX_COMMAND(mox_lphud_set, "mox_lphud_set", SetCommand,
            "mox_lphud_set <number> - sets lp counter to given number\n");
MOX_COMMAND(mox_lphud_setpos, "mox_lphud_setpos", SetPosCommand, setposHelp, 0, PositionCompletion);

LPHud::LPHud() : Hud(HudType::InGame, true, 0), lastStat(0), count(0), active(false), lastTick(INT_MAX) {}

// Update comes before the test of the variable because it also has to see the counter switched
// off: that clears active, and the next switch-on then starts a new count.
bool LPHud::ShouldDraw() {
    Update();
    return mox_lphud.GetBool() && BaseHud::ShouldDraw();
}

bool LPHud::GetCurrentSize(int& width, int& height) {
    const int font = HudFont(mox_lphud_font.GetInt());
    width = HudPixel(2.0 * surface->MeasureText(font, "Portals:"));
    height = HudPixel(surface->GetFontHeight(font) * 1.5);
    return true;
}

void LPHud::Update() {
    // Every paint comes here: while the counter is off and idle there is nothing to look at.
    if (!active && !mox_lphud.GetBool()) {
        return;
    }
    if (session == nullptr || !session->isRunning || engine->GetMapName().empty()) {
        return;
    }
    if (mox_lphud.GetBool() && !active) {
        // -1 stands for no sample yet, so the first value read is only a baseline. A statistic of
        // 7 at switch-on leaves the count at 0, and 9 at the next sample makes it 2.
        lastStat = -1;
        count = 0;
        portalHistory.clear();
        active = true;
    } else if (!mox_lphud.GetBool()) {
        active = false;
    }
    if (!active) {
        return;
    }
    void* player = client->GetPlayer(engine->GetLocalPlayerIndex());
    if (player != nullptr && NetPropOffsets::C_m_StatsThisLevel != 0) {
        int stat = 0;
        std::memcpy(&stat,
                    static_cast<const std::uint8_t*>(player) + NetPropOffsets::C_m_StatsThisLevel +
                        PortalsPlacedAfterStats,
                    sizeof(stat));
        if (stat != lastStat) {
            // A fall, as from 9 to 4, adds nothing but still becomes the new baseline.
            if (lastStat != -1 && stat > lastStat) {
                // A count set near the largest number stops there instead of wrapping round.
                count = Utils::SaturatingAdd(count, std::int64_t{stat} - lastStat);
                portalHistory.push_back({engine->GetTick(), count});
            }
            lastStat = stat;
        }
    }
    if (session->signonState < SignonConnected) {
        return;
    }
    const int tick = engine->GetTick();
    // lastTick starts at INT_MAX, so the first tick seen during a load also counts as a step back
    // and records the map's name.
    if (tick < lastTick && session->signonState != SignonFull) {
        const std::string map = engine->GetMapName();
        if (mapName.empty() || mapName != map) {
            mapName = map;
            // Ticks logged on another map mean nothing here. The count itself carries over and
            // becomes the first entry of the new log.
            portalHistory.clear();
            portalHistory.push_back({tick, count});
        } else {
            int restored = 0;
            int bestTick = INT_MIN;
            for (const auto& entry : portalHistory) {
                // With entries 1 at tick 100, 2 at 250 and 3 at 400, a step back to tick 300
                // restores 2. On equal ticks the later entry wins, and with no entry early enough
                // the count becomes 0.
                if (entry.tick <= tick && entry.tick >= bestTick) {
                    bestTick = entry.tick;
                    restored = entry.count;
                }
            }
            count = restored;
            // Entries past the restored tick belong to the abandoned run. Left in, the 3 from tick
            // 400 would come back on a later load to tick 450.
            portalHistory.erase(std::remove_if(portalHistory.begin(), portalHistory.end(),
                                               [&](const HistoryEntry& entry) { return entry.tick > tick; }),
                                portalHistory.end());
        }
    }
    lastTick = tick;
}

void LPHud::SetCount(int n) {
    count = n;
    portalHistory.push_back({engine->GetTick(), n});
}

int LPHud::Digits(int count) {
    if (count == 0) {
        return 0;
    }
    char text[16];
    return std::snprintf(text, sizeof(text), "%d", count);
}

void LPHud::Paint(int) {
    const int font = HudFont(mox_lphud_font.GetInt());
    const double x = HudPixel(ResolvePosition(mox_lphud_x.GetString(), true));
    const double y = HudPixel(ResolvePosition(mox_lphud_y.GetString(), false));
    const double d = surface->MeasureText(font, "3");
    const double fh = surface->GetFontHeight(font);
    // The box must keep the measures that GetCurrentSize reports: twice the label's width and one
    // and a half font heights.
    const double w = 2.0 * surface->MeasureText(font, "Portals:");
    const double h = std::trunc(fh * 1.5);
    const double pad = std::trunc(fh * 0.22);
    surface->DrawRect(Color(0, 0, 0, 192), HudPixel(x), HudPixel(y), HudPixel(x + w), HudPixel(y + h));
    surface->DrawPlainText(font, HudPixel(x + d), HudPixel(y + pad), white, "Portals:");
    char text[16];
    std::snprintf(text, sizeof(text), "%d", count);
    // Right-aligned with the width of "3" for each digit and one digit of margin. With d = 10 and
    // w = 200, 42 starts at x + 170. A 0 has no digits by Digits, so it starts at x + 190, inside
    // the margin.
    surface->DrawPlainText(font, HudPixel(x + w - d * Digits(count) - d), HudPixel(y + pad), white, text);
}
