#pragma once
#include <string>
#include <vector>

#include "Utils/Feature.hpp"
#include "Utils/Math.hpp"

// A split-screen player's saved place and view, to teleport back to with cheats.
struct TeleporterRecord {
    bool isSet;
    Vector3f origin;
    EulerAngles angles;
};

class Teleporter : public Feature {
public:
    std::vector<TeleporterRecord*> players;

    Teleporter();
    ~Teleporter() override;

    // Null for a slot outside the records (a local player index that is not one).
    TeleporterRecord* SlotRecordAt(int slot);
    void Save(int slot);
    void Teleport(int slot);

    // The engine line that moves the player to the origin; empty for an origin that is not finite.
    static std::string SetPosLine(const Vector3f& origin);
};

extern Teleporter* teleporter;
