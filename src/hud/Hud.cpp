#include "hud/Hud.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "modules/Engine.hpp"
#include "modules/EngineDemoPlayer.hpp"
#include "modules/Scheme.hpp"
#include "modules/Server.hpp"
#include "modules/Surface.hpp"
#include "modules/VGui.hpp"
#include "speedrun/PauseTimer.hpp"
#include "speedrun/Session.hpp"
#include "Utils/Console.hpp"
#include "Utils/Utils.hpp"

MOX_VARIABLE(mox_hud_font_color, "mox_hud_font_color", "255 255 255 255", "RGBA font color of HUD.\n", 0);
MOX_VARIABLE(mox_hud_font_index, "mox_hud_font_index", "0", 0.0f, "Font index of HUD.\n");
MOX_VARIABLE(mox_hud_precision, "mox_hud_precision", "3", 0.0f, "Precision of HUD numbers.\n");
MOX_VARIABLE(mox_hud_velocity_precision, "mox_hud_velocity_precision", "2", 0.0f,
             "Precision of velocity HUD numbers.\n");
MOX_VARIABLE(mox_hud_spacing, "mox_hud_spacing", "1", 0.0f, "Spacing between elements of HUD.\n");
MOX_VARIABLE(mox_hud_x, "mox_hud_x", "2", 0.0f, "X padding of HUD.\n");
MOX_VARIABLE(mox_hud_y, "mox_hud_y", "2", 0.0f, "Y padding of HUD.\n");

std::vector<std::string> defaultElementOrder = {
    "text",        "position",      "angles", "velocity", "velang",     "groundspeed",
    "session",     "last_session",  "sum",    "timer",    "avg",        "cps",
    "pause_timer", "demo",          "jumps",  "portals",  "steps",      "jump",
    "jump_peak",   "velocity_peak", "trace",  "frame",    "last_frame", "inspection",
};

namespace {

constexpr std::size_t PrefixLength = 8;

// Every text element of the plugin in the order the elements are defined. The lines outside the
// default order are painted in this order; static initialisation order, which differs between
// builds, never decides it.
constexpr std::string_view constructionOrder[] = {
    "mox_hud_demo",
    "mox_hud_ghost_show_name",
    "mox_hud_groundframes",
    "mox_hud_text",
    "mox_hud_position",
    "mox_hud_angles",
    "mox_hud_velocity",
    "mox_hud_velang",
    "mox_hud_groundspeed",
    "mox_hud_player_trace_draw_speed",
    "mox_hud_player_trace_bbox",
    "mox_hud_player_trace_draw_hover",
    "mox_hud_inspection",
    "mox_hud_trace",
    "mox_hud_session",
    "mox_hud_last_session",
    "mox_hud_sum",
    "mox_hud_frame",
    "mox_hud_last_frame",
    "mox_hud_speedrun_triggers",
    "mox_hud_jumps",
    "mox_hud_portals",
    "mox_hud_steps",
    "mox_hud_jump",
    "mox_hud_jump_peak",
    "mox_hud_velocity_peak",
    "mox_hud_tastick",
    "mox_hud_pause_timer",
    "mox_hud_timer",
    "mox_hud_avg",
    "mox_hud_cps",
};

// In integers: a row is drawn at every paint of every line.
int ClampedRowY(long long padding, long long rowHeight, long long row) {
    const long long y = padding + rowHeight * row;
    return static_cast<int>(std::clamp<long long>(y, -LargestPixel, LargestPixel));
}

struct PositionWord {
    const char* word;
    int percent;
    // 1 vertical only, 2 horizontal only, 3 either.
    int axes;
};

constexpr int Vertical = 1;
constexpr int Horizontal = 2;

constexpr PositionWord positionWords[] = {
    {"top", 0, Vertical},
    {"left", 0, Horizontal},
    {"begin", 0, Vertical | Horizontal},
    {"middle", 50, Vertical | Horizontal},
    {"center", 50, Vertical | Horizontal},
    {"bottom", 100, Vertical},
    {"right", 100, Horizontal},
    {"end", 100, Vertical | Horizontal},
};

// What a printf format and its arguments are made of, as bytes: two calls with the same bytes
// give the same text. The format's own characters are part of it (a format may be built at run
// time in a reused buffer), and so are the characters of "%s" arguments (a caller may pass the
// same buffer with another text), as far as they can reach into a line.
class FormatKey {
public:
    // False when the text depends on more than these bytes (%n writes through its argument, %m
    // reads errno, positional arguments, conversions this reader does not know), or when they do
    // not fit: such a line is formatted at every paint. The list is taken by address, so that an
    // argument read in one step is gone for the next (a va_list handed on by value need not
    // advance in its caller).
    bool Read(const char* format, va_list* args) {
        size = 0;
        // With its terminator, so that the format's end is never read as an argument's bytes.
        if (!AppendText(format, std::strlen(format) + 1))
            return false;
        for (const char* at = std::strchr(format, '%'); at != nullptr; at = std::strchr(at, '%')) {
            ++at;
            if (*at == '%') {
                ++at;
                continue;
            }
            if (!ReadConversion(at, args))
                return false;
        }
        return true;
    }

