#pragma once
#include <string>
#include <vector>

#include "Utils/Feature.hpp"
#include "Utils/Math.hpp"
#include "Utils/Variable.hpp"

// One sample of the inspected entity, taken at a player movement step.
struct InspectionRecord {
    int tick;
    Vector3f position;
    EulerAngles angles;
    Vector3f velocity;
    int flags;
    int eFlags;
    float maxSpeed;
    float gravity;
    Vector3f viewOffset;
};

// Samples one server entity (chosen by its slot) on every player movement step, records the
// samples between Start and Stop, prints them and exports them as CSV. The slot stays the same
// across sessions and level changes; so does a recording.
class EntityInspector : public Feature {
public:
    // Slot 1 is the first player.
    int entityIndex = 1;
    bool isRecording = false;
    int lastRecordedTick = 0;
    InspectionRecord latest{};
    std::vector<InspectionRecord> recorded;

    EntityInspector();

    // Called by the server's player movement hook at every movement step.
    void Update();
    // Clears what was recorded and starts recording.
    void Start();
    // Stops recording and keeps the samples.
    void Stop();
    InspectionRecord GetLatest() const { return latest; }
    bool IsRecording() const { return isRecording; }
    void Print();
    // Writes the samples to a CSV file; false when nothing is recorded or the file cannot be
    // written.
    bool Export(const std::string& path);
    // The slot to inspect; false (with a message) for a slot outside the entity table.
    bool SetIndex(int index);
};

extern EntityInspector* entityInspector;

extern ConsoleVariable mox_hud_inspection;
extern ConsoleVariable mox_inspection_save_every_tick;
extern ConsoleVariable mox_ei_hud;
extern ConsoleVariable mox_ei_hud_font_color;
extern ConsoleVariable mox_ei_hud_font_color2;
extern ConsoleVariable mox_ei_hud_font_index;
extern ConsoleVariable mox_ei_hud_x;
extern ConsoleVariable mox_ei_hud_y;
extern ConsoleVariable mox_ei_hud_z;
