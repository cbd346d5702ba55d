// Pictures of recorded paints, so that a person can look at what a plugin drew: rectangles, lines,
// circles and textures as the engine fills them, and texts in a stroke font of the testbed's own,
// laid out with the engine's font heights and character widths.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "common/Fonts.hpp"
#include "common/Testbed.hpp"
#include "host/DrawRecord.hpp"
#include "host/Host.hpp"

#include <lodepng.h>

namespace testbed {

namespace {

// Replays one recorded paint into a block of RGBA pixels and can save it as a PNG. RasterisePaint
// starts a Canvas in the screen's background colour, draws the recorded calls in order so that
// later ones blend over earlier ones, and hands back the pixel buffer. Every shape ends in
// Canvas::Blend, the one place that changes a pixel after the constructor. Text goes through
// Glyph, which turns the digit strings from GlyphOf into squares and lines. Textures come from a
// function looked up in the host. WritePaintPicture checks the size before it draws and encodes.
constexpr int kMaxPictureSide = 8192;
// Circles are drawn as this many points per pixel of circumference, at most this many.
constexpr int kMaxCirclePoints = 1 << 16;

// Printable ASCII from ' ': polylines separated by blanks, each a run of points written as two
// digits, x from 0 to 4 across the glyph and y from 0 (cap height) to 6 (baseline), 7 below it.
// Lower-case letters are the capitals drawn at x-height.
const char* const kGlyphs[] = {
    "",                           // ' '
    "2024 2526",                  // !
    "1011 3031",                  // "
    "1016 3036 0242 0444",        // #
    "400003434606 2027",          // $
    "0640 0010110100 3545463635", // %
    "46121120310405163644",       // &
    "2021",                       // '
    "30212536",                   // (
    "10212516",                   // )
    "2125 0244 4204",             // *
    "2125 0343",                  // +
    "252617",                     // ,
    "0343",                       // -
    "2526",                       // .
    "0640",                       // /
    "0040460600 0640",            // 0
    "112026 1636",                // 1
    "004043030646",               // 2
    "00404606 1343",              // 3
    "000343 4046",                // 4
    "4000023243453606",           // 5
    "400006464303",               // 6
    "004016",                     // 7
    "0040460600 0343",            // 8
    "430300404606",               // 9
    "2122 2425",                  // :
    "2122 242516",                // ;
    "400346",                     // <
    "0242 0444",                  // =
    "004306",                     // >
    "0040422324 2526",            // ?
    "343212144440000646",         // @
    "0602204246 0444",            // A
    "00063645443303 0030414233",  // B
    "40000646",                   // C
    "00062644422000",             // D
    "40000646 0333",              // E
    "400006 0333",                // F
    "400006464323",               // G
    "0006 4046 0343",             // H
    "1030 2026 1636",             // I
    "40460604",                   // J
    "0006 400346",                // K
    "000646",                     // L
    "0600234046",                 // M
    "06004640",                   // N
    "0040460600",                 // O
    "0600404303",                 // P
    "0040460600 2446",            // Q
    "0600404303 2346",            // R
    "400003434606",               // S
    "0040 2026",                  // T
    "00064640",                   // U
    "002640",                     // V
    "0016233640",                 // W
    "0046 4006",                  // X
    "002340 2326",                // Y
    "00400646",                   // Z
    "30202636",                   // [
    "0046",                       // backslash
    "10202616",                   // ]
    "022042",                     // ^
    "0747",                       // _
    "1021",                       // `
};
// GlyphOf indexes the table by ch - ' ', so it needs exactly 65 entries (codes 32 to 96). A lost
// or extra string fails here instead of shifting the characters after it.
static_assert(sizeof(kGlyphs) / sizeof(kGlyphs[0]) == '`' - ' ' + 1);
// '{', '|', '}', '~'
const char* const kClosingGlyphs[] = {"30212213242536", "2027", "10212233242516", "03123443"};
// Any other character: an empty box.
const char* const kMissingGlyph = "0040460600";

// Sets lowerCase on every path and returns a string constant, never null, so Glyph can walk the
// result unchecked.
const char* GlyphOf(int ch, bool& lowerCase) {
    lowerCase = ch >= 'a' && ch <= 'z';
    if (lowerCase) {
        // 'a' (97) becomes 'A' (65), entry 33 of the table; the flag is then all that tells Glyph
        // to draw it smaller.
        ch -= 'a' - 'A';
    }
    if (ch >= ' ' && ch <= '`') {
        return kGlyphs[ch - ' '];
    }
    // Lower-case letters were moved down above, so codes 123 to 126 are all that reach this table.
    // Control characters and bytes from 127 up get the box.
    if (ch >= '{' && ch <= '~') {
        return kClosingGlyphs[ch - '{'];
    }
    return kMissingGlyph;
}

class Canvas {
public:
    // Four bytes per pixel, rows from the top without padding. The product is computed as size_t
    // from its first factor; at the largest side, 8192, it is 268,435,456 bytes. Both sides must
    // be positive, which RasterisePaint ensures by clamping.
    Canvas(int width, int height) : width(width), height(height), pixels(std::size_t(width) * height * 4) {
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = static_cast<std::uint8_t>(kScreenBackground.r);
            pixels[i + 1] = static_cast<std::uint8_t>(kScreenBackground.g);
            pixels[i + 2] = static_cast<std::uint8_t>(kScreenBackground.b);
            // Blend writes only the three colour bytes, so the alpha set here stays and the
            // picture is opaque throughout.
            pixels[i + 3] = 255;
        }
    }

