// Guards against the world-tile shadow learning tiles into the wrong world cell, answering the
// renderer with stale or unprotected words, or keeping retained history it should drop or shift.
#include "hw/ppu/ws_shadow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/game_profile.h"
#include "hw/ppu/ppu.h"
#include "hw/ppu/ppu_render.h"
#include "hw/ppu/ppu_test_view.h"
#include "platform/platform_env.h"
#include "runtime/cpu_state.h"
#include "runtime/vantrel_hw.h"

namespace {

// The tuned values of the one game whose rules the retained-history mode carries.
const GameProfile kRetainProfile = {
    "retain test", 1, 1, 0x0DAE, GAME_PROFILE_WS_ALL_SIGNALS, 8, 8, 4, 12,
};

class WsShadow : public ::testing::Test {
   protected:
    Ppu* ppu = nullptr;

    void SetUp() override {
        ppu = ppu_init();
        ppu_reset(ppu);
        game_profile_install(nullptr);
        WsShadowReset();
        for (int l = 0; l < 2; l++) {
            WsShadowSetRetainHistory(l, 0);
            WsShadowSetBlankTile(l, 0x10000);
            WsShadowSetCaptureCols(l, 0);
            WsShadowSetWestKeep(l, 0);
            WsShadowSetEastKeep(l, 0);
            WsShadowSetRejectEastEcho(l, 0);
            WsShadowSetRespectGameWrites(l, 0);
        }
        WsShadowFrame(ppu);  // nothing stated: both layers inactive
        ppu_set_machine_view(&kTestPpuView);
        g_test_ppu_frame = 0;
    }
    void TearDown() override {
        game_profile_install(nullptr);
        WsShadowReset();
        WsShadowFrame(ppu);
        ppu_free(ppu);
        ppu_set_machine_view(nullptr);
    }

