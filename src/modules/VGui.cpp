/*
 * Hooks two slots of the engine's VGui table, so that the plugin's HUD is painted straight after
 * the engine's own paint and progress-bar updates can be held back. Init gathers the HUDs and text
 * lines that suit the running game and sorts the lines. Each paint resets one shared context,
 * draws a background measured from the same slot's previous paint, lets the HUDs and lines draw,
 * and stores the context for next time. The hooks reach the module through the global vgui, which
 * must be set while they are installed.
 */
#include "modules/VGui.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

#include "games/Game.hpp"
#include "games/OffsetTable.hpp"
#include "modules/Engine.hpp"
#include "modules/Surface.hpp"
#include "MOX.hpp"
#include "tools/Cheats.hpp"
#include "tools/Stitcher.hpp"

VGui* vgui = nullptr;

MOX_VARIABLE(mox_hud_bg, "mox_hud_bg", "0", 0.0f, 1.0f, "Enable the MOX HUD background.\n");
MOX_VARIABLE(mox_hud_orange_only, "mox_hud_orange_only", "0", 0.0f, 1.0f,
             "Only display the MOX HUD for orange, for solo coop (fullscreen PIP).\n");

namespace {

// The engine's paint slot; the loading progress bar is 12 slots after it.
constexpr int ProgressBarAfterPaint = 12;
// Sizes the per-slot arrays. Paint passes on slots 0 and 1 only, so the unchecked indexing stays
// in range.
constexpr int PaintedSlots = 2;

using PaintFunction = void(MOX_THISCALL*)(void* engineVgui, int mode);
using ProgressBarFunction = int(MOX_THISCALL*)(void* engineVgui, int value);

PaintFunction originalPaint;
ProgressBarFunction originalProgressBar;

// The context of each slot's previous paint, which the background is sized from.
HudContext& PreviousContext(int slot) {
    // Built on the first call, so a slot's first background already has a context to read.
    static std::array<HudContext, PaintedSlots> previous = [] {
        std::array<HudContext, PaintedSlots> contexts{};
        for (auto& context : contexts) {
            context.textColor = Color(255, 255, 255, 255);
        }
        return contexts;
    }();
    return previous[static_cast<std::size_t>(slot)];
}

std::array<std::array<int, VGui::BackgroundHistory>, PaintedSlots> widthHistory{};

void MOX_THISCALL PaintHook(void* object, int mode) {
    // The engine paints first, which puts the HUD on top of its panels.
    originalPaint(object, mode);
    vgui->Paint(mode);
}

int MOX_THISCALL ProgressBarHook(void* object, int value) {
    // A held-back update answers 0 without reaching the engine.
    return vgui->ThrottleProgress(value) ? originalProgressBar(object, value) : 0;
}

// Version 0 marks an entry for every game. Any other version needs a known game that matches it.
bool ForRunningGame(int version) {
    return version == 0 || (mox.game != nullptr && mox.game->Is(version));
}

} // namespace

VGui::~VGui() {
    Shutdown();
}

bool VGui::Init() {
    engineVgui = VtableHook::Acquire(Name(), "VEngineVGui001", true, true);
    if (engineVgui == nullptr) {
        return hasLoaded = false;
    }
    isGameUiVisible =
        reinterpret_cast<decltype(isGameUiVisible)>(engineVgui->OriginalSlot(Offsets::IsGameUIVisible));
    engineVgui->Replace(reinterpret_cast<const void*>(&PaintHook), originalPaint, Offsets::Paint);
    engineVgui->Replace(reinterpret_cast<const void*>(&ProgressBarHook), originalProgressBar,
                        Offsets::Paint + ProgressBarAfterPaint);
    // Emptied first, so that a second Init does not list the same HUDs twice.
    huds.clear();
    for (auto* hud : Hud::GetList()) {
        if (ForRunningGame(hud->version)) {
            huds.push_back(hud);
        }
    }
    // Has to come before the sort, which compares the elements' orderIndex.
    HudElement::ApplyDefaultOrder();
    hudElements.clear();
    for (auto* element : HudElement::GetList()) {
        if (ForRunningGame(element->version)) {
            hudElements.push_back(element);
        }
    }
    SortByOrder(hudElements);
    return hasLoaded = true;
}

void VGui::Shutdown() {
    VtableHook::Delete(engineVgui);
    engineVgui = nullptr;
    huds.clear();
    hudElements.clear();
}

