// Stand-in for the engine's 2D drawing interface (VGUI_Surface031): fonts, colours, rectangles,
// lines, circles, texts and textures, each call recorded per paint for the host to read.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/Drawing.hpp"
#include "common/Fonts.hpp"
#include "common/InterfaceRegistry.hpp"
#include "common/Snapshot.hpp"
#include "common/VirtualTable.hpp"

#ifdef _WIN32
#define TB_INTERNAL extern "C"
#else
#define TB_INTERNAL extern "C" __attribute__((visibility("hidden")))
#endif

// Placed in PaintTraverse.S.
TB_INTERNAL void Testbed_Surface_PaintTraverse();

namespace {

// Slots of VGUI_Surface031.
constexpr int kDrawSetColor = 14;
constexpr int kDrawFilledRect = 15;
constexpr int kDrawLine = 18;
constexpr int kDrawSetTextureRGBA = 36;
constexpr int kDrawSetTexture = 37;
constexpr int kDrawTexturedRect = 39;
constexpr int kCreateNewTextureID = 41;
constexpr int kGetFontTall = 72;
constexpr int kDrawingLocator = 117;
constexpr int kGetFontName = 132;
constexpr int kGetCharacterWidth = 147;
constexpr int kDrawColoredCircle = 159;
constexpr int kDrawColoredText = 160;
// The surface has more slots than the plugin calls; it reads some of the later ones (up to 163).
constexpr int kSurfaceSlotCount = 170;

// The engine formats drawn text into a buffer of this size.
constexpr std::size_t kTextBufferSize = 1024;
// Paints kept for the host; older ones are dropped, so that long runs stay bounded.
constexpr std::size_t kKeptPaints = 256;
// Textures larger than this on either side are refused, as the engine refuses oversized uploads.
constexpr int kMaxTextureSide = 4096;

struct SurfaceTag {
    static constexpr const char* name = "VGUI_Surface031";
};

struct Call {
    TestbedDrawCall record;
    std::string text;
    std::string format;
};

struct Paint {
    int index;
    int slot;
    int mode;
    // The first `count` calls are this paint's. Those after them were an earlier paint's, kept with
    // their texts' storage for the next calls to reuse: a long run records without allocating.
    std::size_t count = 0;
    std::vector<Call> calls;

    void Restart(int newIndex, int newSlot, int newMode) {
        index = newIndex;
        slot = newSlot;
        mode = newMode;
        count = 0;
    }

    Call& Next() {
        if (count == calls.size()) {
            calls.emplace_back();
        }
        Call& call = calls[count++];
        call.record = TestbedDrawCall{};
        call.text.clear();
        call.format.clear();
        return call;
    }
};

struct Texture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

struct SurfaceState {
    TestbedObject object{nullptr};
    TestbedTable<SurfaceTag, kSurfaceSlotCount> table;
    unsigned char color[4] = {255, 255, 255, 255};
    int texture = 0;
    int drawingDepth = 0;
    int traversalDepth = 0;
    int nextTexture = 1;
    std::map<int, Texture> textures;
    int paintCount = 0;
    bool painting = false;
    // The kept paints, a ring whose newest is at `newest`.
    std::vector<Paint> paints;
    std::size_t newest = 0;
    // Calls made outside any paint the host ran.
    Paint stray{-1, -1, 0, 0, {}};
    bool offered = true;
    // Heights a test gave fonts in place of their own: a game's font may be far taller.
    std::map<int, int> fontTalls;
};

SurfaceState& State();

Paint& CurrentPaint() {
    SurfaceState& state = State();
    return state.painting ? state.paints[state.newest] : state.stray;
}

Call& Record(int kind) {
    SurfaceState& state = State();
    Call& call = CurrentPaint().Next();
    call.record.kind = kind;
    call.record.byEngine = state.traversalDepth > 0 ? 1 : 0;
    call.record.drawing = state.drawingDepth > 0 ? 1 : 0;
    std::memcpy(&call.record.r, state.color, 4);
    call.record.texture = state.texture;
    return call;
}

void RecordRect(int kind, int x0, int y0, int x1, int y1) {
    Call& call = Record(kind);
    call.record.x0 = x0;
    call.record.y0 = y0;
    call.record.x1 = x1;
    call.record.y1 = y1;
}

unsigned int HashPixels(const unsigned char* pixels, std::size_t size) {
    unsigned int hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ pixels[i]) * 16777619u;
    }
    return hash;
}