    void w(uint8_t reg, uint8_t v) { ppu_write(ppu, reg, v); }
    void vram(uint16_t addr, uint16_t word) {
        w(0x15, 0x80);
        w(0x16, addr & 0xFF);
        w(0x17, addr >> 8);
        w(0x18, word & 0xFF);
        w(0x19, word >> 8);
    }
    // A tilemap at `base` whose every word is unique: 0x4000 | row × 64 + column.
    void unique_map(uint16_t base, int cols) {
        for (int r = 0; r < 32; r++)
            for (int c = 0; c < cols; c++)
                vram(static_cast<uint16_t>(base + (c >= 32 ? 1024 : 0) + r * 32 + (c & 31)), unique(c, r));
    }
    static uint16_t unique(int c, int r) { return static_cast<uint16_t>(0x4000 | (r & 31) << 6 | (c & 63)); }
    uint16_t lookup(int layer, int x, int y) {
        uint16_t v = 0;
        return WsShadowLookupWorldTile(layer, static_cast<uint32_t>(x), static_cast<uint32_t>(y), &v)
                   ? v
                   : 0xFFFF;
    }
    WsShadowMarginStats stats(int layer) {
        WsShadowMarginStats s;
        WsShadowGetMarginStats(layer, &s);
        return s;
    }
};

TEST_F(WsShadow, AnUnstatedLayerLearnsNothingAndAnswersWithTheRenderersWord) {
    w(0x07, 0x10);  // BG1 map at 0x1000
    WsShadowSetWorld(0, 1000, 64);
    WsShadowFrame(ppu);
    ASSERT_EQ(WsShadowLayerActive(0), 1);
    WsShadowFrame(ppu);  // not stated again: inactive for this frame
    EXPECT_EQ(WsShadowLayerActive(0), 0);
    vram(0x1000 + 3 * 32 + 5, 0x1234);
    EXPECT_EQ(lookup(0, 101, 35), 0xFFFF);
    EXPECT_EQ(WsShadowTile(0, -8, 80, 0, 0x1000, 0x0777), 0x0777);
    EXPECT_EQ(WsShadowLayerActive(2), 0);
    EXPECT_EQ(WsShadowTile(2, -8, 80, 0, 0x1000, 0x0777), 0x0777);
}

TEST_F(WsShadow, LearnsTheViewAndLaterWritesIntoWorldCells) {
    w(0x07, 0x10);
    unique_map(0x1000, 32);
    WsShadowSetWorld(0, 1000, 64);  // tile (125, 8), page 3
    WsShadowFrame(ppu);
    // The capture: 32 columns × 29 rows of the view from the scroll position.
    EXPECT_EQ(lookup(0, 125, 8), unique(125 & 31, 8));
    EXPECT_EQ(lookup(0, 156, 36), unique(156 & 31, 36 & 31));
    EXPECT_EQ(lookup(0, 157, 8), 0xFFFF);
    EXPECT_EQ(lookup(0, 125, 37), 0xFFFF);
    // A write into tilemap column 5, row 3 lands in page 3's column 101, in the row of the 32
    // from row 8 that is congruent to 3: 35.
    vram(0x1000 + 3 * 32 + 5, 0x1234);
    EXPECT_EQ(lookup(0, 101, 35), 0x1234);
    uint16_t v = 0;
    EXPECT_EQ(WsShadowDebugCell(0, 101, 35, &v), 1);
    // Writes outside the layer's tilemap are not its own.
    vram(0x1000 + 1024 + 5, 0x5555);
    EXPECT_EQ(lookup(0, 101, 40), 0xFFFF);
}

TEST_F(WsShadow, RendererQueriesOnlyMarginTilesAndCountsWhatItAnswers) {
    w(0x07, 0x10);
    WsShadowSetWorld(0, 1000, 64);
    WsShadowFrame(ppu);
    WsShadowInvalidateTile(0, 124, 10);
    const WsShadowMarginStats before = stats(0);
    // Inside the screen (x 248 with 8-pixel tiles): the renderer's word, nothing counted.
    EXPECT_EQ(WsShadowTile(0, 248, 80, 0, 0x1000, 0x0111), 0x0111);
    EXPECT_EQ(stats(0).right_misses + stats(0).right_hits, before.right_misses + before.right_hits);
    // x = -8 at layer row 80: world pixel (992, 80), cell (124, 10), unknown.
    EXPECT_EQ(WsShadowTile(0, -8, 80, 0, 0x1000, 0x0111), 0x0111);
    EXPECT_EQ(stats(0).left_misses, before.left_misses + 1);
    EXPECT_EQ(stats(0).left_fallthroughs, before.left_fallthroughs + 1);
    WsShadowForceTile(0, 124, 10, 0x0ABC);
    EXPECT_EQ(WsShadowTile(0, -8, 80, 0, 0x1000, 0x0111), 0x0ABC);
    EXPECT_EQ(WsShadowTile(0, -1, 80, 0, 0x1000, 0x0111), 0x0ABC);  // -1 + 1000 = 999: same cell
    EXPECT_EQ(stats(0).left_hits, before.left_hits + 2);
    // x = 249 reaches column 257: a margin tile, cell (156, 10) which the capture knows.
    EXPECT_EQ(WsShadowTile(0, 249, 80, 0, 0x1000, 0x0111), lookup(0, 156, 10));
    EXPECT_EQ(stats(0).right_hits, before.right_hits + 1);

    WsShadowInvalidateTile(0, 124, 10);
    WsShadowSetBlankTile(0, 0xFFFF);
    EXPECT_EQ(WsShadowTile(0, -8, 80, 0, 0x1000, 0x0111), 0xFFFF);
    EXPECT_EQ(stats(0).left_blanks, before.left_blanks + 1);
    WsShadowSetBlankTile(0, 0x10000);
    EXPECT_EQ(WsShadowTile(0, -8, 80, 0, 0x1000, 0x0111), 0x0111);

    // A renderer skips the call for tiles wholly on the console columns, by the tile width the
    // layer's character size sets: there the answer must be its own word, with nothing counted.
    for (const int wide : {0, 1}) {
        w(0x05, wide ? 0x11 : 0x01);
        WsShadowSetWorld(0, 1000, 64);
        WsShadowFrame(ppu);
        const int width = WsShadowTileWidth(0);
        EXPECT_EQ(width, wide ? 16 : 8);
        for (uint32_t cx = 100; cx < 200; cx++)
            for (uint32_t cy = 0; cy < 12; cy++) WsShadowForceTile(0, cx, cy, 0x0ABC);
        const WsShadowMarginStats s0 = stats(0);
        for (int x = 0; x + width <= 256; x++)
            EXPECT_EQ(WsShadowTile(0, x, 80, 0, 0x1000, 0x0111), 0x0111) << x;
        const WsShadowMarginStats s1 = stats(0);
        EXPECT_EQ(s1.left_hits + s1.right_hits + s1.left_misses + s1.right_misses,
                  s0.left_hits + s0.right_hits + s0.left_misses + s0.right_misses);
    }
}

TEST_F(WsShadow, WideMapWritesFollowTheDirectionOfTravel) {
    w(0x07, 0x11);  // 64 wide
    WsShadowSetWorld(0, 2000, 0);
    WsShadowSetWorld(0, 1990, 0);  // moving left; page 7 (odd: the right half)
    WsShadowFrame(ppu);
    vram(0x1000 + 1024 + 4, 0x0101);  // right half: the current page
    vram(0x1000 + 4, 0x0202);         // left half: the page to the west
    EXPECT_EQ(lookup(0, 7 * 32 + 4, 0), 0x0101);
    EXPECT_EQ(lookup(0, 6 * 32 + 4, 0), 0x0202);
    WsShadowSetWorld(0, 1995, 0);  // moving right: the other half is the page to the east
    WsShadowFrame(ppu);
    vram(0x1000 + 5, 0x0303);
    EXPECT_EQ(lookup(0, 8 * 32 + 5, 0), 0x0303);
}

TEST_F(WsShadow, PeriodicFoldRepeatsTheVisibleRowOverTheMargins) {
    w(0x08, 0x21);  // BG2 map at 0x2000, 64 wide
    for (int c = 0; c < 64; c++) {
        const uint16_t at = static_cast<uint16_t>(0x2000 + (c >= 32 ? 1024 : 0) + (c & 31));
        vram(static_cast<uint16_t>(at + 5 * 32), c < 52 ? static_cast<uint16_t>(0x0100 + c % 4) : 0x0999);
        vram(static_cast<uint16_t>(at + 9 * 32), static_cast<uint16_t>(c * 7 + 1));  // no period
    }
    WsShadowSetPeriodicFold(1);
    WsShadowFrame(ppu);
    ASSERT_EQ(WsShadowLayerActive(1), 1);
    const WsShadowMarginStats before = stats(1);
    // Map column 63 of row 5 lies outside the 32 columns from the scroll column 0: folded onto
    // the period 4, column 63 mod 4 = 3.
    const uint32_t col63 = 0x2000 + 1024 + 5 * 32 + 31;
    EXPECT_EQ(WsShadowTile(1, -8, 40, 0, col63, 0x0999), 0x0103);
    EXPECT_EQ(stats(1).left_folds, before.left_folds + 1);
    // Column 40 with the scroll at column 16 (hscroll 128): within the 32 from the scroll
    // column, so the tilemap already holds it.
    const uint32_t col40 = 0x2000 + 1024 + 5 * 32 + 8;
    EXPECT_EQ(WsShadowTile(1, 256, 40, 128, col40, 0x0999), 0x0999);
    EXPECT_EQ(stats(1).right_folds, before.right_folds);
    // A row without a period falls through.
    EXPECT_EQ(WsShadowTile(1, -8, 40, 0, 0x2000 + 1024 + 9 * 32 + 31, 0x0777), 0x0777);
}

TEST_F(WsShadow, PrefillsNeverOverrideTheGameAndForcesRespectRecentWrites) {
    w(0x07, 0x10);
    WsShadowPrefillTile(0, 10, 10, 0x0001);  // nothing stated yet: refused
    EXPECT_EQ(lookup(0, 10, 10), 0xFFFF);
    WsShadowSetWorld(0, 0, 0);
    WsShadowFrame(ppu);
    const WsShadowMarginStats before = stats(0);
    WsShadowPrefillTile(0, 100, 100, 0x0001);
    EXPECT_EQ(WsShadowDebugCell(0, 100, 100, nullptr), 2);
    WsShadowPrefillTile(0, 100, 100, 0x0002);  // replaces a prefill, stays prefilled
    EXPECT_EQ(lookup(0, 100, 100), 0x0002);
    EXPECT_EQ(WsShadowDebugCell(0, 100, 100, nullptr), 2);
    WsShadowPrefillTile(0, 5000, 0, 0x0003);  // out of range: counted, nothing stored
    EXPECT_EQ(stats(0).prefills_unknown, before.prefills_unknown + 2);
    EXPECT_EQ(stats(0).prefills_replaced, before.prefills_replaced + 1);
    vram(0x1000 + 2 * 32 + 3, 0x0444);  // the game writes cell (3, 2)
    WsShadowPrefillTile(0, 3, 2, 0x0005);
    EXPECT_EQ(lookup(0, 3, 2), 0x0444);
    EXPECT_EQ(WsShadowDebugCell(0, 3, 2, nullptr), 1);

    WsShadowSetRespectGameWrites(0, 10);
    g_test_ppu_frame = 5;
    vram(0x1000 + 2 * 32 + 4, 0x0600);
    g_test_ppu_frame = 15;  // 10 frames later: still protected
    WsShadowForceTile(0, 4, 2, 0x0601);
    EXPECT_EQ(lookup(0, 4, 2), 0x0600);
    g_test_ppu_frame = 16;
    WsShadowForceTile(0, 4, 2, 0x0602);
    EXPECT_EQ(lookup(0, 4, 2), 0x0602);
    EXPECT_EQ(WsShadowDebugCell(0, 4, 2, nullptr), 1);
    // A write in a frame whose counter ends in 0x00 leaves a stamp of 0, which protects nothing.
    g_test_ppu_frame = 256;
    vram(0x1000 + 2 * 32 + 6, 0x0700);
    WsShadowForceTile(0, 6, 2, 0x0701);
    EXPECT_EQ(lookup(0, 6, 2), 0x0701);
}

TEST_F(WsShadow, VramWordFastPathTellsTheShadow) {
    w(0x07, 0x10);
    WsShadowSetWorld(0, 0, 0);
    WsShadowFrame(ppu);
    Ppu* const saved = g_ppu;
    g_ppu = ppu;
    w(0x15, 0x80);
    w(0x16, 0x47);
    w(0x17, 0x10);  // word 0x1047: column 7, row 2
    WriteRegWord(0x2118, 0x0BEE);
    g_ppu = saved;
    EXPECT_EQ(ppu->vram[0x1047], 0x0BEE);
    EXPECT_EQ(lookup(0, 7, 2), 0x0BEE);
}

// ---- retained history -----------------------------------------------------------------------

// Frame 1 at (x, y), frame 2 eight tiles right and one tile down; the tilemap stays put, so the
// view's rows move up by one.
struct RetainScript {
    static constexpr int X1 = 512, Y1 = 64, X2 = 576, Y2 = 72;
};

TEST_F(WsShadow, WithoutAProfileRetainedHistoryIsAPlainWorldMap) {
    w(0x07, 0x10);
    unique_map(0x1000, 32);
    WsShadowSetRetainHistory(0, 1);
    WsShadowSetWorld(0, RetainScript::X1, RetainScript::Y1);
    WsShadowFrame(ppu);
    EXPECT_EQ(WsShadowPresentWorldY(0), RetainScript::Y1);
    EXPECT_EQ(lookup(0, 64, 8), unique(0, 8));  // world rows
    EXPECT_EQ(lookup(0, 64, 0), 0xFFFF);
    WsShadowPrefillTile(0, 1, 1, 0x0001);  // allowed outside retained mode
    EXPECT_EQ(lookup(0, 1, 1), 0x0001);
}

TEST_F(WsShadow, RetainedHistoryShiftsWestColumnsWithTheView) {
    game_profile_install(&kRetainProfile);
    platform_env_set("PELLORY_WS_YLOG", "1");
    w(0x07, 0x10);
    unique_map(0x1000, 32);
    WsShadowSetRetainHistory(0, 1);
    WsShadowSetWorld(0, RetainScript::X1, RetainScript::Y1);
    WsShadowFrame(ppu);
    // Viewport rows: row 0 is the view's top tilemap row (8).
    EXPECT_EQ(WsShadowPresentWorldY(0), RetainScript::Y1);
    EXPECT_EQ(lookup(0, 64, 0), unique(0, 8));
    EXPECT_EQ(lookup(0, 64, 8), unique(0, 16));
    WsShadowPrefillTile(0, 1, 1, 0x0001);  // refused in retained mode
    EXPECT_EQ(lookup(0, 1, 1), 0xFFFF);

    testing::internal::CaptureStderr();
    WsShadowSetWorld(0, RetainScript::X2, RetainScript::Y2);
    WsShadowFrame(ppu);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[ws_ylog] est=1 "), std::string::npos) << log;
    EXPECT_NE(log.find(" apply=1 "), std::string::npos) << log;
    EXPECT_NE(log.find(" wy=72 sy=72 wrap=0"), std::string::npos) << log;

    // The eight columns that left the view (world 64-71) moved up a row with it.
    for (int c = 0; c < 8; c++)
        for (int r = 0; r < 28; r++) ASSERT_EQ(lookup(0, 64 + c, r), unique(c, 9 + r)) << c << "," << r;
    for (int c = 0; c < 8; c++) EXPECT_NE(lookup(0, 64 + c, 28), 0xFFFF);  // exposed row refilled
    // The live view in viewport rows.
    EXPECT_EQ(lookup(0, 72, 0), unique(8, 9));

    // Moving a long way east forgets columns beyond the kept twelve.
    WsShadowSetWorld(0, RetainScript::X2 + 160, RetainScript::Y2);  // tile 92
    WsShadowFrame(ppu);
    EXPECT_EQ(lookup(0, 72, 0), 0xFFFF);  // 92 - 12 - 16 = 64 .. 79: forgotten
    EXPECT_NE(lookup(0, 80, 0), 0xFFFF);  // kept: 80-91
    platform_env_set("PELLORY_WS_YLOG", nullptr);
}

TEST_F(WsShadow, RetainedHistoryForgetsWhenSwitchedOnOrTheMapMoves) {
    game_profile_install(&kRetainProfile);
    w(0x07, 0x10);
    unique_map(0x1000, 32);
    WsShadowSetWorld(0, RetainScript::X1, RetainScript::Y1);
    WsShadowFrame(ppu);
    WsShadowForceTile(0, 5, 5, 0x0123);
    EXPECT_EQ(lookup(0, 5, 5), 0x0123);
    WsShadowSetRetainHistory(0, 1);
    WsShadowSetWorld(0, RetainScript::X1, RetainScript::Y1);
    WsShadowFrame(ppu);
    EXPECT_EQ(lookup(0, 5, 5), 0xFFFF);
    // West viewport edits: only west of the view and inside the viewport rows.
    WsShadowForceWestViewportTile(0, 10, 3, 0x0456);
    WsShadowForceWestViewportTile(0, 64, 3, 0x0457);  // the view's own column
    WsShadowForceWestViewportTile(0, 10, 29, 0x0458);
    EXPECT_EQ(lookup(0, 10, 3), 0x0456);
    EXPECT_EQ(lookup(0, 64, 3), unique(0, 11));
    EXPECT_EQ(lookup(0, 10, 29), 0xFFFF);
    WsShadowPrefillWestViewportTile(0, 10, 3, 0x0999);  // known: left alone
    EXPECT_EQ(lookup(0, 10, 3), 0x0456);

    w(0x07, 0x14);  // the tilemap moves to 0x1400
    WsShadowSetWorld(0, RetainScript::X1, RetainScript::Y1);
    WsShadowFrame(ppu);
    EXPECT_EQ(lookup(0, 10, 3), 0xFFFF);
}

}  // namespace
