/*
 * Draws held buttons and two analog sticks as elements on a grid of square cells. SetInputInfo
 * collects buttons and movement per slot between paints; Paint then takes the view angles and
 * draws each enabled element as a button or a stick. The element list is built on first use
 * through Elements(), which also applies the "normal" preset. Presets and the modify command
 * change elements by the same route, SetParameter, with values given as text.
 */
#include "hud/InputHud.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/Scheme.hpp"
#include "modules/Surface.hpp"
#include "Utils/Console.hpp"
#include "Utils/Utils.hpp"

MOX_VARIABLE(mox_ihud, "mox_ihud", "0", 0.0f, 1.0f, "Enabled or disables movement inputs HUD of client.\n");
// There is a lower bound but no upper one, so the layout sums are made in double and limited by
// HudPixel.
MOX_VARIABLE(mox_ihud_grid_size, "mox_ihud_grid_size", "60", 0.0f, "Grid square size of input HUD.\n");
MOX_VARIABLE(mox_ihud_grid_padding, "mox_ihud_grid_padding", "2", 0.0f,
             "Padding between grid squares of input HUD.\n");
// Both positions are kept as text and resolved at each paint, which lets them hold a word or a
// percentage as well as a number.
MOX_VARIABLE(mox_ihud_x, "mox_ihud_x", "2", "X position of input HUD.\n", 0);
MOX_VARIABLE(mox_ihud_y, "mox_ihud_y", "2", "Y position of input HUD.\n", 0);