    bool operator==(const FormatKey& other) const {
        return size == other.size && std::memcmp(bytes, other.bytes, size) == 0;
    }

    // Only the bytes in use: a key is copied at every paint of a line whose values change.
    void CopyFrom(const FormatKey& other) {
        std::memcpy(bytes, other.bytes, other.size);
        size = other.size;
    }

private:
    template <typename T>
    bool Append(T value) {
        return AppendText(reinterpret_cast<const char*>(&value), sizeof value);
    }

    bool AppendText(const char* text, std::size_t length) {
        if (length > sizeof bytes - size)
            return false;
        std::memcpy(bytes + size, text, length);
        size += length;
        return true;
    }

    static void SkipDigits(const char*& at) {
        while (*at >= '0' && *at <= '9')
            ++at;
    }

    // Width or precision: digits, or "*" taking an int argument.
    bool ReadCount(const char*& at, va_list* args) {
        if (*at == '*') {
            ++at;
            return Append(va_arg(*args, int));
        }
        SkipDigits(at);
        return true;
    }

    // One conversion after its '%': flags, width, precision, length, the conversion letter.
    bool ReadConversion(const char*& at, va_list* args) {
        while (*at == '-' || *at == '+' || *at == ' ' || *at == '#' || *at == '0')
            ++at;
        const char* digits = at;
        if (!ReadCount(at, args) || (at != digits && *at == '$'))
            return false;
        if (*at == '.') {
            ++at;
            if (!ReadCount(at, args))
                return false;
        }
        int longs = 0;
        bool halves = false;
        for (; *at == 'l' || *at == 'h'; ++at) {
            longs += *at == 'l';
            halves = halves || *at == 'h';
        }
        const char conversion = *at++;
        if (halves && longs > 0)
            return false;
        switch (conversion) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            return longs == 0   ? Append(va_arg(*args, int))
                   : longs == 1 ? Append(va_arg(*args, long))
                                : longs == 2 && Append(va_arg(*args, long long));
        case 'c':
            return longs == 0 && !halves && Append(va_arg(*args, int));
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            return !halves && longs <= 1 && Append(va_arg(*args, double));
        case 'p':
            return longs == 0 && !halves && Append(va_arg(*args, void*));
        case 's':
            return longs == 0 && !halves && AppendString(va_arg(*args, const char*));
        default:
            return false;
        }
    }

    // Characters of a line beyond its buffer cannot show, so a longer text counts as its start.
    bool AppendString(const char* text) {
        if (text == nullptr)
            return Append('\0') && Append(false);
        const std::size_t length = strnlen(text, HudContext::LineBufferSize);
        return AppendText(text, length) && Append('\0') && Append(true);
    }

    unsigned char bytes[256];
    std::size_t size = 0;
};

