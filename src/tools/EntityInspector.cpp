/*
 * Samples one entity slot of the server, draws the newest sample on the HUD and can record samples
 * for printing or CSV export. Update is the source of the data: it refreshes `latest` and, during
 * a recording, appends it to `recorded`. Two HUD views, a text list and an overlay placed at the
 * entity's position, read `latest` and so show values from the last sampling, not from the moment
 * of drawing. Print and Export read `recorded`, which outlives Stop and is cleared by the next
 * Start.
 */
#include "tools/EntityInspector.hpp"

#include <cstdlib>

#include "games/OffsetTable.hpp"
#include "hud/Hud.hpp"
#include "modules/Engine.hpp"
#include "modules/EngineDemoRecorder.hpp"
#include "modules/Scheme.hpp"
#include "modules/Server.hpp"
#include "modules/Surface.hpp"
#include "speedrun/Session.hpp"
#include "tools/EntityList.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/Files.hpp"
#include "Utils/Utils.hpp"

EntityInspector* entityInspector = nullptr;

MOX_VARIABLE(mox_hud_inspection, "mox_hud_inspection", "0", 0.0f, 1.0f, "Draws entity inspection data.\n");
MOX_VARIABLE(mox_inspection_save_every_tick, "mox_inspection_save_every_tick", "0", 0.0f, 1.0f,
             "Saves inspection data even when session tick does not increment.\n");
// Unlike mox_hud_inspection, this is more than a switch: 0 hides the overlay, and other values
// pick the line that InspectionHud::Paint draws, from 1 for the position to 8 for the view offset.
MOX_VARIABLE(mox_ei_hud, "mox_ei_hud", "0", 0.0f, "Draws entity inspection data.\n");
MOX_VARIABLE(mox_ei_hud_font_color, "mox_ei_hud_font_color", "255 255 255 255",
             "RGBA font color of entity inspection HUD when not recording.\n", 0);
MOX_VARIABLE(mox_ei_hud_font_color2, "mox_ei_hud_font_color2", "153 23 9 255",
             "RGBA font color of entity inspection HUD when recording.\n", 0);
MOX_VARIABLE(mox_ei_hud_font_index, "mox_ei_hud_font_index", "1", 0.0f,
             "Font index of entity inspection HUD.\n");
MOX_VARIABLE(mox_ei_hud_x, "mox_ei_hud_x", "0", 0.0f, "X offset of entity inspection HUD.\n");
MOX_VARIABLE(mox_ei_hud_y, "mox_ei_hud_y", "0", 0.0f, "Y offset of entity inspection HUD.\n");
MOX_VARIABLE(mox_ei_hud_z, "mox_ei_hud_z", "0", 0.0f, "Z offset of entity inspection HUD.\n");

namespace {

// The columns must keep the order of the format arguments in Export: 18 names for 18 values.
constexpr const char* csvHeader =
    "Index,Tick,m_vecAbsOrigin.x,m_vecAbsOrigin.y,m_vecAbsOrigin.z,m_angAbsRotation.x,m_angAbsRotation.y,"
    "m_angAbsRotation.z,m_vecVelocity.x,m_vecVelocity.y,m_vecVelocity.z,m_fFlags,m_iEFlags,m_flMaxspeed,"
    "m_flGravity,m_vecViewOffset.x,m_vecViewOffset.y,m_vecViewOffset.z\n";

// Without a session object the tick counts as 0.
int SessionTick() {
    return session != nullptr ? session->SessionTicks() : 0;
}

// The slot is looked up at every call instead of keeping the pointer, since it can be emptied or
// given to another entity. A non-null result also means that `server` is set, because EntityAt
// goes through the server's table.
void* InspectedEntity() {
    return entityList != nullptr && entityInspector != nullptr
               ? entityList->EntityAt(entityInspector->entityIndex)
               : nullptr;
}

} // namespace

EntityInspector::EntityInspector() {
    hasLoaded = true;
}

void EntityInspector::Update() {
    const int tick = SessionTick();
    if (void* entity = InspectedEntity(); entity != nullptr && server != nullptr) {
        // The values follow the member order of InspectionRecord, so a member added or moved there
        // needs the same change here. When the slot is empty, the earlier sample stays in
        // `latest`.
        latest = {tick,
                  server->GetAbsOrigin(entity),
                  server->GetAbsAngles(entity),
                  server->GetVelocity(entity),
                  server->GetFlags(entity),
                  server->GetEFlags(entity),
                  server->GetMaxSpeed(entity),
                  server->GetGravity(entity),
                  server->GetViewOffset(entity)};
    }
    // Several movement steps can fall on one session tick, and by default only the first is
    // recorded. After a sample at tick 4, steps at ticks 5, 5 and 6 add two samples, or three with
    // mox_inspection_save_every_tick on. The test asks for a different tick, not a greater one, so
    // recording goes on when the count drops back to a lower value.
    if (isRecording && (tick != lastRecordedTick || mox_inspection_save_every_tick.GetBool())) {
        recorded.push_back(latest);
        lastRecordedTick = tick;
    }
}

