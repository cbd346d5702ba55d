// The drawing stand-ins (vguimatsurface.dll, vgui2.dll, the engine's VGui), the input system and
// the material system, met the way the plugin meets them: interfaces from CreateInterface, slots
// and code offsets written here from the engine's side, not taken from the testbed's headers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/Testbed.hpp"
#include "host/DrawRecord.hpp"
#include "host/Host.hpp"

#include <lodepng.h>

namespace {

// On 32-bit x86 this passes the object in a register and the other arguments on the stack, and the
// called routine removes them. A function pointer type without it would hand over the object in
// the wrong place, so each slot type for a non-variadic method carries it.
#define THISCALL __attribute__((thiscall))

// VGUI_Surface031
constexpr int kDrawSetColor = 14;
// This slot has the same four-integer signature as the line and textured rectangle slots, which is
// why RectFn and the fixture's Rect serve all three.
constexpr int kDrawFilledRect = 15;
constexpr int kDrawLine = 18;
constexpr int kDrawSetTextureRGBA = 36;
constexpr int kDrawSetTexture = 37;
constexpr int kDrawTexturedRect = 39;
constexpr int kCreateNewTextureID = 41;
constexpr int kGetFontTall = 72;
// Used in two ways: as a slot that can be called to traverse a panel, and as the address from
// which the two code offsets below are counted.
constexpr int kDrawingLocator = 117;
// A byte offset into the code behind slot 117, not a slot number. It points at the four-byte
// operand of a call instruction, whose opcode is the byte before, at 126.
constexpr int kStartDrawingCall = 127;
constexpr int kFinishDrawingCall = 603;
constexpr int kGetFontName = 132;
constexpr int kGetCharacterWidth = 147;
constexpr int kDrawColoredCircle = 159;
constexpr int kDrawColoredText = 160;
constexpr int kSurfaceSlot163 = 163;
// VGUI_Scheme010 and the scheme
constexpr int kGetScheme = 8;
constexpr int kGetFont = 3;
// VEngineClient015
constexpr int kGetLocalPlayer = 12;
// VEngineVGui001
constexpr int kIsGameUIVisible = 2;
// The progress bar slot is written as this plus 12, which is slot 26.
constexpr int kPaint = 14;
// InputSystemVersion001
constexpr int kIsButtonDown = 14;
constexpr int kSleepUntilInput = 33;
constexpr int kSetCursorPosition = 38;
constexpr int kGetCursorPosition = 45;
// VMaterialSystem080
constexpr int kUncacheUnusedMaterials = 77;
constexpr int kMaterialSlot81 = 81;

using SetColorFn = void(THISCALL*)(void*, int, int, int, int);
using RectFn = void(THISCALL*)(void*, int, int, int, int);
using CircleFn = void(THISCALL*)(void*, int, int, float, int, int, int, int);
using TextFn = void (*)(void*, int, int, int, int, int, int, int, const char*, ...);
using FontTallFn = int(THISCALL*)(void*, int);
using FontNameFn = const char*(THISCALL*)(void*, int);
using CharWidthFn = float(THISCALL*)(void*, int, int, int, int);
using NewTextureFn = int(THISCALL*)(void*, bool);
using UploadFn = void(THISCALL*)(void*, int, const unsigned char*, int, int);
using SetTextureFn = void(THISCALL*)(void*, int);
using StartFn = void(THISCALL*)(void*);
using FinishFn = void (*)();
using PaintFn = void(THISCALL*)(void*, int);

// The least a panel needs for a traversal: its first word is the routine to call, and that routine
// is given the panel itself. There is no function table in between.
struct Panel {
    void (*paint)(Panel*);
};
using TraverseFn = void(THISCALL*)(void*, Panel*, bool);

// Reads the table pointer from the object's first word. It is read afresh on each call, so a table
// swapped in by PrivateTable is seen by the next call through Slot. The object must not be null.
void* const* TableOf(const void* object) {
    return *static_cast<void* const* const*>(object);
}

// Neither the index nor the type is checked: the slot must exist, and Function must match its
// arguments and calling convention, or the call corrupts the stack or registers.
template <typename Function>
Function Slot(const void* object, int slot) {
    return reinterpret_cast<Function>(TableOf(object)[slot]);
}

// The count is the index of the first null entry, so it relies on the table ending in a null word.
// A result greater than n also proves that slots 0 to n are all filled.
int CountSlots(const void* object) {
    int count = 0;
    while (TableOf(object)[count] != nullptr) {
        ++count;
    }
    return count;
}

// Resolves the operand of an x86 relative call, which is counted from the end of the instruction,
// four bytes past the operand's start. An operand at 0x1000 holding -0x20 gives 0x1004 - 0x20 =
// 0xFE4. The signed displacement wraps when cast, so targets at lower addresses work too.
std::uintptr_t RelativeTarget(std::uintptr_t operand) {
    std::int32_t displacement;
    // The operand sits at an arbitrary byte offset in code, so it is copied out rather than read
    // through a possibly misaligned pointer.
    std::memcpy(&displacement, reinterpret_cast<const void*>(operand), 4);
    return operand + 4 + static_cast<std::uintptr_t>(displacement);
}

// A plugin's private copy of an object's table (the word before the table included), installed
// for the life of this object.
class PrivateTable {
public:
    // Builds the changed copy completely before the object is pointed at it. The slot must be
    // below the table's count, since the index is not checked.
    PrivateTable(void* object, int slot, const void* replacement)
        : object(static_cast<const void* const**>(object)), original(*this->object) {
        const int count = CountSlots(object);
        // Starts one word before the table, so table slot n is found at copy[n + 1]. A table of 3
        // slots gives 4 words here and 5 with the closing null.
        copy.assign(original - 1, original + count);
        // Keeps the copy null-terminated, so CountSlots still works on a hooked object. It is also
        // the last growth of the vector: growing it once the object points into it could move the
        // storage and leave the object with a dangling table.
        copy.push_back(nullptr);
        // Must be saved before the next line overwrites the entry, because a hook needs it to
        // reach the routine it replaced.
        previous = copy[static_cast<std::size_t>(slot) + 1];
        copy[static_cast<std::size_t>(slot) + 1] = replacement;
        *this->object = copy.data() + 1;
    }
    // Puts back the table found at construction, whatever is installed now. Nested hooks on one
    // object must therefore end in reverse order, as block scope ensures.
    ~PrivateTable() { *object = original; }
    // A copy would restore the table at the end of its own life, removing the hook while the first
    // instance still stands.
    PrivateTable(const PrivateTable&) = delete;
    PrivateTable& operator=(const PrivateTable&) = delete;

