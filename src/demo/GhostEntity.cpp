/*
 * Shows each ghost at its pose, either as debug overlay triangles drawn through the engine or as a
 * server entity moved along with it, and holds the console settings for both. UpdatePose stores
 * the two latest received poses, Lerp blends them into the current pose and calls Draw, and Draw
 * picks the shape from the shared ghostType. CreateProp makes an entity for types 2 and 3 alone,
 * so a change of type has to delete the old props and spawn new ones, as SetType does. The engine
 * can remove an entity at times the ghost doesn't see, so a prop pointer is checked against its
 * handle through HasProp before use.
 */
#include "demo/GhostEntity.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <numbers>
#include <utility>

#include "demo/DemoGhostDirector.hpp"
#include "demo/GhostNetClient.hpp"
#include "games/OffsetTable.hpp"
#include "hud/Hud.hpp"
#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/Server.hpp"
#include "Utils/Clock.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/Utils.hpp"

std::string ghostModel = GhostEntity::DefaultModel;
// Shared by all ghosts: 0 disc, 1 pyramid, 2 pyramid plus portal gun prop, 3 prop with the ghost's
// own model. Change it through SetType, since writing it directly leaves existing props as they
// were.
int ghostType = 0;

// The three colour values tint the overlay triangles only; Draw sends a prop its opacity but no
// colour.
MOX_VARIABLE(ghost_color_r, "ghost_color_r", "255", 0, 255, "Red component of ghost color (linear RGB).\n");
MOX_VARIABLE(ghost_color_g, "ghost_color_g", "255", 0, 255, "Green component of ghost color (linear RGB).\n");
MOX_VARIABLE(ghost_color_b, "ghost_color_b", "255", 0, 255, "Blue component of ghost color (linear RGB).\n");
// The default of 16 gives a disc of radius 8 centred 8 units above the pose, or a pyramid with its
// apex 16 units up.
MOX_VARIABLE(ghost_height, "ghost_height", "16", -256,
             "Height of the ghosts. (For prop models, only affects their position).\n");
MOX_VARIABLE(ghost_opacity, "ghost_opacity", "255", 0, 255, "Opacity of the ghosts.\n");
// Zero turns fading off. Otherwise ghosts are fully faded within half this distance, see
// GetOpacity.
MOX_VARIABLE(ghost_proximity_fade, "ghost_proximity_fade", "100", 0, 2000,
             "Distance from ghosts at which their models fade out.\n");
MOX_VARIABLE(ghost_text_offset, "ghost_text_offset", "7", -1024, "Offset of the name over the ghosts.\n");
MOX_VARIABLE(ghost_show_advancement, "ghost_show_advancement", "1", 0, 1,
             "Show the advancement of the ghosts.\n");
MOX_VARIABLE(mox_hud_ghost_show_name, "mox_hud_ghost_show_name", "1", 0, 1,
             "Display the name of the ghost over it.\n");