void EntityInspector::Start() {
    recorded.clear();
    isRecording = true;
}

void EntityInspector::Stop() {
    isRecording = false;
}

bool EntityInspector::SetIndex(int index) {
    // Valid slots run from 0 to EntityListSize - 1, and a refused index leaves the current slot
    // unchanged. Samples already recorded stay, so a recording can cover several entities if the
    // slot changes midway.
    if (index < 0) {
        console->Print("Index cannot be negative!\n");
        return false;
    }
    if (index >= Offsets::EntityListSize) {
        console->Print("Index cannot be higher than maximum allowed entities!\n");
        return false;
    }
    entityIndex = index;
    return true;
}

void EntityInspector::Print() {
    const int count = static_cast<int>(recorded.size());
    // Samples are numbered from 1, like the Index column of the export.
    for (int i = 0; i < count; ++i) {
        const auto& sample = recorded[static_cast<std::size_t>(i)];
        console->Print("[%i of %i] Tick %i\n", i + 1, count, sample.tick);
        console->Print("    -> pos: %.6f %.6f %.6f\n", sample.position.x, sample.position.y,
                       sample.position.z);
        console->Print("    -> ang: %.6f %.6f %.6f\n", sample.angles.x, sample.angles.y, sample.angles.z);
        console->Print("    -> vel: %.6f %.6f %.6f\n", sample.velocity.x, sample.velocity.y,
                       sample.velocity.z);
    }
}

bool EntityInspector::Export(const std::string& path) {
    // An empty recording is refused before the file is touched, so it cannot replace an earlier
    // export with a bare header.
    if (recorded.empty()) {
        return false;
    }
    std::string text = csvHeader;
    int index = 0;
    for (const auto& s : recorded) {
        // The arguments follow csvHeader column by column, and the index is raised before use, so
        // the first row is 1.
        text += Utils::Format(
            "%i,%i,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%i,%i,%.6f,%.6f,%.6f,%.6f,%.6f\n", ++index,
            s.tick, s.position.x, s.position.y, s.position.z, s.angles.x, s.angles.y, s.angles.z,
            s.velocity.x, s.velocity.y, s.velocity.z, s.flags, s.eFlags, s.maxSpeed, s.gravity,
            s.viewOffset.x, s.viewOffset.y, s.viewOffset.z);
    }
    // Through a new file: a failed export leaves the earlier one whole.
    return static_cast<bool>(Files::Replace(path, text, Files::Mode::Text));
}

namespace {

constexpr const char* exportHelp =
    "mox_inspection_export <file_name> - saves recorded entity data to a csv file\n";

void StartCommand(const CommandArgs&) {
    // Start clears the samples, so repeating the command during a recording begins it afresh.
    entityInspector->Start();
    console->Print("Started recording data at tick %i!\n", SessionTick());
}

void StopCommand(const CommandArgs&) {
    entityInspector->Stop();
    console->Print("Stopped recording data at tick %i!\n", SessionTick());
}

void IndexCommand(const CommandArgs& args) {
    if (args.ArgC() == 2) {
        // SetIndex prints its own message on refusal, so the result is not needed here. atoi turns
        // text that is not a number into 0, which selects slot 0.
        entityInspector->SetIndex(std::atoi(args[1]));
    } else {
        console->Print("Current index: %i\n", entityInspector->entityIndex);
    }
}

void PrintCommand(const CommandArgs&) {
    entityInspector->Print();
}

// The command may run from a played demo or a shared config: the file stays inside the game folder.
void ExportCommand(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", exportHelp);
        return;
    }
    const std::string name = args[1];
    // The name is checked as typed; the folder prefix and the extension are added only afterwards.
    if (name.empty() || !EngineDemoRecorder::StaysInGameFolder(name)) {
        console->Print("The file name must be a relative path inside the game folder.\n");
        console->Warning("Failed to export data!\n");
        return;
    }
    std::string path = std::string(engine->GetGameDirectory()) + "/" + name;
    // "run1" becomes "run1.csv" and "run1.txt" becomes "run1.txt.csv", while a name that already
    // ends in ".csv" is kept.
    if (!Utils::EndsWith(path, ".csv")) {
        path += ".csv";
    }
    // Export returns false both for an empty recording and for a failed write, so one warning
    // covers the two.
    if (entityInspector->Export(path)) {
        console->Print("Exported data!\n");
    } else {
        console->Warning("Failed to export data!\n");
    }
}

