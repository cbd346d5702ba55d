/*
 * Reads and edits the engine's physics objects through their virtual tables, using slot numbers
 * and field offsets from Offsets. Painting and the console commands both get their object from
 * PlayerShadow, which fetches the pointer from the server player anew at each call. Paint fills a
 * Shadow snapshot with Query and prints it; the commands go through ShadowFor, then call the
 * object directly. Nothing here owns a shadow, and no pointer to one is kept between calls.
 */
#include "hud/VphysHud.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "games/OffsetTable.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "modules/Scheme.hpp"
#include "modules/Server.hpp"
#include "modules/Surface.hpp"
#include "Utils/Console.hpp"
#include "Utils/Memory.hpp"

MOX_VARIABLE(mox_vphys_hud, "mox_vphys_hud", "0", 0, "Enables or disables the vphys HUD.\n");
MOX_VARIABLE(mox_vphys_hud_x, "mox_vphys_hud_x", "0", 0, "The x position of the vphys HUD.\n");
MOX_VARIABLE(mox_vphys_hud_y, "mox_vphys_hud_y", "0", 0, "The y position of the vphys HUD.\n");

VphysHud vphysHud;

namespace {

const Color white(255, 255, 255, 255);
const Color green(128, 255, 128, 255);
const Color red(255, 128, 128, 255);

// Longer text is cut by snprintf to 127 characters and the terminator.
constexpr int LineSize = 128;

bool DemoPlaying() {
    return engine->demoplayer != nullptr && engine->demoplayer->IsPlaying();
}

// Formats into a local buffer and draws the finished line. Positions stay fractional until
// HudPixel converts them, so the callers can add row offsets to unrounded settings.
template <typename... Args>
void Text(int font, double x, double y, Color color, const char* format, Args... args) {
    char line[LineSize];
    std::snprintf(line, sizeof(line), format, args...);
    surface->DrawPlainText(font, HudPixel(x), HudPixel(y), color, line);
}

// Copies the bytes instead of casting the address to an int pointer, which keeps the read valid
// for any alignment.
int ReadInt(const void* base, int offset) {
    int value = 0;
    std::memcpy(&value, static_cast<const std::uint8_t*>(base) + offset, sizeof(value));
    return value;
}

// The checks every shadow command makes, in their order; the shadow to change, or null.
void* ShadowFor(const CommandArgs& args, const char* name, const char* help) {
    // Refused without a message, unlike the checks that follow.
    if (DemoPlaying()) {
        return nullptr;
    }
    if (!CheatsOn()) {
        console->Print("Cannot use %s without sv_cheats set to 1.\n", name);
        return nullptr;
    }
    // The count includes the command's own name, so 3 means a hitbox and a value.
    if (args.ArgC() != 3) {
        console->Print("%s", help);
        return nullptr;
    }
    // atoi yields 0 for text that is no number, so such a hitbox selects the standing shadow.
    void* shadow = VphysHud::PlayerShadow(std::atoi(args[1]) != 0);
    if (shadow == nullptr) {
        console->Print("The player has no such physics shadow.\n");
    }
    return shadow;
}

// atof yields 0 for text that is no number, so "abc" is accepted as 0. What is refused is a value
// such as "inf" or "nan", before it can enter the physics state.
bool FiniteValue(const char* text, float& value) {
    value = static_cast<float>(std::atof(text));
    if (!std::isfinite(value)) {
        console->Print("The value must be a finite number.\n");
        return false;
    }
    return true;
}

constexpr const char* angleHelp =
    "mox_vphys_setangle <hitbox> <angle> - sets rotation angle to either standing "
    "(0) or crouching (1) havok collision shadow\n";
constexpr const char* gravityHelp =
    "mox_vphys_setgravity <hitbox> <enabled> - sets gravity flag state to either "
    "standing (0) or crouching (1) havok collision shadow\n";
constexpr const char* spinHelp =
    "mox_vphys_setspin <hitbox> <angvel> - sets rotation speed to either standing "
    "(0) or crouching (1) havok collision shadow\n";

void SetAngle(const CommandArgs& args) {
    void* shadow = ShadowFor(args, "mox_vphys_setangle", angleHelp);
    float value;
    // The order matters: a refused command stops at the null shadow, and value is read only after
    // FiniteValue has set it.
    if (shadow == nullptr || !FiniteValue(args[2], value)) {
        return;
    }
    Vector3f position;
    EulerAngles angles;
    // SetPosition takes position and angles together, so both are read first and written back with
    // just the z angle replaced. Skipping the read would move the shadow to an unset position.
    Memory::CallSlot<void>(shadow, Offsets::GetPosition, &position, &angles);
    angles.z = value;
    Memory::CallSlot<void>(shadow, Offsets::SetPosition, static_cast<const Vector3f*>(&position),
                           static_cast<const EulerAngles*>(&angles), false);
}

void SetGravity(const CommandArgs& args) {
    void* shadow = ShadowFor(args, "mox_vphys_setgravity", gravityHelp);
    if (shadow != nullptr) {
        // Any non-zero integer turns gravity on; 0 or text that is no number turns it off.
        Memory::CallSlot<void>(shadow, Offsets::EnableGravity, std::atoi(args[2]) != 0);
    }
}

void SetSpin(const CommandArgs& args) {
    void* shadow = ShadowFor(args, "mox_vphys_setspin", spinHelp);
    float value;
    if (shadow == nullptr || !FiniteValue(args[2], value)) {
        return;
    }
    Vector3f angularVelocity;
    // Null stands in for the linear velocity both here and in the write below, since this command
    // deals with rotation alone. The other two components of the spin are read so that they go
    // back unchanged.
    Memory::CallSlot<void>(shadow, Offsets::GetVelocity, static_cast<Vector3f*>(nullptr), &angularVelocity);
    angularVelocity.x = value;
    Memory::CallSlot<void>(shadow, Offsets::SetVelocity, static_cast<const Vector3f*>(nullptr),
                           static_cast<const Vector3f*>(&angularVelocity));
}

} // namespace