namespace {

constexpr int DiscTriangles = 30;
constexpr float PyramidHalfBase = 5;
constexpr const char* PortalGunModel = "models/props/prop_portalgun.mdl";

// Null when either module is absent, so callers need a fallback: the disc goes without an eye
// position and GetOpacity skips the fade.
void* LocalPlayer() {
    if (client == nullptr || engine == nullptr) {
        return nullptr;
    }
    return client->GetPlayer(engine->GetLocalPlayerIndex());
}

Vector3f Position(const GhostPose& pose) {
    return {pose.x, pose.y, pose.z};
}

struct Colour {
    int r, g, b, a;
};

// The closing arguments keep the depth test on and give the triangle no lifetime, so a ghost stays
// visible only while Draw keeps being called.
void Triangle(const Vector3f& a, const Vector3f& b, const Vector3f& c, const Colour& colour) {
    engine->addTriangleOverlay(engine->debugOverlay, a, b, c, colour.r, colour.g, colour.b, colour.a, false,
                               0);
}

// A disc of radius half the ghost's height, turned to face the local player's eye.
void DrawDisc(const Vector3f& position, const Colour& colour) {
    const float radius = ghost_height.GetFloat() / 2;
    const Vector3f centre = position + Vector3f(0, 0, radius);
    Vector3f eye;
    if (void* player = LocalPlayer()) {
        eye = client->GetAbsOrigin(player) + client->GetViewOffset(player);
    }
    const double dx = centre.x - eye.x;
    const double dy = centre.y - eye.y;
    const double dz = centre.z - eye.z;
    const double horizontal = std::sqrt(dx * dx + dy * dy);
    // The angles run from eye to centre, and adding pi turns the disc back towards the eye. With
    // the centre 10 units along x from the eye, yaw is pi and pitch 0, so the rim lies in the y-z
    // plane. Straight above or below the eye there is no horizontal direction, and a fixed quarter
    // turn is used.
    const double yaw = dx == 0 && dy == 0 ? std::numbers::pi / 2 : std::atan2(dy, dx) + std::numbers::pi;
    const double pitch = horizontal == 0 && dz == 0 ? std::numbers::pi / 2 : std::atan2(dz, horizontal);
    const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    // The rotation's first column multiplies the zero x of every rim point.
    const double rotation[3][2] = {{-sy, cy * sp}, {cy, sy * sp}, {0, cp}};
    // Step 30 lands on step 0 again, give or take rounding, which is what closes the disc in the
    // loop below.
    auto rim = [&](int step) {
        const double angle = step * 2 * std::numbers::pi / DiscTriangles;
        const double u = radius * std::cos(angle), v = radius * std::sin(angle);
        return centre + Vector3f(static_cast<float>(rotation[0][0] * u + rotation[0][1] * v),
                                 static_cast<float>(rotation[1][0] * u + rotation[1][1] * v),
                                 static_cast<float>(rotation[2][0] * u + rotation[2][1] * v));
    };
    for (int i = 0; i < DiscTriangles; ++i) {
        // Corners run clockwise as the eye sees them; swapping two would turn the triangle's front
        // away.
        Triangle(rim(i + 1), rim(i), centre, colour);
    }
}

// Four sides and two base triangles, each listed clockwise as seen from outside while the height
// is positive. Keep that order when editing corners.
void DrawPyramid(const Vector3f& p, const Colour& colour) {
    const Vector3f a = p + Vector3f(PyramidHalfBase, PyramidHalfBase, 0);
    const Vector3f b = p + Vector3f(PyramidHalfBase, -PyramidHalfBase, 0);
    const Vector3f c = p + Vector3f(-PyramidHalfBase, -PyramidHalfBase, 0);
    const Vector3f d = p + Vector3f(-PyramidHalfBase, PyramidHalfBase, 0);
    const Vector3f apex = p + Vector3f(0, 0, ghost_height.GetFloat());
    Triangle(a, b, apex, colour);
    Triangle(b, c, apex, colour);
    Triangle(c, d, apex, colour);
    Triangle(d, a, apex, colour);
    Triangle(b, a, c, colour);
    Triangle(c, a, d, colour);
}

// Gate for every key value and spawn call here. It doesn't cover entityInfos, which HandleOf and
// RemoveAllProps test for themselves.
bool CanUseServerTools() {
    return server != nullptr && server->serverTools != nullptr && server->createEntityByName != nullptr;
}

// Finds the entity's slot by a linear scan and packs the serial number above the 16-bit index:
// serial 3 in slot 200 gives 3 * 65536 + 200 = 196808. The serial tells this entity from a later
// one in the same slot.
int HandleOf(void* entity) {
    if (server->entityInfos == nullptr) {
        return Server::InvalidHandle;
    }
    for (int index = 0; index < Offsets::EntityListSize; ++index) {
        if (server->entityInfos[index].entity == entity) {
            return server->entityInfos[index].serialNumber << 16 | index;
        }
    }
    return Server::InvalidHandle;
}

void SetVector(void* entity, const char* key, const Vector3f& value) {
    const float values[3] = {value.x, value.y, value.z};
    server->setKeyValueVector(server->serverTools, entity, key, values);
}

} // namespace

