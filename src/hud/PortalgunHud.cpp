/*
 * Prints the held portal gun's state as text: its linkage number, then a handle, a state colour
 * and a position for each of its two portals. Paint goes from the slot to the player, from there
 * to the weapon, and through the handles stored in the weapon to the portals. It draws only with
 * cheats on.
 */
#include "hud/PortalgunHud.hpp"

#include <cstdint>
#include <cstdio>

#include "modules/Engine.hpp"
#include "modules/Scheme.hpp"
#include "modules/Server.hpp"
#include "modules/Surface.hpp"
#include "tools/EntityList.hpp"
#include "tools/OffsetFinder.hpp"

MOX_VARIABLE(mox_portalgun_hud, "mox_portalgun_hud", "0", 0, 1, "Enables the portalgun HUD.\n");
MOX_VARIABLE(mox_portalgun_hud_x, "mox_portalgun_hud_x", "5", 0, "The x position of the portalgun HUD.\n");
MOX_VARIABLE(mox_portalgun_hud_y, "mox_portalgun_hud_y", "5", 0, "The y position of the portalgun HUD.\n");

PortalgunHud portalgunHud;

namespace {

const Color white(255, 255, 255, 255);
const Color missing(255, 150, 150, 255);
const Color open(150, 255, 150, 255);
const Color closed(255, 200, 150, 255);

// A null entity or an offset of 0 reads as 0, so a property without an offset shows as linkage 0
// or as a closed portal.
std::uint8_t ByteAt(const void* entity, int offset) {
    return entity != nullptr && offset != 0 ? static_cast<const std::uint8_t*>(entity)[offset] : 0;
}

} // namespace

PortalgunHud::PortalgunHud() : Hud(HudType::InGame, true, 0) {}

bool PortalgunHud::ShouldDraw() {
    return mox_portalgun_hud.GetBool() && BaseHud::ShouldDraw() && CheatsOn();
}

bool PortalgunHud::GetCurrentSize(int&, int&) {
    return false;
}

void PortalgunHud::Paint(int slot) {
    if (!engine->IsInGame() || entityList == nullptr) {
        return;
    }
    const int font = scheme->GetDefaultFont() + 1;
    const double lh = surface->GetFontHeight(font) + 5.0;
    const double x = HudSetting(mox_portalgun_hud_x);
    double y = HudSetting(mox_portalgun_hud_y);
    // Player indices start at 1, so slot 0 is player 1.
    void* player = server->GetPlayer(slot + 1);
    if (player == nullptr) {
        return;
    }
    void* weapon = entityList->HeldPortalGun(player);
    if (weapon == nullptr) {
        surface->DrawPlainText(font, HudPixel(x), HudPixel(y), missing, "no held portalgun");
        return;
    }
    char text[128];
    std::snprintf(text, sizeof(text), "linkage: %d",
                  ByteAt(weapon, NetPropOffsets::S_m_iPortalLinkageGroupID));
    surface->DrawPlainText(font, HudPixel(x), HudPixel(y), white, text);
    // lh already includes 5 pixels of spacing. With a font height of 20 and y = 5, the primary
    // portal is at 40, its position at 65 and the secondary portal at 100.
    y += lh + 10;
    const struct {
        const char* name;
        int offset;
    } portals[2] = {{"primary", NetPropOffsets::S_m_hPrimaryPortal},
                    {"secondary", NetPropOffsets::S_m_hSecondaryPortal}};
    for (const auto& entry : portals) {
        const int handle = EntityList::HandleAt(weapon, entry.offset);
        void* portal = entityList->LookupEntity(handle);
        // The null test comes first, so the activation byte is read only from a portal that was
        // found. The handle is printed in either case.
        const Color color = portal == nullptr
                                ? missing
                                : (ByteAt(portal, NetPropOffsets::S_m_bActivated) != 0 ? open : closed);
        std::snprintf(text, sizeof(text), "%s: 0x%08X", entry.name, static_cast<unsigned>(handle));
        surface->DrawPlainText(font, HudPixel(x), HudPixel(y), color, text);
        if (portal != nullptr) {
            const Vector3f origin = server->GetAbsOrigin(portal);
            std::snprintf(text, sizeof(text), "%.3f, %.3f, %.3f", origin.x, origin.y, origin.z);
            surface->DrawPlainText(font, HudPixel(x + 20), HudPixel(y + lh), white, text);
        }
        // Moves on by two lines even when no position was drawn, so the secondary entry keeps its
        // place.
        y += 2 * lh + 10;
    }
}
