#include "tas/TasTool.hpp"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

MOX_VARIABLE(mox_tas_debug, "mox_tas_debug", "0", 0, 2,
             "Debug TAS informations. 0 - none, 1 - basic, 2 - all.", VariableFlags::NeverAsString);

namespace {

// The order in which the tools apply until a script activates one. Global objects of different
// files are built in an order that differs between compilers, so each tool takes its place from
// this table instead of from the order of construction.
constexpr const char* InitialOrder[] = {"autoaim", "setang", "absmov", "autojump", "strafe"};

std::ptrdiff_t OrderOf(const char* name) {
    auto found = std::find_if(std::begin(InitialOrder), std::end(InitialOrder),
                              [name](const char* entry) { return std::strcmp(entry, name) == 0; });
    return std::distance(std::begin(InitialOrder), found);
}

} // namespace

TasTool::TasTool(const char* name) : name(name) {
    auto& list = GetList();
    auto order = OrderOf(name);
    auto at = std::find_if(list.begin(), list.end(),
                           [order](TasTool* tool) { return OrderOf(tool->name) > order; });
    list.insert(at, this);
}

void TasTool::Reset() {
    ResetTo(TasToolParams());
}

void TasTool::ResetTo(const TasToolParams& disabled) {
    for (Slot& slot : slots) {
        slot = Slot{nullptr, disabled.Copy(), false};
    }
}

std::size_t TasTool::SlotIndex(int slot) {
    return slot >= 0 && slot < SlotCount ? static_cast<std::size_t>(slot) : 0;
}

void TasTool::SetParams(std::shared_ptr<TasToolParams> newParams, int slot) {
    Slot& state = slots[SlotIndex(slot)];
    if (newParams != state.activated) {
        state.params = newParams ? newParams->Copy() : nullptr;
        state.activated = std::move(newParams);
    }
    state.updated = true;
    auto& list = GetList();
    auto at = std::find(list.begin(), list.end(), this);
    if (at != list.end()) {
        std::rotate(at, at + 1, list.end());
    }
}

std::shared_ptr<TasToolParams> TasTool::GetParams(int slot) const {
    return slots[SlotIndex(slot)].params;
}

std::vector<TasTool*>& TasTool::GetList() {
    static std::vector<TasTool*> list;
    return list;
}

std::optional<float> TasTool::ReadFloat(const std::string& text) {
    double value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) {
        return std::nullopt;
    }
    return static_cast<float>(value);
}

std::optional<int> TasTool::ReadInt(const std::string& text) {
    errno = 0;
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

float TasTool::ShortestYawDifference(float difference) {
    // Adding 360 until the value is no longer negative would never end for a huge value (a
    // script's view changes can drive the yaw anywhere); the remainder gives the same result
    // wherever that loop ends, since each of its additions is exact there.
    if (difference < 0.0f) {
        difference = std::fmod(difference, 360.0f) + 360.0f;
    }
    if (difference > 180.0f) {
        difference -= 360.0f;
    }
    return difference;
}
