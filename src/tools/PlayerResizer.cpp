/*
 * Changes the player's hull and eye heights by overwriting engine memory in two places: the
 * default view vectors and the hulls inside player 1. SetSize computes the vectors, Apply saves
 * the engine's own values before its first write, and Restore puts them back. The commands refuse
 * to work during demo playback or without cheats, and Apply undoes the resize once cheats are off.
 * ScaleMovement shortens each movement step to match a scale below 1.
 */
#include "tools/PlayerResizer.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "games/OffsetTable.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "modules/Server.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"

PlayerResizer* playerResizer = nullptr;

namespace {

constexpr float TicksPerSecond = 60.0f;
// Sizes beyond this (or no number at all) would put infinities into the engine's hulls and views.
constexpr double LargestSize = 10000.0;
// A step this far from the speed's distance per tick is a teleport, not a step.
constexpr float TeleportTolerance = 10.0f;
// The size at scale 1. The x and y values are full widths, which SetSize halves to either side of
// the origin.
const Vector3f standingSize(32.0f, 32.0f, 72.0f);
const Vector3f duckingSize(32.0f, 32.0f, 36.0f);

bool DemoPlaying() {
    return engine != nullptr && engine->demoplayer != nullptr && engine->demoplayer->IsPlaying();
}

// The address is computed from the pointer as it stands, so callers must have ruled out a null
// player.
std::uint8_t* PlayerHulls(void* player) {
    return static_cast<std::uint8_t*>(player) + Offsets::PortalLocal + PlayerResizer::PlayerHullsAt;
}

std::uint8_t* PlayerUseHulls(void* player) {
    return static_cast<std::uint8_t*>(player) + Offsets::PortalLocal + PlayerResizer::PlayerUseHullsAt;
}

// A size read in double precision, so that a value too large for a float is refused rather than
// made infinite.
std::optional<float> ReadSize(const char* text) {
    const double size = std::atof(text);
    // Written as a negated range so that NaN, which fails every comparison, is refused too. Text
    // without a number reads as 0 and is refused as well.
    if (!(size > 0.0 && size <= LargestSize)) {
        return std::nullopt;
    }
    return static_cast<float>(size);
}

constexpr const char* resizeHelp = "mox_resize_player <width> <standing height> <duck height> - sets the "
                                   "size of standing and ducking hitbox.\n";
constexpr const char* scaleHelp =
    "mox_scale_player <scale> - modifies hitbox and players parameters based on given scale.\n";

void ResizePlayer(const CommandArgs& args) {
    if (DemoPlaying()) {
        return;
    }
    if (!CheatsOn()) {
        console->Print("Cannot resize player without sv_cheats set to 1.\n");
        return;
    }
    if (args.ArgC() != 4) {
        console->Print("%s", resizeHelp);
        return;
    }
    const auto width = ReadSize(args[1]);
    const auto standing = ReadSize(args[2]);
    const auto ducking = ReadSize(args[3]);
    if (!width || !standing || !ducking) {
        console->Print("Incorrect size given.\n");
        return;
    }
    playerResizer->SetSize({*width, *width, *standing}, {*width, *width, *ducking}, true);
}

void ScalePlayer(const CommandArgs& args) {
    if (DemoPlaying()) {
        return;
    }
    if (!CheatsOn()) {
        console->Print("Cannot scale player without sv_cheats set to 1.\n");
        return;
    }
    if (args.ArgC() != 2) {
        console->Print("%s", scaleHelp);
        return;
    }
    const auto scale = ReadSize(args[1]);
    if (!scale) {
        console->Print("Incorrect size given");
        return;
    }
    // A scale of 0.5 gives 16 x 16 x 36 standing and 16 x 16 x 18 ducking.
    playerResizer->SetSize(standingSize * *scale, duckingSize * *scale, true);
    // Has to follow SetSize, which resets scale to 1; set earlier, it would be lost and steps
    // would keep their full length.
    playerResizer->scale = *scale;
}

} // namespace

MOX_COMMAND(mox_resize_player, "mox_resize_player", ResizePlayer, resizeHelp);
MOX_COMMAND(mox_scale_player, "mox_scale_player", ScalePlayer, scaleHelp);

// The sizes of the engine's player are set up, but nothing is pending: a resize starts only when
// asked for.
PlayerResizer::PlayerResizer() {
    SetSize(standingSize, duckingSize, false);
    // SetSize marks every new size as pending, so the mark is taken back here.
    pending = false;
    hasLoaded = true;
}