void Append(std::string& out, const char* text) {
    out.append(text);
    if (out.size() > kTextBufferSize - 1) {
        out.resize(kTextBufferSize - 1);
    }
}

// The engine's printf-style formatting of a drawn text, done conversion by conversion so that a
// text handed over as its own format is formatted as the engine would format it ("50%" loses its
// stray '%', "%%" becomes "%", "%d" takes an argument) without the stand-in itself writing
// through "%n" or running past its buffer. An unknown conversion prints its character; a '%' at
// the end prints nothing. Written to `out`, which starts empty.
void FormatLikeEngine(const char* format, va_list args, std::string& out) {
    for (const char* p = format; *p != '\0' && out.size() < kTextBufferSize - 1;) {
        if (*p != '%') {
            out.push_back(*p++);
            continue;
        }
        const char* start = p++;
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) {
            ++p;
        }
        std::string directive(start, p);
        auto number = [&] {
            if (*p == '*') {
                directive += std::to_string(va_arg(args, int));
                ++p;
                return;
            }
            while (*p >= '0' && *p <= '9') {
                directive.push_back(*p++);
            }
        };
        number();
        if (*p == '.') {
            directive.push_back(*p++);
            number();
        }
        bool wide = false;
        bool longDouble = false;
        while (*p == 'h' || *p == 'l' || *p == 'L') {
            wide = wide || (p[0] == 'l' && p[1] == 'l');
            longDouble = longDouble || *p == 'L';
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        char conversion = *p++;
        char piece[kTextBufferSize];
        piece[0] = '\0';
        switch (conversion) {
        case '%':
            std::snprintf(piece, sizeof(piece), "%%");
            break;
        case 'd':
        case 'i':
            if (wide) {
                std::snprintf(piece, sizeof(piece), (directive + "lld").c_str(), va_arg(args, long long));
            } else {
                std::snprintf(piece, sizeof(piece), (directive + conversion).c_str(), va_arg(args, int));
            }
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if (wide) {
                std::snprintf(piece, sizeof(piece), (directive + "ll" + conversion).c_str(),
                              va_arg(args, unsigned long long));
            } else {
                std::snprintf(piece, sizeof(piece), (directive + conversion).c_str(),
                              va_arg(args, unsigned int));
            }
            break;
        case 'c':
            std::snprintf(piece, sizeof(piece), (directive + 'c').c_str(), va_arg(args, int));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            if (longDouble) {
                std::snprintf(piece, sizeof(piece), (directive + 'L' + conversion).c_str(),
                              va_arg(args, long double));
            } else {
                std::snprintf(piece, sizeof(piece), (directive + conversion).c_str(), va_arg(args, double));
            }
            break;
        case 'p':
            std::snprintf(piece, sizeof(piece), "%p", va_arg(args, void*));
            break;
        case 's': {
            const char* text = va_arg(args, const char*);
            std::snprintf(piece, sizeof(piece), (directive + 's').c_str(), text != nullptr ? text : "(null)");
            break;
        }
        case 'n':
            va_arg(args, int*);
            break;
        default:
            piece[0] = conversion;
            piece[1] = '\0';
            break;
        }
        Append(out, piece);
    }
}

// The slots, thiscall on the surface object as the engine's are.

void TB_THISCALL DrawSetColor(void*, int r, int g, int b, int a) {
    SurfaceState& state = State();
    state.color[0] = static_cast<unsigned char>(r);
    state.color[1] = static_cast<unsigned char>(g);
    state.color[2] = static_cast<unsigned char>(b);
    state.color[3] = static_cast<unsigned char>(a);
    Record(kTestbedSetColor);
}

void TB_THISCALL DrawFilledRect(void*, int x0, int y0, int x1, int y1) {
    RecordRect(kTestbedFilledRect, x0, y0, x1, y1);
}

void TB_THISCALL DrawLine(void*, int x0, int y0, int x1, int y1) {
    RecordRect(kTestbedLine, x0, y0, x1, y1);
}

void TB_THISCALL DrawColoredCircle(void*, int x, int y, float radius, int r, int g, int b, int a) {
    Call& call = Record(kTestbedCircle);
    call.record.x0 = x;
    call.record.y0 = y;
    call.record.radius = radius;
    call.record.r = static_cast<unsigned char>(r);
    call.record.g = static_cast<unsigned char>(g);
    call.record.b = static_cast<unsigned char>(b);
    call.record.a = static_cast<unsigned char>(a);
}

