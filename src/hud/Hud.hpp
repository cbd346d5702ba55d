#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Utils/Color.hpp"
#include "Utils/Command.hpp"
#include "Utils/Variable.hpp"

// The game states a display may show in, as bits of BaseHud::type.
namespace HudType {
constexpr int InGame = 1;
constexpr int Paused = 2;
constexpr int Menu = 4;
constexpr int Loading = 8;
} // namespace HudType

// What the visibility test reads of the game, gathered once per question.
struct HudGameState {
    // A demo plays or this machine is the coop partner: the game is shown, not run, here.
    bool demoOrPartner;
    bool localGame;
    bool pauseTimerActive;
    bool sessionRunning;
};

// The one state bit of HudType that the game is in.
int HudStateBit(const HudGameState& state);
HudGameState CurrentHudGameState();

// For as long as it lives, every visibility test takes the game's state bit read once when it was
// made: a paint asks about each of its displays while the state stays as it is.
class HudPaintState {
public:
    HudPaintState();
    ~HudPaintState();
    HudPaintState(const HudPaintState&) = delete;
    HudPaintState& operator=(const HudPaintState&) = delete;

private:
    int outer;
};

class BaseHud {
public:
    int type;
    bool drawSecondSplitScreen;
    // Game mask as Game::Is reads it; 0 for every game.
    int version;

    BaseHud(int type, bool drawSecondSplitScreen, int version);
    virtual ~BaseHud() = default;
    virtual bool ShouldDraw();
};

// A display with its own paint operation for one split-screen slot.
class Hud : public BaseHud {
public:
    Hud(int type, bool drawSecondSplitScreen, int version);

    // Displays never positioned by words keep the shared body: false, sizes untouched.
    virtual bool GetCurrentSize(int& width, int& height) = 0;
    virtual void Paint(int slot) = 0;

    // Pixel coordinate of the display from a position word, a number or a percentage.
    float ResolvePosition(const char* text, bool horizontal);

    static std::vector<Hud*>& GetList();
};

// The text-layout state of one paint.
struct HudContext {
    static constexpr int LabelGroups = 256;
    static constexpr int LineBufferSize = 128;

    int font;
    int xPadding;
    int yPadding;
    int fontSize;
    int spacing;
    Color textColor;
    int elements;
    // The widest of the lines measured as they were drawn (text runs, lines past the kept rows).
    int maxWidth;
    int groupLines[LabelGroups];
    int slot;
    // The rows drawn by DrawElement whose line the HUD keeps: they are measured only when asked.
    std::uint64_t keptRows;

    void Reset(int slot);
    // The next text line of the HUD.
    void DrawElement(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The width of the paint's widest line, for the background; valid until the slot is painted
    // again.
    int WidestLine() const;
    // A label centred on a screen point; labels of one group stack downwards from their anchor.
    void DrawElementOnScreen(int group, float x, float y, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

    // Where line `row` of the text HUD starts.
    int RowY(int row) const;
};

// Coordinates beyond this are off every screen; keeping them here leaves room for the sums the
// engine makes with them.
inline constexpr int LargestPixel = 1 << 24;

// A screen coordinate computed in floating point, as a whole pixel: truncated toward zero, kept
// within LargestPixel of the screen's origin, 0 for a value that is not a number.
int HudPixel(double value);
// A setting that places or sizes a display, for sums in double that end in HudPixel: no display
// adds to a setting in int.
inline double HudSetting(const ConsoleVariable& variable) {
    return variable.GetInt();
}
// The scheme's font `offset` places after its default font, the offset taken from a setting.
int HudFont(int offset);

using HudPaintCallback = void (*)(HudContext* ctx);
using HudModePaintCallback = void (*)(HudContext* ctx, int mode);

// One line of the text HUD, switched by its variable (or always enabled when it has a fixed name).
class HudElement : public BaseHud {
public:
    int orderIndex;
    HudPaintCallback paint;
    ConsoleVariable* variable;
    const char* name;

    HudElement(ConsoleVariable* variable, HudPaintCallback paint, int type, bool drawSecondSplitScreen,
               int version);
    HudElement(const char* name, HudPaintCallback paint, int type, bool drawSecondSplitScreen, int version);

    bool ShouldDraw() override;
    virtual void Paint(HudContext* ctx);
    const char* GetName() const;

    static std::vector<HudElement*>& GetList();
    static void ApplyDefaultOrder();
    // Where an element of this name stands among the elements outside the default order.
    static int ConstructionRank(const char* name);

protected:
    HudElement(ConsoleVariable* variable, int type, bool drawSecondSplitScreen, int version);
};

// A line whose variable is an integer mode handed to the callback.
class HudModeElement : public HudElement {
public:
    HudModeElement(ConsoleVariable* variable, HudModePaintCallback paint, int type,
                   bool drawSecondSplitScreen, int version);

    bool ShouldDraw() override;
    void Paint(HudContext* ctx) override;

private:
    HudModePaintCallback modePaint;
};

// Element names without their "mox_hud_" prefix, in the order the text lines are painted.
extern std::vector<std::string> defaultElementOrder;

// Console completion for commands taking a vertical and a horizontal position word.
int PositionCompletion(const char* partial, char commands[64][64]);

// Console completion of a command taking one name of a list: the typed word is the partial line
// after the command name and a blank; names containing it are offered (all of them when the typed
// word is as long as the command name and its blank).
int CompleteHudNames(const char* command, const std::vector<std::string>& names, const char* partial,
                     char commands[64][64]);

// Digits after the decimal point of HUD numbers; speeds and the velocity angle use the velocity rule.
int HudPrecision(bool velocity);

extern ConsoleVariable mox_hud_font_color;
extern ConsoleVariable mox_hud_font_index;
extern ConsoleVariable mox_hud_precision;
extern ConsoleVariable mox_hud_velocity_precision;
extern ConsoleVariable mox_hud_spacing;
extern ConsoleVariable mox_hud_x;
extern ConsoleVariable mox_hud_y;

extern ConsoleCommand mox_hud_order_top;
extern ConsoleCommand mox_hud_order_bottom;
extern ConsoleCommand mox_hud_order_reset;