void PaintInspection(HudContext* ctx) {
    ctx->DrawElement("%s", entityInspector->IsRecording() ? "inspection (recording)" : "inspection");
    void* entity = InspectedEntity();
    // Name and class are asked for at every draw, while the numbers below come from the last
    // sample. Once the entity is gone, dashes can therefore stand above its old values. Inside the
    // branch `server` needs no check of its own, as InspectedEntity explains.
    if (entity != nullptr) {
        const char* name = server->GetEntityName(entity);
        const char* className = server->GetEntityClassName(entity);
        ctx->DrawElement("name: %s", name != nullptr ? name : "-");
        ctx->DrawElement("class: %s", className != nullptr ? className : "-");
    } else {
        ctx->DrawElement("name: -");
        ctx->DrawElement("class: -");
    }
    const auto& s = entityInspector->latest;
    ctx->DrawElement("pos: %.3f %.3f %.3f", s.position.x, s.position.y, s.position.z);
    ctx->DrawElement("off: %.3f %.3f %.3f", s.viewOffset.x, s.viewOffset.y, s.viewOffset.z);
    ctx->DrawElement("ang: %.3f %.3f %.3f", s.angles.x, s.angles.y, s.angles.z);
    ctx->DrawElement("vel: %.3f %.3f %.3f", s.velocity.x, s.velocity.y, s.velocity.z);
    ctx->DrawElement("flags: %i", s.flags);
    ctx->DrawElement("eflags: %i", s.eFlags);
    ctx->DrawElement("maxspeed: %.3f", s.maxSpeed);
    ctx->DrawElement("gravity: %.3f", s.gravity);
}

HudElement inspectionHud(&mox_hud_inspection, PaintInspection, HudType::InGame | HudType::Paused, true, 0);

// The value the world overlay shows beside the entity.
class InspectionHud : public Hud {
public:
    InspectionHud() : Hud(HudType::InGame | HudType::Paused, false, 0) {}

    bool ShouldDraw() override { return mox_ei_hud.GetInt() != 0 && Hud::ShouldDraw(); }
    bool GetCurrentSize(int& width, int& height) override { return Hud::GetCurrentSize(width, height); }

    void Paint(int) override {
        if (entityInspector == nullptr || scheme == nullptr || surface == nullptr) {
            return;
        }
        const auto& s = entityInspector->latest;
        // The offsets are added in world space, before the projection. They shift the text along
        // the map's axes, whichever way the entity or the camera is facing.
        const Vector3f place =
            s.position + Vector3f(mox_ei_hud_x.GetFloat(), mox_ei_hud_y.GetFloat(), mox_ei_hud_z.GetFloat());
        Vector3f screen;
        // The point lies behind the camera: nothing to place on the screen.
        if (engine->WorldToScreen(place, screen) != 0) {
            return;
        }
        const auto& colorText =
            entityInspector->IsRecording() ? mox_ei_hud_font_color2 : mox_ei_hud_font_color;
        // The text is parsed at each paint, so a changed color shows at the next one. Text that
        // cannot be parsed gives opaque white.
        const Color color = Utils::ParseColor(colorText.GetString()).value_or(Color(255, 255, 255, 255));
        const int font = HudFont(mox_ei_hud_font_index.GetInt());
        const int x = HudPixel(screen.x);
        const int y = HudPixel(screen.y);
        // Value 1 has no case of its own: like values above 8, it reaches the default and shows
        // the position. Case 3 adds the length of the velocity in brackets.
        switch (mox_ei_hud.GetInt()) {
        case 2:
            surface->DrawText(font, x, y, color, "ang: %.3f %.3f %.3f", s.angles.x, s.angles.y, s.angles.z);
            break;
        case 3:
            surface->DrawText(font, x, y, color, "vel: %.3f %.3f %.3f (%.3f)", s.velocity.x, s.velocity.y,
                              s.velocity.z, s.velocity.Length());
            break;
        case 4:
            surface->DrawText(font, x, y, color, "flags: %i", s.flags);
            break;
        case 5:
            surface->DrawText(font, x, y, color, "eflags: %i", s.eFlags);
            break;
        case 6:
            surface->DrawText(font, x, y, color, "maxspeed: %.3f", s.maxSpeed);
            break;
        case 7:
            surface->DrawText(font, x, y, color, "gravity: %.3f", s.gravity);
            break;
        case 8:
            surface->DrawText(font, x, y, color, "voffset: %.3f %.3f %.3f", s.viewOffset.x, s.viewOffset.y,
                              s.viewOffset.z);
            break;
        default:
            surface->DrawText(font, x, y, color, "pos: %.3f %.3f %.3f", s.position.x, s.position.y,
                              s.position.z);
            break;
        }
    }
};

InspectionHud inspectionOverlay;

} // namespace

MOX_COMMAND(mox_inspection_start, "mox_inspection_start", StartCommand,
            "mox_inspection_start - starts recording entity data\n");
MOX_COMMAND(mox_inspection_stop, "mox_inspection_stop", StopCommand,
            "mox_inspection_stop - stops recording entity data\n");
MOX_COMMAND(mox_inspection_index, "mox_inspection_index", IndexCommand,
            "mox_inspection_index - sets entity index for inspection\n");
MOX_COMMAND(mox_inspection_print, "mox_inspection_print", PrintCommand,
            "mox_inspection_print - prints recorded entity data\n");
MOX_COMMAND(mox_inspection_export, "mox_inspection_export", ExportCommand, exportHelp);
