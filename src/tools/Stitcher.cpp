/*
 * Turns the game view into a top-down camera at one world unit per pixel, copies selected screen
 * rectangles into regions placed in world coordinates, and joins them into one exported image. All
 * functions share the one State from GetState. OverrideInput turns mouse movement into a cursor;
 * OverrideView applies switching on or off, moves the camera, handles keys and sets up the view;
 * Paint draws either the selection or the viewer. Init has to supply the video mode before Capture
 * can read pixels. Export hands the regions and their extents to Compose, then writes two images
 * and a description.
 */
#include "tools/Stitcher.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <string_view>
#include <system_error>

#include "games/OffsetTable.hpp"
#include "modules/Engine.hpp"
#include "modules/InputSystem.hpp"
#include "modules/Scheme.hpp"
#include "modules/Server.hpp"
#include "modules/Surface.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/Files.hpp"
#include "Utils/Memory.hpp"

MOX_VARIABLE(mox_stitcher, "mox_stitcher", "0", 0, 1, "Enable the image stitcher.\n");

namespace Stitcher {
namespace {

using ReadPixelsFunction = void(MOX_THISCALL*)(void* videoMode, int x, int y, int width, int height,
                                               void* buffer, int format);
// Four bytes a pixel, red first.
constexpr int PixelFormatRgba = 0;

// Set by Init; while it is null, Capture refuses with a message.
void* videoModeObject = nullptr;

// The render settings a top-down capture needs, and the values it gives them.
struct RenderSetting {
    const char* name;
    int value;
};
// SetActive walks this table by index and keeps the earlier values in State::saved at the same
// index, so the table, its loop and that array must agree in length.
constexpr RenderSetting renderSettings[8] = {
    {"r_portalsopenall", 1}, {"r_novis", 1},      {"r_drawviewmodel", 0}, {"gl_clear", 1},
    {"crosshair", 0},        {"mat_specular", 0}, {"fog_override", 1},    {"fog_enable", 0},
};

// Each region gets a mask colour of its own, which tells the regions apart in the viewer and in
// the exported mask.
const Color palette[12] = {
    {255, 0, 0},     {0, 255, 0},     {0, 0, 255},     {255, 255, 0},   {255, 0, 255},   {0, 255, 255},
    {255, 100, 100}, {100, 255, 100}, {100, 100, 255}, {255, 255, 100}, {255, 100, 255}, {100, 255, 255},
};

const Color white(255, 255, 255, 255);

// The sizes are zeroed first, so callers have defined values even if the engine leaves them alone.
void ScreenSize(int& width, int& height) {
    width = 0;
    height = 0;
    engine->GetScreenSize(width, height);
}

// Starts the camera 100 units above the first player, or at the origin when there is none.
// Positions are cut to whole units, because regions are placed on an integer grid.
void PlaceCamera(State& state) {
    void* player = server != nullptr ? server->GetPlayer(1) : nullptr;
    if (player == nullptr) {
        state.cameraX = state.cameraY = state.cameraZ = 0;
        return;
    }
    const Vector3f position = server->GetAbsOrigin(player);
    state.cameraX = static_cast<int>(position.x);
    state.cameraY = static_cast<int>(position.y);
    state.cameraZ = static_cast<int>(position.z + 100.0f);
}

// Without a loaded input system every key counts as up.
bool Held(int key) {
    return inputSystem != nullptr && inputSystem->hasLoaded && inputSystem->IsButtonDown(key);
}

// Pressed since the last look: an action fires when its key goes from up to down.
bool Pressed(State& state, int key) {
    const bool down = Held(key);
    const bool edge = down && !state.previous[key];
    // Asking is not free of effect: it stores the key's state, so a second look at the same key in
    // one frame gives false. Read a key once and keep the answer, as ViewerInput does.
    state.previous[key] = down;
    return edge;
}

// Holding both keys of a pair gives 0, so they cancel out.
int Axis(int positive, int negative) {
    return (Held(positive) ? 1 : 0) - (Held(negative) ? 1 : 0);
}

// Alpha is left out, since only the three colour channels identify a region.
bool SameColor(const Color& a, const Color& b) {
    return a.Red() == b.Red() && a.Green() == b.Green() && a.Blue() == b.Blue();
}

void MoveCamera(State& state, float dt) {
    const int dx = Axis(Key::D, Key::A);
    const int dy = Axis(Key::W, Key::S);
    const int dz = Axis(Key::Space, Key::LeftShift);
    if (state.viewing) {
        state.panX += static_cast<int>(static_cast<float>(dx) * 200.0f * dt);
        state.panY += static_cast<int>(static_cast<float>(dy) * 200.0f * dt);
        // Zoom changes by a proportion of itself, so it feels equally fast at every scale: with dt
        // 0.05, Space multiplies it by 0.95 and Shift by 1.05.
        state.zoom *= 1.0f - static_cast<float>(dz) * dt;
        return;
    }
    // The camera sits on whole units, so the fraction of each step is kept for the next. At 100
    // units a second and dt 0.016, z gathers 1.6, moves 1 and keeps 0.6; the next step gathers 2.2
    // and moves 2. Without the remainder, steps shorter than one unit would never move the camera.
    state.remainderX += static_cast<float>(dx) * 300.0f * dt;
    state.remainderY += static_cast<float>(dy) * 300.0f * dt;
    state.remainderZ += static_cast<float>(dz) * 100.0f * dt;
    const int stepX = static_cast<int>(state.remainderX);
    const int stepY = static_cast<int>(state.remainderY);
    const int stepZ = static_cast<int>(state.remainderZ);
    state.cameraX += stepX;
    state.cameraY += stepY;
    state.cameraZ += stepZ;
    state.remainderX -= static_cast<float>(stepX);
    state.remainderY -= static_cast<float>(stepY);
    state.remainderZ -= static_cast<float>(stepZ);
    // Moving the camera brings other pixels under the selection, so it is dropped and has to be
    // drawn again.
    if (dx != 0 || dy != 0 || dz != 0) {
        state.selected = false;
    }
}

void EnterViewer(State& state, int width, int height) {
    const Extents& e = state.extents;
    state.panX = (e.minX + e.maxX) / 2;
    state.panY = (e.minY + e.maxY) / 2;
    // Fits the whole stitch with a margin of 100 units in each direction, taking the tighter axis.
    // Extents of 1820 by 980 on a 1920 by 1080 screen give exactly 1. The margin also keeps the
    // divisor above zero when the extents are still all zero.
    state.zoom = std::min(static_cast<float>(width) / static_cast<float>(e.maxX - e.minX + 100),
                          static_cast<float>(height) / static_cast<float>(e.maxY - e.minY + 100));
    state.maskDisplay = false;
    state.selectedRegion = -1;
}

// A selection may be dragged in any direction, so its corners are stored as they were made and
// sorted here for each use.
void SelectionBounds(const State& state, int& x0, int& y0, int& x1, int& y1) {
    x0 = std::min(state.cornerX[0], state.cornerX[1]);
    x1 = std::max(state.cornerX[0], state.cornerX[1]);
    y0 = std::min(state.cornerY[0], state.cornerY[1]);
    y1 = std::max(state.cornerY[0], state.cornerY[1]);
}

void NudgeEdge(State& state, int width, int height) {
    const bool repeat = Held(Key::LeftControl);
    // With Control held, an arrow key moves the edge on every call; otherwise once for each press.
    auto step = [&](int key) { return repeat ? (Held(key) ? 1 : 0) : (Pressed(state, key) ? 1 : 0); };
    const int up = step(Key::Up);
    const int down = step(Key::Down);
    const int left = step(Key::Left);
    const int right = step(Key::Right);
    int x0, y0, x1, y1;
    SelectionBounds(state, x0, y0, x1, y1);
    // Edges are numbered clockwise from the top: 0 top, 1 right, 2 bottom, 3 left. PaintCapture
    // highlights the active edge by the same numbers. Screen y grows downwards, hence down minus
    // up.
    switch (state.activeEdge) {
    case 0:
        y0 += down - up;
        break;
    case 1:
        x1 += right - left;
        break;
    case 2:
        y1 += down - up;
        break;
    default:
        x0 += right - left;
        break;
    }
    // An edge pushed past its opposite would turn the rectangle inside out; sorting again and
    // clamping keep it ordered and on the screen. With both x edges at 100, moving the right one
    // left stores 99 and 100.
    state.cornerX[0] = std::clamp(std::min(x0, x1), 0, width);
    state.cornerX[1] = std::clamp(std::max(x0, x1), 0, width);
    state.cornerY[0] = std::clamp(std::min(y0, y1), 0, height);
    state.cornerY[1] = std::clamp(std::max(y0, y1), 0, height);
}

void Capture(State& state, int width, int height) {
    int sx0, sy0, sx1, sy1;
    SelectionBounds(state, sx0, sy0, sx1, sy1);
    const int w = sx1 - sx0;
    const int h = sy1 - sy0;
    if (w <= 0 || h <= 0) {
        console->Print("Cannot capture an empty selection\n");
        return;
    }
    if (videoModeObject == nullptr) {
        console->Print("Cannot capture: the screen cannot be read\n");
        return;
    }
    Region region{};
    // Four bytes for each pixel; Compose later checks that this size still matches the region's
    // bounds.
    region.pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
    auto read =
        reinterpret_cast<ReadPixelsFunction>(Memory::VirtualSlot(videoModeObject, Offsets::ReadScreenPixels));
    read(videoModeObject, sx0, sy0, w, h, region.pixels.data(), PixelFormatRgba);
    // Inverts the alpha byte of every pixel, so a stored 0 becomes 255. It runs before the texture
    // upload, so the viewer and the export use the same alpha.
    for (std::size_t i = 3; i < region.pixels.size(); i += 4) {
        region.pixels[i] = static_cast<std::uint8_t>(255 - region.pixels[i]);
    }
    region.texture = surface->CreateNewTextureID(true);
    surface->DrawSetTextureRGBA(region.texture, region.pixels.data(), w, h);
    const int bottomHalf = height - height / 2;
    // One pixel is one world unit and the camera is in the middle of the screen, so a column
    // becomes its distance from the centre plus the camera's x. On a 1920 wide screen with the
    // camera at x 100, column 960 becomes x 100.
    region.x0 = state.cameraX + sx0 - width / 2;
    region.x1 = state.cameraX + sx1 - width / 2;
    // Screen rows grow downwards and world y upwards, so the lower screen edge gives the smaller
    // y. With height 1080 and the camera at y 0, rows 400 to 600 become y -60 to 140, still 200
    // units high.
    region.y0 = state.cameraY + bottomHalf - sy1;
    region.y1 = state.cameraY + bottomHalf - sy0;
    region.camZ = state.cameraZ;
    // Chosen before the region joins the list, so its own unset mask is not counted among the
    // colours in use.
    region.mask = NextMaskColor(state.regions);
    console->Print("adding region from (%ld,%ld) to (%ld,%ld)\n", static_cast<long>(region.x0),
                   static_cast<long>(region.y0), static_cast<long>(region.x1), static_cast<long>(region.y1));
    Extents& e = state.extents;
    // The first region replaces the extents; merging it with the zeros of an empty stitch would
    // stretch the image to the world origin.
    if (state.regions.empty()) {
        e = {region.x0, region.x1, region.y0, region.y1};
    } else {
        e = {std::min(e.minX, region.x0), std::max(e.maxX, region.x1), std::min(e.minY, region.y0),
             std::max(e.maxY, region.y1)};
    }
    console->Print("updating maximum extents: (%ld,%ld) to (%ld,%ld)\n", static_cast<long>(e.minX),
                   static_cast<long>(e.minY), static_cast<long>(e.maxX), static_cast<long>(e.maxY));
    state.regions.push_back(std::move(region));
}

// Selection keys act on regions: with none there is nothing to select, swap or delete.
void ViewerInput(State& state) {
    // All keys are read before anything returns or acts, so their stored states stay current even
    // when there are no regions. Otherwise a key held down since then would count as newly pressed
    // later.
    const bool mask = Pressed(state, Key::M);
    const bool clear = Pressed(state, Key::Q);
    const bool remove = Pressed(state, Key::Delete);
    const bool previous = Pressed(state, Key::Right);
    const bool next = Pressed(state, Key::Left);
    const bool swapUp = Pressed(state, Key::Up);
    const bool swapDown = Pressed(state, Key::Down);
    const bool exportNow = Pressed(state, Key::E);
    if (mask) {
        state.maskDisplay = !state.maskDisplay;
    }
    if (clear) {
        state.selectedRegion = -1;
    }
    auto& regions = state.regions;
    const int count = static_cast<int>(regions.size());
    if (count == 0) {
        state.selectedRegion = -1;
        return;
    }
    int& selected = state.selectedRegion;
    if (remove && selected >= 0 && selected < count) {
        regions.erase(regions.begin() + selected);
        const int left = count - 1;
        // The selection stays at its index, which now holds the following region, or moves to the
        // new last one. With three regions and index 2 selected, deleting leaves two and selects
        // index 1.
        selected = left == 0 ? -1 : std::min(selected, left - 1);
        if (left == 0) {
            return;
        }
    }
    const int size = static_cast<int>(regions.size());
    if (previous) {
        // Both directions wrap around. From no selection (-1), this one starts at the last region
        // and the other at the first.
        selected = selected <= 0 ? size - 1 : selected - 1;
    }
    if (next) {
        selected = selected < 0 || selected >= size - 1 ? 0 : selected + 1;
    }
    // The order in the list is the drawing order: later regions cover earlier ones in the viewer
    // and in the exported image. At either end the first and last regions change places. The
    // selection follows the region that was moved.
    if (swapUp && selected >= 0) {
        const int other = selected == 0 ? size - 1 : selected - 1;
        std::swap(regions[static_cast<std::size_t>(selected)], regions[static_cast<std::size_t>(other)]);
        selected = other;
    }
    if (swapDown && selected >= 0) {
        const int other = selected == size - 1 ? 0 : selected + 1;
        std::swap(regions[static_cast<std::size_t>(selected)], regions[static_cast<std::size_t>(other)]);
        selected = other;
    }
    if (exportNow) {
        Export();
    }
}

void HandleInput(State& state, int width, int height) {
    if (Pressed(state, Key::Tab)) {
        state.viewing = !state.viewing;
        // The view is fitted on each entry, so regions captured since the last visit are in sight.
        if (state.viewing) {
            EnterViewer(state, width, height);
        }
    }
    if (state.viewing) {
        ViewerInput(state);
        return;
    }
    if (Held(Key::Q)) {
        state.selected = false;
    }
    // A drag needs both the press and the release of the button, which Pressed does not report, so
    // the earlier state is read and stored by hand.
    const bool wasDown = state.previous[Key::MouseLeft];
    const bool down = Held(Key::MouseLeft);
    state.previous[Key::MouseLeft] = down;
    if (down && !wasDown) {
        state.dragging = true;
        state.selected = false;
        state.cornerX[0] = state.cornerX[1] = state.cursorX;
        state.cornerY[0] = state.cornerY[1] = state.cursorY;
    } else if (down && state.dragging) {
        state.cornerX[1] = state.cursorX;
        // Only the second corner follows the cursor; the first stays where the button went down.
        state.cornerY[1] = state.cursorY;
    } else if (!down && wasDown && state.dragging) {
        state.dragging = false;
        state.selected = true;
    }
    if (state.selected) {
        if (Pressed(state, Key::R)) {
            state.activeEdge = (state.activeEdge + 1) % 4;
        }
        NudgeEdge(state, width, height);
    }
    // The key is read before the selection is tested, so its state is stored in either case. In
    // the other order, an Enter held down beforehand would capture as soon as a selection was
    // finished.
    if (Pressed(state, Key::Enter) && state.selected) {
        Capture(state, width, height);
        // The selection is dropped even when Capture refused it.
        state.selected = false;
    }
}

void Outline(int x0, int y0, int x1, int y1, Color color) {
    surface->DrawLine(x0, y0, x1, y0, color);
    surface->DrawLine(x1, y0, x1, y1, color);
    surface->DrawLine(x1, y1, x0, y1, color);
    surface->DrawLine(x0, y1, x0, y0, color);
}

// Converting a double outside the range of int is undefined behaviour, and a strong zoom can
// produce one. Values are limited to 100 million either way, and NaN or infinity becomes 0.
int ScreenCoordinate(double value) {
    constexpr double limit = 1e8;
    return std::isfinite(value) ? static_cast<int>(std::clamp(value, -limit, limit)) : 0;
}

void PaintViewer(const State& state, int width, int height) {
    surface->DrawRect(Color(200, 200, 200, 255), 0, 0, width, height);
    const double zoom = state.zoom;
    for (std::size_t i = 0; i < state.regions.size(); ++i) {
        const Region& region = state.regions[i];
        // World x becomes its distance from the pan centre, scaled, plus half the screen: x 300
        // with pan 200, zoom 0.5 and width 1920 lands on column 1010.
        const int left = ScreenCoordinate((region.x0 - state.panX) * zoom + width / 2);
        const int right = ScreenCoordinate((region.x1 - state.panX) * zoom + width / 2);
        // World y points up, so the larger y1 gives the upper screen edge.
        const int top = ScreenCoordinate(height - ((region.y1 - state.panY) * zoom + height / 2));
        const int bottom = ScreenCoordinate(height - ((region.y0 - state.panY) * zoom + height / 2));
        // Regions wholly outside the screen are skipped before any drawing call.
        if (right < 0 || left > width || bottom < 0 || top > height) {
            continue;
        }
        const bool selected = static_cast<int>(i) == state.selectedRegion;
        surface->DrawSetColor(white);
        surface->DrawSetTexture(region.texture);
        surface->DrawTexturedRect(left, top, right, bottom);
        if (state.maskDisplay) {
            const Color& mask = region.mask;
            surface->DrawRect(Color(mask.Red(), mask.Green(), mask.Blue(), selected ? 30 : 10), left, top,
                              right, bottom);
        }
        if (selected) {
            Outline(left, top, right, bottom, white);
        }
    }
    // Outlined a second time after all regions are drawn, and half transparent, so the selected
    // frame shows through regions that cover it.
    if (state.selectedRegion >= 0 && state.selectedRegion < static_cast<int>(state.regions.size())) {
        const Region& region = state.regions[static_cast<std::size_t>(state.selectedRegion)];
        const int left = ScreenCoordinate((region.x0 - state.panX) * zoom + width / 2);
        const int right = ScreenCoordinate((region.x1 - state.panX) * zoom + width / 2);
        const int top = ScreenCoordinate(height - ((region.y1 - state.panY) * zoom + height / 2));
        const int bottom = ScreenCoordinate(height - ((region.y0 - state.panY) * zoom + height / 2));
        Outline(left, top, right, bottom, Color(255, 255, 255, 100));
    }
    // A column of mask colours grows upwards from the lower left, with the first region at the
    // bottom. The selected one is 50 high and 100 wide instead of 40 by 90.
    int y = height - 10;
    for (std::size_t i = 0; i < state.regions.size(); ++i) {
        const bool selected = static_cast<int>(i) == state.selectedRegion;
        const int size = selected ? 50 : 40;
        const Color& mask = state.regions[i].mask;
        surface->DrawRect(Color(mask.Red(), mask.Green(), mask.Blue(), 255), selected ? 5 : 10, y - size,
                          selected ? 105 : 100, y);
        y -= size;
    }
    const int font = scheme->GetDefaultFont() + 1;
    char text[64];
    std::snprintf(text, sizeof(text), "Viewing stitch with %d regions",
                  static_cast<int>(state.regions.size()));
    surface->DrawPlainText(font, width / 2 - surface->MeasureText(font, text) / 2, 50, white, text);
}

void PaintCapture(const State& state, int width, int height) {
    if (state.dragging || state.selected) {
        int x0, y0, x1, y1;
        SelectionBounds(state, x0, y0, x1, y1);
        const Color shade(0, 0, 0, 192);
        // The two side strips take the full height, and the upper and lower ones only the width
        // between them. No strip overlaps another, which would darken the shade twice.
        surface->DrawRect(shade, 0, 0, x0, height);
        surface->DrawRect(shade, x1, 0, width, height);
        surface->DrawRect(shade, x0, 0, x1, y0);
        surface->DrawRect(shade, x0, y1, x1, height);
        const Color active(255, 100, 100, 255);
        // An edge is highlighted only once the drag is finished, since the arrow keys have no
        // effect before that.
        auto edge = [&](int index) { return state.selected && state.activeEdge == index ? active : white; };
        surface->DrawLine(x0, y0, x1, y0, edge(0));
        surface->DrawLine(x1, y0, x1, y1, edge(1));
        surface->DrawLine(x0, y1, x1, y1, edge(2));
        surface->DrawLine(x0, y0, x0, y1, edge(3));
        return;
    }
    const int cx = state.cursorX;
    const int cy = state.cursorY;
    // Draws the mouse pointer row by row: 20 rows that widen to 19 pixels, then 10 that narrow
    // from 20 to 2. The black lines below give it an outline, so it shows on bright ground too.
    for (int i = 0; i < 20; ++i) {
        surface->DrawLine(cx, cy + i, cx + i, cy + i, white);
    }
    for (int j = 0; j < 10; ++j) {
        surface->DrawLine(cx, cy + 20 + j, cx + 20 - 2 * j, cy + 20 + j, white);
    }
    const Color black(0, 0, 0, 255);
    surface->DrawLine(cx, cy, cx, cy + 30, black);
    surface->DrawLine(cx, cy, cx + 20, cy + 20, black);
    surface->DrawLine(cx, cy + 30, cx + 20, cy + 20, black);
}

// One line naming the file and why it could not be written; an earlier file stays whole.
bool WriteBytes(const std::string& path, std::string_view bytes) {
    const auto written = Files::Replace(path, bytes, Files::Mode::Binary);
    if (!written) {
        console->Print("Cannot write %s: %s\n", path.c_str(), written.failure.c_str());
    }
    return static_cast<bool>(written);
}

bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The view carries an explicit length, so zero bytes in the image do not end it early.
    return WriteBytes(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void ResetCommand(const CommandArgs&) {
    Reset();
}

} // namespace

// The one State lives in this function, is created on first use and is shared by every entry
// point.
State& GetState() {
    static State state{};
    return state;
}

void Init(void* videoMode) {
    videoModeObject = videoMode;
}

// This is the wish, read from the variable and the cheat setting; State::active is what has been
// applied. SetActive brings the second into line with the first.
bool IsActive() {
    return mox_stitcher.GetBool() && CheatsOn();
}

void SetActive(bool on) {
    State& state = GetState();
    // Only a change does anything. Switching on twice would otherwise save the capture values as
    // if they were the player's own, and switching off could not bring those back.
    if (on == state.active) {
        return;
    }
    state.active = on;
    for (int i = 0; i < 8; ++i) {
        ConsoleVariable setting(renderSettings[i].name);
        // A variable the game does not have is skipped, both when switching on and when switching
        // off.
        if (!setting) {
            continue;
        }
        if (on) {
            state.saved[i] = setting.GetBool();
            setting.SetValue(renderSettings[i].value);
        } else {
            setting.SetValue(state.saved[i] ? 1 : 0);
        }
    }
    // Each activation puts the camera back at the player and the cursor in the middle; regions
    // captured earlier are kept.
    if (on) {
        PlaceCamera(state);
        int width, height;
        ScreenSize(width, height);
        state.cursorX = width / 2;
        state.cursorY = height / 2;
    }
}

// Leaves `active` and the saved render settings alone, so a reset while the stitcher is on still
// lets SetActive restore those settings later.
void Reset() {
    State& state = GetState();
    state.cameraX = state.cameraY = state.cameraZ = 0;
    state.remainderX = state.remainderY = state.remainderZ = 0.0f;
    state.cursorX = state.cursorY = 0;
    state.dragging = false;
    state.selected = false;
    state.cornerX[0] = state.cornerX[1] = state.cornerY[0] = state.cornerY[1] = 0;
    state.activeEdge = 0;
    state.viewing = false;
    state.panX = state.panY = 0;
    state.zoom = 0.0f;
    state.maskDisplay = false;
    state.selectedRegion = 0;
    PlaceCamera(state);
    state.regions.clear();
    state.extents = {};
}

void OverrideInput(UserCommand* command) {
    if (command == nullptr || !GetState().active) {
        return;
    }
    State& state = GetState();
    // Buttons and movement are cleared so that the keys which steer the camera do not also move
    // the player.
    command->buttons = 0;
    command->forwardMove = 0.0f;
    command->sideMove = 0.0f;
    command->upMove = 0.0f;
    int width, height;
    ScreenSize(width, height);
    // The cursor is built up from mouse deltas and held on the screen. The inner max is needed
    // because std::clamp requires an upper bound not below the lower one.
    state.cursorX = std::clamp(state.cursorX + command->mouseDx, 0, std::max(width, 0));
    state.cursorY = std::clamp(state.cursorY + command->mouseDy, 0, std::max(height, 0));
}

void OverrideView(ViewSetup* view) {
    // The variable is looked at here, once for each view, so switching it takes effect with the
    // next view set up.
    SetActive(IsActive());
    State& state = GetState();
    if (!state.active || view == nullptr) {
        return;
    }
    const float now = engine->GetClientTime();
    const float dt = std::max(now - state.lastStep, 0.0f);
    // lastStep moves on only when a step is taken, so the time of short frames adds up until it
    // reaches StepInterval. The upper limit keeps the camera from leaping after a long frame or on
    // the first step.
    if (dt >= StepInterval) {
        MoveCamera(state, std::min(dt, MaxStep));
        state.lastStep = now;
    }
    int width, height;
    ScreenSize(width, height);
    if (!engine->IsPaused()) {
        HandleInput(state, width, height);
    }
    view->origin = Vector3f(static_cast<float>(state.cameraX), static_cast<float>(state.cameraY),
                            static_cast<float>(state.cameraZ));
    // Pitch 90 looks straight down and yaw 90 puts world +y at the top of the screen and +x to the
    // right. The W and D keys and Capture's conversion rely on this.
    view->angles = EulerAngles(90.0f, 90.0f, 0.0f);
    view->orthographic = true;
    // The view spans the screen size in world units, which makes one pixel one unit; Capture's
    // coordinates depend on it.
    view->orthoLeft = static_cast<float>(-(width / 2));
    view->orthoRight = static_cast<float>(width / 2);
    view->orthoTop = static_cast<float>(-(height / 2));
    view->orthoBottom = static_cast<float>(height / 2);
    view->zNear = 1.0f;
    view->plainView = 1;
}

bool Paint() {
    const State& state = GetState();
    if (!state.active) {
        return false;
    }
    if (engine->IsPaused()) {
        // While paused nothing is drawn, but the result still says that the stitcher is active.
        return true;
    }
    int width, height;
    ScreenSize(width, height);
    if (state.viewing) {
        PaintViewer(state, width, height);
    } else {
        PaintCapture(state, width, height);
    }
    return true;
}

// Takes the first palette colour no region uses, so a deleted region's colour becomes available
// again.
Color NextMaskColor(const std::vector<Region>& regions) {
    for (const Color& candidate : palette) {
        const bool used = std::any_of(regions.begin(), regions.end(), [&](const Region& region) {
            return SameColor(region.mask, candidate);
        });
        if (!used) {
            return candidate;
        }
    }
    // With all twelve in use, a random colour is made: channels from 0 to 254, fully opaque.
    return Color(std::rand() % 255, std::rand() % 255, std::rand() % 255, 255);
}

// The extents must contain every region, since the pixel positions below are counted from their
// minimum without a further check. Capture keeps this true by widening them for each region. On
// failure `error` holds the reason and the result is false.
bool Compose(const std::vector<Region>& regions, const Extents& extents, Composite& out, std::string& error) {
    // Subtracted in 64 bits, because the distance between two far apart int coordinates may not
    // fit in an int.
    const long long width = static_cast<long long>(extents.maxX) - extents.minX;
    const long long height = static_cast<long long>(extents.maxY) - extents.minY;
    if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide) {
        error = "the stitched image would be " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels; each side must be 1 to 65535";
        return false;
    }
    // At 65535 by 65535 this is 17,179,344,900 bytes, more than 32 bits can hold, so the product
    // is formed in 64 bits and compared with size_t before it is narrowed.
    const unsigned long long bytes =
        static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) * 4;
    if (bytes > std::numeric_limits<std::size_t>::max() / 2) {
        error = "the stitched image is too large for memory";
        return false;
    }
    try {
        out.image.assign(static_cast<std::size_t>(bytes), 0);
        out.mask.assign(static_cast<std::size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
        // If the mask fails to fit after the image did, both are released, so a failed composition
        // does not hold on to memory.
        out.image.clear();
        out.mask.clear();
        error = "not enough memory for the stitched image";
        return false;
    }
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    for (const Region& region : regions) {
        const int rowWidth = region.x1 - region.x0;
        const int h = region.y1 - region.y0;
        // A region whose pixel data does not match its bounds is left out, as the copy below would
        // read past its buffer.
        if (region.pixels.size() != static_cast<std::size_t>(rowWidth) * static_cast<std::size_t>(h) * 4) {
            continue;
        }
        for (int i = region.y0; i < region.y1; ++i) {
            for (int j = region.x0; j < region.x1; ++j) {
                // Output rows start at the lowest y, while captured rows start at the top of the
                // screen. In a region three rows high, its lowest y is therefore read from source
                // row 2, the last one.
                const std::size_t target = (static_cast<std::size_t>(i - extents.minY) * out.width +
                                            static_cast<std::size_t>(j - extents.minX)) *
                                           4;
                const std::size_t source = (static_cast<std::size_t>(h - 1 - (i - region.y0)) * rowWidth +
                                            static_cast<std::size_t>(j - region.x0)) *
                                           4;
                // The capture is stored red first and TGA wants blue first, so red and blue change
                // places. Where regions overlap, the later one overwrites both image and mask;
                // pixels no region covers stay 0.
                out.image[target] = region.pixels[source + 2];
                out.image[target + 1] = region.pixels[source + 1];
                out.image[target + 2] = region.pixels[source];
                out.image[target + 3] = region.pixels[source + 3];
                out.mask[target] = static_cast<std::uint8_t>(region.mask.Blue());
                out.mask[target + 1] = static_cast<std::uint8_t>(region.mask.Green());
                out.mask[target + 2] = static_cast<std::uint8_t>(region.mask.Red());
                out.mask[target + 3] = static_cast<std::uint8_t>(region.mask.Alpha());
            }
        }
    }
    return true;
}

std::vector<std::uint8_t> TgaFile(int width, int height, const std::vector<std::uint8_t>& pixels) {
    constexpr std::size_t headerSize = 18;
    // The pixel count follows the 16-bit sides written in the header.
    const std::size_t count =
        std::min(static_cast<std::size_t>(width & 0xFFFF) * static_cast<std::size_t>(height & 0xFFFF) * 4,
                 pixels.size());
    std::vector<std::uint8_t> file(headerSize + count, 0);
    // Type 2 is uncompressed true colour. The sides are stored low byte first, so a width of 1920
    // becomes 0x80, 0x07. Byte 17 stays 0, which places the first row at the bottom, matching
    // Compose's row order.
    file[2] = 2;
    file[12] = static_cast<std::uint8_t>(width & 0xFF);
    file[13] = static_cast<std::uint8_t>((width >> 8) & 0xFF);
    file[14] = static_cast<std::uint8_t>(height & 0xFF);
    file[15] = static_cast<std::uint8_t>((height >> 8) & 0xFF);
    file[16] = 32;
    // An empty vector may have a null data pointer, which memcpy must not be given even for a
    // length of 0.
    if (count != 0) {
        std::memcpy(file.data() + headerSize, pixels.data(), count);
    }
    return file;
}

std::string MetaJson(const std::vector<Region>& regions, const Extents& extents) {
    const int width = extents.maxX - extents.minX;
    const int height = extents.maxY - extents.minY;
    char line[256];
    std::string text = "{\n";
    // Dividing by 2.0 keeps the half unit of an odd width: from -60 to 141 the width is 201 and
    // the centre 40.5. One decimal is therefore enough.
    std::snprintf(line, sizeof(line), "\t\"center_x\": %.1f,\n", extents.minX + width / 2.0);
    text += line;
    std::snprintf(line, sizeof(line), "\t\"center_y\": %.1f,\n", extents.minY + height / 2.0);
    text += line;
    text += "\t\"regions\": [\n";
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const Region& r = regions[i];
        // The mask is written as six hex digits, red first, to match a region with its colour in
        // the mask image. The last entry gets no comma, as JSON does not allow one there.
        std::snprintf(line, sizeof(line),
                      "\t\t{ \"mask\": \"%02X%02X%02X\", \"x0\": %ld, \"y0\": %ld, \"x1\": %ld, \"y1\": %ld, "
                      "\"cam_z\": %ld }%s\n",
                      r.mask.Red(), r.mask.Green(), r.mask.Blue(), static_cast<long>(r.x0),
                      static_cast<long>(r.y0), static_cast<long>(r.x1), static_cast<long>(r.y1),
                      static_cast<long>(r.camZ), i + 1 < regions.size() ? "," : "");
        text += line;
    }
    text += "\t]\n}\n";
    return text;
}

