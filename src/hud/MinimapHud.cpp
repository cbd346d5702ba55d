/*
 * Loads a top-down picture described by a JSON file and draws it with markers for the players who
 * stand inside its bounds. The console command calls Load, which parses the metadata, checks the
 * image path and gets the texture from the cache or the PNG decoder. The result goes into minimap,
 * and Paint draws nothing while that is empty. World positions become pixels by their share of the
 * way between the picture's edges.
 */
#include "hud/MinimapHud.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "hud/PngTexture.hpp"
#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/Surface.hpp"
#include "Utils/Console.hpp"
#include "Utils/Utils.hpp"

MOX_VARIABLE(mox_minimap_max_width, "mox_minimap_max_width", "500", "The maximum width of the minimap.\n", 0);
MOX_VARIABLE(mox_minimap_max_height, "mox_minimap_max_height", "1000", "The maximum height of the minimap.\n",
             0);
MOX_VARIABLE(mox_minimap_x, "mox_minimap_x", "-10", "The X position of the minimap.\n", 0);
MOX_VARIABLE(mox_minimap_y, "mox_minimap_y", "10", "The Y position of the minimap.\n", 0);
MOX_VARIABLE(mox_minimap_player_color, "mox_minimap_player_color", "255 0 0 255",
             "The color of the circle representing the player on the minimap.\n", 0);

MinimapHud minimapHud;

namespace {

constexpr const char* loadHelp = "mox_minimap_load <filename> - load a minimap from a JSON file.\n";

std::string GameDirectory() {
    const char* directory = engine->GetGameDirectory();
    // A std::string must not be built from a null pointer, so null becomes an empty directory.
    return directory != nullptr ? directory : "";
}

// Reads at most MaxMetadataSize bytes. opened is false only for Unreadable, which lets the caller
// tell a file that did not open from one that failed otherwise.
bool ReadMetadata(const std::string& path, std::string& text, bool& opened) {
    const Utils::FileRead read =
        Utils::ReadRegularFile(path, static_cast<std::uint64_t>(MinimapHud::MaxMetadataSize), text);
    opened = read != Utils::FileRead::Unreadable;
    return read == Utils::FileRead::Ok;
}

void LoadCommand(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", loadHelp);
        return;
    }
    std::string name = args[1];
    // "map" becomes "map.json", while "map.json" stays as it is.
    if (name.size() < 5 || !Utils::EndsWith(name, ".json")) {
        name += ".json";
    }
    // The result is stored even when loading fails, so a failed load also removes the map shown
    // before. Load has already printed the reason.
    minimapHud.minimap = minimapHud.Load(name);
    if (minimapHud.minimap) {
        console->Print("Minimap loaded!\n");
    }
}

} // namespace

MOX_COMMAND(mox_minimap_load, "mox_minimap_load", LoadCommand, loadHelp);

MinimapHud::MinimapHud() : Hud(HudType::InGame, true, 0) {}

// Reports no size and leaves both arguments untouched.
bool MinimapHud::GetCurrentSize(int&, int&) {
    return false;
}

void MinimapHud::Paint(int) {
    if (minimap) {
        Draw(*minimap, mox_minimap_x.GetInt(), mox_minimap_y.GetInt(), mox_minimap_max_width.GetInt(),
             mox_minimap_max_height.GetInt());
    }
}

std::optional<Minimap> MinimapHud::Load(const std::string& name) {
    const std::string path = GameDirectory() + "/" + name;
    Minimap map{};
    std::string imagePath;
    if (!ParseMetadata(path, imagePath, map)) {
        console->Print("Failed to load minimap metadata\n");
        return std::nullopt;
    }
    if (!IsSafeImagePath(imagePath)) {
        console->Print("The minimap image must lie below the game directory: %s\n", imagePath.c_str());
    }
    // A refused path stops at the first test and never reaches LoadImage, but it ends in the same
    // failure message after its own reason.
    if (!IsSafeImagePath(imagePath) || !LoadImage(GameDirectory() + "/" + imagePath, map)) {
        console->Print("Failed to load minimap image\n");
        return std::nullopt;
    }
    return map;
}

// Fills imagePath and the four edges only once everything has passed, so a false result leaves
// both outputs as they were.
bool MinimapHud::ParseMetadata(const std::string& path, std::string& imagePath, Minimap& out) {
    std::string text;
    bool opened = false;
    if (!ReadMetadata(path, text, opened)) {
        console->Print(opened ? "Failed to read %s\n" : "Failed to open %s\n", path.c_str());
        return false;
    }
    // With exceptions turned off, malformed text gives a discarded value instead of a throw. The
    // lookups by key below need an object, so arrays and plain values are refused too.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        console->Print("Failed to parse %s\n", path.c_str());
        return false;
    }
    // Here operator[] works on a const value and requires the key to exist, so contains has to
    // come first.
    if (!json.contains("image_path") || !json["image_path"].is_string()) {
        console->Print("Expected 'image_path' of type 'string' in %s\n", path.c_str());
        return false;
    }
    struct Edge {
        const char* key;
        const char* message;
        float* value;
    };
    const Edge edges[] = {
        {"top", "Expected 'top' of type 'number' in %s\n", &out.top},
        {"left", "Expected 'left' of type 'number' in %s\n", &out.left},
        {"bottom", "Expected 'bottom' of type 'number' in %s\n", &out.bottom},
        {"right", "Expected 'right' of type 'number' in %s\n", &out.right},
    };
    // An extent a float cannot hold has no float to become: it is refused like a text.
    auto isFloat = [](const nlohmann::json& value) {
        // Compared as a double, before any conversion: 1e39 is refused because the largest float
        // is about 3.4e38.
        return value.is_number() && std::fabs(value.get<double>()) <= std::numeric_limits<float>::max();
    };
    for (const auto& edge : edges) {
        if (!json.contains(edge.key) || !isFloat(json[edge.key])) {
            console->Print(edge.message, path.c_str());
            return false;
        }
    }
    for (const auto& edge : edges) {
        *edge.value = static_cast<float>(json[edge.key].get<double>());
    }
    imagePath = json["image_path"].get<std::string>();
    return true;
}

