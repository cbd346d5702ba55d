// The player's keyboard, mouse and window focus, and the engine's material clean-up, as host
// directives; and the engine main loop's sleep while the window has no focus.
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>

#include "host/Host.hpp"

namespace testbed {

namespace {

// Before the engine frame (100), after the input of the player simulation (50).
constexpr int kSleepStepOrder = 90;

// Entries are found by ButtonCode after it has upper-cased the name and cut a KEY_ prefix, so a
// name added to the table must be upper case and without that prefix. Two names may share a code,
// as MOUSE1 and MOUSE_LEFT do with 107.
struct ButtonName {
    const char* name;
    int code;
};

// The engine's button codes by the names its key bindings use.
const ButtonName kButtonNames[] = {
    {"ENTER", 64},    {"SPACE", 65},         {"BACKSPACE", 66},   {"TAB", 67},     {"ESCAPE", 70},
    {"DELETE", 73},   {"LSHIFT", 79},        {"RSHIFT", 80},      {"LALT", 81},    {"RALT", 82},
    {"LCONTROL", 83}, {"RCONTROL", 84},      {"UP", 88},          {"LEFT", 89},    {"DOWN", 90},
    {"RIGHT", 91},    {"MOUSE1", 107},       {"MOUSE_LEFT", 107}, {"MOUSE2", 108}, {"MOUSE_RIGHT", 108},
    {"MOUSE3", 109},  {"MOUSE_MIDDLE", 109}, {"MOUSE4", 110},     {"MOUSE5", 111},
};

// A number is a code; a letter or digit (KEY_ optional) is that key; else a name of the table.
// -1 when unknown.
int ButtonCode(std::string name) {
    // An empty name has to be kept out here, because the search finds no non-digit in it either
    // and atoi would turn it into the valid code 0. It falls through to -1 instead.
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
        // At most five digits are converted, so the largest code is 99999 and atoi cannot
        // overflow.
        return name.size() < 6 ? std::atoi(name.c_str()) : -1;
    }
    for (auto& c : name) {
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char can hold.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Cutting the prefix after the all-digits test keeps the two readings of a digit apart: "5" is
    // button code 5, while "KEY_5" is the digit key, 1 + 5 = 6.
    if (name.rfind("KEY_", 0) == 0) {
        name = name.substr(4);
    }
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
        return 1 + (name[0] - '0');
    }
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') {
        // Letters follow the ten digit keys without a gap: A is 11, W is 11 + 22 = 33 and Z is 36.
        return 11 + (name[0] - 'A');
    }
    for (const auto& button : kButtonNames) {
        if (name == button.name) {
            return button.code;
        }
    }
    return -1;
}

// Prints through tier0's log, so the text lands among the engine's own lines. Nothing adds a line
// end, so callers pass their own; without the export the text is dropped.
void Say(const Host& host, const std::string& text) {
    if (auto log = host.Function<void (*)(int, const char*)>("tier0", "Testbed_LogOnChannel")) {
        log(0, text.c_str());
    }
}

// Constructing this global registers the step. The export is looked up in every frame from the
// host passed in, so nothing from a particular host is kept between runs.
const FrameStep sleepStep(kSleepStepOrder, "no-focus sleep", [](Host& host) {
    if (auto sleep = host.Function<void (*)()>("inputsystem", "Testbed_Input_FrameSleep")) {
        sleep();
    }
});

const Directive buttonDirective(
    "button", "<code|name> down|up (a key or mouse button: a code number, or W, KEY_5, SPACE, MOUSE_LEFT...)",
    [](Host& host, std::istringstream& words) {
        std::string name;
        std::string state;
        words >> name >> state;
        const int code = ButtonCode(name);
        // Missing words leave the strings empty, which ends here as well: an empty name gives -1
        // and an empty state is neither down nor up. The state is compared as typed, so "DOWN" is
        // refused.
        if (code < 0 || (state != "down" && state != "up")) {
            Say(host, "testbed: @button <code|name> down|up\n");
            return;
        }
        if (auto set = host.Function<void (*)(int, bool)>("inputsystem", "Testbed_Input_SetButton")) {
            set(code, state == "down");
        }
    });

const Directive
    cursorDirective("cursor", "<x> <y> (move the mouse cursor)", [](Host& host, std::istringstream& words) {
        int x = 0;
        int y = 0;
        // Both numbers must parse before the cursor is touched, so a lone x prints the usage and
        // moves nothing.
        if (!(words >> x >> y)) {
            Say(host, "testbed: @cursor <x> <y>\n");
            return;
        }
        if (auto set = host.Function<void (*)(int, int)>("inputsystem", "Testbed_Input_SetCursor")) {
            set(x, y);
        }
    });

const Directive focusDirective("focus", "on|off [sleep ms] (the game window's focus)",
                               [](Host& host, std::istringstream& words) {
                                   std::string state;
                                   int sleep = 50;
                                   words >> state;
                                   // Reads into a separate variable because a failed extraction
                                   // stores 0 in its target, which would replace the default.
                                   // "@focus off" thus passes 50 and "@focus off 200" passes 200.
                                   if (int given = 0; words >> given) {
                                       sleep = given;
                                   }
                                   if (state != "on" && state != "off") {
                                       Say(host, "testbed: @focus on|off [sleep ms]\n");
                                       return;
                                   }
                                   if (auto set = host.Function<void (*)(bool, int)>(
                                           "inputsystem", "Testbed_Input_SetFocus")) {
                                       set(state == "on", sleep);
                                   }
                               });

const Directive
    uncacheDirective("uncache_materials", "[recompute 0|1] [ms] (the engine's unused-material clean-up)",
                     [](Host& host, std::istringstream& words) {
                         int recompute = 0;
                         int milliseconds = 0;
                         // The milliseconds are read only once the first number has parsed, so a
                         // duration cannot be given without the recompute flag.
                         if (int given = 0; words >> given) {
                             recompute = given;
                             if (words >> given) {
                                 milliseconds = given;
                             }
                         }
                         auto duration = host.Function<void (*)(int)>("materialsystem",
                                                                      "Testbed_Materials_SetUncacheDuration");
                         auto uncache =
                             host.Function<void (*)(bool)>("materialsystem", "Testbed_Materials_Uncache");
                         // Both exports are required before either is called, so a duration is not
                         // set without the clean-up that goes with it.
                         if (duration != nullptr && uncache != nullptr) {
                             // The duration goes in before the clean-up starts. It is set on every
                             // call, so leaving it out passes 0 and does not keep the value of an
                             // earlier directive: "@uncache_materials 1 250" sets 250 and then
                             // uncaches with true.
                             duration(milliseconds);
                             uncache(recompute != 0);
                         }
                     });

} // namespace

} // namespace testbed