    // The entry that the replacement displaced. Tests cast it back to the slot's function type so
    // that their hook can call onward.
    const void* previous;

private:
    // Declared before original on purpose: members are initialised in declaration order, and
    // original is read through this pointer.
    const void* const** object;
    const void* const* original;
    std::vector<const void*> copy;
};

// GoogleTest builds a new fixture for each test, so each starts with its own Host and looks the
// surface and the engine's VGui up again.
class DrawingStandIn : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the bodies may use both pointers
    // without checking them.
    void SetUp() override {
        surface = Interface("vguimatsurface", "VGUI_Surface031");
        engineVgui = Interface("engine", "VEngineVGui001");
        ASSERT_NE(surface, nullptr);
        ASSERT_NE(engineVgui, nullptr);
    }

    // A missing factory is reported as a failure and yields null with code -1. The code also
    // starts at -1 so that a factory which writes nothing can be told from one that answers 0 for
    // found or 1 for not found.
    void* Interface(const char* module, const char* name, int* returnCode = nullptr) {
        auto factory = host.Function<void* (*)(const char*, int*)>(module, "CreateInterface");
        EXPECT_NE(factory, nullptr) << module;
        int code = -1;
        void* object = factory != nullptr ? factory(name, &code) : nullptr;
        if (returnCode != nullptr) {
            *returnCode = code;
        }
        return object;
    }

    template <typename F>
    F Export(const char* module, const char* name) {
        auto function = host.Function<F>(module, name);
        // The ASSERT macros can only be used in functions returning void, so a missing export is
        // recorded as a failure and null is still returned to the caller.
        EXPECT_NE(function, nullptr) << module << " exports no " << name;
        return function;
    }

    // Drawing calls made between these belong to one paint of split-screen slot 0.
    void BeginPaint() { Export<int (*)(int, int)>("vguimatsurface", "Testbed_Draw_BeginPaint")(0, 3); }
    // Closes the paint and reads it back as the latest one. If there is none, the test fails but
    // goes on with an empty record instead of throwing.
    testbed::PaintRecord EndPaint() {
        Export<void (*)()>("vguimatsurface", "Testbed_Draw_EndPaint")();
        auto paint = testbed::LastPaint(host);
        EXPECT_TRUE(paint.has_value());
        return paint.value_or(testbed::PaintRecord{});
    }

    void SetColor(int r, int g, int b, int a) {
        Slot<SetColorFn>(surface, kDrawSetColor)(surface, r, g, b, a);
    }
    void Rect(int slot, int x0, int y0, int x1, int y1) {
        Slot<RectFn>(surface, slot)(surface, x0, y0, x1, y1);
    }
    int Width(int font, int ch, int previous, int next) {
        float width = Slot<CharWidthFn>(surface, kGetCharacterWidth)(surface, font, ch, previous, next);
        // Fractions from 0.4 upwards round up: 8.45 + 0.6 = 9.05 gives 9, while 8.0 + 0.6 gives 8.
        return static_cast<int>(std::floor(width + 0.6f));
    }
    // The plugin's text measuring: each character with its neighbours, each width rounded.
    int TextWidth(int font, const std::string& text) {
        int sum = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Zero stands for no neighbour at either end. For "To", the T is asked with (0, 'o')
            // and the o with ('T', 0).
            sum += Width(font, text[i], i > 0 ? text[i - 1] : 0, i + 1 < text.size() ? text[i + 1] : 0);
        }
        return sum;
    }

    testbed::Host host;
    // Both pointers are borrowed from the modules' factories, and the fixture never frees them.
    void* surface = nullptr;
    void* engineVgui = nullptr;
};

struct OfferedInterface {
    const char* module;
    const char* name;
    // The highest slot the plugin calls, hooks or reads.
    int highestSlot;
};

TEST_F(DrawingStandIn, EveryModuleOffersItsInterfaceWithEveryUsedSlotInItsTable) {
    const OfferedInterface interfaces[] = {
        {"vguimatsurface", "VGUI_Surface031", kSurfaceSlot163},
        {"vgui2", "VGUI_Scheme010", kGetScheme},
        {"engine", "VEngineVGui001", kPaint + 12},
        {"inputsystem", "InputSystemVersion001", kGetCursorPosition},
        {"materialsystem", "VMaterialSystem080", kMaterialSlot81},
    };
    for (const auto& offered : interfaces) {
        int code = -1;
        void* object = Interface(offered.module, offered.name, &code);
        ASSERT_NE(object, nullptr) << offered.name;
        EXPECT_EQ(code, 0) << offered.name;
        // Slots count from zero, so a highest slot of 163 needs a count of at least 164; hence
        // greater than, not equal.
        EXPECT_GT(CountSlots(object), offered.highestSlot) << offered.name;
        // A name that no entry of the list carries must be refused by each module, with a null
        // object and code 1. This shows that the factories compare names and don't hand out their
        // object for just anything.
        void* none = Interface(offered.module, "VGUI_Surface030", &code);
        EXPECT_EQ(none, nullptr) << offered.module;
        EXPECT_EQ(code, 1) << offered.module;
    }
}

