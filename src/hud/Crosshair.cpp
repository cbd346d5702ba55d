/*
 * Draws a custom crosshair and a portal indicator around it, each from plain shapes or from PNG
 * textures. Paint draws the crosshair first, then asks GetPortalState how many portals the held
 * gun can fire and which sides are lit, and chooses circles or pictures accordingly. The
 * set-texture commands load pictures into the global crosshairHud and set its loaded flags,
 * without which the picture modes draw nothing. ScanQuickHudSets collects the names offered when
 * the quickhud command is completed.
 */
#include "hud/Crosshair.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "hud/PngTexture.hpp"
#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/Server.hpp"
#include "modules/Surface.hpp"
#include "tools/EntityList.hpp"
#include "tools/OffsetFinder.hpp"
#include "Utils/Console.hpp"
#include "Utils/ListCompletion.hpp"
#include "Utils/PlatformPath.hpp"
#include "Utils/Utils.hpp"

// Mode 2 shows nothing until the set-texture command has loaded a picture.
MOX_VARIABLE(mox_crosshair_mode, "mox_crosshair_mode", "0", 0, 2,
             "Set the crosshair mode :\n0: Default crosshair\n1: Customizable crosshair\n2: "
             "Crosshair from .png\n");
MOX_VARIABLE(mox_quickhud_mode, "mox_quickhud_mode", "0", 0, 2,
             "Set the quickhud mode :\n0: Default quickhud\n1: Customizable quickhud\n2: "
             "quickhud from .png\n");
MOX_VARIABLE(mox_crosshair_P1, "mox_crosshair_P1", "0", 0, 1, "Use the P1 crosshair style.\n");
MOX_VARIABLE(cl_crosshair_t, "cl_crosshair_t", "0", 0, 1,
             "Removes the top line from the crosshair :0: normal crosshair,1: crosshair without "
             "top.\n");
MOX_VARIABLE(cl_crosshairalpha, "cl_crosshairalpha", "255", 0, 255, "Change the amount of transparency.\n");
MOX_VARIABLE(cl_crosshaircolor_r, "cl_crosshaircolor_r", "0", 0, 255,
             "Changes the color of the crosshair.\n");
MOX_VARIABLE(cl_crosshaircolor_g, "cl_crosshaircolor_g", "255", 0, 255,
             "Changes the color of the crosshair.\n");
MOX_VARIABLE(cl_crosshaircolor_b, "cl_crosshaircolor_b", "0", 0, 255,
             "Changes the color of the crosshair.\n");
MOX_VARIABLE(cl_crosshairdot, "cl_crosshairdot", "1", 0, 1,
             "Decides if there is a dot in the middle of the crosshair\n");
MOX_VARIABLE(cl_crosshairgap, "cl_crosshairgap", "5", 0,
             "Changes the distance of the crosshair lines from the center of screen.\n");
MOX_VARIABLE(cl_crosshairsize, "cl_crosshairsize", "5", -100, "Changes the size of the crosshair.\n");
MOX_VARIABLE(cl_crosshairthickness, "cl_crosshairthickness", "0", 0,
             "Changes the thinkness of the crosshair lines.\n");
MOX_VARIABLE(cl_quickhud_alpha, "cl_quickhud_alpha", "255", 0, 255, "Change the amount of transparency.\n");
MOX_VARIABLE(cl_quickhudleftcolor_r, "cl_quickhudleftcolor_r", "255", 0, 255,
             "Changes the color of the left quickhud.\n");
MOX_VARIABLE(cl_quickhudleftcolor_g, "cl_quickhudleftcolor_g", "184", 0, 255,
             "Changes the color of the left quickhud.\n");
MOX_VARIABLE(cl_quickhudleftcolor_b, "cl_quickhudleftcolor_b", "86", 0, 255,
             "Changes the color of the left quickhud.\n");
MOX_VARIABLE(cl_quickhudrightcolor_r, "cl_quickhudrightcolor_r", "111", 0, 255,
             "Changes the color of the right quickhud.\n");
MOX_VARIABLE(cl_quickhudrightcolor_g, "cl_quickhudrightcolor_g", "184", 0, 255,
             "Changes the color of the right quickhud.\n");
MOX_VARIABLE(cl_quickhudrightcolor_b, "cl_quickhudrightcolor_b", "255", 0, 255,
             "Changes the color of the right quickhud.\n");
MOX_VARIABLE(mox_quickhud_size, "mox_quickhud_size", "15", -100, "Size of the custom quickhud.\n");
MOX_VARIABLE(mox_quickhud_x, "mox_quickhud_x", "45", -1000, "Horizontal distance of the custom quickhud.\n");
MOX_VARIABLE(mox_quickhud_y, "mox_quickhud_y", "0", -1000, "Vertical distance of the custom quickhud.\n");