// Accepts a path whole or replaces it whole with the default model; nothing is repaired. The
// comparison is case-sensitive, so "models/a.MDL" falls back, as does "models/../a.mdl".
std::string SafeModelPath(const std::string& model) {
    const bool underModels = model.rfind("models/", 0) == 0;
    const bool isModel = model.size() > 4 && model.compare(model.size() - 4, 4, ".mdl") == 0;
    const bool staysInside = model.find("..") == std::string::npos;
    // The explicit length of 4 keeps the null character in the set; without it the string would
    // end before that character.
    const bool plainText = model.find_first_of(std::string("\\:\"\0", 4)) == std::string::npos;
    return underModels && isModel && staysInside && plainText ? model
                                                              : std::string(GhostEntity::DefaultModel);
}

GhostEntity::GhostEntity(std::uint32_t id, std::string name, GhostPose pose, std::string map,
                         std::string model)
    : id(id), name(std::move(name)), pose(pose), currentMap(std::move(map)), modelName(std::move(model)) {}

// The ghost owns its prop, so destroying the ghost kills the entity. Moves therefore have to leave
// the source without one.
GhostEntity::~GhostEntity() {
    DeleteEntity();
}

// Taking prop and propHandle by exchange leaves the source empty, so its destructor doesn't kill
// the entity now owned here.
GhostEntity::GhostEntity(GhostEntity&& other) noexcept
    : id(other.id), name(std::move(other.name)), pose(other.pose), currentMap(std::move(other.currentMap)),
      sameMap(other.sameMap), isAhead(other.isAhead), opacity(other.opacity),
      modelName(std::move(other.modelName)), prop(std::exchange(other.prop, nullptr)),
      propHandle(std::exchange(other.propHandle, -1)), oldPose(other.oldPose), newPose(other.newPose),
      lastUpdate(other.lastUpdate), updateInterval(other.updateInterval), hasLeft(other.hasLeft),
      propOutdated(other.propOutdated) {}

GhostEntity& GhostEntity::operator=(GhostEntity&& other) noexcept {
    // Without this test, a self-move would kill the ghost's own prop. For a real move, the old
    // prop must go before its pointer is overwritten, or nothing would own it.
    if (this != &other) {
        DeleteEntity();
        id = other.id;
        name = std::move(other.name);
        pose = other.pose;
        currentMap = std::move(other.currentMap);
        sameMap = other.sameMap;
        isAhead = other.isAhead;
        opacity = other.opacity;
        modelName = std::move(other.modelName);
        prop = std::exchange(other.prop, nullptr);
        propHandle = std::exchange(other.propHandle, -1);
        oldPose = other.oldPose;
        newPose = other.newPose;
        lastUpdate = other.lastUpdate;
        updateInterval = other.updateInterval;
        hasLeft = other.hasLeft;
        propOutdated = other.propOutdated;
    }
    return *this;
}

// Fades linearly between half the fade distance and the full distance. With opacity 255 and fade
// 100, a player 75 units away gets 255 * 25 / 50 = 127.5, and one at 50 or nearer gets 0. A fade
// of zero leaves player null and returns early, which also keeps the division away from zero.
float GhostEntity::GetOpacity() {
    const float full = ghost_opacity.GetFloat();
    const float fade = static_cast<float>(ghost_proximity_fade.GetInt());
    void* player = fade != 0 ? LocalPlayer() : nullptr;
    if (player == nullptr) {
        return full;
    }
    const float distance = (client->GetAbsOrigin(player) - Position(pose)).Length();
    const float half = fade / 2;
    if (distance > fade) {
        return full;
    }
    if (distance < half) {
        return 0;
    }
    return full * (distance - half) / (fade - half);
}