    // Source over the opaque screen.
    void Blend(int x, int y, DrawColor color) {
        if (x < 0 || y < 0 || x >= width || y >= height || color.a <= 0) {
            return;
        }
        std::uint8_t* pixel = &pixels[(std::size_t(y) * width + x) * 4];
        // Capped so that the background's share, 255 - alpha, cannot go negative.
        const int alpha = std::min(color.a, 255);
        const int source[3] = {color.r, color.g, color.b};
        for (int i = 0; i < 3; ++i) {
            // Adding 127 rounds to the nearest value: 201 over 100 at alpha 128 gives 38428 + 127,
            // divided by 255, which is 151, where plain division would give 150. Alpha 255 yields
            // the source exactly.
            pixel[i] = static_cast<std::uint8_t>((source[i] * alpha + pixel[i] * (255 - alpha) + 127) / 255);
        }
    }

    // The engine fills from (x0, y0) up to but not including (x1, y1).
    void FillRect(int x0, int y0, int x1, int y1, DrawColor color) {
        // The corners may come in either order and are cut to the picture before the loops, so a
        // huge rectangle costs no more than the picture's area. With x0 = 10 and x1 = -5, columns
        // 0 to 9 are filled. Equal coordinates fill nothing.
        const int left = std::max(std::min(x0, x1), 0);
        const int right = std::min(std::max(x0, x1), width);
        const int top = std::max(std::min(y0, y1), 0);
        const int bottom = std::min(std::max(y0, y1), height);
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                Blend(x, y, color);
            }
        }
    }

    void Square(double x, double y, int thickness, DrawColor color) {
        // Centres odd sizes: thickness 3 at 10 covers 9 to 11. An even size leans right and down:
        // thickness 2 covers 10 and 11.
        const int left = static_cast<int>(std::lround(x)) - (thickness - 1) / 2;
        const int top = static_cast<int>(std::lround(y)) - (thickness - 1) / 2;
        FillRect(left, top, left + thickness, top + thickness, color);
    }

    // Both ends included; the segment is first cut to the picture, so far-off ends cost nothing.
    void Line(double x0, double y0, double x1, double y1, int thickness, DrawColor color) {
        double start = 0.0;
        double end = 1.0;
        // The cut is made a little outside the picture, because a square centred just beyond the
        // edge can still reach into it.
        const double margin = thickness + 1.0;
        const double dx = x1 - x0;
        const double dy = y1 - y0;
        // Liang-Barsky clipping: a point at fraction t of the segment is inside an edge when p * t
        // <= q, for the left, right, top and bottom edges in turn.
        const double p[4] = {-dx, dx, -dy, dy};
        const double q[4] = {x0 + margin, width + margin - x0, y0 + margin, height + margin - y0};
        for (int i = 0; i < 4; ++i) {
            // The segment runs parallel to this edge, so it is wholly inside or wholly outside,
            // and dividing by p would be meaningless.
            if (p[i] == 0.0) {
                if (q[i] < 0.0) {
                    return;
                }
                continue;
            }
            const double t = q[i] / p[i];
            // A negative p means the segment enters across this edge, so start moves up; otherwise
            // it leaves and end moves down. From x = -1000 to 1000 on a picture 100 wide with
            // thickness 1, start is 0.499 and end 0.551, leaving x from -2 to 102.
            if (p[i] < 0.0) {
                start = std::max(start, t);
            } else {
                end = std::min(end, t);
            }
        }
        if (!(start <= end)) {
            return;
        }
        const double ax = x0 + dx * start;
        const double ay = y0 + dy * start;
        const double bx = x0 + dx * end;
        const double by = y0 + dy * end;
        // One step per pixel along the longer axis, so neighbouring squares leave no gap. A
        // segment of length zero takes no steps and draws one square.
        const int steps = static_cast<int>(std::ceil(std::max(std::fabs(bx - ax), std::fabs(by - ay))));
        for (int i = 0; i <= steps; ++i) {
            const double t = steps > 0 ? double(i) / steps : 0.0;
            Square(ax + (bx - ax) * t, ay + (by - ay) * t, thickness, color);
        }
    }

    void Circle(int x, int y, float radius, DrawColor color) {
        // Written as a negation so that a NaN radius is refused too. The upper limit also keeps
        // the point count below within the range of int.
        if (!(radius >= 0.0f) || radius > kMaxPictureSide * 2) {
            return;
        }
        // Two points per pixel of circumference close the gaps that rounding would leave: radius
        // 10 gives 126 points. Radius 0 still gets 8, all on the centre pixel.
        const int points = std::clamp(static_cast<int>(std::ceil(2.0 * std::numbers::pi * radius * 2.0)), 8,
                                      kMaxCirclePoints);
        for (int i = 0; i < points; ++i) {
            const double angle = 2.0 * std::numbers::pi * i / points;
            Square(x + radius * std::cos(angle), y + radius * std::sin(angle), 1, color);
        }
    }

    void Text(const DrawCall& call) {
        const TestbedFont* font = TestbedFontByHandle(call.font);
        if (font == nullptr) {
            return;
        }
        // One pixel of stroke for each 14 of font height, and at least one: 28 gives 2.
        const int thickness = std::max(1, static_cast<int>(std::lround(font->tall / 14.0)));
        const std::string& text = call.text;
        // The rim of an outline font goes under every glyph before any glyph is drawn.
        for (int pass = font->outline ? 0 : 1; pass < 2; ++pass) {
            // The rim is black but fades with the text's own alpha. Its strokes are two pixels
            // thicker, so one pixel shows on each side.
            const DrawColor color = pass == 0 ? DrawColor{0, 0, 0, call.color.a} : call.color;
            // Starts again in each pass, so that rim and glyph land on the same spot.
            double pen = call.x0;
            for (std::size_t i = 0; i < text.size(); ++i) {
                // Through unsigned char, since a plain char may be negative for bytes above 127.
                const int ch = static_cast<unsigned char>(text[i]);
                // The width may depend on the neighbouring characters; 0 stands for none at either
                // end of the text.
                const int previous = i > 0 ? static_cast<unsigned char>(text[i - 1]) : 0;
                const int next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
                const double advance = TestbedCharacterWidth(call.font, ch, previous, next);
                Glyph(ch, pen, call.y0, advance, font->tall, pass == 0 ? thickness + 2 : thickness, color);
                pen += advance;
                if (pen > width) {
                    break;
                }
            }
        }
    }

    // The glyph fills the middle of its cell: 70% of the advance across, the cap height 65% of
    // the font's height below a 15% top margin.
    void Glyph(int ch, double left, int top, double advance, int tall, int thickness, DrawColor color) {
        bool lowerCase = false;
        const char* strokes = GlyphOf(ch, lowerCase);
        const double unitX = advance * 0.7 / 4.0;
        const double unitY = tall * 0.65 / 6.0;
        // With advance 20, grid x 0 to 4 maps to 3 to 17 pixels from the left. With height 40,
        // grid y 0 to 6 maps to 6 to 32 pixels from the top. Lower case squeezes 0 to 6 into 2 to
        // 6, so it starts lower but keeps the same baseline.
        auto px = [&](int gx) { return left + advance * 0.15 + gx * unitX; };
        auto py = [&](int gy) { return top + tall * 0.15 + (lowerCase ? 2.0 + gy * 2.0 / 3.0 : gy) * unitY; };
        for (const char* p = strokes; *p != '\0';) {
            if (*p == ' ') {
                ++p;
                continue;
            }
            int lastX = p[0] - '0';
            int lastY = p[1] - '0';
            Square(px(lastX), py(lastY), thickness, color);
            // Digits are read in pairs, so each run in the tables must have an even number of
            // them; an odd run would step over the blank or the terminator that ends it.
            for (p += 2; p[0] >= '0' && p[0] <= '9'; p += 2) {
                const int x = p[0] - '0';
                const int y = p[1] - '0';
                Line(px(lastX), py(lastY), px(x), py(y), thickness, color);
                lastX = x;
                lastY = y;
            }
        }
    }

    // The engine stretches the texture over the rectangle and tints it with the colour in effect.
    void Texture(const DrawCall& call, const TestbedTexture& texture) {
        const int w = call.x1 - call.x0;
        const int h = call.y1 - call.y0;
        // A reversed or empty rectangle draws nothing here, unlike in FillRect, and this also
        // keeps w and h from being zero divisors below.
        if (w <= 0 || h <= 0 || texture.pixels == nullptr || texture.width <= 0 || texture.height <= 0) {
            return;
        }
        for (int y = std::max(call.y0, 0); y < std::min(call.y1, height); ++y) {
            // Picks the nearest texel without smoothing: row 100 of 256 on a texture 64 high reads
            // row 25. Counting from call.y0 rather than the clipped start keeps a partly hidden
            // texture in place, and 64 bits keep the product from overflowing.
            const int v = static_cast<int>((std::int64_t(y - call.y0) * texture.height) / h);
            for (int x = std::max(call.x0, 0); x < std::min(call.x1, width); ++x) {
                const int u = static_cast<int>((std::int64_t(x - call.x0) * texture.width) / w);
                const std::uint8_t* texel = &texture.pixels[(std::size_t(v) * texture.width + u) * 4];
                // Each channel is scaled by the tint, where 255 leaves it unchanged: 200 tinted by
                // 128 becomes 100. Texels whose alpha comes to 0 are skipped by Blend.
                Blend(x, y,
                      {texel[0] * call.color.r / 255, texel[1] * call.color.g / 255,
                       texel[2] * call.color.b / 255, texel[3] * call.color.a / 255});
            }
        }
    }

    // Fixed for the canvas's life, because the size of the buffer and the index in Blend both rest
    // on them.
    const int width;
    const int height;
    std::vector<std::uint8_t> pixels;
};

} // namespace