void VGui::SortByOrder(std::vector<HudElement*>& elements) {
    // Each element's rank among the lines outside the default order, looked up once.
    std::vector<std::pair<HudElement*, int>> ranked;
    ranked.reserve(elements.size());
    for (auto* element : elements) {
        ranked.emplace_back(element, HudElement::ConstructionRank(element->GetName()));
    }
    // The place in the order decides; the construction rank only breaks ties between equal places.
    const auto before = [](const std::pair<HudElement*, int>& a, const std::pair<HudElement*, int>& b) {
        if (a.first->orderIndex != b.first->orderIndex) {
            return a.first->orderIndex < b.first->orderIndex;
        }
        return a.second < b.second;
    };
    // An insertion sort: stable, and the least code for the few dozen lines there are.
    for (std::size_t i = 1; i < ranked.size(); ++i) {
        const auto entry = ranked[i];
        std::size_t at = i;
        // Larger entries move up one place until the new one fits. With orderIndex 3, 1, 2 the
        // first round gives 1, 3, 2 and the second 1, 2, 3. Equal entries stop the shift, which
        // keeps their order.
        for (; at > 0 && before(entry, ranked[at - 1]); --at) {
            ranked[at] = ranked[at - 1];
        }
        ranked[at] = entry;
    }
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        elements[i] = ranked[i].first;
    }
}

bool VGui::IsUiVisible() {
    return engineVgui != nullptr && isGameUiVisible(engineVgui->ThisPtr());
}

void VGui::Paint(int mode) {
    // Without the engine's drawing interface there is nothing to draw with.
    if (surface == nullptr || !surface->hasLoaded) {
        return;
    }
    surface->StartDrawing();
    // Player index 1 becomes slot 0 and index 2 becomes slot 1. For any other slot nothing is
    // painted, but the drawing is still finished.
    context.Reset(engine->GetLocalPlayerIndex() - 1);
    if (context.slot == 0) {
        // Bit 0 is the pass with the UI panels; the HUD is drawn once, in that pass.
        if ((mode & 1) != 0 && !mox_hud_orange_only.GetBool() && !Stitcher::Paint()) {
            PaintSlot(0, false);
        }
    } else if (context.slot == 1) {
        PaintSlot(1, true);
    }
    surface->FinishDrawing();
}

void VGui::PaintSlot(int slot, bool onlySecondSlot) {
    const HudPaintState state;
    // The background must lie under the text, so it is drawn before this paint's lines are known.
    // It therefore follows changes in the text one paint late.
    DrawHudBackground(slot, PreviousContext(slot));
    for (auto* hud : huds) {
        if ((!onlySecondSlot || hud->drawSecondSplitScreen) && hud->ShouldDraw()) {
            hud->Paint(context.slot);
        }
    }
    for (auto* element : hudElements) {
        if ((!onlySecondSlot || element->drawSecondSplitScreen) && element->ShouldDraw()) {
            element->Paint(&context);
        }
    }
    // Saved after the last line, when the context holds the full measurements of this paint.
    PreviousContext(slot) = context;
}

void VGui::DrawHudBackground(int slot, const HudContext& previous) {
    if (!mox_hud_bg.GetBool()) {
        return;
    }
    const long long lines = previous.elements;
    // Three lines at font size 12 with spacing 2 give 3 * 12 + 2 * 2 + 4 = 44. No lines give 0,
    // without the margin.
    const long long height = lines > 0 ? lines * previous.fontSize + (lines - 1) * previous.spacing + 4 : 0;
    auto& history = widthHistory[static_cast<std::size_t>(slot)];
    // Moves the oldest width to the end, where the newest overwrites it. Taking the maximum of the
    // history keeps the box from jittering as the text changes length.
    std::rotate(history.begin(), history.begin() + 1, history.end());
    history.back() = previous.WidestLine();
    int width = *std::max_element(history.begin(), history.end());
    // Rounds up to a multiple of 5 and then adds the margin: 123 becomes 125 and then 129. A width
    // of 0 stays 0.
    if (width % 5 != 0) {
        width += 5 - width % 5;
    }
    if (width != 0) {
        width += 4;
    }
    // The box starts 2 before the text on both axes, so the 4 added to width and height leaves 2
    // on the far side as well.
    const int left = HudPixel(static_cast<double>(previous.xPadding) - 2);
    const int top = HudPixel(static_cast<double>(previous.yPadding) - 2);
    surface->DrawRect(Color(0, 0, 0, 192), left, top, HudPixel(static_cast<double>(left) + width),
                      HudPixel(static_cast<double>(top) + static_cast<double>(height)));
}

bool VGui::ThrottleProgress(int value) {
    // A new value restarts the count. After some other value, the updates 5, 5, 6 count as 1, 2,
    // 1, so mode 1 lets the first 5 and the 6 through.
    if (value != lastProgressValue) {
        lastProgressValue = value;
        progressUpdates = 0;
    }
    // A load that never changes the value must not wrap the count around to a first update again.
    if (progressUpdates < INT_MAX) {
        ++progressUpdates;
    }
    const int mode = mox_disable_progress_bar_update.GetInt();
    if (mode == 1) {
        return progressUpdates == 1;
    }
    // Mode 2 holds back every update; the remaining modes let them all pass.
    return mode != 2;
}