void Export() {
    const State& state = GetState();
    Composite composite{};
    std::string error;
    if (!Compose(state.regions, state.extents, composite, error)) {
        console->Print("Cannot export the stitch: %s\n", error.c_str());
        return;
    }
    std::error_code ignored;
    // The result is ignored because an existing directory is the usual case; if it really cannot
    // be created, the first write reports its failure.
    std::filesystem::create_directory("stitch_export", ignored);
    // Each file is written only if the one before succeeded, so a failed image is not followed by
    // a fresh description.
    if (WriteBytes("stitch_export/image.tga", TgaFile(composite.width, composite.height, composite.image)) &&
        WriteBytes("stitch_export/mask.tga", TgaFile(composite.width, composite.height, composite.mask))) {
        WriteBytes("stitch_export/meta.json", MetaJson(state.regions, state.extents));
    }
}

// Regions are placed in the coordinates of the level they came from, so a new session starts with
// an empty stitch.
void OnSessionStart(Event::SessionStart) {
    Reset();
}

void OnExit(Event::Exit) {
    // Gives the render settings their earlier values back before the game ends; does nothing when
    // the stitcher is off.
    SetActive(false);
}

} // namespace Stitcher

MOX_COMMAND(mox_stitcher_reset, "mox_stitcher_reset", Stitcher::ResetCommand,
            "mox_stitcher_reset - reset the stitcher.\n");
