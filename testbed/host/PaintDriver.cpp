// The engine's 2D paint in the host's frame: after the engine frame, one paint per split-screen
// slot through VEngineVGui001's paint slot; and the directives that show what was drawn.
#include <cstdio>
#include <sstream>
#include <string>

#include "common/VirtualTable.hpp"
#include "host/DrawRecord.hpp"
#include "host/Host.hpp"

namespace testbed {

namespace {

// The engine frame runs at 100; painting follows it.
constexpr int kPaintStepOrder = 300;
// VEngineClient015's slot with the screen size, when the engine offers that interface.
constexpr int kGetScreenSize = 5;
// The size used when the engine module has no factory or the factory does not return the client
// interface.
constexpr int kDefaultPictureWidth = 1920;
constexpr int kDefaultPictureHeight = 1080;

// Pictures are as large as the engine's screen, so that HUD positions measured from its edges land
// where they would.
void ScreenSize(const Host& host, int& width, int& height) {
    // Width and height are in-out: the caller fills in its fallback first, and both stay untouched
    // unless the interface is found.
    auto factory = host.Function<void* (*)(const char*, int*)>("engine", "CreateInterface");
    void* client = factory != nullptr ? factory("VEngineClient015", nullptr) : nullptr;
    if (client != nullptr) {
        // The slot is called as a plain function pointer, so the object is passed explicitly as
        // the first argument, where a member call would supply it as this.
        TestbedCurrentSlot<void(TB_THISCALL*)(void*, int*, int*)>(client, kGetScreenSize)(client, &width,
                                                                                          &height);
    }
}

// The unnamed namespace keeps this helper local to its source file, so the function of the same
// name and signature in the input driver does not clash with it at link time.
void Say(const Host& host, const std::string& text) {
    if (auto log = host.Function<void (*)(int, const char*)>("tier0", "Testbed_LogOnChannel")) {
        log(0, text.c_str());
    }
}

// Leaves the value as it is when the script gives none.
void ReadOptional(std::istringstream& words, int& value) {
    // A failed read also leaves the stream in its failed state, so later optional values keep
    // their defaults too. With "@png a.png x 600" neither the width nor the height changes.
    int given = 0;
    if (words >> given) {
        value = given;
    }
}

// Returns whether the word was a valid switch; the value itself comes back in on. A missing or
// unknown word sets on to false as well, so callers must test the result before using it.
bool ReadSwitch(std::istringstream& words, bool& on) {
    std::string word;
    words >> word;
    on = word == "on" || word == "1";
    return on || word == "off" || word == "0";
}

// Turns one recorded call into one line of text without a line end, which the caller adds. Calls
// flagged as the engine's own get the prefix "engine ", so a filled rectangle may read "engine
// rect (0, 0)-(10, 20)".
std::string Describe(const DrawCall& call) {
    // snprintf cuts whatever does not fit and still ends the string, so a long drawn text is
    // shortened to at most 1199 characters for the whole line.
    char line[1200];
    const char* who = call.byEngine ? "engine " : "";
    const DrawColor& c = call.color;
    switch (call.kind) {
    case kTestbedStartDrawing:
        std::snprintf(line, sizeof(line), "%sstart drawing%s", who,
                      call.onSurface ? "" : " (not on the surface)");
        break;
    case kTestbedFinishDrawing:
        std::snprintf(line, sizeof(line), "%sfinish drawing", who);
        break;
    case kTestbedSetColor:
        std::snprintf(line, sizeof(line), "%scolour %d %d %d %d", who, c.r, c.g, c.b, c.a);
        break;
    case kTestbedFilledRect:
        std::snprintf(line, sizeof(line), "%srect (%d, %d)-(%d, %d)", who, call.x0, call.y0, call.x1,
                      call.y1);
        break;
    case kTestbedLine:
        std::snprintf(line, sizeof(line), "%sline (%d, %d)-(%d, %d)", who, call.x0, call.y0, call.x1,
                      call.y1);
        break;
    case kTestbedCircle:
        std::snprintf(line, sizeof(line), "%scircle (%d, %d) radius %g in %d %d %d %d", who, call.x0, call.y0,
                      call.radius, c.r, c.g, c.b, c.a);
        break;
    case kTestbedText:
        std::snprintf(line, sizeof(line), "%stext font %d at (%d, %d) in %d %d %d %d: \"%s\"", who, call.font,
                      call.x0, call.y0, c.r, c.g, c.b, c.a, call.text.c_str());
        break;
    case kTestbedCreateTexture:
        std::snprintf(line, sizeof(line), "%snew texture %d", who, call.texture);
        break;
    case kTestbedTextureRGBA:
        std::snprintf(line, sizeof(line), "%stexture %d pixels %dx%d", who, call.texture, call.width,
                      call.height);
        break;
    case kTestbedSetTexture:
        std::snprintf(line, sizeof(line), "%suse texture %d", who, call.texture);
        break;
    case kTestbedTexturedRect:
        std::snprintf(line, sizeof(line), "%stexture %d rect (%d, %d)-(%d, %d)", who, call.texture, call.x0,
                      call.y0, call.x1, call.y1);
        break;
    default:
        // A kind without a case still shows up in the listing by its number, so a newly recorded
        // kind is not lost before it gets its own wording.
        std::snprintf(line, sizeof(line), "%scall of kind %d", who, call.kind);
        break;
    }
    // The suffix is added after formatting, so it survives even when the buffer cut the line. A
    // start call is exempt, since it is what opens drawing and would otherwise be marked itself.
    return std::string(line) +
           (call.drawing || call.kind == kTestbedStartDrawing ? "" : " (outside drawing)");
}

// Registered by construction, like the directives below; the order value places it behind the
// engine frame, so the paint sees what that frame left.
const FrameStep paintStep(kPaintStepOrder, "paint", [](Host& host) { PaintFrame(host); });

const Directive pngDirective(
    "png", "<file> [width height] (picture of the last paint, as large as the screen unless given)",
    [](Host& host, std::istringstream& words) {
        std::string file;
        int width = kDefaultPictureWidth;
        int height = kDefaultPictureHeight;
        // Sizes are settled in three layers, each overriding the one before: the constants, the
        // engine's screen, then the numbers in the script. "@png a.png 800" gives a width of 800
        // and keeps the screen's height.
        ScreenSize(host, width, height);
        // The name is read as a single word, so it ends at the first blank and what follows is
        // taken as the width.
        words >> file;
        ReadOptional(words, width);
        ReadOptional(words, height);
        auto paint = LastPaint(host);
        std::string error;
        if (file.empty()) {
            Say(host, "testbed: @png needs a file name\n");
        } else if (!paint) {
            Say(host, "testbed: no paint to picture yet\n");
        } else if (!WritePaintPicture(host, *paint, width, height, file, error)) {
            Say(host, "testbed: cannot write " + file + ": " + error + "\n");
        } else {
            Say(host, "testbed: paint " + std::to_string(paint->index) + " pictured in " + file + "\n");
        }
    });

const Directive drawsDirective("draws", "(list the drawing calls of the last paint)",
                               [](Host& host, std::istringstream&) {
                                   auto paint = LastPaint(host);
                                   if (!paint) {
                                       Say(host, "testbed: no paint yet\n");
                                       return;
                                   }
                                   // The whole listing is built first and handed to the log in one
                                   // call, with each drawing call indented below the heading in
                                   // the order it was recorded.
                                   std::string text = "testbed: paint " + std::to_string(paint->index) +
                                                      " of slot " + std::to_string(paint->slot) + "\n";
                                   for (const auto& call : paint->calls) {
                                       text += "  " + Describe(call) + "\n";
                                   }
                                   Say(host, text);
                               });

const Directive gameUiDirective("gameui", "on|off (show or hide the game menu)",
                                [](Host& host, std::istringstream& words) {
                                    bool on = false;
                                    // Accepts 1 and 0 besides on and off. Anything else, including
                                    // no word, prints the usage and leaves the menu as it was.
                                    if (ReadSwitch(words, on)) {
                                        SetGameUiVisible(host, on);
                                    } else {
                                        Say(host, "testbed: @gameui on|off\n");
                                    }
                                });

const Directive splitScreenDirective("splitscreen", "1|2 (split-screen slots painted each frame)",
                                     [](Host& host, std::istringstream& words) {
                                         // Without a number the directive goes back to a single
                                         // slot.
                                         int slots = 1;
                                         ReadOptional(words, slots);
                                         SetPaintedSlots(host, slots);
                                     });

const Directive paintModeDirective("paintmode", "<mode> (bit 0 UI panels, bit 1 in-game panels)",
                                   [](Host& host, std::istringstream& words) {
                                       // The default 3 has both bits set, so a bare "@paintmode"
                                       // selects both kinds of panels, while 1 leaves only the UI
                                       // panels and 2 only the in-game ones.
                                       int mode = 3;
                                       ReadOptional(words, mode);
                                       SetPaintMode(host, mode);
                                   });

const Directive progressDirective("progress", "<value> [times] (loading progress bar updates)",
                                  [](Host& host, std::istringstream& words) {
                                      int value = 0;
                                      int times = 1;
                                      ReadOptional(words, value);
                                      ReadOptional(words, times);
                                      if (auto update = host.Function<int (*)(int)>(
                                              "engine", "Testbed_EngineVGui_UpdateProgress")) {
                                          // Repeats the same value back to back, with no frame run
                                          // in between: "@progress 40 3" calls the update with 40
                                          // three times. A count of zero or less makes no call,
                                          // and the result of each update is ignored.
                                          for (int i = 0; i < times; ++i) {
                                              update(value);
                                          }
                                      }
                                  });

} // namespace

} // namespace testbed