std::vector<std::uint8_t> RasterisePaint(const Host& host, const PaintRecord& paint, int width, int height) {
    // The returned buffer has the clamped size, so a caller that passes sizes out of range must
    // apply the same limits before indexing it.
    width = std::clamp(width, 1, kMaxPictureSide);
    height = std::clamp(height, 1, kMaxPictureSide);
    Canvas canvas(width, height);
    // When the lookup gives null, textured rectangles are left out and everything else is still
    // drawn.
    auto texture = host.Function<bool (*)(int, TestbedTexture*)>("vguimatsurface", "Testbed_Draw_Texture");
    for (const auto& call : paint.calls) {
        switch (call.kind) {
        case kTestbedFilledRect:
            canvas.FillRect(call.x0, call.y0, call.x1, call.y1, call.color);
            break;
        case kTestbedLine:
            canvas.Line(call.x0, call.y0, call.x1, call.y1, 1, call.color);
            break;
        case kTestbedCircle:
            canvas.Circle(call.x0, call.y0, call.radius, call.color);
            break;
        case kTestbedText:
            canvas.Text(call);
            break;
        case kTestbedTexturedRect: {
            TestbedTexture pixels{};
            if (texture != nullptr && texture(call.texture, &pixels)) {
                canvas.Texture(call, pixels);
            }
            break;
        }
        default:
            break;
        }
    }
    // The buffer is a member, so without the move it would be copied; the canvas is not used
    // again.
    return std::move(canvas.pixels);
}

bool WritePaintPicture(const Host& host, const PaintRecord& paint, int width, int height,
                       const std::string& path, std::string& error) {
    // Refused rather than clamped: the encoder below is given these same sizes, and a buffer
    // clamped smaller would make it read past the end.
    if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide) {
        error = "a picture is 1 to " + std::to_string(kMaxPictureSide) + " pixels on each side";
        return false;
    }
    auto pixels = RasterisePaint(host, paint, width, height);
    unsigned code = lodepng_encode32_file(path.c_str(), pixels.data(), static_cast<unsigned>(width),
                                          static_cast<unsigned>(height));
    // lodepng returns 0 for success; error is set only when the call fails.
    if (code != 0) {
        error = lodepng_error_text(code);
        return false;
    }
    return true;
}

} // namespace testbed
