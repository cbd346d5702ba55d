#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "hud/Hud.hpp"
#include "Utils/Variable.hpp"

// Short notifications drawn as a stack of boxes at a screen edge. Each toast has a tag ("speedrun",
// "ghost", or any word a user picks) whose colour and duration apply to every toast with it. Toasts
// fade in and out over 300 ms; a new one slides in and pushes the older ones along.
//
// Anyone may post a toast with ToastHud::AddToast; a coop partner's arrive as "nettoast" messages.
// Everything runs on the game thread.
struct Toast {
    std::string tag;
    std::string text;
    // Clock::NowMs() when posted.
    std::int64_t created;
    std::uint8_t opacity;

    // The text as the last paint wrapped it, with the font, its height (the engine rebuilds its fonts
    // at another size when the resolution changes) and the width it was wrapped for, and its widest
    // line: a toast's text is measured once, not at every paint.
    std::vector<std::string> lines{};
    int wrappedFont = -1;
    int wrappedLineHeight = -1;
    int wrappedWidth = -1;
    int widestLine = 0;
};

struct ToastTagInfo {
    // A duration that never runs out in practice (about 49.7 days), written by "forever".
    static constexpr std::uint32_t Forever = 4294967295u;

    std::uint8_t color[3];
    std::uint32_t durationMs;
};

class ToastHud : public Hud {
public:
    ToastHud();

    bool ShouldDraw() override;
    bool GetCurrentSize(int& width, int& height) override;
    void Paint(int slot) override;

    // Posts a toast; with echo the text is also printed on the console in the tag's colour (an
    // orange for the default white).
    static void AddToast(std::string tag, std::string text, bool echo);
    // Registers the "nettoast" handler with the coop channel; called once at load.
    static void RegisterNetToastHandler();
    // The tag's colour and duration: white and 5000 ms for a tag never set.
    static ToastTagInfo GetTagInfo(const std::string& tag);
    // Splits a text into lines no wider than maxWidth, at blanks where it can, inside a word where
    // it must; a newline ends a line (and stays at its end).
    static std::vector<std::string> WrapText(int font, const std::string& text, int maxWidth);
    // Removes expired toasts, fades the others and moves the slide on; the first step of a paint.
    static void Update();
};

extern ToastHud toastHud;

// The state behind the toasts: the toasts oldest first, the tag settings, and the slide.
extern std::deque<Toast> toasts;
extern std::map<std::string, ToastTagInfo> toastTags;
extern int slideStart;
extern int slideOffset;
extern std::int64_t lastAddTime;

extern ConsoleVariable mox_toast_disable;
extern ConsoleVariable mox_toast_net_disable;
extern ConsoleVariable mox_toast_font;
extern ConsoleVariable mox_toast_width;
extern ConsoleVariable mox_toast_x;
extern ConsoleVariable mox_toast_y;
extern ConsoleVariable mox_toast_align;
extern ConsoleVariable mox_toast_anchor;
extern ConsoleVariable mox_toast_background;
extern ConsoleVariable mox_toast_compact;