namespace {

// In game and loading.
constexpr int InputHudType = HudType::InGame | HudType::Loading;

// IsParameterName accepts exactly these names, and SetParameter has a branch for each. A name
// added here alone would be accepted and then change nothing.
constexpr const char* parameterNames[] = {"enabled",    "text",      "font",      "pos",
                                          "x",          "y",         "width",     "height",
                                          "background", "highlight", "textcolor", "texthighlight"};

constexpr float StickDotRadius = 5.0f;
// The room the stick leaves above and below itself for its label and numbers, in font heights.
constexpr double LabelRoom = 2.2;
// A turn of this many degrees between two paints reaches the rim.
constexpr float FullTurn = 180.0f;
// Small turns are exaggerated by this power.
constexpr float TurnExponent = 0.2f;

struct ElementKind {
    const char* name;
    bool isAnalog;
    // For a button, the bit tested in the slot's button word; for a stick, an identifier compared
    // as a whole to choose its input.
    int buttonMask;
};

// The table's order is the order of the element list and so of painting: where cells overlap,
// later elements cover earlier ones.
constexpr ElementKind elementKinds[] = {
    {"forward", false, 8},
    {"back", false, 16},
    {"moveleft", false, 512},
    {"moveright", false, 1024},
    {"jump", false, 2},
    {"duck", false, 4},
    {"use", false, 32},
    {"attack", false, 1},
    {"attack2", false, 2048},
    {"movement", true, InputHud::MovementStick},
    {"angles", true, InputHud::ViewStick},
};

// One assignment as the modify command would make it, value still in text form.
struct Setting {
    const char* element;
    const char* parameter;
    const char* value;
};

// Applied before the other tables of a preset. "all" reaches the sticks too, so a preset that does
// not want them must switch them off afterwards.
constexpr Setting commonSettings[] = {
    {"all", "background", "0 0 0 200"},
    {"all", "textcolor", "255 255 255 255"},
    {"all", "highlight", "255 255 255 255"},
    {"all", "texthighlight", "255 255 255 255"},
    {"all", "font", "1"},
    {"all", "enabled", "1"},
};

// "pos" holds column, row, width and height in cells: jump at "1 2 3 1" fills columns 1 to 3 of
// row 2.
constexpr Setting normalSettings[] = {
    {"forward", "text", "W"},        {"back", "text", "S"},        {"moveleft", "text", "A"},
    {"moveright", "text", "D"},      {"jump", "text", "Jump"},     {"use", "text", "+use"},
    {"duck", "text", "Duck"},        {"attack", "text", "LMB"},    {"attack2", "text", "RMB"},
    {"forward", "pos", "2 0 1 1"},   {"back", "pos", "2 1 1 1"},   {"moveleft", "pos", "1 1 1 1"},
    {"moveright", "pos", "3 1 1 1"}, {"jump", "pos", "1 2 3 1"},   {"use", "pos", "3 0 1 1"},
    {"duck", "pos", "0 2 1 1"},      {"attack", "pos", "4 2 1 1"}, {"attack2", "pos", "5 2 1 1"},
    {"movement", "enabled", "0"},    {"angles", "enabled", "0"},
};

// Laid over the normal settings, so what is missing here keeps its normal value: duck stays at "0
// 2 1 1", and jump narrows to two cells.
constexpr Setting mouseSettings[] = {
    {"forward", "pos", "1 0 1 1"},  {"back", "pos", "1 1 1 1"},
    {"moveleft", "pos", "0 1 1 1"}, {"moveright", "pos", "2 1 1 1"},
    {"use", "pos", "2 0 1 1"},      {"jump", "pos", "1 2 2 1"},
    {"attack", "pos", "4 0 1 1"},   {"attack2", "pos", "5 0 1 1"},
    {"angles", "enabled", "1"},     {"angles", "pos", "4 1 2 2"},
    {"angles", "font", "-5"},       {"angles", "texthighlight", "255 255 255 20"},
};

// Follows the common settings without the normal ones, so the texts and positions of the elements
// it shows are listed here. The sticks fill columns 0 to 4 and 5 to 9, with five buttons two cells
// wide in the row beneath.
constexpr Setting tasSettings[] = {
    {"forward", "enabled", "0"},
    {"back", "enabled", "0"},
    {"moveleft", "enabled", "0"},
    {"moveright", "enabled", "0"},
    {"jump", "text", "Jump"},
    {"use", "text", "Use"},
    {"duck", "text", "Duck"},
    {"attack", "text", "Blue"},
    {"attack2", "text", "Orange"},
    {"movement", "pos", "0 0 5 5"},
    {"angles", "pos", "5 0 5 5"},
    {"duck", "pos", "0 5 2 1"},
    {"use", "pos", "2 5 2 1"},
    {"jump", "pos", "4 5 2 1"},
    {"attack", "pos", "6 5 2 1"},
    {"attack2", "pos", "8 5 2 1"},
    {"movement", "highlight", "255 150 0 255"},
    {"angles", "highlight", "0 150 255 255"},
    {"movement", "texthighlight", "255 200 100 100"},
    {"angles", "texthighlight", "100 200 255 100"},
    {"movement", "font", "13"},
    {"angles", "font", "13"},
    {"movement", "text", "move analog"},
    {"angles", "text", "view analog"},
};

constexpr int NormalGridSize = 60;
constexpr int TasGridSize = 40;

const std::vector<std::string> presetNames = {"normal", "normal_mouse", "tas"};

// The pixels spanned by a number of grid cells with the padding between them; a negative count
// spans nothing.
double CellSpan(int cells, double size, double padding) {
    // Padding lies between cells, not around them: 3 cells of 60 with padding 2 span 2 * 2 + 3 *
    // 60 = 184.
    const double count = std::max(cells, 0);
    return std::max(count - 1.0, 0.0) * padding + count * size;
}

// Movement over the engine's full speed on that axis; without a speed, no deflection.
float StickValue(float move, const ConsoleVariable& speed) {
    // The speed variable may be unresolved, in which case it must not be read.
    if (!speed) {
        return 0.0f;
    }
    const float full = speed.GetFloat();
    // Half the full speed gives 0.5. A full speed of 0 gives 0 instead of a division by zero.
    return full != 0.0f ? move / full : 0.0f;
}

// Turns infinities and NaN into 0, so that they reach neither the stick's sums nor its printed
// numbers.
float Finite(float value) {
    return std::isfinite(value) ? value : 0.0f;
}

void ModifyCommand(const CommandArgs& args) {
    if (args.ArgC() < 3) {
        console->Print("%s", mox_ihud_modify.Help());
        return;
    }
    const std::string element = args[1];
    // The element is checked once, before the parameters, so a wrong name changes nothing and
    // prints one message.
    if (element != "all" && !InputHud::HasElement(element)) {
        console->Print("Input HUD element %s doesn't exist.\n", args[1]);
        return;
    }
    for (int i = 2; i < args.ArgC(); ++i) {
        const std::string argument = args[i];
        // Split at the first equals sign, so a text value may contain others. A value with blanks,
        // such as a position, has to arrive within one argument.
        const std::size_t equals = argument.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string parameter = argument.substr(0, equals);
        if (!InputHud::IsParameterName(parameter)) {
            console->Print("Unknown input HUD parameter %s.\n", parameter.c_str());
            // An unknown name skips its own argument; those before and after it still take effect.
            continue;
        }
        inputHud.SetParameter(element, parameter, argument.substr(equals + 1));
    }
}

void PresetCommand(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", mox_ihud_preset.Help());
        return;
    }
    // Passing false lets the preset also set the grid size variable.
    inputHud.ApplyPreset(args[1], false);
}

