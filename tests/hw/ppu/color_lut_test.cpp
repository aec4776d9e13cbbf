// Guards against a colour table that computes the wrong tube colours, maps pixels through the
// wrong index, or stays on (or turns off) when the settings say otherwise.
#include "hw/ppu/color_lut.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/platform_env.h"

namespace {

class ColorLutTest : public ::testing::Test {
   protected:
    void TearDown() override {
        snes_color_lut_setup_kind(SNES_COLOR_LUT_RAW);
        platform_env_set("PELLORY_SCREEN", nullptr);
    }
    // Output of one console colour (BGR15) through the active table.
    static uint32_t map_one(uint16_t bgr15) {
        const uint32_t r = bgr15 & 31, g = (bgr15 >> 5) & 31, b = (bgr15 >> 10) & 31;
        const uint32_t src = (r << 3) << 16 | (g << 3) << 8 | (b << 3);
        uint32_t dst = 0;
        snes_color_lut_map(&src, &dst, 1);
        return dst;
    }
};

TEST_F(ColorLutTest, TubeKindsGiveTheReferenceBlackAndWhite) {
    struct Case {
        int kind;
        uint32_t black;  // grey level of console black
        uint32_t white;  // grey level of console white
    };
    const Case cases[] = {{SNES_COLOR_LUT_CRT, 13, 246},
                          {SNES_COLOR_LUT_COMPOSITE, 29, 244},
                          {SNES_COLOR_LUT_APERTURE_GRILLE, 7, 249}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_EQ(snes_color_lut_setup_kind(c.kind), 1);
        EXPECT_EQ(snes_color_lut_active(), 1);
        EXPECT_EQ(map_one(0x0000), c.black * 0x010101u);
        EXPECT_EQ(map_one(0x7FFF), c.white * 0x010101u);
    }
}

TEST_F(ColorLutTest, PrimariesAreConvertedTowardsTheTargetGamut) {
    ASSERT_EQ(snes_color_lut_setup_kind(SNES_COLOR_LUT_CRT), 1);
    // Pure console red: the tube's red lies inside the target's, so the other channels stay at
    // the black lift while red itself dominates; ordering of the channels is R, G, B.
    const uint32_t red = map_one(0x001F);
    const uint32_t green = map_one(0x03E0);
    const uint32_t blue = map_one(0x7C00);
    EXPECT_GT((red >> 16) & 0xFF, 200u);
    EXPECT_LT((red >> 8) & 0xFF, 60u);
    EXPECT_GT((green >> 8) & 0xFF, 200u);
    EXPECT_LT((green >> 16) & 0xFF, 130u);
    EXPECT_GT(blue & 0xFF, 200u);
    EXPECT_LT((blue >> 8) & 0xFF, 60u);
    // Grey ramps rise monotonically and stay grey (the two white points agree).
    uint32_t last = 0;
    for (uint16_t v = 0; v < 32; v++) {
        const uint32_t p = map_one(static_cast<uint16_t>(v | v << 5 | v << 10));
        const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        EXPECT_LE(r > g ? r - g : g - r, 1u) << v;
        EXPECT_LE(r > b ? r - b : b - r, 1u) << v;
        EXPECT_GE(r, last) << v;
        last = r;
    }
}

TEST_F(ColorLutTest, MapKeepsTheTopByteAndIgnoresTheLowBitsOfEachChannel) {
    ASSERT_EQ(snes_color_lut_setup_kind(SNES_COLOR_LUT_COMPOSITE), 1);
    const std::vector<uint32_t> src = {0xAB000000u | 0x00F81008u, 0x00FF1F0Fu, 0xFFFFFFFFu, 0x12070707u};
    std::vector<uint32_t> dst(src.size());
    snes_color_lut_map(src.data(), dst.data(), src.size());
    EXPECT_EQ(dst[0] >> 24, 0xABu);
    EXPECT_EQ(dst[0] & 0xFFFFFF, map_one(31 | 2 << 5 | 1 << 10));
    EXPECT_EQ(dst[1] & 0xFFFFFF, map_one(31 | 3 << 5 | 1 << 10));  // 0x1F >> 3 = 3, 0x0F >> 3 = 1
    EXPECT_EQ(dst[2], 0xFF000000u | map_one(0x7FFF));
    EXPECT_EQ(dst[3], 0x12000000u | map_one(0));  // 7 is below the fifth bit in every channel
    std::vector<uint32_t> same = src;
    snes_color_lut_map(same.data(), same.data(), same.size());  // in place
    EXPECT_EQ(same, dst);
}

TEST_F(ColorLutTest, RawAndUnknownKindsTurnTheTableOffAndMappingCopies) {
    const std::vector<uint32_t> src = {0x01020304u, 0xFFFFFFFFu};
    struct Case {
        int kind;
        int result;
    };
    for (const Case& c : {Case{SNES_COLOR_LUT_RAW, 0}, Case{7, -1}, Case{-1, -1}}) {
        SCOPED_TRACE(c.kind);
        ASSERT_EQ(snes_color_lut_setup_kind(SNES_COLOR_LUT_CRT), 1);
        EXPECT_EQ(snes_color_lut_setup_kind(c.kind), c.result);
        EXPECT_EQ(snes_color_lut_active(), 0);
        std::vector<uint32_t> dst(src.size(), 0xDEADBEEF);
        snes_color_lut_map(src.data(), dst.data(), src.size());
        EXPECT_EQ(dst, src);
    }
}

TEST_F(ColorLutTest, NamesAreExactAndDisplayNamesFallBackToRaw) {
    struct Case {
        const char* text;
        int ok;
        int kind;
    };
    const Case cases[] = {{"raw", 1, 0},  {"crt", 1, 1},   {"composite", 1, 2}, {"trinitron", 1, 3},
                          {"CRT", 0, -5}, {"crt ", 0, -5}, {"", 0, -5},         {"aperture", 0, -5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int kind = -5;
        EXPECT_EQ(snes_color_lut_kind_from_name(c.text, &kind), c.ok);
        EXPECT_EQ(kind, c.kind);
    }
    int kind = 0;
    EXPECT_EQ(snes_color_lut_kind_from_name(nullptr, &kind), 0);
    EXPECT_EQ(snes_color_lut_kind_from_name("crt", nullptr), 0);
    EXPECT_STREQ(snes_color_lut_kind_name(0), "Raw");
    EXPECT_STREQ(snes_color_lut_kind_name(1), "CRT");
    EXPECT_STREQ(snes_color_lut_kind_name(2), "Composite");
    EXPECT_STREQ(snes_color_lut_kind_name(3), "Aperture grille");
    EXPECT_STREQ(snes_color_lut_kind_name(4), "Raw");
}

TEST_F(ColorLutTest, EnvironmentSetupBuildsKnownTubesAndOtherwiseChangesNothing) {
    struct Case {
        const char* value;  // null: unset
        int result;
        uint32_t black;  // tells the tables apart: 13 CRT (kept), 29 composite, 7 aperture grille
    };
    const Case cases[] = {
        {nullptr, 0, 13}, {"", 0, 13},          {"raw", 0, 13},      {"Composite", 0, 13},
        {"lcd", 0, 13},   {"composite", 1, 29}, {"trinitron", 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        ASSERT_EQ(snes_color_lut_setup_kind(SNES_COLOR_LUT_CRT), 1);
        if (c.value) {
            platform_env_set("PELLORY_SCREEN", c.value);
        } else {
            platform_env_set("PELLORY_SCREEN", nullptr);
        }
        EXPECT_EQ(snes_color_lut_setup(), c.result);
        EXPECT_EQ(snes_color_lut_active(), 1);  // an active table stays active
        EXPECT_EQ(map_one(0), c.black * 0x010101u);
    }
}

}  // namespace
