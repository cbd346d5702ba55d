#pragma once
#include "Utils/Event.hpp"
#include "Utils/Feature.hpp"

// Keeps the engine's field-of-view variable at a chosen value while a session plays.
class FovChanger : public Feature {
public:
    int forcedFov;
    bool armed;

    FovChanger();
    ~FovChanger() override;

    void SetFov(int fov);
    void Force();

    static void OnSessionStart(Event::SessionStart);
    static void OnPreTick(Event::PreTick);
};

extern FovChanger* fovChanger;