int CompletePreset(const char* partial, char commands[64][64]) {
    return CompleteHudNames("mox_ihud_preset", presetNames, partial, commands);
}

void SetPosCommand(const CommandArgs& args) {
    if (args.ArgC() != 3) {
        console->Print("%s", mox_ihud_setpos.Help());
        return;
    }
    // The vertical word is typed first, hence the crossed indices. The words are stored as they
    // are and resolved when painting.
    mox_ihud_x.SetValue(args[2]);
    mox_ihud_y.SetValue(args[1]);
}

} // namespace

MOX_COMMAND(mox_ihud_modify, "mox_ihud_modify", ModifyCommand,
            "mox_ihud_modify <element|all> [param=value]... - modifies parameters in given "
            "element.\nElements: forward, "
            "back, moveleft, moveright, jump, duck, use, attack, attack2, movement, angles.\nParams: "
            "enabled, text, font, "
            "pos, x, y, width, height, font, background, highlight, textcolor, texthighlight.\n");
MOX_COMMAND(mox_ihud_preset, "mox_ihud_preset", PresetCommand,
            "mox_ihud_preset <preset> - modifies input hud based on given preset\n", 0, CompletePreset);
MOX_COMMAND(mox_ihud_setpos, "mox_ihud_setpos", SetPosCommand,
            "Automatically sets the position of input HUD.\nUsage: mox_ihud_setpos "
            "<top|center|bottom|y|y%> <left|center|right|x|x%>\n",
            0, PositionCompletion);

InputHud inputHud;

InputHud::InputHud() : Hud(InputHudType, true, 0) {}

// Later calls return the same list, and nothing here adds to it once it is filled, so the pointers
// handed out by Find stay valid.
std::vector<InputHudElement>& InputHud::Elements() {
    if (elements.empty()) {
        for (const auto& kind : elementKinds) {
            InputHudElement element;
            element.name = kind.name;
            element.isAnalog = kind.isAnalog;
            element.buttonMask = kind.buttonMask;
            elements.push_back(std::move(element));
        }
        // Must follow the loop: the preset reaches Find, which calls Elements() again, and a list
        // still empty would start the building anew without end.
        ApplyPreset("normal", true);
    }
    return elements;
}

bool InputHud::ShouldDraw() {
    return mox_ihud.GetBool() && BaseHud::ShouldDraw();
}

// Measures from cell 0, not from the leftmost element, to the farthest right and bottom edges. The
// "tas" layout is 10 by 6 cells: at size 40 and padding 2 that is 418 by 250 pixels. With nothing
// enabled both sizes are 0.
bool InputHud::GetCurrentSize(int& width, int& height) {
    long long columns = 0;
    long long rows = 0;
    for (const auto& element : Elements()) {
        if (element.enabled) {
            // Position and width can each be any int a user typed, so they are added in long long.
            columns = std::max(columns, static_cast<long long>(element.x) + element.width);
            rows = std::max(rows, static_cast<long long>(element.y) + element.height);
        }
    }
    const double size = mox_ihud_grid_size.GetInt();
    const double padding = mox_ihud_grid_padding.GetInt();
    auto span = [&](long long cells) {
        const double count = static_cast<double>(cells);
        return HudPixel(std::max(count - 1.0, 0.0) * padding + count * size);
    };
    width = span(columns);
    height = span(rows);
    return true;
}