TEST_F(DrawingStandIn, WithdrawnInterfacesAreNotFound) {
    const std::pair<const char*, const char*> switches[] = {
        {"vguimatsurface", "Testbed_Draw_Offer"},      {"vgui2", "Testbed_Scheme_Offer"},
        {"engine", "Testbed_EngineVGui_Offer"},        {"inputsystem", "Testbed_Input_Offer"},
        {"materialsystem", "Testbed_Materials_Offer"},
    };
    // Runs parallel to the switches above: entry i must name the interface that switch i
    // withdraws, so both lists have to be changed together.
    const char* const names[] = {"VGUI_Surface031", "VGUI_Scheme010", "VEngineVGui001",
                                 "InputSystemVersion001", "VMaterialSystem080"};
    for (std::size_t i = 0; i < std::size(switches); ++i) {
        // The switch is thrown before the lookup, so what is tested is a fresh request to the
        // factory, not a pointer obtained earlier.
        Export<void (*)(bool)>(switches[i].first, switches[i].second)(false);
        int code = -1;
        EXPECT_EQ(Interface(switches[i].first, names[i], &code), nullptr) << names[i];
        EXPECT_EQ(code, 1) << names[i];
    }
}

TEST_F(DrawingStandIn, DrawingLocatorCallsStartAndFinishAtTheirOffsets) {
    auto locator = reinterpret_cast<std::uintptr_t>(TableOf(surface)[kDrawingLocator]);
    const auto* code = reinterpret_cast<const std::uint8_t*>(locator);
    // 0xE8 is the opcode of a near relative call. These checks are fatal because without a call
    // there, the four bytes that follow are no displacement and the computed pointer would lead
    // anywhere.
    ASSERT_EQ(code[kStartDrawingCall - 1], 0xE8);
    ASSERT_EQ(code[kFinishDrawingCall - 1], 0xE8);
    auto start = reinterpret_cast<StartFn>(RelativeTarget(locator + kStartDrawingCall));
    auto finish = reinterpret_cast<FinishFn>(RelativeTarget(locator + kFinishDrawingCall));

    BeginPaint();
    Rect(kDrawFilledRect, 0, 0, 1, 1);
    start(surface);
    Rect(kDrawFilledRect, 1, 1, 2, 2);
    finish();
    // The address of any other object will do. The routine must note that it wasn't given the
    // surface, and the call must still be recorded.
    start(&host);
    finish();
    auto calls = EndPaint().calls;

    ASSERT_EQ(calls.size(), 6u);
    // The six calls are rectangle, start, rectangle, finish, start on the wrong object, finish.
    // Only a rectangle between start and finish has the drawing flag, so call 0 lacks it and call
    // 2 has it.
    EXPECT_FALSE(calls[0].drawing);
    EXPECT_EQ(calls[1].kind, kTestbedStartDrawing);
    EXPECT_TRUE(calls[1].onSurface);
    EXPECT_TRUE(calls[2].drawing);
    EXPECT_EQ(calls[3].kind, kTestbedFinishDrawing);
    EXPECT_FALSE(calls[4].onSurface) << "a start routine given another object is told apart";
    for (const auto& call : calls) {
        // The routines were reached by address from the test, as a plugin reaches them, so even
        // start and finish count as the plugin's own calls.
        EXPECT_FALSE(call.byEngine);
    }
}

// These are globals because a panel's paint routine is a plain function pointer and cannot carry
// the fixture with it. The test sets the surface before it starts the traversal.
Panel* traversedPanel = nullptr;
void* traversalSurface = nullptr;

void PaintPanel(Panel* panel) {
    traversedPanel = panel;
    Slot<RectFn>(traversalSurface, kDrawFilledRect)(traversalSurface, 5, 6, 7, 8);
}

TEST_F(DrawingStandIn, PanelTraversalDrawsThePanelBetweenStartAndFinish) {
    Panel panel{&PaintPanel};
    traversalSurface = surface;
    BeginPaint();
    // Calls the very slot whose code the previous test reads for its call offsets. The panel's own
    // drawing has to land between the start and the finish.
    Slot<TraverseFn>(surface, kDrawingLocator)(surface, &panel, false);
    // A null panel is allowed: it still gives a start and a finish, with nothing between them.
    Slot<TraverseFn>(surface, kDrawingLocator)(surface, nullptr, false);
    Rect(kDrawFilledRect, 0, 0, 1, 1);
    auto calls = EndPaint().calls;

    EXPECT_EQ(traversedPanel, &panel);
    ASSERT_EQ(calls.size(), 6u);
    const TestbedDrawKind kinds[] = {kTestbedStartDrawing, kTestbedFilledRect,    kTestbedFinishDrawing,
                                     kTestbedStartDrawing, kTestbedFinishDrawing, kTestbedFilledRect};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].kind, kinds[i]) << i;
        // The first five calls come from the two traversals and belong to the engine, including
        // the rectangle drawn by PaintPanel in this test's code. What counts is who started the
        // traversal; the last rectangle, drawn directly, is the plugin's.
        EXPECT_EQ(calls[i].byEngine, i < 5) << i;
    }
    EXPECT_TRUE(calls[1].drawing);
    EXPECT_EQ(calls[1].x1, 7);
    EXPECT_FALSE(calls[5].drawing);
}

