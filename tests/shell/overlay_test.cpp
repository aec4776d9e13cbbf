// Guards the overlay painter against writes outside its buffer (clipping, bad sizes, short
// pitches, null pointers), glyph lookups that draw the wrong character, and scaling or alpha
// blending that puts a panel in the wrong place or with the wrong colour.
#include "shell/overlay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Opaque black and opaque white. Tests count or locate INK against BG, so a stray or missing pixel
// changes the result.
constexpr uint32_t BG = 0xFF000000u;
constexpr uint32_t INK = 0xFFFFFFFFu;

// A buffer with a guard row of canaries above and below, to catch writes outside it.
struct Canvas {
    static constexpr uint32_t CANARY = 0xDEADBEEFu;
    // Width and height of the visible part in pixels. `mem` holds two rows more than `h`, so its
    // size must not be taken for the visible area.
    int w, h;
    std::vector<uint32_t> mem;
    // For a 10 × 8 canvas this allocates 10 × 10 pixels: guard row, eight visible rows, guard row.
    // The cast to size_t comes before the multiplication so that it is not done in int.
    Canvas(int width, int height) : w(width), h(height), mem(static_cast<size_t>(width) * (height + 2), BG) {
        std::fill(mem.begin(), mem.begin() + w, CANARY);
        std::fill(mem.end() - w, mem.end(), CANARY);
    }
    // The painter gets this pointer as its buffer start, one row into `mem`. A write one row too
    // high therefore hits the upper guard instead of foreign memory.
    uint32_t* px() { return mem.data() + w; }
    // The + 1 skips the upper guard row, so y counts from the first visible row. There is no range
    // check; callers must stay within the canvas.
    uint32_t at(int x, int y) const { return mem[static_cast<size_t>(y + 1) * w + x]; }
    // Looks at visible rows alone. A write past the right edge of a row wraps into the start of
    // the next one, where the guards don't notice it but this count does.
    int count(uint32_t colour) const {
        int n = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) n += at(x, y) == colour;
        return n;
    }
    bool guards_intact() const {
        for (int x = 0; x < w; x++)
            if (mem[x] != CANARY || mem[mem.size() - w + x] != CANARY) return false;
        return true;
    }
    // Rows as text, '#' for `colour`, for comparing shapes.
    std::string shape(int x0, int y0, int cw, int ch, uint32_t colour) const {
        std::string s;
        for (int y = y0; y < y0 + ch; y++) {
            for (int x = x0; x < x0 + cw; x++) s += at(x, y) == colour ? '#' : '.';
            s += '\n';
        }
        return s;
    }
};

TEST(OverlayPainter, RectanglesClipToTheBuffer) {
    struct Case {
        const char* name;
        int x, y, rw, rh;
        int painted;
    };
    // The painted counts are the areas left after clipping. At x = -3 and width 5 the columns
    // -3..1 keep 0 and 1; at y = -2 and height 4 the rows -2..1 keep 0 and 1, so 2 × 2. In the
    // last case 2147483000 + 2000 exceeds the largest int, so the far edge can't be computed in
    // plain int arithmetic.
    const Case cases[] = {
        {"inside", 2, 3, 4, 5, 20},
        {"over the right and bottom edges", 8, 6, 10, 10, 2 * 2},
        {"over the left and top edges", -3, -2, 5, 4, 2 * 2},
        {"covers all", -100, -100, 1000, 1000, 10 * 8},
        {"entirely outside", 10, 0, 5, 5, 0},
        {"entirely above", 0, -5, 5, 5, 0},
        {"zero width", 1, 1, 0, 5, 0},
        {"negative height", 1, 1, 5, -2, 0},
        {"huge coordinates", 2147483000, 2147483000, 2000, 2000, 0},
    };
    for (const Case& c : cases) {
        Canvas cv(10, 8);
        snes_ovl_fill_rect(cv.px(), cv.w, cv.h, c.x, c.y, c.rw, c.rh, INK);
        EXPECT_EQ(cv.count(INK), c.painted) << c.name;
        EXPECT_TRUE(cv.guards_intact()) << c.name;
    }
}

TEST(OverlayPainter, StrokeIsAOnePixelOutline) {
    Canvas cv(6, 5);
    snes_ovl_stroke_rect(cv.px(), cv.w, cv.h, 1, 1, 4, 3, INK);
    EXPECT_EQ(cv.shape(0, 0, 6, 5, INK),
              "......\n"
              ".####.\n"
              ".#..#.\n"
              ".####.\n"
              "......\n");
    Canvas edge(4, 4);
    // The sides fall on rows and columns -1 and 4, while the canvas covers 0..3. Clamping the
    // rectangle to the buffer before outlining it would wrongly draw a frame along the border, so
    // each side has to be clipped by itself.
    snes_ovl_stroke_rect(edge.px(), edge.w, edge.h, -1, -1, 6, 6, INK);  // every side outside
    EXPECT_EQ(edge.count(INK), 0);
}