void InputHud::SetInputInfo(int slot, int buttons, Vector3f movement) {
    if (slot < 0 || slot >= Slots) {
        return;
    }
    InputHudSlot& input = slots[slot];
    // Every press between two paints shows, however short.
    input.buttons = input.pending ? input.buttons | buttons : buttons;
    // The latest movement replaces the one before, unlike the buttons, which add up: 2 and then 8
    // before a paint give 10.
    input.movement = movement;
    // Cleared by Paint; while it is set, further buttons are merged instead of replacing the
    // collected ones.
    input.pending = true;
}

void InputHud::Paint(int slot) {
    if (slot < 0 || slot >= Slots) {
        return;
    }
    InputHudSlot& input = slots[slot];
    // Angles move on only when input has arrived since the last paint. A repaint without input
    // keeps both samples, so the view stick goes on showing the last turn instead of falling back
    // to the centre.
    if (input.pending) {
        // The old angles must be saved before they are overwritten: their difference is what the
        // view stick shows.
        input.previousAngles = input.angles;
        input.angles = engine->GetAngles(engine->IsOrange() ? 0 : slot);
        input.pending = false;
    }
    const double ox = ResolvePosition(mox_ihud_x.GetString(), true);
    const double oy = ResolvePosition(mox_ihud_y.GetString(), false);
    const double size = mox_ihud_grid_size.GetInt();
    const double padding = mox_ihud_grid_padding.GetInt();
    // Each element's font is an offset from this default font; without a scheme the offset counts
    // from 0.
    const int baseFont = scheme != nullptr ? scheme->GetDefaultFont() : 0;
    for (const auto& element : Elements()) {
        if (!element.enabled) {
            continue;
        }
        // Column 2 at size 60, padding 2 and an origin of 2 starts at 62 * 2 + 2 = 126. Negative
        // columns land left of the origin.
        const int x0 = HudPixel((size + padding) * element.x + ox);
        const int y0 = HudPixel((size + padding) * element.y + oy);
        const int w = HudPixel(CellSpan(element.width, size, padding));
        const int h = HudPixel(CellSpan(element.height, size, padding));
        // The offset may be any int, so the sum stops at the limits of int instead of overflowing.
        const int font = Utils::SaturatingAdd(baseFont, element.font);
        if (element.isAnalog) {
            PaintStick(element, input, x0, y0, w, h, font);
        } else {
            PaintButton(element, input, x0, y0, w, h, font);
        }
    }
}

void InputHud::PaintButton(const InputHudElement& element, const InputHudSlot& input, int x0, int y0, int w,
                           int h, int font) {
    const bool pressed = (input.buttons & element.buttonMask) != 0;
    // The label goes in as an argument of "%s", so a percent sign typed by the user is not read as
    // a format. The edges cannot overflow, since both terms come from HudPixel.
    surface->DrawRectAndCenterText(pressed ? element.highlight : element.background, x0, y0, x0 + w, y0 + h,
                                   font, pressed ? element.textHighlight : element.textColor, "%s",
                                   element.text.c_str());
}

// Keeps the direction of the turn but maps its length to (length / 180) to the power 0.2: a yaw of
// 180 reaches the rim, and one of 18 already gives 0.63. The yaw is wrapped in place for the
// caller to print, so going from 179 to -179 counts as -2, not 358.
void InputHud::ViewDeflection(float& yaw, float pitch, float& dx, float& dy) {
    // A remainder, not repeated additions: for a huge value x + 360 == x.
    yaw = std::remainder(Finite(yaw), 360.0f);
    pitch = Finite(pitch);
    dx = 0.0f;
    dy = 0.0f;
    const float length = std::sqrt(yaw * yaw + pitch * pitch);
    // A zero length would divide by zero below, and an overflowed one has no usable scale; both
    // leave the dot in the centre.
    if (length > 0.0f && std::isfinite(length)) {
        // Dividing by the length makes the direction a unit vector, so one factor serves both
        // axes.
        const float scale = std::pow(length / FullTurn, TurnExponent) / length;
        dx = yaw * scale;
        // Screen y grows downwards, so a positive pitch difference has to become a negative offset
        // to move the dot up.
        dy = -(pitch * scale);
    }
}

