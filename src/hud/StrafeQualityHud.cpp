/*
 * Records one sample per movement tick and paints the samples as a strip of columns with a moving
 * score line. OnUserCommand stores the latest buttons and adds up mouse movement; OnMovement then
 * turns both into a sample, so a command has to arrive before the movement tick it is to count in.
 * Trim bounds the history, and Paint runs a window over it, scoring each sample with ScoreOf. All
 * of them work on the per-slot state in slots.
 */
#include "hud/StrafeQualityHud.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "hud/GroundFramesCounter.hpp"
#include "modules/Client.hpp"
#include "modules/Engine.hpp"
#include "modules/Surface.hpp"

MOX_VARIABLE(mox_strafe_quality, "mox_strafe_quality", "0", 0.0f, 1.0f,
             "Enables or disables the strafe quality HUD.\n");
MOX_VARIABLE(mox_strafe_quality_ticks, "mox_strafe_quality_ticks", "40", 10.0f,
             "The number of ticks to average over for the strafe quality HUD.\n");
MOX_VARIABLE(mox_strafe_quality_width, "mox_strafe_quality_width", "300", 10.0f,
             "The width of the strafe quality HUD.\n");
MOX_VARIABLE(mox_strafe_quality_height, "mox_strafe_quality_height", "50", 10.0f,
             "The height of the strafe quality HUD.\n");

StrafeQualityHud strafeQualityHud;

namespace {

constexpr int Slots = 2;
// The part of the command the display keeps: everything up to the mouse deltas.
constexpr std::size_t KeptCommandBytes = 64;

// The instances have static storage and start zeroed: no buttons, no mouse movement, no samples.
struct SlotState {
    std::uint8_t lastCommand[KeptCommandBytes];
    int mouseAccumulator;
    // The slot's samples are those from `oldest` on: a dropped sample stays in front of them until
    // the dropped ones are as many as the kept, and then all go at once, so that a tick moves no
    // more than one sample on average.
    std::vector<StrafeQualitySample> samples;
    std::size_t oldest;

    // Needs oldest to be no greater than samples.size(); Trim keeps it so.
    std::span<const StrafeQualitySample> Kept() const { return std::span(samples).subspan(oldest); }
};

SlotState slots[Slots];

bool ValidSlot(int slot) {
    return slot >= 0 && slot < Slots;
}

// The buttons are copied out of raw bytes at the field's offset, so that field must lie within
// KeptCommandBytes.
int StrafeOf(const SlotState& state) {
    int buttons = 0;
    std::memcpy(&buttons, state.lastCommand + offsetof(UserCommand, buttons), sizeof(buttons));
    const bool left = (buttons & UserCommand::MoveLeftButton) != 0;
    const bool right = (buttons & UserCommand::MoveRightButton) != 0;
    return left == right ? 0 : (left ? 1 : 2);
}

} // namespace

StrafeQualityHud::StrafeQualityHud() : Hud(HudType::InGame | HudType::Paused, true, 0) {}

bool StrafeQualityHud::ShouldDraw() {
    return BaseHud::ShouldDraw() && mox_strafe_quality.GetBool();
}

bool StrafeQualityHud::GetCurrentSize(int&, int&) {
    return false;
}

void StrafeQualityHud::OnUserCommand(int slot, const UserCommand* command) {
    if (!ValidSlot(slot) || command == nullptr) {
        return;
    }
    SlotState& state = slots[slot];
    // Reads KeptCommandBytes from the command, which must be at least that long. The buttons are
    // replaced by each command while mouse movement adds up, so several commands before one
    // movement tick all count.
    std::memcpy(state.lastCommand, command, KeptCommandBytes);
    state.mouseAccumulator += command->mouseDx;
}

void StrafeQualityHud::OnMovement(int slot, bool grounded) {
    if (!ValidSlot(slot) || MovementPausedHere()) {
        return;
    }
    SlotState& state = slots[slot];
    StrafeQualitySample sample{grounded, false, false, StrafeOf(state), state.mouseAccumulator};
    state.mouseAccumulator = 0;
    // The previous tick is read before Trim, which can drop samples. With none kept, back() would
    // be no valid previous tick, and the sample is neither a landing nor a take-off.
    if (!state.Kept().empty()) {
        const bool wasGrounded = state.samples.back().grounded;
        sample.landed = grounded && !wasGrounded;
        sample.tookOff = !grounded && wasGrounded;
    }
    Trim(slot);
    state.samples.push_back(sample);
}

