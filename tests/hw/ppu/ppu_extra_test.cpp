// Guards against extra objects sorting wrongly among the OAM sprites and against overlay
// captures that leak into, or vanish from, the picture and the overlay surface.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hw/ppu/ppu.h"
#include "ppu_scene.h"

namespace {

// Sprite characters at word 0x6000: character 0 solid colour 1 (CGRAM 129, white).
void white_sprite_tile(PpuScene& s) {
    s.w(0x01, 0x03);
    for (int row = 0; row < 8; row++) {
        s.vram(static_cast<uint16_t>(0x6000 + row), 0x00FF);
        s.vram(static_cast<uint16_t>(0x6000 + 8 + row), 0);
    }
    for (int i = 0; i < 128; i++) s.sprite(i, 0, 0xF0, 0, 0);
    s.cgram(129, 0x7FFF);
}

class PpuExtraObjects : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PpuExtraObjects, SortDirectlyBehindTheSpriteOfTheirSlot) {
    PpuScene s;
    white_sprite_tile(s);
    s.sprite(0, 8, 0, 0, 0x20);    // priority 2, columns 8-15, lines 1-8
    s.sprite(1, 100, 0, 0, 0x20);  // columns 100-107
    s.w(0x2C, 0x10);
    s.w(0x00, 0x0F);
    const std::vector<uint16_t> red(8, 0x801F);  // opaque red, 4 × 2 pixels
    PpuExtraObject objects[2] = {};
    objects[0] = {10, 0, 4, 2, 4, 2, 0, 0, 1, red.data()};  // slot 0: behind sprite 0
    objects[1] = {98, 0, 4, 2, 4, 2, 0, 0, 1, red.data()};  // slot 0: in front of sprite 1
    s.ppu->extra_objects = objects;
    s.ppu->extra_object_count = 2;
    s.begin(GetParam());
    s.lines(1, 3);
    EXPECT_EQ(s.px(10, 1), 0xFFFFFFu);
    EXPECT_EQ(s.px(98, 1), 0xFF0000u);
    EXPECT_EQ(s.px(100, 2), 0xFF0000u);
    EXPECT_EQ(s.px(102, 2), 0xFFFFFFu);
    EXPECT_EQ(s.px(98, 3), 0u);  // two rows only
}

INSTANTIATE_TEST_SUITE_P(BothRenderers, PpuExtraObjects, ::testing::Values(1u, 0u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                             return i.param ? "LineRenderer" : "PixelRenderer";
                         });

TEST(PpuOverlay, CutCaptureMovesTheLayerIntoTheOverlay) {
    PpuScene s;
    s.w(0x05, 0x01);
    s.w(0x08, 0x08);  // BG2 map at word 0x800
    s.w(0x0B, 0x30);  // BG2 characters at word 0x3000
    for (int i = 0; i < 1024; i++) s.vram(static_cast<uint16_t>(0x800 + i), 0x0001);
    for (int row = 0; row < 8; row++) {
        s.vram(static_cast<uint16_t>(0x3010 + row), 0x00FF);  // character 1: colour 1
        s.vram(static_cast<uint16_t>(0x3018 + row), 0);
    }
    s.cgram(1, 0x03E0);
    s.w(0x2C, 0x02);
    s.w(0x00, 0x0F);
    std::vector<uint32_t> overlay(256 * 224, 0x12345678u);
    s.ppu->host.overlay_pixels[1] = overlay.data();
    s.ppu->host.overlay_pitch[1] = 1024;
    s.ppu->overlay_captures[1] = {0, 64, 10, 20, 1, 0, 0};
    s.begin(1);
    s.lines(1, 224);
    const uint32_t green = 0x00FF00;
    EXPECT_EQ(s.px(0, 10), green);  // row 9: not captured
    EXPECT_EQ(s.px(0, 11), 0u);     // rows 10-19 lose columns 0-63 ...
    EXPECT_EQ(s.px(63, 20), 0u);
    EXPECT_EQ(s.px(64, 20), green);  // ... and keep the rest
    EXPECT_EQ(s.px(0, 21), green);
    EXPECT_EQ(overlay[10 * 256 + 0], 0xFF000000u | green);  // the overlay holds them
    EXPECT_EQ(overlay[19 * 256 + 63], 0xFF000000u | green);
    EXPECT_EQ(overlay[19 * 256 + 64], 0u);  // outside the rectangle: cleared, transparent
    EXPECT_EQ(overlay[9 * 256 + 0], 0u);
}

}  // namespace
