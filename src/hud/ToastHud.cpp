/*
 * Keeps a queue of short messages and paints them as stacked boxes that slide in, fade and expire.
 * Console commands and coop messages end in AddToast, which queues the toast and starts the slide.
 * Paint calls Update to drop expired toasts and set opacity and slide offset, then wraps and draws
 * what is left, newest first. Colour and duration belong to a toast's tag and are looked up when
 * needed, so changing a tag also affects toasts already showing.
 */
#include "hud/ToastHud.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "modules/Engine.hpp"
#include "modules/Scheme.hpp"
#include "modules/Surface.hpp"
#include "Utils/Clock.hpp"
#include "Utils/Command.hpp"
#include "Utils/Console.hpp"
#include "Utils/CoopMessages.hpp"
#include "Utils/Utils.hpp"

MOX_VARIABLE(mox_toast_disable, "mox_toast_disable", "0", 0.0f, 1.0f, "Disable all toasts from showing.\n");
// Tested when a network toast arrives. In coop the sender's own toast comes back the same way, so
// this hides that one too.
MOX_VARIABLE(mox_toast_net_disable, "mox_toast_net_disable", "0", 0.0f, 1.0f, "Disable network toasts.\n");
MOX_VARIABLE(mox_toast_font, "mox_toast_font", "6", 0.0f, "The font index to use for toasts.\n");
// Besides limiting the line length, this is the width of the area in which toasts are aligned.
MOX_VARIABLE(mox_toast_width, "mox_toast_width", "250", 22.0f, "The maximum width for toasts.\n");
MOX_VARIABLE(mox_toast_x, "mox_toast_x", "10", 0.0f, "The horizontal position of the toasts HUD.\n");
MOX_VARIABLE(mox_toast_y, "mox_toast_y", "10", 0.0f, "The vertical position of the toasts HUD.\n");
MOX_VARIABLE(mox_toast_align, "mox_toast_align", "0", 0.0f, 2.0f,
             "The side to align toasts to horizontally. 0 = left, 1 = center, 2 = right.\n");
MOX_VARIABLE(mox_toast_anchor, "mox_toast_anchor", "1", 0.0f, 1.0f,
             "Where to put new toasts. 0 = bottom, 1 = top.\n");
MOX_VARIABLE(
    mox_toast_background, "mox_toast_background", "1", 0.0f, 2.0f,
    "Sets the background highlight for toasts. 0 = no background, 1 = text width only, 2 = full width.\n");
MOX_VARIABLE(mox_toast_compact, "mox_toast_compact", "0", 0.0f, 1.0f,
             "Enables a compact form of the toasts HUD.\n");

// Ordered by time of adding, newest at the back; Paint walks it backwards.
std::deque<Toast> toasts;
// Holds only tags that were given a colour or duration by command; GetTagInfo supplies defaults
// for the others.
std::map<std::string, ToastTagInfo> toastTags;
// Pixels the stack was displaced by at lastAddTime. RemainingSlide derives the current
// displacement from these two, and Update stores it in slideOffset for Paint.
int slideStart = 0;
int slideOffset = 0;
std::int64_t lastAddTime = 0;

ToastHud toastHud;