// Variadic, so cdecl with the object first.
void DrawColoredText(void*, int font, int x, int y, int r, int g, int b, int a, const char* format, ...) {
    Call& call = Record(kTestbedText);
    call.record.font = font;
    call.record.x0 = x;
    call.record.y0 = y;
    call.record.r = static_cast<unsigned char>(r);
    call.record.g = static_cast<unsigned char>(g);
    call.record.b = static_cast<unsigned char>(b);
    call.record.a = static_cast<unsigned char>(a);
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        FormatLikeEngine(format, args, call.text);
        va_end(args);
        call.format.assign(format, strnlen(format, kTextBufferSize - 1));
    }
}

int TB_THISCALL GetFontTall(void*, int font) {
    if (const auto set = State().fontTalls.find(font); set != State().fontTalls.end()) {
        return set->second;
    }
    const TestbedFont* found = TestbedFontByHandle(font);
    return found != nullptr ? found->tall : 0;
}

float TB_THISCALL GetCharacterWidth(void*, int font, int ch, int previous, int next) {
    return TestbedCharacterWidth(font, ch, previous, next);
}

const char* TB_THISCALL GetFontName(void*, int font) {
    const TestbedFont* found = TestbedFontByHandle(font);
    return found != nullptr ? found->name : "";
}

// `procedural` is a bool in a 4-byte stack slot; only its low byte counts.
int TB_THISCALL CreateNewTextureID(void*, int) {
    SurfaceState& state = State();
    int id = state.nextTexture++;
    state.textures[id] = Texture{};
    Record(kTestbedCreateTexture).record.texture = id;
    return id;
}

void TB_THISCALL DrawSetTextureRGBA(void*, int id, const unsigned char* pixels, int width, int height) {
    SurfaceState& state = State();
    Call& call = Record(kTestbedTextureRGBA);
    call.record.texture = id;
    call.record.width = width;
    call.record.height = height;
    auto found = state.textures.find(id);
    if (found == state.textures.end() || pixels == nullptr || width <= 0 || height <= 0 ||
        width > kMaxTextureSide || height > kMaxTextureSide) {
        return;
    }
    std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    found->second.width = width;
    found->second.height = height;
    found->second.pixels.assign(pixels, pixels + size);
    call.record.pixelHash = HashPixels(pixels, size);
}

void TB_THISCALL DrawSetTexture(void*, int id) {
    State().texture = id;
    Record(kTestbedSetTexture);
}

void TB_THISCALL DrawTexturedRect(void*, int x0, int y0, int x1, int y1) {
    RecordRect(kTestbedTexturedRect, x0, y0, x1, y1);
}

void BuildTable(SurfaceState& state) {
    auto& table = state.table;
    table.Set(kDrawSetColor, &DrawSetColor);
    table.Set(kDrawFilledRect, &DrawFilledRect);
    table.Set(kDrawLine, &DrawLine);
    table.Set(kDrawSetTextureRGBA, &DrawSetTextureRGBA);
    table.Set(kDrawSetTexture, &DrawSetTexture);
    table.Set(kDrawTexturedRect, &DrawTexturedRect);
    table.Set(kCreateNewTextureID, &CreateNewTextureID);
    table.Set(kGetFontTall, &GetFontTall);
    table.Set(kDrawingLocator, &Testbed_Surface_PaintTraverse);
    table.Set(kGetFontName, &GetFontName);
    table.Set(kGetCharacterWidth, &GetCharacterWidth);
    table.Set(kDrawColoredCircle, &DrawColoredCircle);
    table.Set(kDrawColoredText, &DrawColoredText);
    state.object.table = table.slots;
}

SurfaceState& State() {
    static SurfaceState state;
    if (state.object.table == nullptr) {
        BuildTable(state);
    }
    return state;
}

const TestbedInterface surfaceInterface("VGUI_Surface031", [] {
    return State().offered ? static_cast<void*>(&State().object) : nullptr;
});

const Paint* FindPaint(int index) {
    SurfaceState& state = State();
    if (index == -1) {
        return &state.stray;
    }
    for (const auto& paint : state.paints) {
        if (paint.index == index) {
            return &paint;
        }
    }
    return nullptr;
}

} // namespace