// A text line of the HUD as the last paint made it, per split-screen slot and row. Most lines read
// the same from one paint to the next: such a line is neither formatted again nor measured again
// (measuring looks at each character). The font's height is part of the width's key,
// as the engine rebuilds its fonts at another size when the resolution changes.
class HudLine {
public:
    void Format(const char* format, va_list args) {
        // A line whose values changed at its last paint (a timer, a speed) likely changes at the
        // next: it is formatted straight away into the other buffer, and keyed again once its text
        // stays.
        if (changing) {
            char* fresh = texts[1 - shown];
            std::vsnprintf(fresh, HudContext::LineBufferSize, format, args);
            if (std::strcmp(fresh, texts[shown]) != 0) {
                shown = 1 - shown;
                measured = false;
            } else {
                changing = false;
                formatted = false;
            }
            return;
        }
        FormatKey key;
        va_list copy;
        va_copy(copy, args);
        const bool keyed = key.Read(format, &copy);
        va_end(copy);
        if (keyed && formatted && key == made)
            return;
        std::vsnprintf(texts[shown], HudContext::LineBufferSize, format, args);
        changing = keyed && formatted;
        made.CopyFrom(key);
        formatted = keyed;
        measured = false;
    }

    int Width(int font, int fontSize) {
        if (!measured || font != measuredFont || fontSize != measuredSize) {
            width = surface->MeasureText(font, Text());
            measuredFont = font;
            measuredSize = fontSize;
            measured = true;
        }
        return width;
    }

    const char* Text() const { return texts[shown]; }

private:
    FormatKey made;
    bool formatted = false;
    bool changing = false;
    char texts[2][HudContext::LineBufferSize] = {};
    int shown = 0;
    bool measured = false;
    int measuredFont = 0;
    int measuredSize = 0;
    int width = 0;
};

constexpr int KeptSlots = 2;
constexpr int KeptRows = 64;
static_assert(KeptRows <= 64, "a paint's kept rows are the bits of a 64-bit mask");
HudLine keptLines[KeptSlots][KeptRows];

// The colour text of the variable is read again only when it changes.
Color HudTextColor() {
    static std::string parsedText;
    static Color parsed(255, 255, 255, 255);
    const char* text = mox_hud_font_color.GetString();
    if (parsedText != text) {
        parsedText = text;
        parsed = Utils::ParseColor(parsedText).value_or(Color(255, 255, 255, 255));
    }
    return parsed;
}

} // namespace

int HudPixel(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<int>(std::clamp(value, double{-LargestPixel}, double{LargestPixel}));
}

int HudFont(int offset) {
    return Utils::SaturatingAdd(scheme->GetDefaultFont(), offset);
}

int HudStateBit(const HudGameState& state) {
    if (state.demoOrPartner) {
        return HudType::InGame;
    }
    if (!state.localGame) {
        return HudType::Menu;
    }
    if (state.pauseTimerActive) {
        return HudType::Paused;
    }
    if (state.sessionRunning) {
        return HudType::InGame;
    }
    return HudType::Loading;
}

HudGameState CurrentHudGameState() {
    HudGameState state{};
    if (engine == nullptr) {
        return state;
    }
    const bool demo = engine->demoplayer != nullptr && engine->demoplayer->IsPlaying();
    // Without the host state the engine cannot tell a local game from a partner's or the menu.
    const bool hostStateKnown = engine->hostState != nullptr;
    state.demoOrPartner = demo || (hostStateKnown && engine->IsOrange());
    state.localGame = !hostStateKnown || engine->hostState->localGame;
    state.sessionRunning = session != nullptr && session->isRunning;
    state.pauseTimerActive = pauseTimer != nullptr && pauseTimer->isActive;
    return state;
}

BaseHud::BaseHud(int type, bool drawSecondSplitScreen, int version)
    : type(type), drawSecondSplitScreen(drawSecondSplitScreen), version(version) {}

namespace {

// The state bit of the paint under way; 0 outside a paint.
int paintStateBit = 0;

} // namespace

HudPaintState::HudPaintState() : outer(paintStateBit) {
    paintStateBit = HudStateBit(CurrentHudGameState());
}

HudPaintState::~HudPaintState() {
    paintStateBit = outer;
}

bool BaseHud::ShouldDraw() {
    const int stateBit = paintStateBit != 0 ? paintStateBit : HudStateBit(CurrentHudGameState());
    return (type & stateBit) != 0;
}

