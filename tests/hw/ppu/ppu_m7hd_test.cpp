// Guards against a Mode 7 HD surface that disagrees with the console's own line: wrong texels,
// lost sprites, windows or colour math, stale rows, or writes outside the rows of a line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "hw/ppu/ppu.h"
#include "hw/ppu/ppu_widescreen.h"

namespace {

constexpr uint32_t SENTINEL = 0xDEADBEEFu;

struct M7Scene {
    Ppu* ppu = ppu_init();
    int extra;
    int width;
    std::vector<uint32_t> frame;
    std::vector<uint32_t> hd;
    uint32_t scale = 0;

    explicit M7Scene(int e) : extra(e), width(256 + 2 * e) {
        ppu_reset(ppu);
        PpuSetExtraSpace(ppu, e);
        frame.assign(static_cast<size_t>(width) * 224, SENTINEL);
    }
    ~M7Scene() { ppu_free(ppu); }
    void w(uint8_t reg, uint8_t v) { ppu_write(ppu, reg, v); }
    void w2(uint8_t reg, uint16_t v) {
        w(reg, v & 0xFF);
        w(reg, v >> 8);
    }
    void cgram(uint8_t i, uint16_t c) {
        w(0x21, i);
        w(0x22, c & 0xFF);
        w(0x22, c >> 8);
    }
    // Mode 7 map: every tile 1 except map column 127 (tile 2); tile 0 colour 3, tile 1 a
    // pattern of colours 16-79 by texel, tile 2 colour 2. Sprite character 0 at word 0x4000 (as
    // part of the same VRAM it is plane bytes in the low halves only): solid colour 1.
    void build() {
        w(0x15, 0x80);
        w(0x16, 0);
        w(0x17, 0);
        for (int a = 0; a < 0x4000; a++) {
            uint8_t lo = 0, hi = 0;
            if (a < 128 * 128) lo = (a % 128) == 127 ? 2 : 1;
            const int tile = a / 64, texel = a % 64;
            if (tile == 0) hi = 3;
            if (tile == 1) hi = static_cast<uint8_t>(16 + texel);
            if (tile == 2) hi = 2;
            w(0x18, lo);
            w(0x19, hi);
        }
        // Sprite tile 0 at word 0x4000: planes 0-1 0x00FF per row, 2-3 zero (colour 1).
        w(0x16, 0x00);
        w(0x17, 0x40);
        for (int r = 0; r < 16; r++) {
            w(0x18, r < 8 ? 0xFF : 0x00);
            w(0x19, 0x00);
        }
        for (int i = 0; i < 256; i++)
            cgram(static_cast<uint8_t>(i), static_cast<uint16_t>((i * 331 + 7) & 0x7FFF));
        w(0x01, 0x02);  // sprites 8/16, characters at word 0x4000
        w(0x02, 0);
        w(0x03, 0);
        for (int i = 0; i < 128; i++) {
            w(0x04, 0);
            w(0x04, 0xF0);
            w(0x04, 0);
            w(0x04, 0);
        }
        w(0x05, 0x07);
        w(0x00, 0x0F);
    }
    void sprite(int i, int x, int y, uint8_t attr) {
        w(0x02, static_cast<uint8_t>(i * 2));
        w(0x03, 0);
        w(0x04, static_cast<uint8_t>(x));
        w(0x04, static_cast<uint8_t>(y));
        w(0x04, 0);
        w(0x04, attr);
    }
    void matrix(int16_t a, int16_t b, int16_t c, int16_t d) {
        w2(0x1B, static_cast<uint16_t>(a));
        w2(0x1C, static_cast<uint16_t>(b));
        w2(0x1D, static_cast<uint16_t>(c));
        w2(0x1E, static_cast<uint16_t>(d));
    }
    int bind(uint32_t s, uint32_t height = 224, uint32_t surface_width = 0) {
        scale = s;
        const uint32_t sw = surface_width ? surface_width : static_cast<uint32_t>(width);
        hd.assign(static_cast<size_t>(sw) * s * 240 * s, SENTINEL);
        return PpuBindMode7HdSurface(ppu, hd.data(), hd.size() * 4, uint64_t{sw} * s * 4, sw, height, s);
    }
    void run() {
        PpuBeginDrawing(ppu, frame.data(), static_cast<uint32_t>(width * 4), 1);
        for (int l = 0; l <= 224; l++) ppu_runLine(ppu, l);
    }
    uint32_t console(int x, int line) const {
        return frame[static_cast<size_t>(line - 1) * width + x + extra];
    }
    uint32_t surface(int x, int line, int j, int k) const {
        const size_t row = static_cast<size_t>(line - 1) * scale + k;
        return hd[row * width * scale + static_cast<size_t>(x + extra) * scale + j];
    }
};

// Every sample of a line's block against the console pixel of its column.
::testing::AssertionResult blocks_match_console(const M7Scene& s, int first_line, int last_line) {
    for (int line = first_line; line <= last_line; line++)
        for (int x = -s.extra; x < 256 + s.extra; x++)
            for (uint32_t k = 0; k < s.scale; k++)
                for (uint32_t j = 0; j < s.scale; j++)
                    if (s.surface(x, line, j, k) != s.console(x, line))
                        return ::testing::AssertionFailure()
                               << "line " << line << " column " << x << " sample " << j << "," << k << ": "
                               << std::hex << s.surface(x, line, j, k) << " != " << s.console(x, line);
    return ::testing::AssertionSuccess();
}

void busy_rotation(M7Scene& s) {
    const double a = 0.4;
    s.matrix(static_cast<int16_t>(std::cos(a) * 300), static_cast<int16_t>(std::sin(a) * 300),
             static_cast<int16_t>(-std::sin(a) * 300), static_cast<int16_t>(std::cos(a) * 300));
    s.w2(0x1F, 512);
    s.w2(0x20, 512);
    s.w2(0x0D, 300);
    s.w2(0x0E, 200);
    for (int i = 0; i < 20; i++)
        s.sprite(i, i * 13, i * 10, static_cast<uint8_t>((i & 3) << 4 | (i & 7) << 1));
    s.w(0x2C, 0x11);
    s.w(0x2D, 0x10);
    s.w(0x30, 0x02);
    s.w(0x31, 0x51);
    s.w2(0x32, 0);
}

TEST(PpuMode7Hd, ScaleOneReproducesTheConsoleLine) {
    for (int e : {0, 64}) {
        SCOPED_TRACE(e);
        M7Scene s(e);
        s.build();
        busy_rotation(s);
        ASSERT_EQ(s.bind(1), 1);
        s.run();
        EXPECT_TRUE(blocks_match_console(s, 1, 224));
    }
}

TEST(PpuMode7Hd, UnrotatedPlaneAtScaleTwoMatchesTheConsoleWithSpritesWindowsAndMath) {
    M7Scene s(64);
    s.build();
    s.matrix(256, 0, 0, 256);
    s.w2(0x0D, 100);
    s.w2(0x0E, 50);
    s.sprite(0, 40, 20, 0x00);  // priority 0: behind the plane
    s.sprite(1, 60, 20, 0x32);  // priority 3, palette 1
    s.sprite(2, 80, 20, 0x18);  // priority 1, palette 4: takes part in colour math
    s.w(0x2C, 0x11);
    s.w(0x2D, 0x10);
    s.w(0x25, 0x20);  // colour window: window 1
    s.w(0x26, 30);
    s.w(0x27, 200);
    s.w(0x30, 0x12);  // math only inside the colour window, sub screen
    s.w(0x31, 0x51);  // halved add on BG1 and sprites
    s.w(0x32, 0x9F);  // fixed colour: blue 31
    ASSERT_EQ(s.bind(2), 1);
    s.run();
    EXPECT_TRUE(blocks_match_console(s, 1, 224));
}

TEST(PpuMode7Hd, OutsideThePlaneFollowsM7sel) {
    struct Case {
        uint8_t m7sel;
        int colour;  // CGRAM index expected at column -8 of line 1; 0 = backdrop
    };
    for (const Case c : {Case{0x80, 0}, Case{0xC0, 3}, Case{0x00, 2}}) {
        SCOPED_TRACE(static_cast<int>(c.m7sel));
        M7Scene s(64);
        s.build();
        s.matrix(256, 0, 0, 256);
        s.w(0x1A, c.m7sel);
        s.w(0x2C, 0x01);
        ASSERT_EQ(s.bind(2), 1);
        s.run();
        const uint16_t col = static_cast<uint16_t>((c.colour * 331 + 7) & 0x7FFF);
        const uint8_t* t = s.ppu->color_tables;
        const uint32_t want =
            static_cast<uint32_t>(t[col & 31]) << 16 | t[(col >> 5) & 31] << 8 | t[col >> 10 & 31];
        EXPECT_EQ(s.surface(-8, 1, 1, 1), want);
    }
}

TEST(PpuMode7Hd, TransparentSubScreenAddsTheFixedColourUnhalved) {
    M7Scene s(0);
    s.build();
    s.matrix(256, 0, 0, 256);
    s.cgram(16, 4);  // texel 0 of tile 1: red 4
    s.w(0x2C, 0x01);
    s.w(0x2D, 0x00);
    s.w(0x30, 0x02);
    s.w(0x31, 0x41);  // halved add on BG1
    s.w(0x32, 0x28);  // fixed red 8
    ASSERT_EQ(s.bind(2), 1);
    s.run();
    const uint8_t* t = s.ppu->color_tables;
    // Line 8 column 0: texel (0, 8 & 7 = 0) of tile 1.
    EXPECT_EQ(s.surface(0, 8, 0, 0), static_cast<uint32_t>(t[12]) << 16);
}

TEST(PpuMode7Hd, LinesOutsideTheSurfaceAreLeftAlone) {
    M7Scene s(0);
    s.build();
    s.matrix(256, 0, 0, 256);
    s.w(0x2C, 0x01);
    ASSERT_EQ(s.bind(2, 100), 1);
    s.run();
    EXPECT_NE(s.surface(0, 100, 1, 1), SENTINEL);
    EXPECT_EQ(s.surface(0, 101, 0, 0), SENTINEL);
}

TEST(PpuMode7Hd, MismatchedWidthClearsTheBlockAndOtherModesAreEnlarged) {
    M7Scene s(0);
    s.build();
    s.matrix(256, 0, 0, 256);
    s.w(0x2C, 0x01);
    ASSERT_EQ(s.bind(2, 224, 300), 1);  // the console line is 256 wide
    s.run();
    for (size_t i = 0; i < static_cast<size_t>(300) * 2 * 224 * 2; i++) ASSERT_EQ(s.hd[i], 0u) << i;

    M7Scene m(32);
    m.build();
    m.w(0x05, 0x01);  // mode 1: copied from the console line
    m.w(0x2C, 0x01);
    ASSERT_EQ(m.bind(3), 1);
    m.run();
    EXPECT_TRUE(blocks_match_console(m, 1, 224));
}

}  // namespace