// Returns before touching the prop when the overlay is missing, so props then stay where they were
// too.
void GhostEntity::Draw() {
    if (engine == nullptr || engine->addTriangleOverlay == nullptr || engine->debugOverlay == nullptr) {
        return;
    }
    const float alpha = GetOpacity();
    const Colour colour{ghost_color_r.GetInt(), ghost_color_g.GetInt(), ghost_color_b.GetInt(),
                        static_cast<int>(alpha)};
    const Vector3f position = Position(pose);
    if (ghostType == 0) {
        DrawDisc(position, colour);
    } else if (ghostType == 1 || ghostType == 2) {
        DrawPyramid(position, colour);
    }
    // HasProp comes first because it also clears a stale pointer; the calls below would otherwise
    // reach a removed entity.
    if (!HasProp() || !CanUseServerTools()) {
        return;
    }
    const float height = ghost_height.GetFloat();
    if (ghostType == 3) {
        SetVector(prop, "origin", position + Vector3f(0, 0, height));
        SetVector(prop, "angles", Vector3f(pose.pitch, pose.yaw, pose.roll));
    } else if (ghostType == 2) {
        // The gun hangs two thirds up the pyramid, about 10.7 units at the default height, and its
        // angles are left alone.
        SetVector(prop, "origin", position + Vector3f(4, 2, height * 2 / 3));
    }
    // The opacity field remembers the last value sent, so the server is told only about changes.
    if (alpha != opacity) {
        server->setKeyValueFloat(server->serverTools, prop, "renderamt", alpha);
    }
    opacity = alpha;
}

// Clamps t to 0..1, with NaN counting as 0, so the ghost never runs past newPose. Roll is set to
// 0. If the blend isn't finite, the previous pose stays and is drawn again.
void GhostEntity::Lerp(float t) {
    // In double: the difference of two finite floats far apart (3e38 and -3e38) is no float.
    const double f = !(t > 0) ? 0 : t > 1 ? 1 : t;
    if (auto blended = FinitePose(oldPose.x + f * (double{newPose.x} - oldPose.x),
                                  oldPose.y + f * (double{newPose.y} - oldPose.y),
                                  oldPose.z + f * (double{newPose.z} - oldPose.z),
                                  oldPose.pitch + f * (double{newPose.pitch} - oldPose.pitch),
                                  oldPose.yaw + f * (double{newPose.yaw} - oldPose.yaw), 0)) {
        pose = *blended;
    }
    Draw();
}

// Checks the range before narrowing, because converting a double beyond float's range is
// undefined. 1e39 is finite as a double yet yields nullopt.
std::optional<GhostPose> GhostEntity::FinitePose(double x, double y, double z, double pitch, double yaw,
                                                 double roll) {
    const double values[] = {x, y, z, pitch, yaw, roll};
    const bool finite = std::all_of(std::begin(values), std::end(values), [](double value) {
        return std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max();
    });
    if (!finite) {
        return std::nullopt;
    }
    return GhostPose{static_cast<float>(x),     static_cast<float>(y),   static_cast<float>(z),
                     static_cast<float>(pitch), static_cast<float>(yaw), static_cast<float>(roll)};
}

// Shifts the poses along without moving the ghost; Lerp does that. Smoothing weights the old
// interval twice: 100 ms before and 160 ms now give (200 + 160) / 3 = 120. An interval of 0 has no
// history, so the elapsed time is taken as it is.
void GhostEntity::UpdatePose(GhostPose received, bool smooth) {
    oldPose = newPose;
    newPose = received;
    const std::int64_t now = Clock::NowMs();
    const std::int64_t elapsed = now - lastUpdate;
    updateInterval = smooth && updateInterval != 0 ? (2 * updateInterval + elapsed) / 3 : elapsed;
    lastUpdate = now;
}