namespace {

constexpr std::uint32_t DefaultDurationMs = 5000;
// Length of the fade at each end of a toast's life.
constexpr std::uint32_t FadeMs = 300;
// Seconds whose milliseconds still fit below the "forever" value.
constexpr double LongestDurationSeconds = 4294967.0;
constexpr const char* NetToastType = "nettoast";

// Spacing in pixels. The line spacing is part of each line's height and is added once more above
// the first line; the gap separates two toasts.
struct Layout {
    int lineSpacing;
    int gap;
    int verticalPadding;
    int sidePadding;
};

Layout CurrentLayout() {
    return mox_toast_compact.GetBool() ? Layout{0, 0, 2, 3} : Layout{6, 10, 0, 6};
}

int ToastFont() {
    return HudFont(mox_toast_font.GetInt());
}

int LineHeight(int font, const Layout& layout) {
    return surface->GetFontHeight(font) + layout.lineSpacing;
}

// A position or width as set, for sums computed wide; what is drawn is a HudPixel.
std::int64_t WideSetting(const ConsoleVariable& variable) {
    return variable.GetInt();
}

// The padding on both sides comes off the set width: 250 leaves 238 in the normal layout and 244
// in the compact one.
int WrapWidth(const Layout& layout) {
    return Utils::SaturateToInt(WideSetting(mox_toast_width) - 2 * layout.sidePadding);
}

// What is left of the slide at a time: it runs at 0.2 screen heights a second.
int RemainingSlide(std::int64_t now) {
    int width = 0;
    int height = 0;
    engine->GetScreenSize(width, height);
    // Multiplying before dividing keeps short times from rounding to nothing: at height 1080, 16
    // ms give 16 * 200 * 1080 / 1000000 = 3 pixels, and 500 ms give 108. A start of 150 then has
    // 42 left after 500 ms, and a finished slide stays at 0.
    const std::int64_t slid = (now - lastAddTime) * 200 * height / 1000 / 1000;
    return static_cast<int>(std::max<std::int64_t>(slideStart - slid, 0));
}

// AddToast measures text and can be called outside painting, so it needs this test as much as
// Paint does.
bool CanDraw() {
    return scheme != nullptr && surface != nullptr && scheme->hasLoaded && surface->hasLoaded;
}

} // namespace

ToastHud::ToastHud() : Hud(HudType::InGame | HudType::Paused | HudType::Menu, true, 0) {}

bool ToastHud::ShouldDraw() {
    return Hud::ShouldDraw() && !mox_toast_disable.GetBool();
}

bool ToastHud::GetCurrentSize(int& width, int& height) {
    return Hud::GetCurrentSize(width, height);
}

// Returns a copy and looks up with find, so asking about an unknown tag adds no entry to the map.
// The setter commands rely on the copy: they change it and store it only on success.
ToastTagInfo ToastHud::GetTagInfo(const std::string& tag) {
    const auto found = toastTags.find(tag);
    return found != toastTags.end() ? found->second : ToastTagInfo{{255, 255, 255}, DefaultDurationMs};
}

// The slide starts at the new toast's box height plus the gap, the same sum Paint uses to stack
// boxes. Older toasts are pushed along by exactly that much, so the displacement cancels it and
// they first appear where they were. With a font height of 12, one line in the normal layout gives
// 18 + 6 + 10 = 34 pixels, plus what remained of an earlier slide.
void ToastHud::AddToast(std::string tag, std::string text, bool echo) {
    const std::int64_t now = Clock::NowMs();
    if (CanDraw()) {
        const Layout layout = CurrentLayout();
        const int font = ToastFont();
        const auto lines = WrapText(font, text, WrapWidth(layout));
        // The slide left now, not at the last paint: toasts posted between two paints add up.
        slideStart = static_cast<int>(lines.size()) * LineHeight(font, layout) + layout.lineSpacing +
                     layout.gap + 2 * layout.verticalPadding + RemainingSlide(now);
    }
    // Set after the slide is computed, because RemainingSlide measures from the previous value.
    lastAddTime = now;
    if (echo) {
        const auto info = GetTagInfo(tag);
        // White, the default colour, is replaced for the console by (255, 150, 50); the toast on
        // screen stays white.
        const bool white = info.color[0] == 255 && info.color[1] == 255 && info.color[2] == 255;
        const Color color = white ? Color(255, 150, 50) : Color(info.color[0], info.color[1], info.color[2]);
        console->ConColorMsg(color, "%s\n", text.c_str());
    }
    // Moves the strings, so it has to come after their last use in the measuring and the echo. The
    // opacity of 255 is a placeholder until Update sets it.
    toasts.push_back({std::move(tag), std::move(text), now, 255});
}