// A hit in the cache skips both decoding and upload, so loading the same path again makes no
// second texture. Failures are not cached, and a retry reads the file again.
bool MinimapHud::LoadImage(const std::string& path, Minimap& out) {
    if (const auto cached = minimapImageCache.find(path); cached != minimapImageCache.end()) {
        out.texture = cached->second.first;
        out.aspect = cached->second.second;
        return true;
    }
    PngPicture picture;
    std::string error;
    bool missing = false;
    if (!DecodePng(path, picture, error, missing)) {
        console->Warning("%s\n", missing ? "file not found" : error.c_str());
        return false;
    }
    out.texture = UploadTexture(picture);
    // DecodePng succeeds only with sides of at least 1, so the height is never 0 here. A picture
    // of 2048 x 1024 gives 2.
    out.aspect = static_cast<float>(picture.width) / static_cast<float>(picture.height);
    minimapImageCache[path] = {out.texture, out.aspect};
    return true;
}

void MinimapHud::Draw(const Minimap& map, int x, int y, int maxWidth, int maxHeight) {
    // Positions and sizes are worked out as doubles and clamped to pixels: any setting draws.
    double w = maxWidth;
    // Fits the width first, then falls back to the height. With limits of 500 x 1000, an aspect of
    // 2 gives 500 x 250. An aspect of 0.25 would need a height of 2000, so it becomes 250 x 1000.
    double h = std::trunc(static_cast<float>(maxWidth) / map.aspect);
    if (static_cast<float>(maxWidth) > static_cast<float>(maxHeight) * map.aspect) {
        w = std::trunc(static_cast<float>(maxHeight) * map.aspect);
        h = maxHeight;
    }
    int screenWidth = 0;
    int screenHeight = 0;
    engine->GetScreenSize(screenWidth, screenHeight);
    // Negative positions count from the right or bottom edge: x = -10 with a width of 500 on a
    // 1920 pixel screen puts the left side at 1410 and the right side at 1910.
    double left = x < 0 ? static_cast<double>(screenWidth) + x - w : x;
    double top = y < 0 ? static_cast<double>(screenHeight) + y - h : y;
    surface->DrawRect(Color(0, 0, 0, 192), HudPixel(left), HudPixel(top), HudPixel(left + w),
                      HudPixel(top + h));
    // Leaves a border of 5 pixels of the dark box on each side. The markers below are placed
    // within this smaller area as well.
    left += 5;
    top += 5;
    w -= 10;
    h -= 10;
    surface->DrawSetColor(Color(255, 255, 255, 255));
    surface->DrawSetTexture(map.texture);
    surface->DrawTexturedRect(HudPixel(left), HudPixel(top), HudPixel(left + w), HudPixel(top + h));
    // Text that does not parse as a colour falls back to opaque red.
    const Color marker =
        Utils::ParseColor(mox_minimap_player_color.GetString()).value_or(Color(255, 0, 0, 255));
    for (int index = 1; index <= 2; ++index) {
        void* player = client->GetPlayer(index);
        if (player == nullptr) {
            continue;
        }
        const Vector3f position = client->GetAbsOrigin(player);
        // In double: the span between two extents a float holds may exceed what a float holds.
        const double u = (double{position.x} - map.left) / (double{map.right} - map.left);
        const double v = (double{position.y} - map.top) / (double{map.bottom} - map.top);
        // Written as a negated test so that NaN, which 0 / 0 gives when two edges are equal, is
        // skipped along with positions outside the picture.
        if (!(u >= 0.0 && u <= 1.0 && v >= 0.0 && v <= 1.0)) {
            continue;
        }
        const int px = HudPixel(std::trunc(HudPixel(left) + HudPixel(w) * u));
        const int py = HudPixel(std::trunc(HudPixel(top) + HudPixel(h) * v));
        surface->DrawRect(marker, px - 5, py - 5, px + 5, py + 5);
    }
}

// Refuses an empty path, a leading separator and any colon, then looks at each part between
// separators. "maps/../a.png" is refused for its "..", while "maps/a..b.png" passes because only a
// whole part counts.
bool MinimapHud::IsSafeImagePath(const std::string& path) {
    if (path.empty() || path[0] == '/' || path[0] == '\\' || path.find(':') != std::string::npos) {
        return false;
    }
    std::size_t start = 0;
    // A trailing separator makes start equal to the size. substr still allows that and returns an
    // empty part, and the loop then ends at npos.
    while (start <= path.size()) {
        const std::size_t end = path.find_first_of("/\\", start);
        const std::string part =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") {
            return false;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return true;
}
