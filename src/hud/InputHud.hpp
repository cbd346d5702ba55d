#pragma once
#include <string>
#include <vector>

#include "hud/Hud.hpp"
#include "Utils/Color.hpp"
#include "Utils/Command.hpp"
#include "Utils/Math.hpp"
#include "Utils/Variable.hpp"

// The input of one split-screen slot as the movement hooks hand it over.
struct InputHudSlot {
    int buttons = 0;
    // Side, forward and up move.
    Vector3f movement;
    EulerAngles angles;
    EulerAngles previousAngles;
    // New input arrived since the last paint.
    bool pending = true;
};

// One box of the grid: a button that lights up, or an analog stick.
struct InputHudElement {
    std::string name;
    bool isAnalog = false;
    // Engine button bits; for an analog element 0 = movement, 1 = view angles.
    int buttonMask = 0;
    bool enabled = false;
    // Grid cells.
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    Color background;
    Color highlight;
    std::string text;
    // Added to the scheme's default font handle.
    int font = 0;
    Color textColor;
    Color textHighlight;
};

// The player's inputs as a grid of boxes.
class InputHud : public Hud {
public:
    static constexpr int Slots = 2;
    static constexpr int MovementStick = 0;
    static constexpr int ViewStick = 1;

    InputHudSlot slots[Slots];

    InputHud();

    bool ShouldDraw() override;
    bool GetCurrentSize(int& width, int& height) override;
    void Paint(int slot) override;

    void SetInputInfo(int slot, int buttons, Vector3f movement);
    void ApplyPreset(const char* name, bool initial);
    void SetParameter(const std::string& element, const std::string& parameter, const std::string& value);
    static bool HasElement(const std::string& name);
    static bool IsParameterName(const std::string& name);

    // The stick's deflection for a view turn between two paints (degrees of yaw and pitch, previous
    // minus current): yaw is taken the short way round, and a turn of 180 degrees reaches the rim.
    static void ViewDeflection(float& yaw, float pitch, float& dx, float& dy);

private:
    // The grid's boxes, made with the normal preset on first use: a load that never shows or changes
    // the input HUD does not build them.
    std::vector<InputHudElement>& Elements();
    InputHudElement* Find(const std::string& name);
    void PaintButton(const InputHudElement& element, const InputHudSlot& input, int x0, int y0, int w, int h,
                     int font);
    void PaintStick(const InputHudElement& element, const InputHudSlot& input, int x0, int y0, int w, int h,
                    int font);

    std::vector<InputHudElement> elements;
};

extern InputHud inputHud;

extern ConsoleVariable mox_ihud;
extern ConsoleVariable mox_ihud_grid_size;
extern ConsoleVariable mox_ihud_grid_padding;
extern ConsoleVariable mox_ihud_x;
extern ConsoleVariable mox_ihud_y;

extern ConsoleCommand mox_ihud_modify;
extern ConsoleCommand mox_ihud_preset;
extern ConsoleCommand mox_ihud_setpos;
