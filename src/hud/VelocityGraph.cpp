/*
 * Ticks fill the graph and frames draw it; the two sides meet in slots, one record per
 * split-screen player. OnPreTick appends speed and ground contact to a slot's ring. Paint draws
 * the curve from that ring but asks the client again for the number beneath it, so the text can be
 * fresher than the curve. Take-off detection and the colour reference live in Paint alone and
 * advance only when a frame is drawn. A missing player empties the ring on either path.
 */
#include "hud/VelocityGraph.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/Scheme.hpp"
#include "modules/Surface.hpp"
#include "speedrun/Session.hpp"
#include "Utils/Utils.hpp"

MOX_VARIABLE(mox_velocitygraph, "mox_velocitygraph", "0", 0.0f, 1.0f, "Shows velocity graph.\n");
MOX_VARIABLE(mox_velocitygraph_background, "mox_velocitygraph_background", "0", 0.0f, 1.0f,
             "Background of velocity graph.\n");
MOX_VARIABLE(mox_velocitygraph_font_index, "mox_velocitygraph_font_index", "21", 0.0f,
             "Font index of velocity graph.\n");
MOX_VARIABLE(mox_velocitygraph_rainbow, "mox_velocitygraph_rainbow", "0", 0.0f, 1.0f,
             "Rainbow mode of velocity graph text.\n");
MOX_VARIABLE(mox_velocitygraph_show_speed_on_graph, "mox_velocitygraph_show_speed_on_graph", "1", 0.0f, 1.0f,
             "Show speed between jumps.\n");

VelocityGraph velocityGraph;

namespace {

constexpr int Slots = 2;
constexpr int HeightCap = 600;

// prevSpeed and prevTick serve the colour of the number, jumpSpeed and showUntil the take-off
// speed in brackets. showUntil is a client time in whole seconds.
struct SlotState {
    VelocityGraph::Samples samples;
    int prevSpeed;
    int prevTick;
    int jumpSpeed;
    int showUntil;
    // Each slot's own: in split screen one player's take-off is not judged by the other's ground.
    bool lastOnGround;
};

SlotState slots[Slots];
// One tick for both slots, because OnPreTick samples them together.
int lastSampledTick = 0;

bool ValidSlot(int slot) {
    return slot >= 0 && slot < Slots;
}

// Slots count from 0, player indices from 1.
void* PlayerOf(int slot) {
    return client != nullptr ? client->GetPlayer(slot + 1) : nullptr;
}

// Integer scale of 75 pixels for a speed of 320. The cap of 600 limits the curve to 600 * 75 / 320
// = 140 pixels, inside the 155 that the background reaches above the baseline.
int HeightOf(int speed) {
    return std::clamp(speed, 0, HeightCap) * 75 / 320;
}

// In rainbow mode the speed itself is the hue. Otherwise the colour tells whether the speed is
// equal to, below or above prevSpeed, so this must run before Paint refreshes prevSpeed.
Color SpeedColor(const SlotState& state, int speed) {
    if (mox_velocitygraph_rainbow.GetBool()) {
        return VelocityGraph::HsvToRgb(static_cast<float>(speed), 100.0f, 100.0f);
    }
    if (speed == state.prevSpeed) {
        return Color(255, 199, 89);
    }
    return speed < state.prevSpeed ? Color(255, 119, 119) : Color(30, 255, 109);
}

void DrawGraph(const VelocityGraph::Samples& samples, int gx, int gy) {
    const Color white(255, 255, 255, 255);
    const int count = samples.Size();
    // Stops one short of the end because each step also reads sample i + 1.
    for (int i = 0; i + 1 < count; ++i) {
        if (!samples[i].onGround && samples[i + 1].onGround &&
            mox_velocitygraph_show_speed_on_graph.GetBool()) {
            surface->DrawText(scheme->GetDefaultFont() + 2, gx - i, gy - HeightOf(samples[i + 1].speed) - 15,
                              white, "%d", samples[i + 1].speed);
        }
        // Until 500 samples are held, a flat line fills the part without data: with 100 samples it
        // runs from gx - 500 to gx - 98.
        if (count < VelocityGraph::MaxSamples) {
            surface->DrawLine(gx - VelocityGraph::MaxSamples, gy, gx - count + 2, gy, white);
        }
        if (i > 0) {
            surface->DrawLine(gx - i + 1, gy - HeightOf(samples[i].speed), gx - i,
                              gy - HeightOf(samples[i + 1].speed), white);
        }
    }
}

} // namespace

void VelocityGraph::Samples::DropOldest() {
    if (size > 0) {
        first = (first + 1) % Capacity;
        --size;
    }
}

// Makes room by itself when full, so a caller cannot write past the ring.
void VelocityGraph::Samples::Append(VelocityGraphSample sample) {
    if (size == Capacity) {
        DropOldest();
    }
    // The free place lies size steps after first, wrapped: with first 500 and size 1 it is 501 %
    // 501 = 0.
    ring[(first + size) % Capacity] = sample;
    ++size;
}

VelocityGraph::VelocityGraph() : Hud(HudType::InGame | HudType::Paused | HudType::Menu, true, 0) {}

bool VelocityGraph::ShouldDraw() {
    return mox_velocitygraph.GetBool() && BaseHud::ShouldDraw();
}