Crosshair crosshairHud;

namespace {

constexpr float Degrees = 0.017453292f;
constexpr unsigned PortalMask = 0x2004003;
constexpr int NoPortalSurface = 0x20;

// Reads one byte of an entity at a property offset. Offset 0 is taken as no offset at all, so it
// reads as 0, like a null entity, instead of fetching the entity's first byte.
std::uint8_t ByteAt(const void* entity, int offset) {
    if (entity == nullptr || offset == 0) {
        return 0;
    }
    return static_cast<const std::uint8_t*>(entity)[offset];
}

// The path a set-texture command names: below the game directory, without a final ".png".
std::string TexturePath(const char* argument) {
    const char* directory = engine->GetGameDirectory();
    std::string path = std::string(directory != nullptr ? directory : "") + "/" + argument;
    // The loaders add the extension themselves, so "cross" and "cross.png" must give the same
    // path; uncut, the second would be looked up as "cross.png.png".
    if (Utils::EndsWith(path, ".png")) {
        path.resize(path.size() - 4);
    }
    return path;
}

// The texture of one file; -1, with the reason printed, when it cannot be had.
int LoadTexture(const std::string& file, const std::string& shownName) {
    PngPicture picture;
    std::string error;
    bool missing = false;
    if (!DecodePng(file, picture, error, missing)) {
        // A missing file gets a hint about the path; for other failures the decoder's own text
        // says more.
        if (missing) {
            console->Warning("Failed to load \"%s\"\nMake sure both the path and the filename are correct.\n",
                             shownName.c_str());
        } else {
            console->Warning("%s\n", error.c_str());
        }
        return -1;
    }
    return UploadTexture(picture);
}

constexpr const char* quickHudHelp =
    "mox_quickhud_set_texture <filepath> - enter the base name, it will search for <filepath>1.png, "
    "<filepath>2.png, <filepath>3.png and <filepath>4.png\nex: mox_quickhud_set_texture "
    "\"C:\\Program Files (x86)\\Steam\\steamapps\\common\\Portal 2\\portal2\\Dorvik\"\n";

void SetCrosshairTexture(const CommandArgs& args) {
    // Argument 0 is the command's own name, so a path is there only from a count of two.
    if (args.ArgC() < 2) {
        console->Print("mox_crosshair_set_texture <filepath>\n");
        return;
    }
    // A failed load clears the flag, and mode 2 then draws no crosshair until a later load
    // succeeds.
    crosshairHud.crosshairLoaded = crosshairHud.LoadCrosshairTexture(TexturePath(args[1])) != -1;
}

void SetQuickHudTexture(const CommandArgs& args) {
    if (args.ArgC() < 2) {
        console->Print("%s", quickHudHelp);
        return;
    }
    // Paint chooses among four pictures, so the flag is set only when all of them were loaded.
    crosshairHud.quickHudLoaded = crosshairHud.LoadQuickHudTextures(TexturePath(args[1]));
}

int CompleteQuickHudSets(const char* partial, char commands[64][64]) {
    // Scanning on each request lets pictures added while the game runs show up in the completion.
    crosshairHud.ScanQuickHudSets();
    return CompleteFromList("mox_quickhud_set_texture", crosshairHud.quickHudSets, partial, commands);
}

// A set's name: the picture's path without its digit and ".png", when a digit comes before ".png".
bool SetName(const std::string& relative, std::string& name) {
    // The length test guards the read of the fifth character from the end. "skins/dot1.png" gives
    // the name "skins/dot", while "skins/dot.png" is refused because "t" is not a digit.
    if (!Utils::EndsWith(relative, ".png") || relative.size() < 5) {
        return false;
    }
    const char digit = relative[relative.size() - 5];
    if (digit < '0' || digit > '9') {
        return false;
    }
    name = relative.substr(0, relative.size() - 5);
    return true;
}

} // namespace

MOX_COMMAND(mox_crosshair_set_texture, "mox_crosshair_set_texture", SetCrosshairTexture,
            "mox_crosshair_set_texture <filepath>\n", 0, CompleteFiles<FileCompletions::crosshairTexture>);
MOX_COMMAND(mox_quickhud_set_texture, "mox_quickhud_set_texture", SetQuickHudTexture, quickHudHelp, 0,
            CompleteQuickHudSets);

