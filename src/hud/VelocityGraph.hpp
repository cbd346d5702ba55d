#pragma once
#include <array>

#include "hud/Hud.hpp"
#include "Utils/Color.hpp"
#include "Utils/Event.hpp"
#include "Utils/Variable.hpp"

struct VelocityGraphSample {
    int speed;
    bool onGround;
};

// The horizontal speed over the last 500 ticks as a line graph, with the current speed and the
// take-off speed as text.
class VelocityGraph : public Hud {
public:
    // Sampling drops the oldest only once more than this many are held.
    static constexpr int MaxSamples = 500;

    // The samples of one slot, oldest first, in a fixed ring: sampling every tick allocates nothing.
    class Samples {
    public:
        int Size() const { return size; }
        const VelocityGraphSample& operator[](int i) const { return ring[(first + i) % Capacity]; }
        void Clear() { first = size = 0; }
        void DropOldest();
        void Append(VelocityGraphSample sample);

    private:
        static constexpr int Capacity = MaxSamples + 1;
        std::array<VelocityGraphSample, Capacity> ring{};
        int first = 0;
        int size = 0;
    };

    VelocityGraph();
    bool ShouldDraw() override;
    bool GetCurrentSize(int& width, int& height) override;
    void Paint(int slot) override;

    static void Sample(int slot);
    static void OnPreTick(Event::PreTick);
    static void OnSessionStart(Event::SessionStart);
    static const Samples& SamplesOf(int slot);
    static Color HsvToRgb(float h, float s, float v);
};

extern VelocityGraph velocityGraph;

extern ConsoleVariable mox_velocitygraph;
extern ConsoleVariable mox_velocitygraph_background;
extern ConsoleVariable mox_velocitygraph_font_index;
extern ConsoleVariable mox_velocitygraph_rainbow;
extern ConsoleVariable mox_velocitygraph_show_speed_on_graph;