TEST_F(DrawingStandIn, SchemeGivesFontHandlesByName) {
    void* manager = Interface("vgui2", "VGUI_Scheme010");
    ASSERT_NE(manager, nullptr);
    using GetSchemeFn = void*(THISCALL*)(void*, int);
    using GetFontFn = int(THISCALL*)(void*, const char*, bool);
    void* scheme = Slot<GetSchemeFn>(manager, kGetScheme)(manager, 1);
    ASSERT_NE(scheme, nullptr);
    // Scheme 1 exists and scheme 2 does not. An unknown number gives null, so a caller has to
    // check before using the result.
    EXPECT_EQ(Slot<GetSchemeFn>(manager, kGetScheme)(manager, 2), nullptr);
    auto getFont = Slot<GetFontFn>(scheme, kGetFont);

    const int font = getFont(scheme, "DefaultFixedOutline", false);
    EXPECT_EQ(font, 6);
    // Names match whatever their case, but the last argument is part of the question: with true,
    // the same name gives another handle. An unknown name gives 0, which is no font.
    EXPECT_EQ(getFont(scheme, "defaultfixedoutline", false), font);
    EXPECT_NE(getFont(scheme, "DefaultFixedOutline", true), font);
    EXPECT_EQ(getFont(scheme, "NoSuchFont", false), 0);

    EXPECT_EQ(Slot<FontTallFn>(surface, kGetFontTall)(surface, font), 14);
    EXPECT_STREQ(Slot<FontNameFn>(surface, kGetFontName)(surface, font), "DefaultFixedOutline");
    // Handles without a font are answered harmlessly: 0 has height 0, and 999 has an empty name
    // rather than a null pointer.
    EXPECT_EQ(Slot<FontTallFn>(surface, kGetFontTall)(surface, 0), 0);
    EXPECT_STREQ(Slot<FontNameFn>(surface, kGetFontName)(surface, 999), "");
}

TEST_F(DrawingStandIn, FontsHaveWholeHeightsAndFractionalWidths) {
    auto tall = Slot<FontTallFn>(surface, kGetFontTall);
    auto width = Slot<CharWidthFn>(surface, kGetCharacterWidth);
    int fonts = 0;
    // Handles run upwards from 1 without a gap, and the first one with no height ends the loop.
    for (int font = 1; tall(surface, font) > 0; ++font, ++fonts) {
        float w = width(surface, font, 'a', 0, 0);
        EXPECT_GT(w, 0.0f) << font;
        // A whole width would round to the same sum one by one or all together, and so would hide
        // mistakes in measuring.
        EXPECT_NE(w, std::floor(w)) << "font " << font << " has a whole width";
        EXPECT_EQ(width(surface, font, 'a', 0, 0), w) << "the same question gives the same width";
    }
    // Keeps the loop from passing without having tested anything, as it would if handle 1 already
    // had no height.
    EXPECT_GE(fonts, 8);
    EXPECT_EQ(width(surface, 0, 'a', 0, 0), 0.0f);
    EXPECT_EQ(width(surface, 6, '\n', 0, 0), 0.0f);
}

TEST_F(DrawingStandIn, TextMeasuringShowsRoundingAndNeighbourOrder) {
    const int font = 6;
    // Ten characters of 8.45 pixels: rounded one by one 90, rounded as a sum 85.
    EXPECT_EQ(TextWidth(font, "0123456789"), 90);
    float sum = 0.0f;
    for (char c : std::string("0123456789")) {
        sum += Slot<CharWidthFn>(surface, kGetCharacterWidth)(surface, font, c, 0, 0);
    }
    // Ten times 8.45 is 84.5, and adding 0.6 gives 85.1, so 85. Rounding each character first adds
    // about half a pixel every time and ends at 90.
    EXPECT_EQ(static_cast<int>(std::floor(sum + 0.6f)), 85);

    // "To" is a kerned pair: 8 + 8 measured right, 9 + 9 with the neighbours on the wrong sides,
    // 9 + 8 when the previous character is left out.
    EXPECT_EQ(TextWidth(font, "To"), 16);
    EXPECT_EQ(Width(font, 'T', 'o', 0) + Width(font, 'o', 0, 'T'), 18);
    EXPECT_EQ(Width(font, 'T', 0, 'o') + Width(font, 'o', 0, 0), 17);
    // Kerning depends on the order of the pair: reversed, both characters keep their full width, 9
    // + 9.
    EXPECT_EQ(TextWidth(font, "oT"), 18);
}

TEST_F(DrawingStandIn, TextIsFormattedAsTheEngineFormatsIt) {
    // A variadic method takes its object as an ordinary first argument on the stack, which is why
    // this type has no THISCALL and the surface is passed like any other value.
    auto text = Slot<TextFn>(surface, kDrawColoredText);
    int untouched = 7;
    BeginPaint();
    // The same three characters are drawn first as an argument and then as the format. Only the
    // first way keeps the percent sign.
    text(surface, 6, 10, 20, 1, 2, 3, 4, "%s", "50%");
    text(surface, 6, 0, 0, 255, 255, 255, 255, "50%");
    text(surface, 6, 0, 0, 255, 255, 255, 255, "100%% sure");
    // Covers width, precision and alignment: 3.14159 as %5.2f becomes " 3.14", padded to five
    // characters, and "ab" as %-4s gets two blanks after it.
    text(surface, 6, 0, 0, 255, 255, 255, 255, "%d ms, %5.2f|%-4s|%c", 16, 3.14159, "ab", 'z');
    // %n normally stores a count through its pointer. Here it must print nothing and write
    // nothing, so the variable has to stay 7.
    text(surface, 6, 0, 0, 255, 255, 255, 255, "a%nb", &untouched);
    text(surface, 6, 0, 0, 255, 255, 255, 255, "%q");
    // Of the 3000 characters 1023 are kept, as the closing null takes the last of the 1024 bytes.
    text(surface, 6, 0, 0, 255, 255, 255, 255, "%s", std::string(3000, 'x').c_str());
    auto calls = EndPaint().PluginCalls(kTestbedText);

    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0].text, "50%");
    EXPECT_EQ(calls[0].format, "%s");
    EXPECT_EQ(calls[0].font, 6);
    EXPECT_EQ(calls[0].x0, 10);
    EXPECT_EQ(calls[0].y0, 20);
    EXPECT_EQ(calls[0].color, (testbed::DrawColor{1, 2, 3, 4}));
    EXPECT_EQ(calls[1].text, "50") << "a text handed over as its own format loses its stray '%'";
    EXPECT_EQ(calls[2].text, "100% sure");
    EXPECT_EQ(calls[3].text, "16 ms,  3.14|ab  |z");
    EXPECT_EQ(calls[4].text, "ab");
    EXPECT_EQ(untouched, 7);
    EXPECT_EQ(calls[5].text, "q");
    EXPECT_EQ(calls[6].text, std::string(1023, 'x')) << "the engine's text buffer holds 1024 bytes";
}

