// Guards against pictures that differ from the console's: layer and sprite priorities per BG
// mode, colour math enables, direct colour, hi-res, EXTBG, Mode 7 wrapping, mosaic and windows,
// each checked on small hand-built states with both renderers; and against a frame that says it
// was narrow when a line of it was drawn 512 columns wide.
#include <gtest/gtest.h>

#include <cstdint>

#include "hw/ppu/ppu.h"
#include "ppu_scene.h"

namespace {

constexpr uint16_t RED = 0x001F, GREEN = 0x03E0, BLUE = 0x7C00, WHITE = 0x7FFF, YELLOW = 0x03FF;

// The 32-bit pixel of a BGR15 colour at full brightness.
uint32_t rgb(uint16_t c) {
    auto x = [](int v) { return static_cast<uint32_t>((v << 3) | (v >> 2)); };
    return x(c & 31) << 16 | x((c >> 5) & 31) << 8 | x((c >> 10) & 31);
}

// Character `tile` at word base `chr` with every pixel of colour `colour`.
void solid_tile(PpuScene& s, uint16_t chr, int tile, int bpp, int colour) {
    const uint16_t start = static_cast<uint16_t>(chr + tile * bpp * 4);
    for (int row = 0; row < 8; row++)
        for (int pair = 0; pair < bpp / 2; pair++) {
            const uint16_t lo = (colour >> (pair * 2)) & 1 ? 0x00FF : 0;
            const uint16_t hi = (colour >> (pair * 2 + 1)) & 1 ? 0xFF00 : 0;
            s.vram(static_cast<uint16_t>(start + pair * 8 + row), lo | hi);
        }
}

// Character row 0-7 of `tile` with eight given pixel colours (4 bits per pixel).
void tile_row_4bpp(PpuScene& s, uint16_t chr, int tile, int row, const int (&px)[8]) {
    uint16_t p01 = 0, p23 = 0;
    for (int c = 0; c < 8; c++) {
        const int bit = 7 - c;
        p01 |= static_cast<uint16_t>((px[c] & 1) << bit | ((px[c] >> 1) & 1) << (bit + 8));
        p23 |= static_cast<uint16_t>(((px[c] >> 2) & 1) << bit | ((px[c] >> 3) & 1) << (bit + 8));
    }
    s.vram(static_cast<uint16_t>(chr + tile * 16 + row), p01);
    s.vram(static_cast<uint16_t>(chr + tile * 16 + 8 + row), p23);
}

// Layer n: 32x32 map at word 0x400 × (n + 1) filled with character 1 (palette, priority),
// characters at word 0x1000 × (n + 2).
void fill_layer(PpuScene& s, int layer, int bpp, int palette, int priority) {
    const uint16_t map = static_cast<uint16_t>(0x400 * (layer + 1));
    const uint16_t chr = static_cast<uint16_t>(0x1000 * (layer + 2));
    s.w(static_cast<uint8_t>(0x07 + layer), static_cast<uint8_t>(4 * (layer + 1)));
    const int shift = (layer & 1) * 4;
    const uint8_t nba = layer < 2 ? s.ppu->regs.bg12nba : s.ppu->regs.bg34nba;
    s.w(layer < 2 ? 0x0B : 0x0C, static_cast<uint8_t>((nba & ~(0xF << shift)) | (layer + 2) << shift));
    for (int i = 0; i < 1024; i++)
        s.vram(static_cast<uint16_t>(map + i), static_cast<uint16_t>(1 | palette << 10 | priority << 13));
    solid_tile(s, chr, 1, bpp, 1);
}

// Sprite 0: an 8x8 block of colour 1 in palette 0 (CGRAM 129) over lines 1-8, columns 0-7.
void put_sprite(PpuScene& s, int priority) {
    s.w(0x01, 0x03);  // characters at word 0x6000
    solid_tile(s, 0x6000, 0, 4, 1);
    s.sprite(0, 0, 0, 0, static_cast<uint8_t>(priority << 4));
    for (int i = 1; i < 128; i++) s.sprite(i, 0, 0xF0, 0, 0);  // parked below the picture
}

class PpuGolden : public ::testing::TestWithParam<uint32_t> {
   protected:
    // Runs lines 1-8 with the renderer under test and returns column 4 of line 4.
    uint32_t draw(PpuScene& s) {
        s.w(0x00, 0x0F);
        s.begin(GetParam());
        s.lines(1, 8);
        return s.px(4, 4);
    }
};

struct PriorityCase {
    const char* what;
    uint8_t bgmode;
    int layers[2][2];  // {layer, priority} pairs; layer -1 unused
    int sprite;        // sprite priority, -1 none
    uint16_t expect;
};

TEST_P(PpuGolden, LayerAndSpritePrioritiesPerMode) {
    // Colours: mode 0 blocks BG1 1, BG2 33, BG3 65, BG4 97; mode 1-3 BG1 1, BG2 17 (palette 1),
    // mode 1 BG3 9 (palette 2); sprites 129.
    const PriorityCase cases[] = {
        {"mode 1: BG1 low over BG3 high", 0x01, {{0, 0}, {2, 1}}, -1, RED},
        {"mode 1 BG3 priority: BG3 high over BG1 high", 0x09, {{0, 1}, {2, 1}}, -1, BLUE},
        {"mode 1 BG3 priority: BG1 low over BG3 low", 0x09, {{0, 0}, {2, 0}}, -1, RED},
        {"mode 1: BG3 high over sprite 0", 0x01, {{2, 1}, {-1, 0}}, 0, BLUE},
        {"mode 1: sprite 1 over BG3 high", 0x01, {{2, 1}, {-1, 0}}, 1, WHITE},
        {"mode 1: BG1 low over sprite 1", 0x01, {{0, 0}, {-1, 0}}, 1, RED},
        {"mode 1: BG2 high over sprite 2", 0x01, {{1, 1}, {-1, 0}}, 2, GREEN},
        {"mode 2: sprite 2 over BG2 high", 0x02, {{1, 1}, {-1, 0}}, 2, WHITE},
        {"mode 2: sprite 1 over BG1 low", 0x02, {{0, 0}, {-1, 0}}, 1, WHITE},
        {"mode 2: BG2 high over BG1 low", 0x02, {{0, 0}, {1, 1}}, -1, GREEN},
        {"mode 2: sprite 0 over BG2 low", 0x02, {{1, 0}, {-1, 0}}, 0, WHITE},
        {"mode 3: sprite 1 over 8-bit BG1 low", 0x03, {{0, 0}, {-1, 0}}, 1, WHITE},
        {"mode 3: BG1 high over sprite 2", 0x03, {{0, 1}, {-1, 0}}, 2, RED},
        {"mode 0: BG3 high over BG4 high", 0x00, {{2, 1}, {3, 1}}, -1, BLUE},
        {"mode 0: BG4 high over sprite 0", 0x00, {{3, 1}, {-1, 0}}, 0, YELLOW},
        {"mode 0: BG3 low over BG4 low", 0x00, {{2, 0}, {3, 0}}, -1, BLUE},
        {"mode 0: BG2 low over BG3 high", 0x00, {{1, 0}, {2, 1}}, -1, GREEN},
        {"mode 4: sprite 2 over BG2 high", 0x04, {{1, 1}, {-1, 0}}, 2, WHITE},
        {"mode 4: BG2 high over 8-bit BG1 low", 0x04, {{0, 0}, {1, 1}}, -1, GREEN},
    };
    for (const PriorityCase& c : cases) {
        SCOPED_TRACE(c.what);
        PpuScene s;
        const int mode = c.bgmode & 7;
        s.w(0x05, c.bgmode);
        uint8_t tm = 0;
        for (const auto& l : c.layers) {
            if (l[0] < 0) continue;
            int bpp = 2, palette = 0;
            if (mode != 0 && l[0] == 0) {
                bpp = (mode == 3 || mode == 4) ? 8 : 4;
            } else if (mode != 0 && l[0] == 1) {
                bpp = mode == 4 ? 2 : 4;
                palette = 1;
            } else if (mode != 0) {
                palette = 2;
            }
            fill_layer(s, l[0], bpp, palette, l[1]);
            tm |= static_cast<uint8_t>(1 << l[0]);
        }
        if (c.sprite >= 0) {
            put_sprite(s, c.sprite);
            tm |= 0x10;
        } else {
            for (int i = 0; i < 128; i++) s.sprite(i, 0, 0xF0, 0, 0);
        }
        s.w(0x2C, tm);
        s.cgram(1, RED);
        s.cgram(33, GREEN);
        s.cgram(17, GREEN);
        s.cgram(5, GREEN);  // mode 4 BG2: 2 bits, palette 1
        s.cgram(65, BLUE);
        s.cgram(9, BLUE);
        s.cgram(97, YELLOW);
        s.cgram(129, WHITE);
        EXPECT_EQ(draw(s), rgb(c.expect));
    }
}

TEST_P(PpuGolden, Mode0Bg4UsesItsOwnColourMathEnable) {
    struct Case {
        uint8_t cgadsub;
        uint16_t expect;
    };
    // BG4 (yellow) plus the fixed colour (blue) when BG4's enable (bit 3) is set; BG2's enable
    // (bit 1) alone leaves it alone.
    const Case cases[] = {{0x08, WHITE}, {0x02, YELLOW}, {0x0A, WHITE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cgadsub);
        PpuScene s;
        s.w(0x05, 0x00);
        fill_layer(s, 3, 2, 0, 1);
        s.cgram(97, YELLOW);
        s.w(0x2C, 0x08);
        s.w(0x30, 0x00);
        s.w(0x31, c.cgadsub);
        s.w(0x32, 0x80 | 31);  // fixed colour blue 31
        EXPECT_EQ(draw(s), rgb(c.expect));
    }
}

// Mode 7 with the identity matrix over a map of character 0 whose texels are all `texel`.
void mode7_scene(PpuScene& s, uint8_t texel) {
    s.w(0x05, 0x07);
    for (int i = 0; i < 64; i++) s.vram(static_cast<uint16_t>(i), static_cast<uint16_t>(texel << 8));
    s.w2(0x1B, 0x0100);
    s.w2(0x1C, 0);
    s.w2(0x1D, 0);
    s.w2(0x1E, 0x0100);
}

TEST_P(PpuGolden, Mode7DirectColourExtbgAndOutsideTheMap) {
    {
        SCOPED_TRACE("texel 5 through CGRAM");
        PpuScene s;
        mode7_scene(s, 5);
        s.cgram(5, GREEN);
        s.w(0x2C, 0x01);
        EXPECT_EQ(draw(s), rgb(GREEN));
    }
    {
        SCOPED_TRACE("direct colour: BBGGGRRR 0xFF is red 28, green 28, blue 24");
        PpuScene s;
        mode7_scene(s, 0xFF);
        s.w(0x2C, 0x01);
        s.w(0x30, 0x01);
        EXPECT_EQ(draw(s), rgb(static_cast<uint16_t>(28 | 28 << 5 | 24 << 10)));
    }
    struct Outside {
        uint8_t m7sel;
        uint16_t expect;
    };
    // Scrolled 256 texels left of the map: wraps (0x00), transparent (0x80), character 0 (0xC0).
    const Outside outside[] = {{0x00, GREEN}, {0x80, 0}, {0xC0, GREEN}};
    for (const Outside& o : outside) {
        SCOPED_TRACE(o.m7sel);
        PpuScene s;
        mode7_scene(s, 5);
        s.vram(0, 0x0500 | 0x01);  // map cell (0,0) names character 1, which is empty
        s.cgram(5, GREEN);
        s.w(0x1A, o.m7sel);
        s.w2(0x0D, 0x1F00);  // M7HOFS -256
        s.w(0x2C, 0x01);
        EXPECT_EQ(draw(s), rgb(o.expect));
    }
    struct Ext {
        uint8_t texel;
        uint16_t expect;
    };
    // EXTBG: BG2 shows the low 7 bits; bit 7 puts it in front of sprite priority 1.
    const Ext ext[] = {{0x85, GREEN}, {0x05, WHITE}};
    for (const Ext& e : ext) {
        SCOPED_TRACE(e.texel);
        PpuScene s;
        mode7_scene(s, e.texel);
        s.w(0x33, 0x40);
        put_sprite(s, 1);
        s.cgram(5, GREEN);
        s.cgram(129, WHITE);
        s.w(0x2C, 0x12);
        EXPECT_EQ(draw(s), rgb(e.expect));
    }
}

TEST_P(PpuGolden, Mode3DirectColourTakesPaletteBitsFromTheTile) {
    PpuScene s;
    s.w(0x05, 0x03);
    fill_layer(s, 0, 8, 7, 0);
    // Character 1, pixel 0xFF: all eight planes set.
    for (int row = 0; row < 8; row++)
        for (int pair = 0; pair < 4; pair++)
            s.vram(static_cast<uint16_t>(0x2000 + 32 + pair * 8 + row), 0xFFFF);
    s.w(0x2C, 0x01);
    s.w(0x30, 0x01);
    // Palette 7 adds the low bit of each channel: red 30, green 30, blue 28.
    EXPECT_EQ(draw(s), rgb(static_cast<uint16_t>(30 | 30 << 5 | 28 << 10)));
}

TEST_P(PpuGolden, HiresModesShowTheOddHalfColumnsOnTheMainScreen) {
    for (uint8_t mode : {uint8_t{5}, uint8_t{6}}) {
        SCOPED_TRACE(mode);
        PpuScene s;
        s.w(0x05, mode);
        fill_layer(s, 0, 4, 0, 0);
        // 16-wide characters 1 and 2: even half-columns colour 1, odd ones colour 2.
        for (int tile = 1; tile <= 2; tile++)
            for (int row = 0; row < 8; row++) tile_row_4bpp(s, 0x2000, tile, row, {1, 2, 1, 2, 1, 2, 1, 2});
        s.cgram(1, RED);
        s.cgram(2, BLUE);
        s.w(0x2C, 0x01);
        EXPECT_EQ(draw(s), rgb(BLUE));
        EXPECT_EQ(s.px(13, 4), rgb(BLUE));
    }
}

TEST_P(PpuGolden, AFrameIsHiresWhenAnyOfItsLinesWasWide) {
    struct Case {
        const char* what;
        uint8_t bgmode, setini;
        int line;  // the one line drawn with them; 0: none
        bool hires;
    } cases[] = {
        {"mode 1 throughout", 1, 0x00, 0, false},        {"mode 5 on one line", 5, 0x00, 120, true},
        {"mode 6 on the last line", 6, 0x00, 224, true}, {"pseudo-hires on the first line", 1, 0x08, 1, true},
        {"interlace only", 1, 0x01, 50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PpuScene s;
        s.w(0x05, 0x01);
        s.begin(GetParam());
        for (int line = 1; line <= 224; line++) {
            const bool wide = line == c.line;
            s.w(0x05, wide ? c.bgmode : 0x01);
            s.w(0x33, wide ? c.setini : 0x00);
            s.lines(line, line);
        }
        EXPECT_EQ(ppu_frame_hires(s.ppu), c.hires);
        s.w(0x05, 0x01);
        s.w(0x33, 0x00);
        s.begin(GetParam());  // the next frame starts narrow
        s.lines(1, 224);
        EXPECT_FALSE(ppu_frame_hires(s.ppu));
    }
}

TEST_P(PpuGolden, MosaicBlocksStartAtTheBlockEvenWhenAWindowCutsIn) {
    PpuScene s;
    s.w(0x05, 0x01);
    fill_layer(s, 0, 4, 0, 0);
    for (int row = 0; row < 8; row++) tile_row_4bpp(s, 0x2000, 1, row, {1, 2, 3, 4, 5, 6, 7, 8});
    for (int i = 1; i <= 8; i++) s.cgram(static_cast<uint8_t>(i), static_cast<uint16_t>(i * 3));
    s.w(0x06, 0x31);  // 4-pixel blocks on BG1
    s.w(0x23, 0x02);  // BG1 window 1 enabled
    s.w(0x26, 0);
    s.w(0x27, 5);  // hides columns 0-5
    s.w(0x2C, 0x01);
    s.w(0x2E, 0x01);
    draw(s);
    for (int line = 1; line <= 8; line++) {
        SCOPED_TRACE(line);
        for (int x = 0; x <= 5; x++) EXPECT_EQ(s.px(x, line), 0u) << x;
        // Columns 6 and 7 belong to the block starting at column 4.
        EXPECT_EQ(s.px(6, line), rgb(5 * 3));
        EXPECT_EQ(s.px(7, line), rgb(5 * 3));
        EXPECT_EQ(s.px(8, line), rgb(1 * 3));
    }
}

TEST_P(PpuGolden, ColourWindowClipsAndMathFollowsItsRules) {
    struct Case {
        const char* what;
        uint8_t cgwsel, cgadsub;
        uint32_t inside, outside;  // columns 16-31 and column 4
    };
    const uint32_t red = rgb(RED), black = 0, magenta = rgb(RED | BLUE),
                   half = rgb(static_cast<uint16_t>(15 | 15 << 10));
    const Case cases[] = {
        {"clip outside the window", 0x40, 0x00, red, black},
        {"clip inside the window", 0x80, 0x00, black, red},
        {"clip always", 0xC0, 0x00, black, black},
        {"add fixed blue everywhere", 0x00, 0x01, magenta, magenta},
        {"add only inside the window", 0x10, 0x01, magenta, red},
        {"add only outside the window", 0x20, 0x01, red, magenta},
        {"math prevented always", 0x30, 0x01, red, red},
        {"halved add", 0x00, 0x41, half, half},
        {"subtract blue from red leaves red", 0x00, 0x81, red, red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PpuScene s;
        s.w(0x05, 0x01);
        fill_layer(s, 0, 4, 0, 0);
        s.cgram(1, RED);
        s.w(0x25, 0x20);  // colour window: window 1
        s.w(0x26, 16);
        s.w(0x27, 31);
        s.w(0x2C, 0x01);
        s.w(0x30, c.cgwsel);
        s.w(0x31, c.cgadsub);
        s.w(0x32, 0x80 | 31);
        draw(s);
        EXPECT_EQ(s.px(20, 4), c.inside);
        EXPECT_EQ(s.px(4, 4), c.outside);
    }
}

TEST_P(PpuGolden, SubScreenBackdropAddsTheFixedColourUnhalved) {
    PpuScene s;
    s.w(0x05, 0x01);
    fill_layer(s, 0, 4, 0, 0);
    fill_layer(s, 1, 4, 1, 0);
    s.cgram(1, static_cast<uint16_t>(20));         // main: red 20
    s.cgram(17, static_cast<uint16_t>(10 << 10));  // sub BG2: blue 10
    s.w(0x2C, 0x01);
    s.w(0x2D, 0x02);
    s.w(0x2E, 0x00);
    s.w(0x2F, 0x02);  // BG2 window on the sub screen
    s.w(0x23, 0x20);  // BG2 window 1
    s.w(0x26, 16);
    s.w(0x27, 31);        // hides sub-screen BG2 on columns 16-31
    s.w(0x30, 0x02);      // add the sub screen
    s.w(0x31, 0x41);      // halved, BG1
    s.w(0x32, 0x20 | 8);  // fixed red 8
    draw(s);
    EXPECT_EQ(s.px(4, 4), rgb(static_cast<uint16_t>(10 | 5 << 10)));  // (main + sub) / 2
    EXPECT_EQ(s.px(20, 4), rgb(28));                                  // backdrop: main + fixed, not halved
}

TEST_P(PpuGolden, ForcedBlankAndBrightness) {
    PpuScene s;
    s.w(0x05, 0x01);
    fill_layer(s, 0, 4, 0, 0);
    s.cgram(1, WHITE);
    s.w(0x2C, 0x01);
    s.w(0x00, 0x80);
    s.begin(GetParam());
    s.lines(1, 2);
    s.w(0x00, 0x07);  // brightness 7: 255 × 7 / 15 = 119
    s.lines(3, 3);
    EXPECT_EQ(s.px(100, 1), 0u);
    EXPECT_EQ(s.px(255, 2), 0u);
    EXPECT_EQ(s.px(100, 3), 0x777777u);
}

INSTANTIATE_TEST_SUITE_P(BothRenderers, PpuGolden, ::testing::Values(1u, 0u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                             return i.param ? "LineRenderer" : "PixelRenderer";
                         });

}  // namespace