TEST(OverlayPainter, Discs) {
    Canvas cv(9, 9);
    // Radius 0 still paints the centre pixel; the negative radius further down paints nothing.
    snes_ovl_fill_disc(cv.px(), cv.w, cv.h, 4, 4, 0, INK);
    EXPECT_EQ(cv.count(INK), 1);
    EXPECT_EQ(cv.at(4, 4), INK);
    Canvas two(9, 9);
    snes_ovl_fill_disc(two.px(), two.w, two.h, 4, 4, 2, INK);
    EXPECT_EQ(two.shape(2, 2, 5, 5, INK),
              "..#..\n"
              ".###.\n"
              "#####\n"
              ".###.\n"
              "..#..\n");
    Canvas none(5, 5);
    snes_ovl_fill_disc(none.px(), none.w, none.h, 2, 2, -1, INK);
    EXPECT_EQ(none.count(INK), 0);
    Canvas corner(5, 5);
    snes_ovl_fill_disc(corner.px(), corner.w, corner.h, 0, 0, 3, INK);  // clipped to a quarter
    // Pixels with x² + y² ≤ 9 in the visible quarter: 4 in row 0, 3 in row 1, 3 in row 2 and 1 in
    // row 3, which makes 11.
    EXPECT_EQ(corner.count(INK), 11);
    EXPECT_TRUE(corner.guards_intact());
}

TEST(OverlayPainter, GlyphsOfTheFont) {
    // The font's 'A' in the bit order of the table: bit 0 is the leftmost pixel.
    const uint8_t a[8] = {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00};
    // The table starts at the space, code 32, hence the subtraction. Checking the bytes first and
    // the drawn shape afterwards tells a wrong table from a wrong bit order: 0x0C has bits 2 and 3
    // set and must show as "..##....".
    EXPECT_EQ(std::vector<uint8_t>(FONT8X8['A' - 32], FONT8X8['A' - 32] + 8), std::vector<uint8_t>(a, a + 8));
    Canvas cv(8, 8);
    snes_ovl_draw_char(cv.px(), cv.w, cv.h, 0, 0, 'A', INK, 1);
    EXPECT_EQ(cv.shape(0, 0, 8, 8, INK),
              "..##....\n"
              ".####...\n"
              "##..##..\n"
              "##..##..\n"
              "######..\n"
              "##..##..\n"
              "##..##..\n"
              "........\n");
    // Every printable code has a glyph and no two share one; space is empty.
    for (int c = 33; c <= 126; c++) {
        int bits = 0;
        for (int r = 0; r < 8; r++) bits += __builtin_popcount(FONT8X8[c - 32][r]);
        EXPECT_GT(bits, 0) << "code " << c;
        // Comparing with lower codes alone covers each pair once. The strings are built with an
        // explicit length of 8 because a glyph may contain zero bytes, as the last row of 'A'
        // does, and these would otherwise end the string early.
        for (int d = 33; d < c; d++)
            EXPECT_NE(std::string(reinterpret_cast<const char*>(FONT8X8[c - 32]), 8),
                      std::string(reinterpret_cast<const char*>(FONT8X8[d - 32]), 8))
                << "codes " << c << " and " << d;
    }
}

TEST(OverlayPainter, CharacterMapping) {
    struct Case {
        const char* name;
        int code;
        int same_as;
    };
    // Codes are passed as int, so 200 and -3 arrive unchanged. They need the fallback to '?'
    // before the table is indexed, since -3 - 32 would point in front of it.
    const Case cases[] = {
        {"lower case", 'g', 'G'}, {"code 200", 200, '?'}, {"code 91", '[', '?'},
        {"code 127", 127, '?'},   {"negative", -3, '?'},  {"digit", '7', '7'},
    };
    for (const Case& c : cases) {
        Canvas got(8, 8), want(8, 8);
        snes_ovl_draw_char(got.px(), 8, 8, 0, 0, c.code, INK, 1);
        snes_ovl_draw_char(want.px(), 8, 8, 0, 0, c.same_as, INK, 1);
        EXPECT_EQ(got.mem, want.mem) << c.name;
        // Without this check, two canvases that both stayed blank would count as equal.
        EXPECT_GT(got.count(INK), 0) << c.name;
    }
}