TEST_F(DrawingStandIn, ShapesAndTexturesAreRecordedWithTheirColours) {
    // Four bytes per pixel in the order red, green, blue, alpha: red and green in the first row,
    // blue and half-transparent white in the second.
    const unsigned char pixels[2 * 2 * 4] = {255, 0, 0,   255, 0,   255, 0,   255,
                                             0,   0, 255, 255, 255, 255, 255, 128};
    BeginPaint();
    SetColor(10, 20, 30, 40);
    Rect(kDrawFilledRect, 1, 2, 3, 4);
    Rect(kDrawLine, 5, 6, 7, 8);
    // The circle brings its own colour and must leave the current draw colour alone; the textured
    // rectangle at the end still has to show 10, 20, 30, 40.
    Slot<CircleFn>(surface, kDrawColoredCircle)(surface, 50, 60, 12.5f, 200, 100, 0, 255);
    const int id = Slot<NewTextureFn>(surface, kCreateNewTextureID)(surface, true);
    Slot<UploadFn>(surface, kDrawSetTextureRGBA)(surface, id, pixels, 2, 2);
    // At this size the upload would need 40000 bytes, while the array has 16. It must be refused
    // before any pixel is read.
    Slot<UploadFn>(surface, kDrawSetTextureRGBA)(surface, id, pixels, 5000, 2);
    Slot<UploadFn>(surface, kDrawSetTextureRGBA)(surface, id + 1, pixels, 2, 2);
    Slot<SetTextureFn>(surface, kDrawSetTexture)(surface, id);
    Rect(kDrawTexturedRect, 0, 0, 4, 4);
    auto calls = EndPaint().calls;

    // Ten calls are expected because the two refused uploads, at 6 and 7, are recorded as well. A
    // refusal changes no texture, but the call still shows in the paint.
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(calls[0].kind, kTestbedSetColor);
    EXPECT_EQ(calls[1].kind, kTestbedFilledRect);
    EXPECT_EQ(calls[1].color, (testbed::DrawColor{10, 20, 30, 40}));
    EXPECT_EQ(calls[1].x0, 1);
    EXPECT_EQ(calls[1].y1, 4);
    EXPECT_EQ(calls[2].kind, kTestbedLine);
    EXPECT_EQ(calls[2].x1, 7);
    EXPECT_EQ(calls[3].kind, kTestbedCircle);
    EXPECT_EQ(calls[3].radius, 12.5f);
    EXPECT_EQ(calls[3].color, (testbed::DrawColor{200, 100, 0, 255}));
    EXPECT_EQ(calls[4].texture, id);
    EXPECT_EQ(calls[5].width, 2);
    EXPECT_NE(calls[5].pixelHash, 0u);
    EXPECT_EQ(calls[9].kind, kTestbedTexturedRect);
    EXPECT_EQ(calls[9].texture, id);
    EXPECT_EQ(calls[9].color, (testbed::DrawColor{10, 20, 30, 40}));

    TestbedTexture texture{};
    auto read = Export<bool (*)(int, TestbedTexture*)>("vguimatsurface", "Testbed_Draw_Texture");
    // The texture is read after the paint has ended, so this also shows that textures outlive the
    // paint that made them.
    ASSERT_TRUE(read(id, &texture));
    EXPECT_EQ(texture.width, 2) << "an oversized upload leaves the texture as it was";
    EXPECT_EQ(std::memcmp(texture.pixels, pixels, sizeof(pixels)), 0);
    EXPECT_FALSE(read(id + 1, &texture)) << "an id the engine never made has no texture";
}

TEST_F(DrawingStandIn, DrawingOutsideAnyPaintIsKeptApart) {
    // No BeginPaint comes first. The rectangle must go to the stray calls and must not slip into
    // the paint of the frame that follows.
    Rect(kDrawFilledRect, 0, 0, 1, 1);
    host.RunFrames(1);
    EXPECT_EQ(testbed::StrayCalls(host).calls.size(), 1u);
    auto paint = testbed::LastPaint(host);
    ASSERT_TRUE(paint.has_value());
    EXPECT_TRUE(paint->calls.empty());
}

// The surface keeps the last 256 paints and reuses the records of older ones: a kept paint shows
// exactly its own calls and texts, never those of the paint whose place it took.
TEST_F(DrawingStandIn, OnlyTheLatestPaintsAreKeptEachWithItsOwnCalls) {
    auto text = Slot<TextFn>(surface, kDrawColoredText);
    // Paint numbers are counted from here, so the test doesn't depend on how many paints came
    // before.
    const int before = testbed::PaintCount(host);
    constexpr int Paints = 400;
    for (int i = 0; i < Paints; ++i) {
        BeginPaint();
        // Early paints draw more and longer texts than the later ones that take their places.
        const int texts = i < 100 ? 3 : 1 + i % 2;
        for (int k = 0; k < texts; ++k) {
            text(surface, 6, k, i, 255, 255, 255, 255,
                 i < 100 ? "a long text from paint %d, line %d" : "p%d/%d", i, k);
        }
        EndPaint();
    }
    ASSERT_EQ(testbed::PaintCount(host), before + Paints);
    // Of paints 0 to 399 the last 256 are 144 to 399. This asks for number 143, the newest one
    // that must be gone.
    EXPECT_FALSE(testbed::ReadPaint(host, before + Paints - 257).has_value());
    // Paint i from 256 on took the place of paint i - 256, so 256 to 355 follow the early paints
    // with three long texts. A leftover text or call from those would show up here.
    for (int i = Paints - 256; i < Paints; ++i) {
        const auto paint = testbed::ReadPaint(host, before + i);
        ASSERT_TRUE(paint.has_value()) << i;
        std::vector<std::string> expected;
        for (int k = 0; k < 1 + i % 2; ++k) {
            expected.push_back("p" + std::to_string(i) + "/" + std::to_string(k));
        }
        EXPECT_EQ(paint->PluginTexts(), expected) << i;
        EXPECT_EQ(paint->calls.size(), expected.size()) << i;
    }
}