bool VelocityGraph::GetCurrentSize(int&, int&) {
    return false;
}

void VelocityGraph::Sample(int slot) {
    if (!ValidSlot(slot)) {
        return;
    }
    auto& samples = slots[slot].samples;
    void* player = PlayerOf(slot);
    if (player == nullptr) {
        // Starting empty keeps a returning player's curve from joining the one before the gap.
        samples.Clear();
        return;
    }
    if (samples.Size() > MaxSamples) {
        samples.DropOldest();
    }
    samples.Append({Utils::TruncateToInt(client->GetVelocity(player).Length2D()),
                    client->GetGroundEntity(player) != -1});
}

void VelocityGraph::OnPreTick(Event::PreTick) {
    if (session == nullptr) {
        return;
    }
    const int tick = session->SessionTicks();
    // Several pre-tick events within one session tick add one sample, so the horizontal axis
    // counts session ticks.
    if (tick != lastSampledTick) {
        lastSampledTick = tick;
        Sample(0);
        Sample(1);
    }
}

void VelocityGraph::OnSessionStart(Event::SessionStart) {
    for (auto& state : slots) {
        state.prevSpeed = 0;
        // Paint refreshes the colour reference once the engine tick exceeds prevTick + 10; a value
        // left from a higher tick count would hold that up until the count caught up.
        state.prevTick = 0;
        state.jumpSpeed = 0;
        state.showUntil = 0;
    }
}

// A slot out of range yields slot 0's samples, so the reference is valid for any argument.
const VelocityGraph::Samples& VelocityGraph::SamplesOf(int slot) {
    return slots[ValidSlot(slot) ? slot : 0].samples;
}

// h is in degrees, s and v in percent. For (90, 100, 100), c is 1 and x is 1 - |1.5 - 1| = 0.5,
// which gives (127, 255, 0).
Color VelocityGraph::HsvToRgb(float h, float s, float v) {
    const float c = s / 100.0f * v / 100.0f;
    const float x = c * (1.0f - std::fabs(std::fmod(h / 60.0f, 2.0f) - 1.0f));
    // These starting values are the result for hues from 300 up. Rainbow mode passes speeds beyond
    // 360, and they land here too.
    float r = c;
    float g = 0.0f;
    float b = x;
    if (h >= 0.0f && h < 60.0f) {
        r = c, g = x, b = 0.0f;
    } else if (h >= 60.0f && h < 120.0f) {
        r = x, g = c, b = 0.0f;
    } else if (h >= 120.0f && h < 180.0f) {
        r = 0.0f, g = c, b = x;
    } else if (h >= 180.0f && h < 240.0f) {
        r = 0.0f, g = x, b = c;
    } else if (h >= 240.0f && h < 300.0f) {
        r = x, g = 0.0f, b = c;
    }
    const float m = v / 100.0f - c;
    const auto channel = [m](float value) { return static_cast<int>((value + m) * 255.0f); };
    return Color(channel(r), channel(g), channel(b), 255);
}

void VelocityGraph::Paint(int slot) {
    if (!ValidSlot(slot)) {
        return;
    }
    SlotState& state = slots[slot];
    void* player = PlayerOf(slot);
    if (player == nullptr) {
        state.samples.Clear();
        return;
    }
    const int speed = Utils::TruncateToInt(client->GetVelocity(player).Length2D());
    // The curve needs two samples for a segment; until then the text is left out as well.
    if (state.samples.Size() < 2) {
        return;
    }
    int width = 0;
    int height = 0;
    engine->GetScreenSize(width, height);
    const int gx = width / 2 + 250;
    const int gy = height - 175;
    if (mox_velocitygraph_background.GetBool()) {
        surface->DrawRect(Color(0, 0, 0, 192), gx - 505, gy - 155, gx + 5, gy + 5);
    }
    DrawGraph(state.samples, gx, gy);
    const bool onGround = client->GetGroundEntity(player) != -1;
    const float clientTime = engine->GetClientTime();
    // Left the ground since the last painted frame: the speed at this frame becomes the take-off
    // speed.
    if (state.lastOnGround && !onGround) {
        state.jumpSpeed = speed;
        // Truncated to whole seconds, so the bracketed speed outlasts a landing by less than the
        // full two seconds: a take-off at 10.7 gives 12, which is 1.3 seconds later.
        state.showUntil = static_cast<int>(clientTime + 2.0f);
    }
    const bool showJump = !onGround || static_cast<float>(state.showUntil) > clientTime;
    char text[64];
    if (showJump) {
        std::snprintf(text, sizeof(text), "%i (%i)\n", speed, state.jumpSpeed);
    } else {
        std::snprintf(text, sizeof(text), "%i", speed);
    }
    const int font = HudFont(mox_velocitygraph_font_index.GetInt());
    const int textWidth = surface->MeasureText(font, text);
    surface->DrawPlainText(font, width / 2 - textWidth / 2, height - 150, SpeedColor(state, speed), text);
    // The reference is at least 11 ticks old when replaced. Replacing it at each frame would leave
    // the number in its "equal" colour most of the time.
    if (state.prevTick + 10 < engine->GetTick()) {
        state.prevSpeed = speed;
        state.prevTick = engine->GetTick();
    }
    state.lastOnGround = onGround;
}