// Key values go in before dispatchSpawn, since the entity reads its model when it spawns. For
// types 0 and 1 this only removes an existing prop.
void GhostEntity::CreateProp() {
    // A second prop for the same ghost would be left behind when the ghost goes.
    DeleteEntity();
    if ((ghostType != 2 && ghostType != 3) || !CanUseServerTools()) {
        return;
    }
    void* entity = server->createEntityByName(server->serverTools, "prop_dynamic_override");
    if (entity == nullptr) {
        console->Warning("CreateEntityByName() failed!\n");
        return;
    }
    // RemoveAllProps finds ghost props by this shared name.
    server->setKeyValueString(server->serverTools, entity, "targetname", PropName);
    if (ghostType == 3) {
        server->setKeyValueString(server->serverTools, entity, "model", modelName.c_str());
    } else {
        server->setKeyValueString(server->serverTools, entity, "model", PortalGunModel);
        server->setKeyValueFloat(server->serverTools, entity, "modelscale", 0.5f);
    }
    // Matches the renderamt sent below, so Draw sends nothing until the opacity differs.
    opacity = ghost_opacity.GetFloat();
    server->setKeyValueString(server->serverTools, entity, "rendermode", "1");
    server->setKeyValueFloat(server->serverTools, entity, "renderamt", opacity);
    server->dispatchSpawn(server->serverTools, entity);
    prop = entity;
    propHandle = HandleOf(entity);
}

// Looks the handle up again and forgets the prop unless the same entity comes back. The pointer
// alone can't show that the entity was removed, for instance by a map change.
bool GhostEntity::HasProp() {
    if (prop != nullptr && (server == nullptr || server->LookupEntity(propHandle) != prop)) {
        prop = nullptr;
        propHandle = -1;
    }
    return prop != nullptr;
}

void GhostEntity::DeleteEntity() {
    // True only when server is non-null, which is what allows the call below. Deleting twice is
    // harmless because the fields are cleared.
    if (HasProp()) {
        server->KillEntity(prop);
    }
    prop = nullptr;
    propHandle = -1;
}

// The name floats above the pose by both settings together, 7 + 16 = 23 units by default, whatever
// the ghost type.
void GhostEntity::DrawName(HudContext* ctx, int group) {
    const Vector3f world(pose.x, pose.y, pose.z + ghost_text_offset.GetFloat() + ghost_height.GetFloat());
    Vector3f screen;
    // Behind the camera the projection mirrors the point onto the screen.
    if (engine->WorldToScreen(world, screen) != 0) {
        return;
    }
    // The name goes through "%s" so that a percent sign in it is not read as a format.
    ctx->DrawElementOnScreen(group, screen.x, screen.y, "%s", name.c_str());
}

// Works by name over the whole entity list, so it also reaches props that no ghost points to any
// more. Ghosts keep their pointers until HasProp finds the handle no longer matches.
void GhostEntity::RemoveAllProps() {
    if (server == nullptr || server->entityInfos == nullptr) {
        return;
    }
    for (int i = 0; i < Offsets::EntityListSize; ++i) {
        void* entity = server->entityInfos[i].entity;
        if (entity == nullptr) {
            continue;
        }
        const char* entityName = server->GetEntityName(entity);
        if (entityName != nullptr && std::strcmp(entityName, PropName) == 0) {
            server->KillEntity(entity);
        }
    }
}

namespace {

constexpr const char* typeHelp =
    "ghost_type <0/1/2/3>:\n0: Colored circle\n1: Colored pyramid\n2: Colored pyramid "
    "with portal gun (RECORDED IN DEMOS)\n3: Prop model (RECORDED IN DEMOS)\n";

// The whole text must be a number from 0 to 3: "2x" and an empty argument fail. On failure type is
// left untouched.
bool ReadType(const char* text, int& type) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 3) {
        return false;
    }
    type = static_cast<int>(value);
    return true;
}