// The quickhud slots follow the file numbers 1 to 4, so entry 0 stays at -1. The loaded flags, not
// the ids, tell Paint whether there is something to draw.
Crosshair::Crosshair()
    : Hud(HudType::InGame, true, 0), crosshairTexture(0), quickHudTextures{-1, -1, -1, -1, -1},
      crosshairLoaded(false), quickHudLoaded(false) {}

// With every mode off the paint draws nothing; the engine's element is not asked every frame then
// (asking it may set the engine's crosshair variable twice).
bool Crosshair::ShouldDraw() {
    const bool any =
        mox_crosshair_mode.GetBool() || mox_quickhud_mode.GetBool() || mox_crosshair_P1.GetBool();
    return any && BaseHud::ShouldDraw() && client->ShouldDrawCrosshair();
}

bool Crosshair::GetCurrentSize(int&, int&) {
    return false;
}

void* Crosshair::HeldPortalGun() {
    // An absent module gives null, the same answer the callers already handle for a player without
    // a gun.
    if (server == nullptr || entityList == nullptr) {
        return nullptr;
    }
    return entityList->HeldPortalGun(server->GetPlayer(engine->GetLocalPlayerIndex()));
}

int Crosshair::CanFireCount() {
    void* gun = HeldPortalGun();
    if (gun == nullptr) {
        return 0;
    }
    // With each flag 0 or 1 the sum is the number of portals the gun can fire, from 0 to 2.
    return ByteAt(gun, NetPropOffsets::S_m_bCanFirePortal1) +
           ByteAt(gun, NetPropOffsets::S_m_bCanFirePortal2);
}

void Crosshair::GetPortals(void*& primary, void*& secondary) {
    // Both outputs are set before the early return, so without a gun the caller gets two nulls and
    // no leftover pointers.
    primary = nullptr;
    secondary = nullptr;
    void* gun = HeldPortalGun();
    if (gun == nullptr) {
        return;
    }
    // The gun holds handles, not pointers, so each portal is looked up afresh and may turn out
    // null.
    primary = entityList->LookupEntity(EntityList::HandleAt(gun, NetPropOffsets::S_m_hPrimaryPortal));
    secondary = entityList->LookupEntity(EntityList::HandleAt(gun, NetPropOffsets::S_m_hSecondaryPortal));
}

void Crosshair::GetPortalState(int& count, bool& blue, bool& orange) {
    count = CanFireCount();
    // With no portal to fire, blue and orange keep the values the caller gave them, so they must
    // be initialised before the call.
    if (count == 0) {
        return;
    }
    if (mox_crosshair_P1.GetBool() && CheatsOn()) {
        // In the P1 style the flags tell whether the aimed surface takes a portal, not which
        // portals are open. One trace answers for both, as the test does not depend on the colour.
        blue = orange = TestPortalPlacement();
        return;
    }
    blue = orange = false;
    void* portals[2];
    GetPortals(portals[0], portals[1]);
    for (void* portal : portals) {
        if (portal == nullptr) {
            continue;
        }
        // The portal's own flag decides the colour, not its place as primary or secondary. A
        // portal that was not found leaves its colour false.
        const bool activated = ByteAt(portal, NetPropOffsets::S_m_bActivated) != 0;
        (ByteAt(portal, NetPropOffsets::S_m_bIsPortal2) != 0 ? orange : blue) = activated;
    }
}

// Judges the aimed surface from a single ray, by what it hits, the surface flags and the surface
// name. It does not test whether there is room for a portal around that spot.
bool Crosshair::TestPortalPlacement() {
    void* player = server->GetPlayer(engine->GetLocalPlayerIndex());
    if (player == nullptr || engine->traceRay == nullptr || engine->engineTrace == nullptr) {
        return false;
    }
    const Vector3f start = server->GetAbsOrigin(player) + server->GetViewOffset(player);
    // Player indexes start at 1 and angle slots at 0, hence the subtraction.
    const EulerAngles angles = engine->GetAngles(engine->GetLocalPlayerIndex() - 1);
    const float pitch = angles.x * Degrees;
    const float yaw = angles.y * Degrees;
    // Positive pitch looks down, so z takes the negated sine. Pitch 30 and yaw 90 give about (0,
    // 0.866, -0.5), which is then stretched to the length of the trace.
    const Vector3f direction =
        Vector3f(std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), -std::sin(pitch))
            .Normalized() *
        65536.0f;
    Ray ray;
    ray.start = AlignedVector(start.x, start.y, start.z);
    ray.delta = AlignedVector(direction.x, direction.y, direction.z);
    ray.isRay = true;
    ray.isSwept = true;
    CTraceFilterSimple filter;
    // The ray starts at the player's own eyes and could otherwise end at the player.
    filter.passEntity = player;
    TraceResult trace;
    engine->traceRay(engine->engineTrace->ThisPtr(), ray, PortalMask, &filter, &trace);
    // A fraction of 1 means that the ray ran its full length without hitting anything.
    if (trace.fraction >= 1.0f || (trace.surfaceFlags & NoPortalSurface) != 0) {
        return false;
    }
    // The engine reports this name for hits on models, which are refused here. A missing name is
    // accepted, and it is tested first because strcmp must not be given null.
    return trace.surfaceName == nullptr || std::strcmp(trace.surfaceName, "**studio**") != 0;
}

