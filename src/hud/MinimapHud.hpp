#pragma once
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "hud/Hud.hpp"
// Windows names a macro LoadImage: the same header in every unit keeps the member one name.
#include "Utils/Platform.hpp"
#include "Utils/Command.hpp"
#include "Utils/Variable.hpp"

// A loaded minimap: its picture's texture and aspect, and the world coordinates of its edges.
struct Minimap {
    int texture;
    float aspect;
    float top;
    float left;
    float bottom;
    float right;
};

// A top-down picture of the level in a screen corner with a square marker for each player.
class MinimapHud : public Hud {
public:
    // A metadata file is a small JSON object; anything longer is not one.
    static constexpr long MaxMetadataSize = 64 * 1024;

    std::optional<Minimap> minimap;
    // A picture is decoded once per process.
    std::map<std::string, std::pair<int, float>> minimapImageCache;

    MinimapHud();

    bool GetCurrentSize(int& width, int& height) override;
    void Paint(int slot) override;

    std::optional<Minimap> Load(const std::string& name);
    bool ParseMetadata(const std::string& path, std::string& imagePath, Minimap& out);
    bool LoadImage(const std::string& path, Minimap& out);
    void Draw(const Minimap& map, int x, int y, int maxWidth, int maxHeight);

    // An image path of a metadata file names a file below the game directory: never an absolute
    // path, never one that climbs out with "..".
    static bool IsSafeImagePath(const std::string& path);
};

extern MinimapHud minimapHud;

extern ConsoleVariable mox_minimap_max_width;
extern ConsoleVariable mox_minimap_max_height;
extern ConsoleVariable mox_minimap_x;
extern ConsoleVariable mox_minimap_y;
extern ConsoleVariable mox_minimap_player_color;
extern ConsoleCommand mox_minimap_load;