void SetType(const CommandArgs& args) {
    int type = 0;
    if (args.ArgC() != 2 || !ReadType(args[1], type)) {
        console->Print("%s", typeHelp);
        return;
    }
    if (type == ghostType) {
        return;
    }
    // Set before spawning because CreateProp reads it. Old props are deleted even between 2 and 3,
    // as those types use different models and scales.
    ghostType = type;
    demoGhostDirector.DeleteGhostEntities();
    if (ghostNetClient.isConnected) {
        ghostNetClient.DeleteGhostEntities();
    }
    if (type == 2 || type == 3) {
        demoGhostDirector.SpawnAll();
        if (ghostNetClient.isConnected) {
            ghostNetClient.SpawnProps();
        }
        console->Print(
            "WARNING: This ghost_type will invalidate your run! Use type 0 or 1 if you plan to submit "
            "the run to leaderboards.\n");
    }
}

constexpr const char* modelHelp =
    "ghost_prop_model <filepath> - set the prop model. Example: models/props/metal_box.mdl\n";

void SetPropModel(const CommandArgs& args) {
    if (args.ArgC() < 2) {
        console->Print("%s", modelHelp);
        return;
    }
    // Kept as the shared current model as well as handed to both ghost owners.
    ghostModel = args[1];
    ghostNetClient.SetModel(ghostModel);
    demoGhostDirector.SetModel(ghostModel);
}

// Matches the typed text anywhere in a path, so "bot" offers eggbot and ballbot. Without the
// command prefix the text counts as empty and every model matches. The longest result has 56
// characters; snprintf would cut a new entry that passes 63.
int CompleteModel(const char* partial, char commands[64][64]) {
    static constexpr const char* models[] = {
        "models/props/metal_box.mdl",       "models/player/chell/player.mdl",
        "models/player/eggbot/eggbot.mdl",  "models/player/ballbot/ballbot.mdl",
        "models/props/radio_reference.mdl", "models/props/food_can/food_can_open.mdl",
        "models/npcs/turret/turret.mdl",    "models/npcs/bird/bird.mdl",
    };
    constexpr const char* prefix = "ghost_prop_model ";
    const char* typed =
        std::strncmp(partial, prefix, std::strlen(prefix)) == 0 ? partial + std::strlen(prefix) : "";
    int count = 0;
    for (const char* model : models) {
        if (count < 64 && std::strstr(model, typed) != nullptr) {
            std::snprintf(commands[count++], 64, "%s%s", prefix, model);
        }
    }
    return count;
}

constexpr const char* colorHelp =
    "ghost_set_color <hex code> - sets the ghost color to the specified sRGB color code\n";

void SetColor(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", colorHelp);
        return;
    }
    const char* code = args[1][0] == '#' ? args[1] + 1 : args[1];
    unsigned r = 0, g = 0, b = 0;
    int used = 0;
    // %n stores the characters consumed and isn't counted in the result, so success is 3. "ff8000"
    // gives 255, 128, 0; "fff" stops after two values, and "ff 80 00" consumes 8 characters and is
    // refused.
    if (std::sscanf(code, "%2x%2x%2x%n", &r, &g, &b, &used) != 3 || used != 6) {
        console->Print("Invalid color code!\n");
        return;
    }
    // The variables hold linear RGB, so each sRGB component is converted before it is stored.
    ghost_color_r.SetValue(Utils::SrgbToLinear(static_cast<int>(r)));
    ghost_color_g.SetValue(Utils::SrgbToLinear(static_cast<int>(g)));
    ghost_color_b.SetValue(Utils::SrgbToLinear(static_cast<int>(b)));
}

// Network and demo ghosts are independent sources, and both can draw names in the same frame.
HudElement ghostNamesHud(
    &mox_hud_ghost_show_name,
    [](HudContext* ctx) {
        if (ghostNetClient.isConnected) {
            ghostNetClient.DrawNames(ctx);
        }
        if (demoGhostDirector.isActive) {
            demoGhostDirector.DrawNames(ctx);
        }
    },
    HudType::InGame, true, 0);

} // namespace

MOX_COMMAND(ghost_type, "ghost_type", SetType, typeHelp);
MOX_COMMAND(ghost_prop_model, "ghost_prop_model", SetPropModel, modelHelp, 0, CompleteModel);
MOX_COMMAND(ghost_set_color, "ghost_set_color", SetColor, colorHelp);