// Draws from back to front: background, frame and cross, then the stick's line and dot, then the
// text. The square stick box is centred in the element's area, leaving room for a label above and
// numbers below.
void InputHud::PaintStick(const InputHudElement& element, const InputHudSlot& input, int x0, int y0, int w,
                          int h, int font) {
    surface->DrawRect(element.background, x0, y0, x0 + w, y0 + h);
    // A negative font counts as no font: its height stays 0, the box takes the whole height and
    // the text at the end is left out.
    const int fontHeight = font >= 0 ? surface->GetFontHeight(font) : 0;
    // A cell too low for its label leaves no room for the stick rather than a box of negative size.
    const int box = std::max(std::min(HudPixel(h - fontHeight * LabelRoom), w), 0);
    // An area of 208 by 208 with a font height of 20 gives a box of 208 - 44 = 164 and a half of
    // 82, so the box starts 104 - 82 = 22 pixels in.
    const int half = box / 2;
    const int bx = w / 2 + x0 - half;
    const int by = h / 2 + y0 - half;

    const Color frame = element.textHighlight;
    surface->DrawLine(bx, by, bx + box, by, frame);
    surface->DrawLine(bx + box, by, bx + box, by + box, frame);
    surface->DrawLine(bx, by + box, bx + box, by + box, frame);
    surface->DrawLine(bx, by, bx, by + box, frame);
    surface->DrawCircle(bx + half, by + half, static_cast<float>(half), frame);
    // The cross has the frame's colour at half its alpha: 100 becomes 50.
    const Color cross(frame.Red(), frame.Green(), frame.Blue(), frame.Alpha() / 2);
    surface->DrawLine(bx, by + half, bx + box, by + half, cross);
    surface->DrawLine(bx + half, by, bx + half, by + box, cross);

    float vx = 0.0f;
    float vy = 0.0f;
    float dx = 0.0f;
    float dy = 0.0f;
    if (element.buttonMask == MovementStick) {
        // Sideways movement drives x and forward movement drives y. Nothing limits the ratio to 1,
        // so a movement above the full speed puts the dot outside the circle.
        vx = Finite(StickValue(input.movement.x, cl_sidespeed));
        vy = Finite(StickValue(input.movement.y, cl_forwardspeed));
        dx = vx;
        dy = -vy;
    } else if (element.buttonMask == ViewStick) {
        // Yaw lies in angles.y and pitch in angles.x. Taking the new sample from the old one makes
        // a falling pitch positive, which moves the dot up.
        vx = input.previousAngles.y - input.angles.y;
        vy = input.previousAngles.x - input.angles.x;
        ViewDeflection(vx, vy, dx, dy);
        // ViewDeflection wraps vx through its reference but receives the pitch by value, so vy
        // still has to be cleaned before it is printed.
        vy = Finite(vy);
    }
    const int cx = bx + half;
    const int cy = by + half;
    // With a half of 82, a deflection of 0.5 puts the dot 41 pixels right of the centre. The sum
    // is made in double and limited by HudPixel, so a huge deflection cannot overflow.
    const int ex = HudPixel(cx + static_cast<double>(half) * dx);
    const int ey = HudPixel(cy + static_cast<double>(half) * dy);
    surface->DrawLine(cx, cy, ex, ey, element.highlight);
    surface->DrawFilledCircle(ex, ey, StickDotRadius, element.highlight);

    if (fontHeight > 0) {
        // Prints the movement ratio or the turn in degrees, not the dot's offset, which is curved
        // for the view stick and flipped in y for both.
        surface->DrawText(font, bx, by + box + 2, element.textColor, "x:%.3f", vx);
        surface->DrawText(font, bx + half, by + box + 2, element.textColor, "y:%.3f", vy);
        surface->DrawPlainText(font, bx, by - fontHeight, element.textColor, element.text.c_str());
    }
}

// Goes through Elements(), so the first lookup may build the list. The result points into that
// list, or is null for an unknown name.
InputHudElement* InputHud::Find(const std::string& name) {
    auto& all = Elements();
    auto found = std::find_if(all.begin(), all.end(),
                              [&](const InputHudElement& element) { return element.name == name; });
    return found != all.end() ? &*found : nullptr;
}

// Reads the fixed table instead of the list, so checking a name does not build the elements.
bool InputHud::HasElement(const std::string& name) {
    return std::any_of(std::begin(elementKinds), std::end(elementKinds),
                       [&](const auto& kind) { return name == kind.name; });
}