// Breaks text into lines no wider than maxWidth, at the last blank that fits if there is one. If
// five characters fit, "ab cd ef" gives "ab cd" and "ef", "ab cde" gives "ab" and "cde", and
// "abcdef" is split into "abcde" and "f". A line takes at least one character even when that is
// too wide, so the loop ends for a zero or negative width too. Empty text gives no lines.
std::vector<std::string> ToastHud::WrapText(int font, const std::string& text, int maxWidth) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 1;
    // Counted from start, not from the beginning of the text, so it must be reset whenever start
    // moves past it.
    std::size_t lastBlank = std::string::npos;
    while (start + i < text.size()) {
        const char* rest = text.c_str() + start;
        if (rest[i] == '\n') {
            // The newline stays at the end of its line, hence i + 1 characters.
            lines.emplace_back(rest, i + 1);
            start += i + 1;
            i = 1;
            lastBlank = std::string::npos;
            continue;
        }
        // The first i characters are known to fit (or are the line's first character); the next one is
        // measured with them, a blank too: a run of blanks is as wide as any word.
        const bool blank = rest[i] == ' ';
        if (surface->GetTextWidth(font, "%.*s", static_cast<int>(i + 1), rest) <= maxWidth) {
            if (blank) {
                lastBlank = i;
            }
            ++i;
        } else if (blank) {
            // The blank that does not fit becomes the break and is dropped.
            lines.emplace_back(rest, i);
            start += i + 1;
            i = 1;
            lastBlank = std::string::npos;
        } else if (lastBlank == std::string::npos) {
            // A word longer than the line is cut here, and no character is skipped.
            lines.emplace_back(rest, i);
            start += i;
            i = 1;
        } else {
            // Goes back to the last blank. The characters after it are measured again as the start
            // of the next line.
            lines.emplace_back(rest, lastBlank);
            start += lastBlank + 1;
            i = 1;
            lastBlank = std::string::npos;
        }
    }
    // The loop stops before adding the final line, which is already known to fit or is a single
    // character.
    if (start < text.size()) {
        lines.emplace_back(text, start);
    }
    return lines;
}

void ToastHud::Update() {
    const std::int64_t now = Clock::NowMs();
    // Expired toasts must go before the opacity is computed: for the rest, age is below duration,
    // so the unsigned duration - age below cannot wrap. A duration of 0 removes the toast at the
    // first update.
    std::erase_if(toasts, [now](const Toast& toast) {
        return toast.created + static_cast<std::int64_t>(GetTagInfo(toast.tag).durationMs) <= now;
    });
    for (auto& toast : toasts) {
        const std::uint32_t duration = GetTagInfo(toast.tag).durationMs;
        const auto age = static_cast<std::uint32_t>(now - toast.created);
        // At age 150 the opacity is 150 * 255 / 300 = 127; with a duration of 5000, age 4900 gives
        // 100 * 255 / 300 = 85. The fade-in is tested first, so a toast lasting under 300 ms never
        // reaches the fade-out.
        if (age < FadeMs) {
            toast.opacity = static_cast<std::uint8_t>(age * 255 / FadeMs);
        } else if (duration - age < FadeMs) {
            toast.opacity = static_cast<std::uint8_t>((duration - age) * 255 / FadeMs);
        } else {
            toast.opacity = 255;
        }
    }
    slideOffset = RemainingSlide(now);
}