PlayerResizer::~PlayerResizer() {
    Restore();
}

// The address is kept and written through later. While it is null, Apply and Restore skip the
// defaults and deal only with the player.
void PlayerResizer::SetDefaultViewVectors(float* address) {
    defaultViewVectors = address;
}

// Hulls are centred on the origin in x and y and start at z 0: 32 x 32 x 72 becomes (-16, -16, 0)
// to (16, 16, 72).
void PlayerResizer::SetSize(Vector3f standing, Vector3f ducking, bool apply) {
    scale = 1.0f;
    vectors[StandingHullMin] = {-standing.x / 2, -standing.y / 2, 0.0f};
    vectors[StandingHullMax] = {standing.x / 2, standing.y / 2, standing.z};
    vectors[DuckHullMin] = {-ducking.x / 2, -ducking.y / 2, 0.0f};
    vectors[DuckHullMax] = {ducking.x / 2, ducking.y / 2, ducking.z};
    // Both eye heights keep the standing height's ninth below the top.
    vectors[StandingView] = {0.0f, 0.0f, standing.z - standing.z / 9};
    // With the standard sizes the eyes are at 72 - 8 = 64 standing and 36 - 8 = 28 ducking.
    vectors[DuckView] = {0.0f, 0.0f, ducking.z - standing.z / 9};
    pending = true;
    if (apply) {
        Apply();
    }
}

// Can be called repeatedly: pending stays set after a successful write, so a later call also
// covers a player that did not exist before.
void PlayerResizer::Apply() {
    if (!CheatsOn()) {
        // Drop clears pending, so the next check returns with the original values back in place.
        Drop();
    }
    if (!pending) {
        return;
    }
    if (defaultViewVectors != nullptr) {
        // Saved only before the first write; a second save would capture the resized values, and
        // Restore would then bring those back.
        if (!defaultsSaved) {
            std::memcpy(savedDefaults.data(), defaultViewVectors, sizeof(savedDefaults));
            defaultsSaved = true;
        }
        std::memcpy(defaultViewVectors, vectors.data(), sizeof(savedDefaults));
    }
    void* player = server != nullptr ? server->GetPlayer(1) : nullptr;
    if (player == nullptr) {
        return;
    }
    // Another address means a player whose hulls are still its own, so they are saved now. For the
    // same player the first copy is kept.
    if (player != resizedPlayer) {
        std::memcpy(savedPlayerHulls.data(), PlayerHulls(player), sizeof(savedPlayerHulls));
        savedUseHulls = *PlayerUseHulls(player);
        resizedPlayer = player;
    }
    // Copies a run of neighbouring vectors starting at StandingHullMin, so the index order must
    // match the layout inside the player.
    std::memcpy(PlayerHulls(player), &vectors[StandingHullMin], sizeof(savedPlayerHulls));
    *PlayerUseHulls(player) = 1;
}

void PlayerResizer::Drop() {
    pending = false;
    Restore();
}

void PlayerResizer::Restore() {
    if (defaultsSaved && defaultViewVectors != nullptr) {
        std::memcpy(defaultViewVectors, savedDefaults.data(), sizeof(savedDefaults));
    }
    // Makes the next Apply save the engine's values afresh.
    defaultsSaved = false;
    // A player of an earlier level is gone; only the one that was resized gets its values back.
    if (resizedPlayer != nullptr && server != nullptr && server->GetPlayer(1) == resizedPlayer) {
        std::memcpy(PlayerHulls(resizedPlayer), savedPlayerHulls.data(), sizeof(savedPlayerHulls));
        *PlayerUseHulls(resizedPlayer) = savedUseHulls;
    }
    resizedPlayer = nullptr;
}

void PlayerResizer::ScaleMovement(MoveData* move, Vector3f previous) {
    // Without cheats the scale returns to 1, which leaves the step below unchanged.
    if (!CheatsOn()) {
        scale = 1.0f;
    }
    if (scale > 1.0f) {
        return;
    }
    const Vector3f step = move->origin - previous;
    // At speed 300 a tick covers 5 units: a step of 5 at scale 0.5 becomes 2.5, while a step of
    // 200 is 195 off and stays as it is.
    if (std::fabs(step.Length() - move->velocity.Length() / TicksPerSecond) < TeleportTolerance) {
        move->origin = previous + step * scale;
    }
}
