// Guards against wrong sprite evaluation: the 32-sprite and 34-tile limits and their overflow
// flags, the rotation's first slot, X wrapping, off-screen slices, flips and sprite order.
#include <gtest/gtest.h>

#include <cstdint>

#include "hw/ppu/ppu.h"
#include "ppu_scene.h"

namespace {

constexpr uint32_t WHITE_PX = 0xFFFFFF, BLUE_PX = 0x0000FF, BLACK_PX = 0;

// Sprites use characters at word 0x6000: character 0 solid colour 1, character 1 solid
// colour 2 (palette 0: CGRAM 129 white, 130 blue). Every sprite starts parked below the picture.
void sprite_scene(PpuScene& s, uint8_t obsel_size_bits) {
    s.w(0x01, static_cast<uint8_t>(obsel_size_bits | 0x03));
    for (int tile = 0; tile < 2; tile++)
        for (int row = 0; row < 8; row++) {
            s.vram(static_cast<uint16_t>(0x6000 + tile * 16 + row), tile == 0 ? 0x00FF : 0xFF00);
            s.vram(static_cast<uint16_t>(0x6000 + tile * 16 + 8 + row), 0);
        }
    for (int i = 0; i < 128; i++) s.sprite(i, 0, 0xF0, 0, 0);
    s.cgram(129, 0x7FFF);
    s.cgram(130, 0x7C00);
    s.w(0x2C, 0x10);
    s.w(0x00, 0x0F);
}

struct LimitCase {
    const char* what;
    uint32_t flags;         // render flags besides the line renderer
    int first_slot;         // -1: no rotation
    uint32_t col0, col240;  // sprite 0 at column 0, sprite 32 at column 240
    int range_over;
};

TEST(PpuSprites, ThirtyThreeOnALineKeepTheFirstThirtyTwoInRotationOrder) {
    const LimitCase cases[] = {
        {"limit: the 33rd (sprite 32) is dropped", 0, -1, WHITE_PX, BLACK_PX, 1},
        {"limits lifted: all 33 drawn", 8, -1, WHITE_PX, WHITE_PX, 0},
        {"rotation from slot 1: sprite 0 is the 33rd", 0, 1, BLACK_PX, WHITE_PX, 1},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        PpuScene s;
        sprite_scene(s, 0x00);
        for (int i = 0; i < 32; i++) s.sprite(i, i * 7, 10, 0, 0);
        s.sprite(32, 240, 10, 0, 0);
        if (c.first_slot >= 0) {
            s.w(0x02, static_cast<uint8_t>(c.first_slot * 2));
            s.w(0x03, 0x80);
        }
        s.begin(1 | c.flags);
        s.lines(1, 20);
        EXPECT_EQ(s.px(0, 12), c.col0);
        EXPECT_EQ(s.px(243, 12), c.col240);
        EXPECT_EQ(s.px(100, 5), BLACK_PX);  // no sprite on line 5
        EXPECT_EQ(s.ppu->range_over, c.range_over);
        EXPECT_EQ(ppu_read(s.ppu, 0x3E), 0x01 | c.range_over << 6);
        EXPECT_EQ(s.ppu->time_over, 0);
    }
}

TEST(PpuSprites, ThirtyFiveSliversSetTimeOverAndDropTheFrontSprite) {
    for (uint32_t flags : {0u, 8u}) {
        SCOPED_TRACE(flags);
        PpuScene s;
        sprite_scene(s, 0x00);  // small 8, large 16
        // Eighteen 16-wide sprites, 36 slivers; drawing runs from the last found to the first,
        // so the 35th sliver is sprite 0's first.
        for (int i = 0; i < 18; i++) s.sprite(i, i * 14, 30, 0, 0, true);
        s.begin(1 | flags);
        s.lines(1, 40);
        const bool limited = flags == 0;
        EXPECT_EQ(s.px(0, 32), limited ? BLACK_PX : WHITE_PX);
        EXPECT_EQ(s.px(20, 32), WHITE_PX);
        EXPECT_EQ(s.ppu->time_over, limited ? 1 : 0);
        EXPECT_EQ(s.ppu->range_over, 0);
        EXPECT_EQ(ppu_read(s.ppu, 0x3E), limited ? 0x81 : 0x01);
        // The next frame's line 0 clears both flags.
        ppu_runLine(s.ppu, 0);
        EXPECT_EQ(ppu_read(s.ppu, 0x3E), 0x01);
    }
}

TEST(PpuSprites, SliversLeftOfTheScreenAreNotCounted) {
    PpuScene s;
    sprite_scene(s, 0x00);
    // Twenty 16-wide sprites at X = -8: one visible sliver each, 20 slivers counted.
    for (int i = 0; i < 20; i++) s.sprite(i, 512 - 8, 50, 0, 0, true);
    s.begin(1);
    s.lines(1, 60);
    EXPECT_EQ(s.ppu->time_over, 0);
    EXPECT_EQ(s.px(7, 52), BLUE_PX);  // the right half: character 1
    EXPECT_EQ(s.px(8, 52), BLACK_PX);
}

TEST(PpuSprites, PlacementFlipsAndOrder) {
    PpuScene s;
    sprite_scene(s, 0x00);
    s.sprite(0, 508, 0, 0, 0);           // X 508 wraps to -4: columns 0-3
    s.sprite(1, 100, 0, 1, 0);           // blue at 100-107 ...
    s.sprite(2, 104, 0, 0, 0);           // ... behind sprite 1 where they overlap
    s.sprite(3, 150, 0, 0, 0x40, true);  // 16x16, horizontally flipped: character 1 on the left
    s.sprite(4, 200, 0, 0, 0x80, true);  // vertically flipped: rows 0-7 from characters 16-17
    s.begin(1);
    s.lines(1, 16);
    EXPECT_EQ(s.px(3, 1), WHITE_PX);
    EXPECT_EQ(s.px(4, 1), BLACK_PX);
    EXPECT_EQ(s.px(105, 1), BLUE_PX);
    EXPECT_EQ(s.px(109, 1), WHITE_PX);
    EXPECT_EQ(s.px(152, 1), BLUE_PX);
    EXPECT_EQ(s.px(160, 1), WHITE_PX);
    EXPECT_EQ(s.px(202, 1), BLACK_PX);   // characters 16-17 are empty
    EXPECT_EQ(s.px(202, 12), WHITE_PX);  // the lower rows show character 0
}

}  // namespace
