#pragma once
#include <array>

#include "Utils/Feature.hpp"
#include "Utils/Math.hpp"

struct MoveData;

// Changes the size of the player's collision hulls and eye heights, and can scale its movement
// down with them. Nothing of the engine is written until a resize is asked for, and what was
// written is put back when the resize is dropped and when the plugin exits.
class PlayerResizer : public Feature {
public:
    // The engine's view-vector record: nine vectors in this order.
    enum Vector {
        StandingView,
        StandingHullMin,
        StandingHullMax,
        DuckHullMin,
        DuckHullMax,
        DuckView,
        ObserverHullMin,
        ObserverHullMax,
        DeadView,
        VectorCount
    };
    // Only the first six are the resizer's; the observer hull and dead view stay the engine's.
    static constexpr int ManagedVectors = DuckView + 1;
    // The four hull vectors inside the player's portal-local block, and the byte that makes the
    // player use them instead of the defaults.
    static constexpr int PlayerHullsAt = 268;
    static constexpr int PlayerUseHullsAt = 386;

    std::array<Vector3f, VectorCount> vectors{};
    bool pending = false;
    float scale = 1.0f;
    float* defaultViewVectors = nullptr;

    PlayerResizer();
    ~PlayerResizer() override;

    void SetDefaultViewVectors(float* address);
    void SetSize(Vector3f standing, Vector3f ducking, bool apply);
    void Apply();
    void ScaleMovement(MoveData* move, Vector3f previous);

private:
    void Drop();
    void Restore();

    // The engine's values from before the first write.
    std::array<float, ManagedVectors * 3> savedDefaults{};
    bool defaultsSaved = false;
    void* resizedPlayer = nullptr;
    std::array<float, 12> savedPlayerHulls{};
    unsigned char savedUseHulls = 0;
};

extern PlayerResizer* playerResizer;