// A plugin's paint hook: the engine's paint first, then a line naming the local player, asked of the
// engine client as a plugin asks when the engine offers it, else of the engine's active slot.
PaintFn enginePaint = nullptr;
// The hook is a plain function without access to the fixture, so what it needs is kept in these
// globals. The test must fill them before the first frame runs.
void* hookSurface = nullptr;
void* engineClient = nullptr;
int (*activeSlot)() = nullptr;
std::vector<int> playersSeen;

// Slots count from 0 and players from 1, so slot 1 is player 2. If the engine client is absent,
// activeSlot must be set, as it is called unchecked.
int LocalPlayer() {
    using LocalPlayerFn = int(THISCALL*)(void*);
    return engineClient != nullptr ? Slot<LocalPlayerFn>(engineClient, kGetLocalPlayer)(engineClient)
                                   : activeSlot() + 1;
}

// Calls the engine's routine first, so the plugin's text comes after whatever the engine draws.
// The player is asked for inside the paint, since it changes from slot to slot.
void THISCALL PaintHook(void* self, int mode) {
    enginePaint(self, mode);
    playersSeen.push_back(LocalPlayer());
    Slot<TextFn>(hookSurface, kDrawColoredText)(hookSurface, 6, 2, 2, 255, 255, 255, 255, "player %d mode %d",
                                                LocalPlayer(), mode);
}

