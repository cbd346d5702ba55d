#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "demo/DemoReader.hpp"
#include "Utils/Variable.hpp"

struct HudContext;

// One other runner shown in the local game: a coloured marker drawn with the engine's overlay
// triangles, optionally a prop entity in the server world, and a name above it.
class GhostEntity {
public:
    static constexpr const char* PropName = "_ghost_normal";
    static constexpr const char* DefaultModel = "models/props/food_can/food_can_open.mdl";

    std::uint32_t id = 0;
    std::string name;
    GhostPose pose{};
    std::string currentMap;
    bool sameMap = false;
    bool isAhead = false;
    float opacity = 0;
    std::string modelName;
    void* prop = nullptr;
    // The prop's entity handle: the engine may remove the entity (a level's start does), and a
    // pointer alone cannot tell.
    int propHandle = -1;
    GhostPose oldPose{};
    GhostPose newPose{};
    // Clock milliseconds when newPose arrived.
    std::int64_t lastUpdate = 0;
    std::int64_t updateInterval = 0;
    bool hasLeft = false;
    // The prop shows a model the ghost no longer has: it is made again.
    bool propOutdated = false;

    // The model is an argument, not read here from `ghostModel`: the network thread builds ghosts
    // while the game thread may assign that.
    GhostEntity(std::uint32_t id, std::string name, GhostPose pose, std::string map, std::string model);
    ~GhostEntity();
    // A moved ghost takes its prop along: only the last owner removes it.
    GhostEntity(GhostEntity&& other) noexcept;
    GhostEntity& operator=(GhostEntity&& other) noexcept;
    GhostEntity(const GhostEntity&) = delete;
    GhostEntity& operator=(const GhostEntity&) = delete;

    void Draw();
    float GetOpacity();
    void Lerp(float t);
    void UpdatePose(GhostPose received, bool smooth);
    void CreateProp();
    void DeleteEntity();
    void DrawName(HudContext* ctx, int group);
    // Forgets a prop the engine has removed; true while the prop is there.
    bool HasProp();

    static void RemoveAllProps();

    // The pose of these values when every one is a finite float: a pose from a demo file or a peer
    // that is not stays undrawn, and the ghost keeps its last finite one. The values come in double,
    // in which the blend of two finite floats far apart (3e38 and -3e38) is still finite.
    static std::optional<GhostPose> FinitePose(double x, double y, double z, double pitch, double yaw,
                                               double roll);
};

// The model new ghosts take, and the marker every ghost is drawn as (0 to 3).
extern std::string ghostModel;
extern int ghostType;

// A model path a peer may make the game load: under models/, ending in .mdl, never leaving the
// folder. Anything else is replaced by the default model.
std::string SafeModelPath(const std::string& model);

extern ConsoleVariable ghost_color_r;
extern ConsoleVariable ghost_color_g;
extern ConsoleVariable ghost_color_b;
extern ConsoleVariable ghost_height;
extern ConsoleVariable ghost_opacity;
extern ConsoleVariable ghost_proximity_fade;
extern ConsoleVariable ghost_text_offset;
extern ConsoleVariable ghost_show_advancement;
extern ConsoleVariable mox_hud_ghost_show_name;