void Crosshair::Paint(int) {
    // Leaving before StartDrawing keeps it paired with the FinishDrawing at the end.
    if (!mox_crosshair_mode.GetBool() && !mox_quickhud_mode.GetBool() && !mox_crosshair_P1.GetBool()) {
        return;
    }
    surface->StartDrawing();
    int width = 0;
    int height = 0;
    engine->GetScreenSize(width, height);
    const int cx = width / 2;
    const int cy = height / 2;

    if (mox_crosshair_mode.GetInt() == 1) {
        const Color color(cl_crosshaircolor_r.GetInt(), cl_crosshaircolor_g.GetInt(),
                          cl_crosshaircolor_b.GetInt(), cl_crosshairalpha.GetInt());
        // Sums of settings are taken as doubles: any setting, however large, gives a pixel.
        const double gap = HudSetting(cl_crosshairgap);
        const double size = HudSetting(cl_crosshairsize);
        // The halving is done in integers, so lines have an odd width of 2t + 1 pixels: thickness
        // 0 or 1 gives one pixel, 2 or 3 gives three.
        const double t = cl_crosshairthickness.GetInt() / 2;
        auto rect = [&](double x0, double y0, double x1, double y1) {
            surface->DrawRect(color, HudPixel(x0), HudPixel(y0), HudPixel(x1), HudPixel(y1));
        };
        // The centre pixel runs from cx to cx + 1, so the right and bottom lines start one pixel
        // further out. With cx 960, gap 5 and size 5 the left line covers 950 to 955 and the right
        // one 966 to 971, which leaves five free pixels on both sides of the centre.
        rect(cx - gap - size, cy - t, cx - gap, cy + t + 1);
        rect(cx + gap + 1, cy - t, cx + gap + size + 1, cy + t + 1);
        if (!cl_crosshair_t.GetBool()) {
            rect(cx - t, cy - gap - size, cx + t + 1, cy - gap);
        }
        rect(cx - t, cy + gap + 1, cx + t + 1, cy + gap + size + 1);
        if (cl_crosshairdot.GetBool()) {
            surface->DrawRect(color, cx, cy, cx + 1, cy + 1);
        }
    } else if (mox_crosshair_mode.GetInt() == 2 && crosshairLoaded) {
        // The size is the full side of the picture here, halved in integers: 15 gives 7 and so a
        // square of 14 pixels.
        const double half = cl_crosshairsize.GetInt() / 2;
        // White leaves the picture's own colours unchanged; only the transparency comes from the
        // settings.
        surface->DrawSetColor(Color(255, 255, 255, cl_crosshairalpha.GetInt()));
        surface->DrawSetTexture(crosshairTexture);
        surface->DrawTexturedRect(HudPixel(cx - half), HudPixel(cy - half), HudPixel(cx + half),
                                  HudPixel(cy + half));
    }

    int count = 0;
    bool blue = false;
    bool orange = false;
    GetPortalState(count, blue, orange);
    const bool p1 = mox_crosshair_P1.GetBool();
    // The P1 style brings up the circles whatever the quickhud mode is. A count of 0, as without a
    // gun, draws no indicator in either mode.
    if (count != 0 && (mox_quickhud_mode.GetInt() == 1 || p1)) {
        const int alpha = cl_quickhud_alpha.GetInt();
        const Color left(cl_quickhudleftcolor_r.GetInt(), cl_quickhudleftcolor_g.GetInt(),
                         cl_quickhudleftcolor_b.GetInt(), alpha);
        const Color right(cl_quickhudrightcolor_r.GetInt(), cl_quickhudrightcolor_g.GetInt(),
                          cl_quickhudrightcolor_b.GetInt(), alpha);
        const double qx = HudSetting(mox_quickhud_x);
        const double qy = HudSetting(mox_quickhud_y);
        const int size = mox_quickhud_size.GetInt();
        // A larger circle reaches no more of the screen, while a filled one costs a line per pixel
        // of its height; a negative size draws nothing.
        const auto radius = static_cast<float>(std::min(size, std::max(width, height)));
        const int y = HudPixel(cy + qy);
        auto circle = [&](double x, bool filled, Color color) {
            if (size < 0) {
                return;
            }
            if (filled) {
                surface->DrawFilledCircle(HudPixel(x), y, radius, color);
            } else {
                surface->DrawCircle(HudPixel(x), y, radius, color);
            }
        };
        // The left circle takes the colours named right, and the right one those named left.
        circle(cx - qx, blue, right);
        // A gun that can fire just one portal shows the left circle alone.
        if (count == 2) {
            circle(cx + qx, orange, left);
        }
    } else if (count != 0 && (mox_quickhud_mode.GetInt() == 2 || p1) && quickHudLoaded) {
        surface->DrawSetColor(Color(255, 255, 255, cl_quickhud_alpha.GetInt()));
        // Each picture is a square of side 2h, and the horizontal distance is measured to its
        // inner edge. With size 15, distance 45 and cx 960, h is 7, the left picture covers 901 to
        // 915 and the right one 1005 to 1019.
        const double h = mox_quickhud_size.GetInt() / 2;
        const double qx = HudSetting(mox_quickhud_x);
        const double qy = HudSetting(mox_quickhud_y);
        const int top = HudPixel(cy - h - qy);
        const int bottom = HudPixel(cy + h - qy);
        // Pictures 1 and 2 are the unlit and lit left side, 3 and 4 the same for the right side.
        surface->DrawSetTexture(quickHudTextures[blue ? 2 : 1]);
        surface->DrawTexturedRect(HudPixel(cx - 2 * h - qx), top, HudPixel(cx - qx), bottom);
        surface->DrawSetTexture(quickHudTextures[orange ? 4 : 3]);
        surface->DrawTexturedRect(HudPixel(cx + qx), top, HudPixel(cx + 2 * h + qx), bottom);
    }
    surface->FinishDrawing();
}