TEST(OverlayPainter, TextAtScaleTwo) {
    Canvas got(40, 16), want(40, 16);
    snes_ovl_draw_text(got.px(), got.w, got.h, 0, 0, "ab", INK, 2);
    // 'A' then 'B', 16 pixels apart, each bit a 2 × 2 block.
    snes_ovl_draw_char(want.px(), want.w, want.h, 0, 0, 'A', INK, 2);
    snes_ovl_draw_char(want.px(), want.w, want.h, 16, 0, 'B', INK, 2);
    EXPECT_EQ(got.mem, want.mem);
    // At scale 2, bit 2 covers columns 4 and 5 in rows 0 and 1. The two probes are opposite
    // corners of that block, which pins the scale independently of the comparison above, where
    // both sides use the same painter.
    EXPECT_EQ(got.at(4, 0), INK);  // 'A' row 0 bit 2 at scale 2
    EXPECT_EQ(got.at(5, 1), INK);
    Canvas nothing(8, 8);
    snes_ovl_draw_text(nothing.px(), 8, 8, 0, 0, nullptr, INK, 1);
    EXPECT_EQ(nothing.count(INK), 0);
    Canvas cut(12, 8);  // the second character falls partly outside
    snes_ovl_draw_text(cut.px(), cut.w, cut.h, 0, 0, "HH", INK, 1);
    EXPECT_TRUE(cut.guards_intact());
}

TEST(OverlayPainter, ButtonBadge) {
    // 19 is 2 × 9 + 1, so a badge of radius 9 drawn at (0, 0) has its centre at (9, 9) and just
    // touches the edges.
    Canvas cv(19, 19);
    snes_ovl_draw_button(cv.px(), cv.w, cv.h, 0, 0, 'A', 0xFF00FF00u);
    EXPECT_EQ(cv.at(9, 0), 0xFF00FF00u);      // ring, radius 9
    EXPECT_EQ(cv.at(9, 1), 0xFF171B25u);      // inside, radius 8
    // This pixel lies inside the inner disc, so it has the ring colour only if the letter is drawn
    // after the dark filling.
    EXPECT_EQ(cv.at(5 + 2, 5), 0xFF00FF00u);  // 'A' row 0 bit 2 at (x + 5, y + 5)
    EXPECT_EQ(cv.at(0, 0), BG);
}

TEST(OverlayPainter, AlphaBlendOfThePanel) {
    struct Case {
        uint32_t src, dst, want;
    };
    const Case cases[] = {
        // Red at 128 over blue: (255 × 128) / 255 = 128 red, (255 × 127) / 255 = 127 blue.
        {0x80FF0000u, 0xFF0000FFu, 0xFF800000u | 127u},
        // Red at 127: 127 red, 128 blue.
        {0x7FFF0000u, 0xFF0000FFu, 0xFF7F0000u | 128u},
        {0x00FF0000u, 0xFF0000FFu, 0xFF0000FFu},  // transparent: untouched
        {0xFF123456u, 0x00ABCDEFu, 0xFF123456u},  // opaque: copied
        {0x01FFFFFFu, 0x00000000u, 0xFF010101u},  // alpha becomes 255
    };
    for (const Case& c : cases) {
        uint32_t dst = c.dst;
        // One source pixel onto one destination pixel, with a pitch of 4 bytes, keeps scaling out
        // of the result and leaves the blend alone to be tested.
        snes_ovl_blit_panel_rect(&dst, 4, 1, 1, &c.src, 1, 1, 0, 0, 1, 1);
        EXPECT_EQ(dst, c.want) << std::hex << c.src << " over " << c.dst;
    }
}