void ToastHud::Paint(int slot) {
    // Slots other than 0 are painted only while IsOrange() holds.
    if ((slot != 0 && !engine->IsOrange()) || !CanDraw()) {
        return;
    }
    // Nothing shown: no clock read, no work at all on this frame.
    if (toasts.empty()) {
        return;
    }
    Update();
    // Tested again because Update may have removed the last toast.
    if (toasts.empty()) {
        return;
    }
    const Layout layout = CurrentLayout();
    const int font = ToastFont();
    const int lineHeight = LineHeight(font, layout);
    const int wrapWidth = WrapWidth(layout);
    const std::int64_t toastX = WideSetting(mox_toast_x);
    const std::int64_t toastWidth = WideSetting(mox_toast_width);
    const int align = mox_toast_align.GetInt();
    const int background = mox_toast_background.GetInt();
    const bool top = mox_toast_anchor.GetInt() == 1;
    const std::int64_t toastY = WideSetting(mox_toast_y);
    // In top mode y is the upper edge of the next box, in bottom mode its lower edge. The slide
    // displaces the whole stack towards the anchored edge.
    std::int64_t y = top ? toastY - slideOffset : toastY + slideOffset;
    // Positions are summed in 64 bits, so large settings do not overflow, and become pixels only
    // when drawn.
    const auto at = [](std::int64_t position) { return HudPixel(static_cast<double>(position)); };
    for (auto toast = toasts.rbegin(); toast != toasts.rend(); ++toast) {
        // Wrapping measures text many times over, so its result stays with the toast until the
        // font, line height or width differs from the one it was made for.
        if (toast->wrappedFont != font || toast->wrappedLineHeight != lineHeight ||
            toast->wrappedWidth != wrapWidth) {
            toast->lines = WrapText(font, toast->text, wrapWidth);
            toast->widestLine = 0;
            for (const auto& line : toast->lines) {
                toast->widestLine =
                    std::max(toast->widestLine, surface->GetTextWidth(font, "%s", line.c_str()));
            }
            toast->wrappedFont = font;
            toast->wrappedLineHeight = lineHeight;
            toast->wrappedWidth = wrapWidth;
        }
        const auto& lines = toast->lines;
        // Empty text has no lines; such a toast takes no room in the stack.
        if (lines.empty()) {
            continue;
        }
        const std::int64_t boxWidth = std::int64_t{toast->widestLine} + 2 * layout.sidePadding;
        const std::int64_t boxHeight = static_cast<std::int64_t>(lines.size()) * lineHeight +
                                       layout.lineSpacing + 2 * layout.verticalPadding;
        // With x 10, width 250 and a box 100 wide, the left edge is 10 when aligned left, 85 when
        // centred and 160 when aligned right.
        const std::int64_t left = align == 0   ? toastX
                                  : align == 2 ? toastX + toastWidth - boxWidth
                                               : (toastWidth - boxWidth) / 2 + toastX;
        // Moves from the lower edge to the upper one, since the drawing below runs downwards in
        // both modes.
        if (!top) {
            y -= boxHeight;
        }
        // The background follows the text's fade but reaches 192 at most, so it stays translucent.
        const Color shade(0, 0, 0, toast->opacity * 192 / 255);
        if (background == 1) {
            surface->DrawRect(shade, at(left), at(y), at(left + boxWidth), at(y + boxHeight));
        } else if (background == 2) {
            surface->DrawRect(shade, at(toastX), at(y), at(toastX + toastWidth), at(y + boxHeight));
        }
        const auto info = GetTagInfo(toast->tag);
        const Color color(info.color[0], info.color[1], info.color[2], toast->opacity);
        y += layout.lineSpacing + layout.verticalPadding;
        for (const auto& line : lines) {
            surface->DrawText(font, at(left + layout.sidePadding), at(y), color, "%s", line.c_str());
            y += lineHeight;
        }
        y += layout.verticalPadding;
        // Here y is back at the box's lower edge. With a box height of 24 and a gap of 10, a
        // bottom-anchored box starting from 900 is drawn from 876, ends at 900 again, and the next
        // one's lower edge is 866.
        if (top) {
            y += layout.gap;
        } else {
            y -= boxHeight + layout.gap;
        }
    }
}