// Leaves room for one more sample under the limit. With width 300 and 40 ticks the limit is 340:
// 340 kept samples become 339, and the push in OnMovement makes 340 again. The min matters at a
// limit of 0, where kept - limit + 1 would step past the end.
void StrafeQualityHud::Trim(int slot) {
    SlotState& state = slots[slot];
    const auto limit = static_cast<std::size_t>(std::max(0, mox_strafe_quality_width.GetInt())) +
                       static_cast<std::size_t>(std::max(0, mox_strafe_quality_ticks.GetInt()));
    const std::size_t kept = state.Kept().size();
    if (kept >= limit) {
        state.oldest += std::min(kept, kept - limit + 1);
    }
    if (state.oldest > 0 && state.oldest >= state.Kept().size()) {
        state.samples.erase(state.samples.begin(),
                            state.samples.begin() + static_cast<std::ptrdiff_t>(state.oldest));
        state.oldest = 0;
    }
}

// Only an airborne tick with a single strafe key scores. Move-left with mouse -12 gives {12, 12}
// and with mouse 5 gives {0, 5}; together 12 of 17 is good, so larger movements weigh more.
StrafeQualityHud::Score StrafeQualityHud::ScoreOf(const StrafeQualitySample& sample) {
    if (sample.grounded || sample.strafe == 0) {
        return {0, 0};
    }
    const int amount = std::abs(sample.mouse);
    const bool good = (sample.strafe == 1 && sample.mouse < 0) || (sample.strafe == 2 && sample.mouse > 0);
    return {good ? amount : 0, amount};
}

void StrafeQualityHud::Paint(int slot) {
    if (!ValidSlot(slot)) {
        return;
    }
    // Applies a lowered width or tick count at once. At most width + ticks - 1 samples remain: 339
    // for 300 and 40, of which the first 39 only fill the window, leaving 300 columns.
    Trim(slot);
    const int n = mox_strafe_quality_ticks.GetInt();
    const int w = mox_strafe_quality_width.GetInt();
    const int h = mox_strafe_quality_height.GetInt();
    int screenWidth = 0;
    int screenHeight = 0;
    engine->GetScreenSize(screenWidth, screenHeight);
    const double x0 = screenWidth / 2 - w / 2;
    const double y0 = static_cast<double>(screenHeight) - h - 16;
    auto rect = [](Color color, double left, double top, double right, double bottom) {
        surface->DrawRect(color, HudPixel(left), HudPixel(top), HudPixel(right), HudPixel(bottom));
    };
    rect(Color(75, 75, 75, 255), x0 - 1, y0 - 1, x0 + w + 1, y0 + h + 1);
    rect(Color(0, 0, 0, 255), x0, y0, x0 + w, y0 + h);
    const auto samples = slots[slot].Kept();
    long long good = 0;
    long long total = 0;
    double x = x0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Score added = ScoreOf(samples[i]);
        good += added.good;
        total += added.total;
        // The sample that leaves the window is subtracted, so good and total cover the last n
        // samples without summing them anew for each column.
        if (i >= static_cast<std::size_t>(n)) {
            const Score dropped = ScoreOf(samples[i - static_cast<std::size_t>(n)]);
            good -= dropped.good;
            total -= dropped.total;
        }
        if (i + 1 < static_cast<std::size_t>(n)) {
            continue;
        }
        const auto& sample = samples[i];
        Color column(120, 40, 40, 255);
        // A take-off tick is airborne too, so it has to be tested first. A landing tick is
        // grounded but gets the airborne colour.
        if (sample.tookOff) {
            column = Color(0, 80, 120, 255);
        } else if (!sample.grounded || sample.landed) {
            column = Color(50, 120, 50, 255);
        }
        rect(column, x, y0, x + 1, y0 + h);
        // A window without scoring movement sits in the middle. With h = 50, a ratio of 1 gives t
        // = 23 and m = y0 + 2, and a ratio of 0 gives m = y0 + 48; the mark of three pixels stays
        // inside the strip both times.
        const double ratio = total == 0 ? 0.5 : static_cast<double>(good) / static_cast<double>(total);
        const double t = std::trunc((ratio - 0.5) * (h - 3.0));
        const double m = h / 2 + y0 - t;
        rect(Color(200, 200, 200, 255), x, m - 1, x + 1, m + 2);
        ++x;
    }
    rect(Color(180, 180, 180, 255), x0, y0 + h / 2, x0 + w, y0 + h / 2 + 1);
}
