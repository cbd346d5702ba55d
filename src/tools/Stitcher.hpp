#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "modules/Client.hpp"
#include "Utils/Color.hpp"
#include "Utils/Event.hpp"
#include "Utils/Variable.hpp"

// Builds a top-down picture of a map: while it is on, the game renders straight down from a free
// camera, the user selects rectangles of the screen and captures them as regions placed in world
// units, reviews them in a viewer and exports one TGA image, a mask image and a JSON description.
namespace Stitcher {

// One captured rectangle: world units, the camera height, its mask colour and its pixels (rows top
// to bottom as read from the screen, RGBA with the alpha inverted).
struct Region {
    int x0, x1, y0, y1;
    int camZ;
    Color mask;
    std::vector<std::uint8_t> pixels;
    int texture;
};

struct Extents {
    int minX, maxX, minY, maxY;
};

// The engine's button codes of the keys the stitcher reads.
namespace Key {
constexpr int W = 33;
constexpr int S = 29;
constexpr int A = 11;
constexpr int D = 14;
constexpr int Space = 65;
constexpr int LeftShift = 79;
constexpr int Tab = 67;
constexpr int Q = 27;
constexpr int R = 28;
constexpr int M = 23;
constexpr int E = 15;
constexpr int Enter = 64;
constexpr int Delete = 73;
constexpr int LeftControl = 83;
constexpr int Up = 88;
constexpr int Left = 89;
constexpr int Down = 90;
constexpr int Right = 91;
constexpr int MouseLeft = 107;
constexpr int Count = 108;
} // namespace Key

struct State {
    int cameraX, cameraY, cameraZ;
    float remainderX, remainderY, remainderZ;
    int cursorX, cursorY;
    bool dragging;
    bool selected;
    int cornerX[2], cornerY[2];
    int activeEdge;
    bool viewing;
    int panX, panY;
    float zoom;
    bool maskDisplay;
    int selectedRegion;
    Extents extents;
    bool active;
    bool saved[8];
    float lastStep;
    bool previous[Key::Count];
    std::vector<Region> regions;
};

// The longest camera step: after a long pause the first step is no larger than this.
constexpr float MaxStep = 0.1f;
constexpr float StepInterval = 0.016666668f;
// The TGA format's sides are 16-bit.
constexpr int MaxSide = 65535;

State& GetState();

void Init(void* videoMode);
bool IsActive();
void SetActive(bool on);
void Reset();
void OverrideInput(UserCommand* command);
void OverrideView(ViewSetup* view);
// True whenever the stitcher is active: it owns the screen then.
bool Paint();
void Export();

// The mask colour of a new region: the palette's first that no region has, else a random one.
Color NextMaskColor(const std::vector<Region>& regions);

// The image and mask of the regions over their extents, rows bottom to top, pixels blue, green,
// red, alpha; false with the reason when the extents are too large for the image format or for
// memory.
struct Composite {
    int width, height;
    std::vector<std::uint8_t> image;
    std::vector<std::uint8_t> mask;
};
bool Compose(const std::vector<Region>& regions, const Extents& extents, Composite& out, std::string& error);
std::vector<std::uint8_t> TgaFile(int width, int height, const std::vector<std::uint8_t>& pixels);
std::string MetaJson(const std::vector<Region>& regions, const Extents& extents);

void OnSessionStart(Event::SessionStart);
void OnExit(Event::Exit);

} // namespace Stitcher

extern ConsoleVariable mox_stitcher;