namespace {

// Expects a tag and a text, each ended by a zero byte: 'a', 0, 'h', 'i', 0 has size 5 and gives
// the tag "a" and the text "hi". Two bytes are the least that can hold both terminators.
void ReceiveNetToast(const void* data, int size) {
    if (mox_toast_net_disable.GetBool() || size < 2) {
        return;
    }
    const auto* bytes = static_cast<const char*>(data);
    // The search leaves out the last byte, so the separator cannot be the text's own terminator.
    // The check that the last byte is zero keeps the reading of the text within size.
    const auto* separator =
        static_cast<const char*>(std::memchr(bytes, '\0', static_cast<std::size_t>(size - 1)));
    if (separator == nullptr || bytes[size - 1] != '\0') {
        return;
    }
    ToastHud::AddToast(std::string(bytes, separator), std::string(separator + 1), true);
}

constexpr const char* createHelp = "mox_toast_create <tag> <text> - create a toast\n";
constexpr const char* netCreateHelp =
    "mox_toast_net_create <tag> <text> - create a toast, also sending it to your coop partner\n";
constexpr const char* tagDismissHelp =
    "mox_toast_tag_dismiss_all <tag> - dismiss all active toasts with the given tag\n";
constexpr const char* setColorHelp =
    "mox_toast_tag_set_color <tag> <color> - set the color of the specified toast tag to an sRGB color\n";
constexpr const char* setDurationHelp = "mox_toast_tag_set_duration <tag> <duration> - set the duration of "
                                        "the specified toast tag in seconds. The "
                                        "duration may be given as 'forever'\n";
constexpr const char* setPosHelp =
    "mox_toast_setpos <bottom|top> <left|center|right> - set the position of the toasts HUD\n";

// Builds the bytes ReceiveNetToast takes apart, so the two must change together. If the tag does
// not fit even with an empty text, the text is given up and the tag is cut; otherwise the tag
// stays whole and the text is cut.
std::string NetToastPayload(std::string_view tag, std::string_view text) {
    const auto build = [](std::string_view tagPart, std::string_view textPart) {
        std::string payload;
        payload.reserve(tagPart.size() + textPart.size() + 2);
        payload.append(tagPart).push_back('\0');
        payload.append(textPart).push_back('\0');
        return payload;
    };
    if (!CoopMessages::FitsTheChat(NetToastType, build(tag, ""))) {
        return CoopMessages::FitText(NetToastType, tag,
                                     [&](std::string_view shown) { return build(shown, ""); });
    }
    return CoopMessages::FitText(NetToastType, text,
                                 [&](std::string_view shown) { return build(tag, shown); });
}

void CreateCommand(const CommandArgs& args) {
    // The count includes the command's own name, so 3 means one tag and one text.
    if (args.ArgC() != 3) {
        console->Print("%s", createHelp);
        return;
    }
    ToastHud::AddToast(args[1], args[2], true);
}

void NetCreateCommand(const CommandArgs& args) {
    if (args.ArgC() != 3) {
        console->Print("%s", netCreateHelp);
        return;
    }
    if (!engine->IsCoop()) {
        ToastHud::AddToast(args[1], args[2], true);
        return;
    }
    // The toast shows wherever the chat line arrives, this machine included. A toast too long for the
    // chat is cut to fit, its text first and its tag only when the tag alone is too long.
    const std::string payload = NetToastPayload(args[1], args[2]);
    // There is no AddToast on this path: the toast would show twice on this machine.
    CoopMessages::Send(NetToastType, payload.data(), static_cast<int>(payload.size()));
}

void DismissAllCommand(const CommandArgs&) {
    toasts.clear();
}

void TagDismissAllCommand(const CommandArgs& args) {
    if (args.ArgC() != 2) {
        console->Print("%s", tagDismissHelp);
        return;
    }
    const std::string tag = args[1];
    // Removes exact matches only; the tag's colour and duration stay set.
    std::erase_if(toasts, [&tag](const Toast& toast) { return toast.tag == tag; });
}

// Checked for each character because strtol would also accept a sign or leading space, as in "+f".
bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Takes six hex digits with an optional leading '#': "#ff8000" gives 255, 128, 0. On failure the
// colour is left untouched.
bool ReadHexColor(const char* text, std::uint8_t color[3]) {
    if (*text == '#') {
        ++text;
    }
    if (std::strlen(text) != 6 || !std::all_of(text, text + 6, IsHexDigit)) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        const char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
        color[i] = static_cast<std::uint8_t>(std::strtol(pair, nullptr, 16));
    }
    return true;
}

// A component outside a byte is refused rather than wrapped into another colour.
bool ReadComponent(const char* text, std::uint8_t& out) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0 || value < 0 || value > 255) {
        return false;
    }
    out = static_cast<std::uint8_t>(value);
    return true;
}

// Accepts one hex code or three decimal components. It starts from the tag's current info so that
// the duration is kept, and writes back only once the whole colour has been read; a bad third
// component leaves the tag as it was.
void SetColorCommand(const CommandArgs& args) {
    if (args.ArgC() != 3 && args.ArgC() != 5) {
        console->Print("%s", setColorHelp);
        return;
    }
    ToastTagInfo info = ToastHud::GetTagInfo(args[1]);
    if (args.ArgC() == 3) {
        if (!ReadHexColor(args[2], info.color)) {
            console->Print("Invalid color code '%s'\n", args[2]);
            return;
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            if (!ReadComponent(args[2 + i], info.color[i])) {
                console->Print("Invalid color component '%s'\n", args[2 + i]);
                return;
            }
        }
    }
    toastTags[args[1]] = info;
}