bool InputHud::IsParameterName(const std::string& name) {
    return std::any_of(std::begin(parameterNames), std::end(parameterNames),
                       [&](const char* known) { return name == known; });
}

void InputHud::SetParameter(const std::string& element, const std::string& parameter,
                            const std::string& value) {
    // Expands to one call per element; the table has no entry called "all", so the recursion ends
    // after one level.
    if (element == "all") {
        for (const auto& kind : elementKinds) {
            SetParameter(kind.name, parameter, value);
        }
        return;
    }
    InputHudElement* target = Find(element);
    if (target == nullptr) {
        return;
    }
    // atoi gives 0 for text that is no number, so "enabled=true" switches an element off while
    // "enabled=1" switches it on.
    const int number = std::atoi(value.c_str());
    const auto color = Utils::ParseColor(value);
    auto setColor = [&](Color& field) {
        // A colour that cannot be parsed leaves the field as it was.
        if (color) {
            field = *color;
        }
    };
    if (parameter == "enabled") {
        target->enabled = number >= 1;
    } else if (parameter == "background") {
        setColor(target->background);
    } else if (parameter == "highlight") {
        setColor(target->highlight);
    } else if (parameter == "textcolor") {
        setColor(target->textColor);
    } else if (parameter == "texthighlight") {
        setColor(target->textHighlight);
    } else if (parameter == "font") {
        target->font = number;
    } else if (parameter == "x") {
        target->x = number;
    } else if (parameter == "y") {
        target->y = number;
    } else if (parameter == "width") {
        target->width = number;
    } else if (parameter == "height") {
        target->height = number;
    } else if (parameter == "text") {
        target->text = value;
    } else if (parameter == "pos") {
        // Left unset on purpose of speed alone matters not: entries are read below no further than
        // count says they were filled.
        unsigned cells[4];
        // The presets set positions while the plugin loads: plain numbers are read without sscanf.
        const auto read = Utils::ReadUnsignedNumbers(value, cells);
        int count = 0;
        if (read) {
            count = static_cast<int>(read->count);
        } else if (std::sscanf(value.c_str(), "%u %u %u %u", &cells[0], &cells[1], &cells[2], &cells[3]) ==
                   4) {
            count = 4;
        } else if (std::sscanf(value.c_str(), "%u %u", &cells[0], &cells[1]) == 2) {
            // Reached when four numbers could not be read, so a position may be given as column
            // and row alone.
            count = 2;
        }
        if (count >= 2) {
            // %u accepts a minus sign and wraps, so a -1 read by sscanf comes back as -1 through
            // this cast.
            target->x = static_cast<int>(cells[0]);
            target->y = static_cast<int>(cells[1]);
        }
        // With two or three numbers the element moves and keeps its width and height.
        if (count == 4) {
            target->width = static_cast<int>(cells[2]);
            target->height = static_cast<int>(cells[3]);
        }
    }
}

void InputHud::ApplyPreset(const char* name, bool initial) {
    const std::string preset = name;
    // Checked before anything is applied, so an unknown name leaves the current layout untouched.
    if (std::find(presetNames.begin(), presetNames.end(), preset) == presetNames.end()) {
        console->Print("Unknown input hud preset %s!\n", name);
        return;
    }
    // Generic because the tables are arrays of different lengths. Entries apply in order, a later
    // one overriding an earlier one for the same field.
    auto apply = [&](const auto& settings) {
        for (const auto& setting : settings) {
            SetParameter(setting.element, setting.parameter, setting.value);
        }
    };
    apply(commonSettings);
    if (preset == "tas") {
        apply(tasSettings);
        // On the first build the grid size variable keeps the value it has; a preset chosen by
        // command replaces it.
        if (!initial) {
            mox_ihud_grid_size.SetValue(TasGridSize);
        }
        return;
    }
    apply(normalSettings);
    if (!initial) {
        mox_ihud_grid_size.SetValue(NormalGridSize);
    }
    // Has to come after the normal settings, which switch the view stick off: this table turns it
    // on again and moves forward from column 2 to column 1.
    if (preset == "normal_mouse") {
        apply(mouseSettings);
    }
}