Hud::Hud(int type, bool drawSecondSplitScreen, int version) : BaseHud(type, drawSecondSplitScreen, version) {
    GetList().push_back(this);
}

bool Hud::GetCurrentSize(int&, int&) {
    return false;
}

std::vector<Hud*>& Hud::GetList() {
    static std::vector<Hud*> list;
    return list;
}

float Hud::ResolvePosition(const char* text, bool horizontal) {
    const int axis = horizontal ? Horizontal : Vertical;
    bool percent = false;
    float value = 0.0f;
    bool matched = false;
    for (const auto& word : positionWords) {
        if ((word.axes & axis) != 0 && std::strcmp(text, word.word) == 0) {
            value = static_cast<float>(word.percent);
            percent = true;
            matched = true;
            break;
        }
    }
    const std::size_t length = std::strlen(text);
    if (!matched && length > 0) {
        if (std::sscanf(text, "%f", &value) != 1) {
            value = 0.0f;
        }
        percent = text[length - 1] == '%';
    }
    int screenWidth = 0, screenHeight = 0;
    engine->GetScreenSize(screenWidth, screenHeight);
    int width = 0, height = 0;
    GetCurrentSize(width, height);
    const float screen = static_cast<float>(horizontal ? screenWidth : screenHeight);
    const float display = static_cast<float>(horizontal ? width : height);
    if (percent) {
        return (screen - display) * value * 0.01f;
    }
    if (value < 0.0f) {
        return screen + value - display;
    }
    return value;
}

void HudContext::Reset(int slot) {
    this->slot = slot;
    elements = 0;
    maxWidth = 0;
    keptRows = 0;
    std::fill(std::begin(groupLines), std::end(groupLines), 0);
    xPadding = mox_hud_x.GetInt();
    yPadding = mox_hud_y.GetInt();
    spacing = mox_hud_spacing.GetInt();
    const int base = scheme != nullptr ? scheme->GetDefaultFont() : 0;
    // Without the scheme there is no font: an index added to nothing would name some other font.
    font = base != 0 ? Utils::SaturatingAdd(base, mox_hud_font_index.GetInt()) : 0;
    fontSize = font != 0 ? surface->GetFontHeight(font) : 0;
    textColor = HudTextColor();
}

int HudContext::RowY(int row) const {
    return ClampedRowY(yPadding, static_cast<long long>(fontSize) + spacing, row);
}

void HudContext::DrawElement(const char* format, ...) {
    const bool kept = slot >= 0 && slot < KeptSlots && elements >= 0 && elements < KeptRows;
    char unkeptText[LineBufferSize];
    const char* text = unkeptText;
    va_list args;
    va_start(args, format);
    if (kept) {
        HudLine& line = keptLines[slot][elements];
        line.Format(format, args);
        text = line.Text();
    } else {
        std::vsnprintf(unkeptText, sizeof unkeptText, format, args);
    }
    va_end(args);
    if (font != 0) {
        surface->DrawPlainText(font, HudPixel(xPadding), RowY(elements), textColor, text);
        // A kept line is measured when the background asks, and then only when it changed.
        if (kept) {
            keptRows |= std::uint64_t{1} << elements;
        } else {
            maxWidth = std::max(maxWidth, surface->MeasureText(font, text));
        }
    }
    ++elements;
}

int HudContext::WidestLine() const {
    int widest = maxWidth;
    for (int row = 0; row < KeptRows; ++row) {
        if ((keptRows >> row & 1) != 0) {
            widest = std::max(widest, keptLines[slot][row].Width(font, fontSize));
        }
    }
    return widest;
}