TEST_F(DrawingStandIn, EachFramePaintsEverySlotThroughTheCurrentTableWithItsPlayerLocal) {
    engineClient = Interface("engine", "VEngineClient015");
    // Looked up only when needed, because Export counts a missing function as a test failure.
    activeSlot = engineClient == nullptr ? Export<int (*)()>("engine", "Testbed_Engine_ActiveSlot") : nullptr;
    hookSurface = surface;
    playersSeen.clear();
    // As a local of the test body, the hook ends before the fixture's host does, so the table is
    // put back while the object is still there.
    PrivateTable hook(engineVgui, kPaint, reinterpret_cast<const void*>(&PaintHook));
    // Has to be set before frames run, since PaintHook calls it without a check.
    enginePaint = reinterpret_cast<PaintFn>(const_cast<void*>(hook.previous));
    testbed::SetPaintedSlots(host, 2);
    const int before = testbed::PaintCount(host);

    host.RunFrames(2);

    // Two frames with two slots each give four paints, with the slots in order within each frame.
    EXPECT_EQ(playersSeen, (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(LocalPlayer(), 1) << "the first player is local again after the paints";
    ASSERT_EQ(testbed::PaintCount(host), before + 4);
    for (int i = 0; i < 4; ++i) {
        auto paint = testbed::ReadPaint(host, before + i);
        ASSERT_TRUE(paint.has_value());
        EXPECT_EQ(paint->slot, i % 2);
        EXPECT_EQ(paint->PluginTexts(),
                  (std::vector<std::string>{"player " + std::to_string(i % 2 + 1) + " mode 3"}));
    }
    int mode = -1;
    // This counter belongs to the engine's own paint, so 4 shows that the hook passed every call
    // on.
    EXPECT_EQ(Export<int (*)(int*)>("engine", "Testbed_EngineVGui_PaintCalls")(&mode), 4);
    EXPECT_EQ(mode, 3);

    testbed::SetPaintedSlots(host, 1);
    host.RunFrames(1);
    // The hook is still installed, so the one paint of this frame adds a fifth entry to the four
    // before.
    EXPECT_EQ(playersSeen.size(), 5u);
    EXPECT_EQ(playersSeen.back(), 1);
}

TEST_F(DrawingStandIn, TheEngineDrawsItsMenuWhileTheGameUiIsShown) {
    using VisibleFn = bool(THISCALL*)(void*);
    EXPECT_FALSE(Slot<VisibleFn>(engineVgui, kIsGameUIVisible)(engineVgui));
    host.RunFrames(1);
    EXPECT_TRUE(testbed::LastPaint(host)->calls.empty());

    testbed::SetGameUiVisible(host, true);
    EXPECT_TRUE(Slot<VisibleFn>(engineVgui, kIsGameUIVisible)(engineVgui));
    host.RunFrames(1);
    auto paint = testbed::LastPaint(host);
    ASSERT_TRUE(paint.has_value());
    // Four calls mean the start, the finish and at least two calls between them.
    ASSERT_GE(paint->calls.size(), 4u);
    EXPECT_EQ(paint->calls.front().kind, kTestbedStartDrawing);
    EXPECT_EQ(paint->calls.back().kind, kTestbedFinishDrawing);
    bool titled = false;
    for (const auto& call : paint->calls) {
        EXPECT_TRUE(call.byEngine);
        // The start call may have a clear drawing flag. All others must have it set, the closing
        // finish included.
        EXPECT_TRUE(call.drawing || call.kind == kTestbedStartDrawing);
        titled = titled || call.text == "PAUSED";
    }
    EXPECT_TRUE(titled);
    // The menu is the engine's own drawing, so it must not turn up among the plugin's calls.
    EXPECT_TRUE(paint->PluginCalls().empty());
}

// Deliberately doesn't call onward, so the engine's counter must not move and the caller gets this
// 0 instead of the engine's 1.
int THISCALL SwallowProgress(void*, int) {
    return 0;
}

TEST_F(DrawingStandIn, ProgressBarSlotReachesTheEngineUnlessAHookSwallowsIt) {
    auto update = Export<int (*)(int)>("engine", "Testbed_EngineVGui_UpdateProgress");
    auto calls = Export<int (*)()>("engine", "Testbed_EngineVGui_ProgressCalls");
    auto value = Export<int (*)(int)>("engine", "Testbed_EngineVGui_ProgressValue");
    EXPECT_EQ(update(5), 1);
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(value(0), 5);
    {
        // The hook lives only to the end of this block; the directive after it must reach the
        // engine again.
        PrivateTable hook(engineVgui, kPaint + 12, reinterpret_cast<const void*>(&SwallowProgress));
        EXPECT_EQ(update(6), 0);
        EXPECT_EQ(calls(), 1);
    }
    host.RunLine("@progress 7 3");
    // The directive makes three calls with value 7, which added to the first one gives 4. The
    // swallowed 6 left no entry, so the values are 5, 7, 7, 7 and index 3 is the last.
    EXPECT_EQ(calls(), 4);
    EXPECT_EQ(value(3), 7);
}

std::vector<int> sleepsSeen;
using SleepFn = void(THISCALL*)(void*, int);
SleepFn engineSleep = nullptr;

// Notes the wait that was asked for and then passes on 0. The two values differ on purpose, so the
// test can tell the request from what reached the input system.
void THISCALL SleepHook(void* self, int milliseconds) {
    sleepsSeen.push_back(milliseconds);
    engineSleep(self, 0);
}

TEST_F(DrawingStandIn, InputSystemKeepsButtonsAndCursorAndSleepsWithoutFocus) {
    void* input = Interface("inputsystem", "InputSystemVersion001");
    ASSERT_NE(input, nullptr);
    using ButtonFn = bool(THISCALL*)(void*, int);
    using SetCursorFn = void(THISCALL*)(void*, int, int);
    using GetCursorFn = void(THISCALL*)(void*, int*, int*);
    auto down = [&](int code) { return Slot<ButtonFn>(input, kIsButtonDown)(input, code); };

    host.RunLine("@button W down");
    host.RunLine("@button mouse_left down");
    // Pressed and released again, so that button 108 must read as up, while W (33) and the left
    // mouse button (107) stay down.
    host.RunLine("@button 108 down");
    host.RunLine("@button 108 up");
    EXPECT_TRUE(down(33));
    EXPECT_TRUE(down(107));
    EXPECT_FALSE(down(108));
    EXPECT_FALSE(down(29));
    // Codes outside the button range answer false instead of reading past the stored states.
    EXPECT_FALSE(down(-1));
    EXPECT_FALSE(down(100000));

    host.RunLine("@cursor 640 360");
    int x = 0;
    int y = 0;
    Slot<GetCursorFn>(input, kGetCursorPosition)(input, &x, &y);
    EXPECT_EQ(x, 640);
    EXPECT_EQ(y, 360);
    Slot<SetCursorFn>(input, kSetCursorPosition)(input, 10, 20);
    // Either output may be null when the caller wants only the other coordinate.
    Slot<GetCursorFn>(input, kGetCursorPosition)(input, nullptr, &y);
    EXPECT_EQ(y, 20);

    auto sleeps = Export<int (*)()>("inputsystem", "Testbed_Input_SleepCalls");
    auto lastSleep = Export<int (*)()>("inputsystem", "Testbed_Input_LastSleep");
    host.RunFrames(1);
    EXPECT_EQ(sleeps(), 0) << "a focused window does not wait for input";
    host.RunLine("@focus off");
    sleepsSeen.clear();
    {
        PrivateTable hook(input, kSleepUntilInput, reinterpret_cast<const void*>(&SleepHook));
        // Set before the frames run, because SleepHook calls it unchecked.
        engineSleep = reinterpret_cast<SleepFn>(const_cast<void*>(hook.previous));
        host.RunFrames(2);
    }
    EXPECT_EQ(sleepsSeen, (std::vector<int>{50, 50}));
    EXPECT_EQ(sleeps(), 2);
    EXPECT_EQ(lastSleep(), 0);
}

TEST_F(DrawingStandIn, MaterialSlotsRecordTheirArgumentsAndTheCleanUpTakesItsTime) {
    void* materials = Interface("materialsystem", "VMaterialSystem080");
    ASSERT_NE(materials, nullptr);
    auto clock = Export<const TestbedClockSource* (*)()>("tier0", "TestbedClock")();
    auto calls = Export<int (*)()>("materialsystem", "Testbed_Materials_UncacheCalls");
    auto recompute = Export<int (*)()>("materialsystem", "Testbed_Materials_LastRecompute");
    // -1 means no clean-up yet, which keeps that state apart from the two possible arguments, 0
    // and 1.
    EXPECT_EQ(recompute(), -1);

    const auto before = clock->nowMs();
    host.RunLine("@uncache_materials 1 12");
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(recompute(), 1);
    // The first number of the directive is the argument and the second the milliseconds. An exact
    // 12 is expected, so nothing but the clean-up may move this clock between the two readings.
    EXPECT_EQ(clock->nowMs() - before, 12);
    using UncacheFn = void(THISCALL*)(void*, bool);
    Slot<UncacheFn>(materials, kUncacheUnusedMaterials)(materials, false);
    EXPECT_EQ(recompute(), 0);

    using Slot81Fn = void(THISCALL*)(void*, int, int);
    // Two different values, one of them negative, show up swapped arguments or a lost sign.
    Slot<Slot81Fn>(materials, kMaterialSlot81)(materials, 3, -4);
    int first = 0;
    int second = 0;
    EXPECT_EQ(Export<int (*)(int*, int*)>("materialsystem", "Testbed_Materials_PassedThroughCalls")(&first,
                                                                                                    &second),
              1);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, -4);
}

// Pixels are stored row by row with four bytes each. At width 200, pixel (19, 29) starts at (29 *
// 200 + 19) * 4 = 23276. The coordinates are not checked against the picture.
testbed::DrawColor PixelAt(const std::vector<std::uint8_t>& pixels, int width, int x, int y) {
    const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// A picture of a paint: the shapes where the engine would fill them, the text inside its line.
class PaintPictureTest : public DrawingStandIn {
protected:
    static constexpr int kWidth = 200;
    static constexpr int kHeight = 100;

    // Both picture tests draw this same paint, and ExpectSample names its pixels by number, so a
    // shape moved here must be moved there too.
    testbed::PaintRecord PaintSample() {
        const unsigned char texels[2 * 1 * 4] = {255, 0, 0, 255, 0, 0, 255, 255};
        BeginPaint();
        SetColor(255, 0, 0, 255);
        Rect(kDrawFilledRect, 10, 10, 20, 30);
        SetColor(0, 255, 0, 255);
        Rect(kDrawLine, 30, 5, 30, 50);
        SetColor(255, 255, 255, 128);
        Rect(kDrawFilledRect, 150, 80, 160, 90);
        Slot<TextFn>(surface, kDrawColoredText)(surface, 6, 40, 60, 255, 255, 0, 255, "%s", "MOX 1.5");
        const int id = Slot<NewTextureFn>(surface, kCreateNewTextureID)(surface, true);
        Slot<UploadFn>(surface, kDrawSetTextureRGBA)(surface, id, texels, 2, 1);
        Slot<SetTextureFn>(surface, kDrawSetTexture)(surface, id);
        SetColor(255, 255, 255, 255);
        // Two texels stretched over 20 pixels give ten columns each: red from 100 to 109, blue
        // from 110 to 119. The check looks at the middle of each half. The opaque white set before
        // lets the texels show in their own colours.
        Rect(kDrawTexturedRect, 100, 10, 120, 20);
        return EndPaint();
    }

    void ExpectSample(const std::vector<std::uint8_t>& pixels) {
        using testbed::DrawColor;
        const DrawColor background = testbed::kScreenBackground;
        EXPECT_EQ(PixelAt(pixels, kWidth, 10, 10), (DrawColor{255, 0, 0, 255}));
        EXPECT_EQ(PixelAt(pixels, kWidth, 19, 29), (DrawColor{255, 0, 0, 255}));
        EXPECT_EQ(PixelAt(pixels, kWidth, 20, 29), background) << "the right edge is not filled";
        EXPECT_EQ(PixelAt(pixels, kWidth, 19, 30), background) << "the bottom edge is not filled";
        EXPECT_EQ(PixelAt(pixels, kWidth, 30, 5), (DrawColor{0, 255, 0, 255}));
        // Unlike a rectangle, a line includes its end point: both y = 5 and y = 50 are drawn, in a
        // single column.
        EXPECT_EQ(PixelAt(pixels, kWidth, 30, 50), (DrawColor{0, 255, 0, 255}));
        EXPECT_EQ(PixelAt(pixels, kWidth, 31, 20), background);
        // White at alpha 128 over the background, whose parts are 40, 44 and 52; the added 127
        // rounds to the nearest value. For red, (32640 + 5080 + 127) / 255 gives 148. A different
        // background colour needs these numbers changed as well.
        EXPECT_EQ(PixelAt(pixels, kWidth, 155, 85),
                  (DrawColor{(255 * 128 + 40 * 127 + 127) / 255, (255 * 128 + 44 * 127 + 127) / 255,
                             (255 * 128 + 52 * 127 + 127) / 255, 255}));
        EXPECT_EQ(PixelAt(pixels, kWidth, 105, 15), (DrawColor{255, 0, 0, 255}));
        EXPECT_EQ(PixelAt(pixels, kWidth, 115, 15), (DrawColor{0, 0, 255, 255}));

        // "MOX 1.5" in a 14-pixel font of 8.45-pixel characters: ink only inside its line.
        int ink = 0;
        // The window searched is larger than the room the text may take, so ink that strays just
        // outside the line is found. Seven characters of 8.45 pixels take about 59, from x = 40 to
        // 99, and two pixels of slack are allowed at the left, right and top.
        for (int y = 55; y < 80; ++y) {
            for (int x = 35; x < 110; ++x) {
                if (PixelAt(pixels, kWidth, x, y) == background) {
                    continue;
                }
                ++ink;
                EXPECT_TRUE(x >= 38 && x < 40 + 60 + 2 && y >= 58 && y < 60 + 14) << x << ", " << y;
            }
        }
        // Without this, a picture with no text at all would pass the loop above.
        EXPECT_GT(ink, 40);
        // The blank is the fourth character and reaches from about 65.4 to 73.8, so x = 69 lies
        // near its middle.
        EXPECT_EQ(PixelAt(pixels, kWidth, 69, 67), background) << "the blank between the words";
    }
};

TEST_F(PaintPictureTest, RasterisedPaintShowsEveryCallWhereTheEngineDrawsIt) {
    ExpectSample(testbed::RasterisePaint(host, PaintSample(), kWidth, kHeight));
}

TEST_F(PaintPictureTest, PngDirectiveWritesTheLastPaint) {
    auto paint = PaintSample();
    auto path = std::filesystem::temp_directory_path() / "mox-drawing-standin.png";
    // Removes what an earlier run may have left, so that the file read below can only come from
    // this directive.
    std::filesystem::remove(path);
    host.RunLine("@png " + path.string() + " " + std::to_string(kWidth) + " " + std::to_string(kHeight));
    unsigned char* decoded = nullptr;
    unsigned width = 0;
    unsigned height = 0;
    ASSERT_EQ(lodepng_decode32_file(&decoded, &width, &height, path.string().c_str()), 0u);
    // The decoder allocates the buffer and leaves it to the caller. Copying it into a vector lets
    // it be freed at once, before any of the later checks.
    std::vector<std::uint8_t> pixels(decoded, decoded + std::size_t(width) * height * 4);
    std::free(decoded);
    EXPECT_EQ(width, unsigned(kWidth));
    EXPECT_EQ(height, unsigned(kHeight));
    ExpectSample(pixels);
    EXPECT_NE(host.Transcript().find("pictured in"), std::string::npos);
    std::filesystem::remove(path);
}

} // namespace