int Crosshair::LoadCrosshairTexture(const std::string& path) {
    const int id = LoadTexture(path + ".png", path);
    // The id is stored only on success, so a failed load does not put -1 in place of a usable
    // texture.
    if (id != -1) {
        crosshairTexture = id;
    }
    return id;
}

bool Crosshair::LoadQuickHudTextures(const std::string& path) {
    // The number in the file name is also the slot Paint reads. Loading stops at the first picture
    // that fails, and the false result makes the command clear the loaded flag.
    for (int i = 1; i <= 4; ++i) {
        const std::string file = path + std::to_string(i) + ".png";
        const int id = LoadTexture(file, file);
        if (id == -1) {
            return false;
        }
        quickHudTextures[i] = id;
    }
    return true;
}

// Folders the user may fill with anything: no file-system call here may throw.
void Crosshair::ScanQuickHudSets() {
    // The list is rebuilt each time, as a repeated scan would otherwise add the same names again.
    // The search covers the game directory and its direct subfolders, no deeper.
    quickHudSets.clear();
    const char* directory = engine->GetGameDirectory();
    const std::filesystem::path root = PlatformPath::FromFolderName(directory != nullptr ? directory : "");
    std::error_code error;
    // Opening and advancing report failure through the error code, which ends the loop; the plain
    // increment operator would throw.
    for (std::filesystem::directory_iterator entry(root, error), end; !error && entry != end;
         entry.increment(error)) {
        // A separate code keeps a failed test of one entry from ending the outer loop, which
        // watches the other one.
        std::error_code kindError;
        if (entry->is_directory(kindError)) {
            // A folder that cannot be read ends only this inner loop, and the scan goes on with
            // the next entry.
            std::error_code inner;
            for (std::filesystem::directory_iterator file(entry->path(), inner); !inner && file != end;
                 file.increment(inner)) {
                // Names are relative to the game directory because TexturePath puts that directory
                // in front again: "skins/dot1.png" is offered as "skins/dot".
                const std::string relative =
                    PlatformPath::ToGenericName(file->path().lexically_relative(root));
                std::string name;
                // The loop ends at the first picture it meets, so the four files of one set give
                // one name and not four.
                if (Utils::EndsWith(relative, ".png")) {
                    if (SetName(relative, name)) {
                        quickHudSets.push_back(name);
                    }
                    break;
                }
            }
            continue;
        }
        // An entry directly in the game directory needs no folder part, so its file name is
        // already the relative path.
        const std::string relative = PlatformPath::ToName(entry->path().filename());
        std::string name;
        if (Utils::EndsWith(relative, ".png")) {
            if (SetName(relative, name)) {
                quickHudSets.push_back(name);
            }
            break;
        }
    }
}