TEST(OverlayPainter, PanelFitsAndCentres) {
    // A 256 × 224 image in 512 × 512 lands at (0, 32) with size 512 × 448.
    std::vector<uint32_t> src(256 * 224);
    // Each pixel encodes its own position, x in bits 8 to 15 and y in the low byte, so a wrong
    // sample shows where it came from. None equals the background 0xFF0000FF, which would need y =
    // 255 while y ends at 223.
    for (int y = 0; y < 224; y++)
        for (int x = 0; x < 256; x++) src[y * 256 + x] = 0xFF000000u | (x << 8) | y;
    std::vector<uint32_t> dst(512 * 512, 0xFF0000FFu);
    // The scale is the smaller of 512 / 256 = 2 and 512 / 224 ≈ 2.29, giving 448 rows and a margin
    // of (512 - 448) / 2 = 32 above and below. The pitch is in bytes, hence 512 * 4.
    snes_ovl_blit_panel(dst.data(), 512 * 4, 512, 512, src.data(), 256, 224);
    EXPECT_EQ(dst[31 * 512 + 100], 0xFF0000FFu);
    EXPECT_EQ(dst[32 * 512 + 0], src[0]);
    EXPECT_EQ(dst[(32 + 447) * 512 + 511], src[223 * 256 + 255]);
    EXPECT_EQ(dst[(32 + 448) * 512 + 100], 0xFF0000FFu);
    // Odd coordinates must round down: (301, 101) within the image halves to source pixel (150,
    // 50).
    EXPECT_EQ(dst[(32 + 101) * 512 + 301], src[50 * 256 + 150]);
    // A tall image in a wide buffer: full height, centred horizontally.
    std::vector<uint32_t> tall(10 * 40, 0xFFFFFFFFu);
    std::vector<uint32_t> wide(100 * 20, BG);
    snes_ovl_blit_panel(wide.data(), 400, 100, 20, tall.data(), 10, 40);
    // Both stay -1 if nothing white is found, which fails the expectations below.
    int left = -1, right = -1;
    for (int x = 0; x < 100; x++) {
        if (wide[10 * 100 + x] == 0xFFFFFFFFu) {
            if (left < 0) left = x;
            right = x;
        }
    }
    EXPECT_EQ(left, 47);
    EXPECT_EQ(right, 51);  // 5 columns (20 × 10 / 40) from (100 − 5) / 2
}

TEST(OverlayPainter, ScalingRefusesBadArguments) {
    uint32_t src[4] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        bool null_dst, null_src;
        int dst_pitch, dw, dh, sw, sh;
    };
    const Case cases[] = {
        {"null destination", true, false, 16, 4, 4, 2, 2},
        {"null source", false, true, 16, 4, 4, 2, 2},
        {"pitch below the width", false, false, 12, 4, 4, 2, 2},
        {"zero pitch", false, false, 0, 4, 4, 2, 2},
        {"zero source width", false, false, 16, 4, 4, 0, 2},
        {"negative source height", false, false, 16, 4, 4, 2, -2},
        {"zero destination", false, false, 16, 0, 4, 2, 2},
    };
    for (const Case& c : cases) {
        Canvas cv(4, 4);
        uint32_t* d = c.null_dst ? nullptr : cv.px();
        const uint32_t* s = c.null_src ? nullptr : src;
        snes_ovl_blit_panel_rect(d, c.dst_pitch, c.dw, c.dh, s, c.sw, c.sh, 0, 0, 4, 4);
        // The source pitch follows the source width, so the refusal is due to the argument named
        // in the case. All three entry points run on one canvas, and none may touch it.
        snes_ovl_upscale_frame(d, c.dst_pitch, c.dw, c.dh, s, c.sw * 4, c.sw, c.sh);
        snes_ovl_blit_panel(d, c.dst_pitch, c.dw, c.dh, s, c.sw, c.sh);
        EXPECT_EQ(cv.count(BG), 16) << c.name;
        EXPECT_TRUE(cv.guards_intact()) << c.name;
    }
    Canvas cv(4, 4);
    // A row of two pixels needs 8 bytes, and the pitch given is 4.
    snes_ovl_upscale_frame(cv.px(), 16, 4, 4, src, 4, 2, 2);             // source pitch below its row
    snes_ovl_blit_panel_rect(cv.px(), 16, 4, 4, src, 2, 2, 0, 0, 0, 4);  // zero-width rectangle
    EXPECT_EQ(cv.count(BG), 16);
}

TEST(OverlayPainter, UpscaleIsNearestNeighbour) {
    const uint32_t src[6] = {1, 2, 3, 4, 5, 6};  // 3 × 2
    std::vector<uint32_t> d(7 * 4, 0);
    // The destination pitch is 7 pixels for a width of 6. The values 1 to 6 have zero alpha and
    // still arrive unchanged: this function copies pixels, whereas the panel blit would treat them
    // as transparent.
    snes_ovl_upscale_frame(d.data(), 7 * 4, 6, 4, src, 3 * 4, 3, 2);
    const std::vector<uint32_t> want = {1, 1, 2, 2, 3, 3, 0, 1, 1, 2, 2, 3, 3, 0,
                                        4, 4, 5, 5, 6, 6, 0, 4, 4, 5, 5, 6, 6, 0};
    EXPECT_EQ(d, want);  // the seventh column of each row lies past the width: untouched
}

}  // namespace
