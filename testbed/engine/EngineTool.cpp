// VENGINETOOL003 (ticks, times, the level name) and VENGINE_LAUNCHER_API_VERSION004 (the engine
// API object and the video mode).
#include <cstdint>

#include "common/InterfaceRegistry.hpp"
#include "engine/EngineState.hpp"

extern "C" {
void* Engine_VideoModePointer = nullptr;
}

namespace engine {
namespace {

struct ToolRecord {
    TablePointer table;
};

float TB_THISCALL GetHostFrameTime(ToolRecord*) {
    return Engine_IntervalPerTick;
}

int TB_THISCALL GetHostTick(ToolRecord*) {
    return Engine_HostTickCount;
}

int TB_THISCALL GetServerTick(ToolRecord*) {
    return ServerTick();
}

float TB_THISCALL GetClientTime(ToolRecord*) {
    return ClientTime();
}

int TB_THISCALL GetClientTick(ToolRecord*) {
    return ClientTick();
}

const ObjectTable<TableId::EngineTool, 64> toolTable({
    {25, SlotOf(&Engine_LevelNameCode)},
    {39, SlotOf(&GetHostFrameTime)},
    {41, SlotOf(&GetHostTick)},
    {45, SlotOf(&GetServerTick)},
    {47, SlotOf(&GetClientTime)},
    {49, SlotOf(&GetClientTick)},
});

ToolRecord tool{toolTable.Pointer()};

const TestbedInterface toolInterface("VENGINETOOL003", [] {
    return Offered("VENGINETOOL003") ? static_cast<void*>(&tool) : nullptr;
});
const RegisteredObject toolObject("VENGINETOOL003", &tool, decltype(toolTable)::kSlotCount);

// The launcher's view of the engine.
struct LauncherRecord {
    TablePointer table;
};

const ObjectTable<TableId::Launcher, 16> launcherTable({
    {3, SlotOf(&Engine_VideoModeLocatorCode)},
    {12, SlotOf(&Engine_ApiLocatorCode)},
});

LauncherRecord launcher{launcherTable.Pointer()};

const TestbedInterface launcherInterface("VENGINE_LAUNCHER_API_VERSION004", [] {
    return Offered("VENGINE_LAUNCHER_API_VERSION004") ? static_cast<void*>(&launcher) : nullptr;
});
const RegisteredObject launcherObject("VENGINE_LAUNCHER_API_VERSION004", &launcher,
                                      decltype(launcherTable)::kSlotCount);

// The video mode: the frame's size and its pixels.
struct VideoModeRecord {
    TablePointer table;
};

constexpr int kFormatBgr888 = 3;
constexpr int kFormatRgba8888 = 0;

int TB_THISCALL GetModeWidth(VideoModeRecord*) {
    return ScreenWidth();
}

int TB_THISCALL GetModeHeight(VideoModeRecord*) {
    return ScreenHeight();
}

// Pixels of a picture that changes every frame: blue is x, green is y, red the host tick (each
// modulo 256). Two formats are offered: 3 (BGR, 3 bytes a pixel) and 0 (RGBA, 4 bytes a pixel,
// alpha 255); a rectangle is clipped to the screen and its rows are packed.
void TB_THISCALL ReadScreenPixels(VideoModeRecord*, int x, int y, int width, int height, void* buffer,
                                  int format) {
    if (buffer == nullptr || (format != kFormatBgr888 && format != kFormatRgba8888) || width <= 0 ||
        height <= 0) {
        return;
    }
    const bool rgba = format == kFormatRgba8888;
    const std::size_t size = rgba ? 4 : 3;
    auto* out = static_cast<uint8_t*>(buffer);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const int px = x + column;
            const int py = y + row;
            uint8_t* pixel = out + (static_cast<std::size_t>(row) * width + column) * size;
            const bool inside = px >= 0 && py >= 0 && px < ScreenWidth() && py < ScreenHeight();
            const uint8_t blue = inside ? static_cast<uint8_t>(px) : 0;
            const uint8_t green = inside ? static_cast<uint8_t>(py) : 0;
            const uint8_t red = inside ? static_cast<uint8_t>(Engine_HostTickCount) : 0;
            pixel[0] = rgba ? red : blue;
            pixel[1] = green;
            pixel[2] = rgba ? blue : red;
            if (rgba) {
                pixel[3] = 255;
            }
        }
    }
}

const ObjectTable<TableId::VideoMode, 32> videoModeTable({
    {14, SlotOf(&GetModeWidth)},
    {15, SlotOf(&GetModeHeight)},
    {28, SlotOf(&ReadScreenPixels)},
});

VideoModeRecord videoMode{videoModeTable.Pointer()};

struct VideoModePointerSetter {
    VideoModePointerSetter() { Engine_VideoModePointer = &videoMode; }
} videoModePointerSetter;

const RegisteredObject videoModeObject("video mode", &videoMode, decltype(videoModeTable)::kSlotCount);

} // namespace
} // namespace engine