void HudContext::DrawElementOnScreen(int group, float x, float y, const char* format, ...) {
    char text[LineBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (font == 0) {
        return;
    }
    const int width = surface->MeasureText(font, text);
    // A group outside the table stacks nothing: the label is drawn at its anchor's first row.
    const bool validGroup = group >= 0 && group < LabelGroups;
    const int row = validGroup ? groupLines[group] : 0;
    const double rowHeight = static_cast<double>(fontSize) + spacing;
    const int drawX = HudPixel(static_cast<double>(x) - width / 2);
    const int drawY = HudPixel(rowHeight * row + static_cast<double>(y));
    surface->DrawPlainText(font, drawX, drawY, textColor, text);
    if (validGroup) {
        ++groupLines[group];
    }
}

HudElement::HudElement(ConsoleVariable* variable, int type, bool drawSecondSplitScreen, int version)
    : BaseHud(type, drawSecondSplitScreen, version), orderIndex(-1), paint(nullptr), variable(variable),
      name(nullptr) {
    GetList().push_back(this);
}

HudElement::HudElement(ConsoleVariable* variable, HudPaintCallback paint, int type,
                       bool drawSecondSplitScreen, int version)
    : HudElement(variable, type, drawSecondSplitScreen, version) {
    this->paint = paint;
}

HudElement::HudElement(const char* name, HudPaintCallback paint, int type, bool drawSecondSplitScreen,
                       int version)
    : HudElement(static_cast<ConsoleVariable*>(nullptr), type, drawSecondSplitScreen, version) {
    this->paint = paint;
    this->name = name;
}

bool HudElement::ShouldDraw() {
    return (variable == nullptr || variable->GetBool()) && BaseHud::ShouldDraw();
}

void HudElement::Paint(HudContext* ctx) {
    paint(ctx);
}

const char* HudElement::GetName() const {
    return variable != nullptr ? variable->Record()->name : name;
}

std::vector<HudElement*>& HudElement::GetList() {
    static std::vector<HudElement*> list;
    return list;
}

void HudElement::ApplyDefaultOrder() {
    // Each element's name after the prefix, measured once for all the names of the order.
    std::vector<std::pair<HudElement*, std::string_view>> named;
    for (auto* element : GetList()) {
        const std::string_view name(element->GetName());
        if (name.size() >= PrefixLength) {
            named.emplace_back(element, name.substr(PrefixLength));
        }
    }
    for (std::size_t i = 0; i < defaultElementOrder.size(); ++i) {
        const auto& wanted = defaultElementOrder[i];
        const auto found = std::find_if(named.begin(), named.end(), [&](const auto& entry) {
            return Utils::EqualsIgnoreCase(entry.second, wanted);
        });
        if (found == named.end()) {
            console->Warning("HUD name %s is not in element list!\n", wanted.c_str());
            continue;
        }
        found->first->orderIndex = static_cast<int>(i);
    }
}

int HudElement::ConstructionRank(const char* name) {
    const auto begin = std::begin(constructionOrder);
    const auto end = std::end(constructionOrder);
    const std::string_view wanted(name);
    const auto found = std::find_if(
        begin, end, [&](std::string_view known) { return Utils::EqualsIgnoreCase(known, wanted); });
    return static_cast<int>(found - begin);
}

HudModeElement::HudModeElement(ConsoleVariable* variable, HudModePaintCallback paint, int type,
                               bool drawSecondSplitScreen, int version)
    : HudElement(variable, type, drawSecondSplitScreen, version), modePaint(paint) {}

bool HudModeElement::ShouldDraw() {
    return variable->GetInt() != 0 && BaseHud::ShouldDraw();
}

void HudModeElement::Paint(HudContext* ctx) {
    modePaint(ctx, variable->GetInt());
}

int PositionCompletion(const char* partial, char commands[64][64]) {
    const std::string_view line(partial);
    const std::size_t blank = line.find(' ');
    const std::string prefix =
        blank == std::string_view::npos ? std::string(line) + " " : std::string(line.substr(0, blank + 1));
    const std::string_view rest =
        blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    const std::size_t second = rest.find(' ');
    const bool secondWord = second != std::string_view::npos;
    const std::string_view first = secondWord ? rest.substr(0, second) : rest;
    const std::string_view typed = secondWord ? rest.substr(second + 1) : rest;
    if (secondWord && first.empty()) {
        return 0;
    }
    const std::string lead = secondWord ? prefix + std::string(first) + " " : prefix;
    const int axis = secondWord ? Horizontal : Vertical;
    int count = 0;
    auto offer = [&](std::string_view word) {
        if (count < 64) {
            std::snprintf(commands[count++], 64, "%s%.*s", lead.c_str(), static_cast<int>(word.size()),
                          word.data());
        }
    };
    for (const auto& word : positionWords) {
        if ((word.axes & axis) != 0 && std::string_view(word.word).find(typed) != std::string_view::npos) {
            offer(word.word);
        }
    }
    const bool numeric = !typed.empty() && typed.find_first_not_of("0123456789-+.") == std::string_view::npos;
    if (numeric) {
        offer(typed);
        offer(std::string(typed) + "%");
    }
    return count;
}

int CompleteHudNames(const char* command, const std::vector<std::string>& names, const char* partial,
                     char commands[64][64]) {
    const std::string lead = std::string(command) + " ";
    std::string_view typed(partial);
    if (typed.starts_with(lead)) {
        typed.remove_prefix(lead.size());
    }
    const bool offerAll = typed.size() == lead.size();
    int count = 0;
    for (const auto& name : names) {
        if (count == 64) {
            break;
        }
        if (offerAll || name.find(typed) != std::string::npos) {
            std::snprintf(commands[count++], 64, "%s%s", lead.c_str(), name.c_str());
        }
    }
    return count;
}

int HudPrecision(bool velocity) {
    int value = velocity ? mox_hud_velocity_precision.GetInt() : mox_hud_precision.GetInt();
    // No line holds more characters, and the Windows C library fails on a precision near INT_MAX
    // where glibc's gives up.
    value = std::clamp(value, 0, HudContext::LineBufferSize);
    if (!CheatsOn()) {
        value = std::min(value, velocity ? 2 : 6);
    }
    return value;
}

namespace {

HudElement* FindElement(std::vector<HudElement*>& list, const char* argument) {
    const std::string wanted = std::string("mox_hud_") + argument;
    auto found = std::find_if(list.begin(), list.end(), [&](const HudElement* element) {
        return Utils::EqualsIgnoreCase(element->GetName(), wanted);
    });
    return found != list.end() ? *found : nullptr;
}

void MoveElement(const CommandArgs& args, bool top) {
    auto* list = vgui != nullptr ? &vgui->hudElements : nullptr;
    HudElement* element = list != nullptr ? FindElement(*list, args[1]) : nullptr;
    if (element == nullptr) {
        console->Print("Unknown HUD element name!\n");
        return;
    }
    list->erase(std::find(list->begin(), list->end(), element));
    list->insert(top ? list->begin() : list->end(), element);
    console->Print(top ? "Moved HUD element %s to top.\n" : "Moved HUD element %s to bottom.\n", args[1]);
}

void OrderTop(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("Orders hud element to top: mox_hud_order_top <name>\n");
        return;
    }
    MoveElement(args, true);
}

void OrderBottom(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", mox_hud_order_bottom.Help());
        return;
    }
    MoveElement(args, false);
}

void OrderReset(const CommandArgs&) {
    if (vgui != nullptr) {
        VGui::SortByOrder(vgui->hudElements);
    }
    console->Print("Reset default HUD element order!\n");
}

// The names as they were when first completed.
const std::vector<std::string>& OrderNames() {
    static const std::vector<std::string> names = defaultElementOrder;
    return names;
}

int CompleteTop(const char* partial, char commands[64][64]) {
    return CompleteHudNames("mox_hud_order_top", OrderNames(), partial, commands);
}

int CompleteBottom(const char* partial, char commands[64][64]) {
    return CompleteHudNames("mox_hud_order_bottom", OrderNames(), partial, commands);
}

} // namespace

MOX_COMMAND(mox_hud_order_top, "mox_hud_order_top", OrderTop,
            "mox_hud_order_top <name> - orders hud element to top\n", 0, CompleteTop);
MOX_COMMAND(mox_hud_order_bottom, "mox_hud_order_bottom", OrderBottom,
            "mox_hud_order_bottom <name> - orders hud element to bottom\n", 0, CompleteBottom);
MOX_COMMAND(mox_hud_order_reset, "mox_hud_order_reset", OrderReset,
            "mox_hud_order_reset - resets order of hud element\n");