MOX_COMMAND(mox_vphys_setangle, "mox_vphys_setangle", SetAngle, angleHelp);
MOX_COMMAND(mox_vphys_setgravity, "mox_vphys_setgravity", SetGravity, gravityHelp);
MOX_COMMAND(mox_vphys_setspin, "mox_vphys_setspin", SetSpin, spinHelp);

// Refreshes every field from the live object. object must not be null, because each call goes
// through its virtual table; DrawShadow checks that first.
void VphysHud::Shadow::Query() {
    Memory::CallSlot<void>(object, Offsets::GetPosition, &position, &angles);
    Memory::CallSlot<void>(object, Offsets::GetVelocity, &velocity, &angularVelocity);
    collisionEnabled = Memory::CallSlot<bool>(object, Offsets::IsCollisionEnabled);
    gravityEnabled = Memory::CallSlot<bool>(object, Offsets::IsGravityEnabled);
    asleep = Memory::CallSlot<bool>(object, Offsets::IsAsleep);
    flag8 = Memory::CallSlot<bool>(object, Offsets::UnshownPhysicsFlag8);
    flag9 = Memory::CallSlot<bool>(object, Offsets::UnshownPhysicsFlag9);
}

VphysHud::VphysHud() : Hud(HudType::InGame, true, 0) {}

// Needs cheats as well as the variable, so switching sv_cheats off hides the display without
// changing mox_vphys_hud.
bool VphysHud::ShouldDraw() {
    return mox_vphys_hud.GetBool() && BaseHud::ShouldDraw() && CheatsOn();
}

bool VphysHud::GetCurrentSize(int&, int&) {
    return false;
}

void* VphysHud::PlayerShadow(bool crouching) {
    void* player = server != nullptr ? server->GetPlayer(1) : nullptr;
    if (player == nullptr) {
        return nullptr;
    }
    void* shadow = nullptr;
    // Copies the pointer stored inside the player object. The two members differ only in their
    // offset, and either may hold null.
    std::memcpy(&shadow,
                static_cast<const std::uint8_t*>(player) +
                    (crouching ? Offsets::m_pShadowCrouch : Offsets::m_pShadowStand),
                sizeof(shadow));
    return shadow;
}

void VphysHud::Paint(int) {
    const int font = scheme->GetDefaultFont() + 1;
    const double x = HudSetting(mox_vphys_hud_x);
    const double y = HudSetting(mox_vphys_hud_y);
    void* player = server->GetPlayer(1);
    if (player == nullptr) {
        return;
    }
    // Both tractor beam offsets count from this inner structure, not from the start of the player.
    const auto* local = static_cast<const std::uint8_t*>(player) + Offsets::PortalLocal;
    Text(font, x + 5, y + 10, white, "m_hTractorBeam: %#08X", ReadInt(local, Offsets::m_hTractorBeam));
    Text(font, x + 5, y + 30, white, "m_nTractorBeamCount: %X", ReadInt(local, Offsets::m_nTractorBeamCount));
    // A block's last row lies 140 below its first, so the standing one covers 70 to 210 and the
    // crouching one starts clear of it at 260.
    DrawShadow(70, PlayerShadow(false), "m_pShadowStand", x, y, font);
    DrawShadow(260, PlayerShadow(true), "m_pShadowCrouch", x, y, font);
}

// A player without a shadow has nothing to show in its place.
void VphysHud::DrawShadow(int offset, void* object, const char* name, double x, double y, int font) {
    if (object == nullptr) {
        return;
    }
    Shadow shadow{object, {}, {}, {}, {}, false, false, false, false, false};
    shadow.Query();
    // A shadow with collision off is drawn fainter, flags included, so the one in use stands out.
    const int alpha = shadow.collisionEnabled ? 255 : 100;
    const Color plain(255, 255, 255, alpha);
    const Color yes(green.Red(), green.Green(), green.Blue(), alpha);
    const Color no(red.Red(), red.Green(), red.Blue(), alpha);
    const auto top = y + offset;
    Text(font, x + 5, top, plain, "%s (%#08X): ", name,
         static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(object)));
    const auto& p = shadow.position;
    const auto& a = shadow.angles;
    const auto& v = shadow.velocity;
    const auto& w = shadow.angularVelocity;
    Text(font, x + 15, top + 20, plain, "pos: (%.03f, %.03f, %.03f)", p.x, p.y, p.z);
    Text(font, x + 15, top + 40, plain, "ang: (%.03f, %.03f, %.03f)", a.x, a.y, a.z);
    Text(font, x + 15, top + 60, plain, "vel: (%.03f, %.03f, %.03f)", v.x, v.y, v.z);
    Text(font, x + 15, top + 80, plain, "angVel: (%.03f, %.03f, %.03f)", w.x, w.y, w.z);
    // The order must match labels below, as both are read with the same index.
    const bool flags[3] = {shadow.collisionEnabled, shadow.gravityEnabled, shadow.asleep};
    const char* labels[3] = {"IsCollisionEnabled(): %s", "IsGravityEnabled(): %s", "IsAsleep(): %s"};
    for (int i = 0; i < 3; ++i) {
        // Flag rows continue the 20-unit spacing after the four vectors: i = 2 lands at top + 140.
        // Each label is itself the format and holds the one %s that receives the word.
        Text(font, x + 15, top + 100 + 20 * i, flags[i] ? yes : no, labels[i], flags[i] ? "true" : "false");
    }
}