// Keeps the tag's colour and replaces its duration: 2.5 is stored as 2500 ms. Times above 4294967
// seconds are held at 4294967000 ms, which still fits 32 bits; converting a larger double would be
// undefined.
void SetDurationCommand(const CommandArgs& args) {
    if (args.ArgC() != 3) {
        console->Print("%s", setDurationHelp);
        return;
    }
    ToastTagInfo info = ToastHud::GetTagInfo(args[1]);
    if (std::strcmp(args[2], "forever") == 0) {
        info.durationMs = ToastTagInfo::Forever;
    } else {
        char* end = nullptr;
        const float seconds = std::strtof(args[2], &end);
        // Infinities, NaN and negative times have no duration in milliseconds.
        if (*args[2] == '\0' || *end != '\0' || !std::isfinite(seconds) || seconds < 0.0f) {
            console->Print("Invalid duration '%s'\n", args[2]);
            return;
        }
        // In double: a float cannot hold the longest duration's milliseconds exactly.
        info.durationMs = static_cast<std::uint32_t>(
            std::min(static_cast<double>(seconds), LongestDurationSeconds) * 1000.0);
    }
    toastTags[args[1]] = info;
}

// Writes plain numbers worked out from the current screen size and toast width, so a later change
// of either does not move the toasts. At 1920 by 1080 with width 250, bottom gives y 1070, center
// gives x 835 and right gives x 1660.
void SetPosCommand(const CommandArgs& args) {
    if (args.ArgC() != 3) {
        console->Print("%s", setPosHelp);
        return;
    }
    int width = 0;
    int height = 0;
    engine->GetScreenSize(width, height);
    if (std::strcmp(args[1], "bottom") == 0) {
        mox_toast_anchor.SetValue(0);
        mox_toast_y.SetValue(height - 10);
    } else {
        mox_toast_anchor.SetValue(1);
        mox_toast_y.SetValue(10);
    }
    if (std::strcmp(args[2], "left") == 0) {
        mox_toast_align.SetValue(0);
        mox_toast_x.SetValue(10);
    } else if (std::strcmp(args[2], "center") == 0) {
        mox_toast_align.SetValue(1);
        mox_toast_x.SetValue(Utils::SaturateToInt((width - WideSetting(mox_toast_width)) / 2));
    } else {
        mox_toast_align.SetValue(2);
        // The x setting is the left edge of the alignment area even when toasts align right, so
        // the full width is taken off along with the margin.
        mox_toast_x.SetValue(Utils::SaturateToInt(width - WideSetting(mox_toast_width) - 10));
    }
}

} // namespace

// Ties ReceiveNetToast to the message type that NetCreateCommand sends under; both sides use
// NetToastType, so they cannot drift apart.
void ToastHud::RegisterNetToastHandler() {
    CoopMessages::Register(NetToastType, ReceiveNetToast);
}

// The shared help strings are also what the handlers print on a wrong argument count. Dismissing
// all toasts ignores its arguments and has its help inline.
MOX_COMMAND(mox_toast_create, "mox_toast_create", CreateCommand, createHelp);
MOX_COMMAND(mox_toast_net_create, "mox_toast_net_create", NetCreateCommand, netCreateHelp);
MOX_COMMAND(mox_toast_dismiss_all, "mox_toast_dismiss_all", DismissAllCommand,
            "mox_toast_dismiss_all - dismiss all active toasts\n");
MOX_COMMAND(mox_toast_tag_dismiss_all, "mox_toast_tag_dismiss_all", TagDismissAllCommand, tagDismissHelp);
MOX_COMMAND(mox_toast_tag_set_color, "mox_toast_tag_set_color", SetColorCommand, setColorHelp);
MOX_COMMAND(mox_toast_tag_set_duration, "mox_toast_tag_set_duration", SetDurationCommand, setDurationHelp);
MOX_COMMAND(mox_toast_setpos, "mox_toast_setpos", SetPosCommand, setPosHelp);