// Reached from the hand-placed traversal and start routine.

TB_INTERNAL TB_ALIGNS_STACK void Testbed_Surface_EnterTraversal() {
    ++State().traversalDepth;
}

TB_INTERNAL TB_ALIGNS_STACK void Testbed_Surface_LeaveTraversal() {
    SurfaceState& state = State();
    state.traversalDepth = std::max(0, state.traversalDepth - 1);
}

TB_INTERNAL TB_ALIGNS_STACK void Testbed_Surface_RecordStartDrawing(void* surface) {
    SurfaceState& state = State();
    Call& call = Record(kTestbedStartDrawing);
    call.record.onSurface = surface == &state.object ? 1 : 0;
    ++state.drawingDepth;
}

TB_INTERNAL TB_ALIGNS_STACK void Testbed_Surface_FinishDrawing() {
    SurfaceState& state = State();
    Record(kTestbedFinishDrawing);
    state.drawingDepth = std::max(0, state.drawingDepth - 1);
}

// Host side.

// Withdraws the interface, as an engine without it would lack it.
TB_EXPORT void Testbed_Draw_Offer(bool offer) {
    State().offered = offer;
}

// For the host's capture: the table the surface uses now.
TB_EXPORT int Testbed_Snapshot_vguimatsurface(char* out, int size) {
    return snapshot::CopyOut(snapshot::DescribeObject("VGUI_Surface031", &State().object, kSurfaceSlotCount),
                             out, size);
}

// The height the surface gives a font from now on, in place of its own.
TB_EXPORT void Testbed_Draw_SetFontTall(int font, int tall) {
    State().fontTalls[font] = tall;
}

TB_EXPORT void Testbed_Draw_Reset() {
    SurfaceState& state = State();
    state.paints.clear();
    state.newest = 0;
    state.stray.count = 0;
    state.stray.calls.clear();
    state.paintCount = 0;
    state.painting = false;
    state.textures.clear();
    state.nextTexture = 1;
    state.texture = 0;
    state.drawingDepth = 0;
    state.traversalDepth = 0;
    state.fontTalls.clear();
    std::fill(std::begin(state.color), std::end(state.color), 255);
}

// Every drawing call until the matching end belongs to this paint of a split-screen slot.
TB_EXPORT int Testbed_Draw_BeginPaint(int slot, int mode) {
    SurfaceState& state = State();
    if (state.paints.size() < kKeptPaints) {
        state.newest = state.paints.size();
        state.paints.push_back({});
    } else {
        state.newest = (state.newest + 1) % kKeptPaints;
    }
    state.paints[state.newest].Restart(state.paintCount, slot, mode);
    state.painting = true;
    return state.paintCount++;
}

TB_EXPORT void Testbed_Draw_EndPaint() {
    State().painting = false;
}

// Paints begun so far; the last kept ones have the indices just below.
TB_EXPORT int Testbed_Draw_PaintCount() {
    return State().paintCount;
}

// A kept paint by index, or with index -1 the calls made outside any paint.
TB_EXPORT bool Testbed_Draw_Paint(int index, TestbedPaintInfo* out) {
    const Paint* paint = FindPaint(index);
    if (paint == nullptr || out == nullptr) {
        return false;
    }
    *out = {paint->index, paint->slot, paint->mode, static_cast<int>(paint->count)};
    return true;
}

// The call's texts stay valid until its paint is dropped or the record is reset.
TB_EXPORT bool Testbed_Draw_Call(int paintIndex, int callIndex, TestbedDrawCall* out) {
    const Paint* paint = FindPaint(paintIndex);
    if (paint == nullptr || out == nullptr || callIndex < 0 || callIndex >= static_cast<int>(paint->count)) {
        return false;
    }
    const Call& call = paint->calls[static_cast<std::size_t>(callIndex)];
    *out = call.record;
    out->text = call.text.c_str();
    out->format = call.format.c_str();
    return true;
}

TB_EXPORT bool Testbed_Draw_Texture(int id, TestbedTexture* out) {
    auto& textures = State().textures;
    auto found = textures.find(id);
    if (found == textures.end() || out == nullptr) {
        return false;
    }
    *out = {found->second.width, found->second.height, found->second.pixels.data()};
    return true;
}
