// Guards against widened layers that fetch the wrong source column: the merges, the policy's
// choice between them, the span offsets of anchors, HUD splits and margin gaps, and the rows the
// line composition writes beyond the normally shown side columns.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hw/ppu/ppu.h"
#include "hw/ppu/ppu_render.h"
#include "hw/ppu/ppu_widescreen.h"
#include "test_support.h"
#include "ws_scene.h"

namespace {

// Checks which source column ends up in each column of a widened line. The merge tests hand one
// merge a source line of distinct entries and read back what landed; the span tests work on edge
// and offset arrays; the rest draw a WsScene and compare its main line or output pixels. A scene
// takes its registers and extra space first, then bind, then draw, since bind sizes the frame from
// the extra space. Columns count from the console's left edge, so the left margin is negative.
// EMPTY is the entry of a column that no layer reached.
constexpr uint16_t EMPTY = 0x0500;

// Entries of the scene's layers for map column x (low-priority tiles, scroll 0).
uint16_t bg1_entry(int x) {
    // The map is 256 pixels wide, so columns outside it wrap: -1 becomes 255 and 355 becomes 99.
    // The palette repeats after eight tiles, so columns 64 apart share an entry: -64 and 0 both
    // give 0x8001.
    x &= 255;
    return static_cast<uint16_t>(0x8000 + (((x >> 3) & 7) << 4) + (x & 7) + 1);
}
uint16_t bg3_entry(int x) {
    x &= 255;
    const int k = x & 7;
    // Three colours cover the eight pixels of a tile, so neighbours can share an entry: columns 0
    // and 1 are alike, while 34 gives 0x1212 and 45 gives 0x1217.
    return static_cast<uint16_t>(0x1200 + (((x >> 3) & 7) << 2) + (k < 2 ? 1 : (k < 5 ? 2 : 3)));
}

// ---- merges on hand-made lines ------------------------------------------------------------

struct MergeLines {
    // Owned by this struct and freed in its destructor. Both lines hold column x at index x + 272,
    // which covers columns -272 to 527.
    Ppu* ppu = ppu_init();
    uint16_t src[800];
    uint16_t dst[800];
    explicit MergeLines(int extra) {
        ppu_reset(ppu);
        PpuSetExtraSpace(ppu, extra);
        for (int j = 0; j < 800; j++) src[j] = static_cast<uint16_t>(0x1000 + j);  // every column differs
        // EMPTY is below every source entry, so a merge that keeps the greater entry can replace
        // it anywhere.
        for (uint16_t& d : dst) d = EMPTY;
    }
    ~MergeLines() { ppu_free(ppu); }
    // The source column that landed in column x, or -1000 when nothing did.
    int from(int x) const { return dst[x + 272] == EMPTY ? -1000 : dst[x + 272] - 0x1000 - 272; }
};

// One expectation: with this many extra columns per side, the given column must show the given
// source. -1000 can stand for nothing because real source columns run from -272 to 527.
struct MergeCase {
    int extra;
    int column;
    int source;  // -1000: left empty
};

// The name is built from the width and the column alone, and gtest needs unique names, so two
// cases of one suite must not share both values.
std::string merge_case_name(const ::testing::TestParamInfo<MergeCase>& i) {
    return pellory_test_name("extra" + std::to_string(i.param.extra) + "_column" +
                             std::to_string(i.param.column));
}

class PaddedRepeat : public ::testing::TestWithParam<MergeCase> {};
TEST_P(PaddedRepeat, WrapsTheConsoleColumnsRound) {
    const MergeCase c = GetParam();
    MergeLines m(c.extra);
    // The fourth argument chooses repeat (1) or mirror (0). The last one, at 0, keeps the merge to
    // the current side widths.
    PpuMergePaddedBackground(m.ppu, m.dst, m.src, 1, 0);
    EXPECT_EQ(m.from(c.column), c.source);
}
// The wrap is a single step of 256, not a full modulo: at 272 extra columns, -272 reads -16 and
// 527 reads 271, which are themselves side columns of the source line.
INSTANTIATE_TEST_SUITE_P(Widths, PaddedRepeat,
                         ::testing::Values(MergeCase{0, 0, 0}, MergeCase{0, 255, 255},
                                           MergeCase{0, -1, -1000}, MergeCase{0, 256, -1000},
                                           MergeCase{64, -1, 255}, MergeCase{64, -2, 254},
                                           MergeCase{64, -64, 192}, MergeCase{64, -65, -1000},
                                           MergeCase{64, 256, 0}, MergeCase{64, 319, 63},
                                           MergeCase{272, -272, -16}, MergeCase{272, 527, 271},
                                           MergeCase{272, 100, 100}),
                         merge_case_name);

class PaddedMirror : public ::testing::TestWithParam<MergeCase> {};
TEST_P(PaddedMirror, ReflectsWithoutRepeatingTheEdgeColumn) {
    const MergeCase c = GetParam();
    MergeLines m(c.extra);
    PpuMergePaddedBackground(m.ppu, m.dst, m.src, 0, 0);
    EXPECT_EQ(m.from(c.column), c.source);
}
// The left side reads -x and the right side 510 - x, so columns 0 and 255 appear once: -1 shows 1
// and 256 shows 254. At the widest setting 527 reads -17, a side column of the source.
INSTANTIATE_TEST_SUITE_P(Widths, PaddedMirror,
                         ::testing::Values(MergeCase{0, -1, -1000}, MergeCase{64, -1, 1},
                                           MergeCase{64, -64, 64}, MergeCase{64, 256, 254},
                                           MergeCase{64, 319, 191}, MergeCase{272, -272, 272},
                                           MergeCase{272, 527, -17}),
                         merge_case_name);

TEST(PaddedMerge, SideWidthsFollowLAndRUnlessTheExtraSpaceIsAsked) {
    MergeLines m(64);
    // Two columns on the left and none on the right, although the extra space stays at 64. The
    // second merge below passes 1 as its last argument and fills all 64 again.
    PpuSetExtraSideSpace(m.ppu, 2, 0, 0);
    PpuMergePaddedBackground(m.ppu, m.dst, m.src, 1, 0);
    EXPECT_EQ(m.from(-1), 255);
    EXPECT_EQ(m.from(-2), 254);
    EXPECT_EQ(m.from(-3), -1000);
    EXPECT_EQ(m.from(256), -1000);
    PpuMergePaddedBackground(m.ppu, m.dst, m.src, 1, 1);
    EXPECT_EQ(m.from(-64), 192);
    EXPECT_EQ(m.from(319), 63);
}

TEST(PaddedMerge, KeepsGreaterEntriesAlreadyThere) {
    MergeLines m(64);
    // Greater than the repeated entry for column 255 (0x120F), so it must survive. The 0x0600 in
    // column 10 is less than the source's 0x111A and must be replaced.
    m.dst[272 - 1] = 0xF000;
    m.dst[272 + 10] = 0x0600;
    PpuMergePaddedBackground(m.ppu, m.dst, m.src, 1, 0);
    EXPECT_EQ(m.dst[272 - 1], 0xF000);
    EXPECT_EQ(m.from(10), 10);
}

class WorldMirror : public ::testing::TestWithParam<MergeCase> {};
// World columns [100, 300) with scroll 50: screen columns [50, 250).
TEST_P(WorldMirror, ShowsTheRangeAndReflectsItAcrossBothEnds) {
    const MergeCase c = GetParam();
    MergeLines m(c.extra);
    PpuMergeWorldMirroredBackground(m.ppu, m.dst, m.src, 100, 300, 50);
    EXPECT_EQ(m.from(c.column), c.source);
}
// Left of the range the source is 99 - x and right of it 499 - x, so the end columns appear twice,
// unlike in the padded mirror: 49 and 50 both show 50, and 249 and 250 both show 249.
INSTANTIATE_TEST_SUITE_P(Widths, WorldMirror,
                         ::testing::Values(MergeCase{0, 10, 89}, MergeCase{0, 49, 50}, MergeCase{0, 50, 50},
                                           MergeCase{0, 249, 249}, MergeCase{0, 250, 249},
                                           MergeCase{0, 255, 244}, MergeCase{64, -64, 163},
                                           MergeCase{64, 319, 180},
                                           MergeCase{272, -272, -1000},  // reflects to 371, past the range
                                           MergeCase{272, -100, 199}, MergeCase{272, 449, 50}),
                         merge_case_name);

TEST(WorldMirrorMerge, SourcesOutsideTheShownColumnsAreSkipped) {
    MergeLines m(64);
    PpuSetExtraSideSpace(m.ppu, 16, 16, 0);
    // World [0, 40) at scroll 30: screen [-30, 10); column 20 would reflect to -1 and column 40
    // to -21, which lies left of the 16 shown columns.
    PpuMergeWorldMirroredBackground(m.ppu, m.dst, m.src, 0, 40, 30);
    EXPECT_EQ(m.from(-16), -16);
    EXPECT_EQ(m.from(20), -1);
    EXPECT_EQ(m.from(24), -5);
    EXPECT_EQ(m.from(40), -1000);
    // World column 13 belongs here and lies inside the range, but the target itself is outside the
    // 16 shown columns.
    EXPECT_EQ(m.from(-17), -1000);
}

class Elastic : public ::testing::TestWithParam<MergeCase> {};
// The split band of 32-column zones over 64 side columns.
TEST_P(Elastic, ScalesEachSegmentToTheNearestSourceCentre) {
    const MergeCase c = GetParam();
    MergeLines m(c.extra);
    // Each segment lists its source range, then its target range. The outer two spread 32 columns
    // over 96: column 0 reads (2 × 64 + 1) × 32 / 192 = 21, rounded down. Without extra space the
    // targets are clipped, not rescaled, so column 0 still shows 21.
    const PpuElasticSegment seg[3] = {{0, 32, -64, 32}, {32, 224, 32, 224}, {224, 256, 224, 320}};
    PpuMergeElasticBackground(m.ppu, m.dst, m.src, seg, 3);
    EXPECT_EQ(m.from(c.column), c.source);
}
INSTANTIATE_TEST_SUITE_P(Widths, Elastic,
                         ::testing::Values(MergeCase{0, 0, 21}, MergeCase{0, -1, -1000},
                                           MergeCase{0, 255, 234}, MergeCase{64, -64, 0},
                                           MergeCase{64, -17, 15}, MergeCase{64, 31, 31},
                                           MergeCase{64, 100, 100}, MergeCase{64, 319, 255},
                                           MergeCase{272, 320, -1000}, MergeCase{272, -65, -1000}),
                         merge_case_name);

class Stretch : public ::testing::TestWithParam<MergeCase> {};
TEST_P(Stretch, SpreadsTheConsoleColumnsOverTheWholeRow) {
    const MergeCase c = GetParam();
    MergeLines m(c.extra);
    PpuMergeStretchedBackground(m.ppu, m.dst, m.src);
    EXPECT_EQ(m.from(c.column), c.source);
}
// The scale depends on the row width. At 272 extra columns the row has 800, so column 0 reads (2 ×
// 272 + 1) × 256 / 1600 = 87; at 64 extra, column 128 reads 385 × 256 / 768 = 128.
INSTANTIATE_TEST_SUITE_P(Widths, Stretch,
                         ::testing::Values(MergeCase{0, 0, 0}, MergeCase{0, 255, 255}, MergeCase{64, -64, 0},
                                           MergeCase{64, 319, 255}, MergeCase{64, 128, 128},
                                           MergeCase{272, -272, 0}, MergeCase{272, 527, 255},
                                           MergeCase{272, 0, 87}),
                         merge_case_name);

// ---- span routines ------------------------------------------------------------------------

TEST(PpuSpans, SplitKeepsOffsetsAndHiddenBitsWithTheirSpans) {
    PpuWindows s{};
    const int16_t edges[4] = {-64, 100, 200, 320};
    for (int i = 0; i < 4; i++) s.edges[i] = edges[i];
    s.count = 3;
    // Bit i hides span i, so [100, 200) and [200, 320) are hidden here.
    s.hidden = 0b110;
    int16_t off[8] = {7, 8, 9};
    PpuWindowsSplit(&s, off, 0);
    ASSERT_EQ(s.count, 4);
    const int16_t want[5] = {-64, 0, 100, 200, 320};
    for (int i = 0; i < 5; i++) EXPECT_EQ(s.edges[i], want[i]) << i;
    // The split at 0 cuts span 0 in two, so the later spans move up one index and their hidden
    // bits must move with them. Both halves keep offset 7.
    EXPECT_EQ(s.hidden, 0b1100);
    EXPECT_EQ(off[0], 7);
    EXPECT_EQ(off[1], 7);
    EXPECT_EQ(off[2], 8);
    EXPECT_EQ(off[3], 9);
    PpuWindowsSplit(&s, off, 150);  // inside a hidden span: both halves hidden
    EXPECT_EQ(s.hidden, 0b11100);
    PpuWindowsSplit(&s, off, 100);  // on an edge
    PpuWindowsSplit(&s, off, 400);  // outside
    EXPECT_EQ(s.count, 5);
    // These two splits bring the count from five to seven, which uses up the eight edges, so the
    // next one must change nothing.
    PpuWindowsSplit(&s, off, 10);
    PpuWindowsSplit(&s, off, 20);
    EXPECT_EQ(s.count, 7);
    PpuWindowsSplit(&s, off, 30);  // eight edges already
    EXPECT_EQ(s.count, 7);
}

TEST(PpuSpans, MarginGapMovesOnlyTheMarginSpans) {
    Ppu* p = ppu_init();
    ppu_reset(p);
    PpuSetExtraSpace(p, 64);
    PpuWindows s{};
    s.edges[0] = -64;
    s.edges[1] = 320;
    s.count = 1;
    int16_t off[8] = {};
    PpuApplyMarginGap(p, 1, &s, off);  // no gap: nothing
    EXPECT_EQ(s.count, 1);
    PpuSetWidescreenLayerMarginGap(p, 1, 8, 16);
    PpuApplyMarginGap(p, 1, &s, off);
    ASSERT_EQ(s.count, 3);
    // An offset is added to the column fetched: the left margin reads 8 columns further left, the
    // right margin 16 further right, and the console columns stay put.
    EXPECT_EQ(off[0], -8);
    EXPECT_EQ(off[1], 0);
    EXPECT_EQ(off[2], 16);
    ppu_free(p);
}

// ---- the tile renderer's span offsets -----------------------------------------------------

TEST(PpuSpanOffsets, AnchorBandPinsTheLayerEdgesToThePictureEdges) {
    WsScene s;
    s.build_mode1();
    s.w(0x2C, 0x01);
    PpuSetExtraSpace(s.ppu, 64);
    PpuSetWidescreenLayerAnchorBand(s.ppu, 0, 0, 32, 16, 240);
    s.bind();
    s.draw(10);
    for (int x = -64; x <= -49; x++) EXPECT_EQ(s.main_at(x), bg1_entry(x + 64)) << x;
    for (int x = -48; x <= 15; x++) EXPECT_EQ(s.main_at(x), EMPTY) << x;
    for (int x = 16; x <= 239; x++) EXPECT_EQ(s.main_at(x), bg1_entry(x)) << x;
    for (int x = 240; x <= 303; x++) EXPECT_EQ(s.main_at(x), EMPTY) << x;
    for (int x = 304; x <= 319; x++) EXPECT_EQ(s.main_at(x), bg1_entry(x - 64)) << x;
    // Outside its lines, the layer widens natively.
    s.draw(40);
    EXPECT_EQ(s.main_at(-20), bg1_entry(-20));
}

TEST(PpuSpanOffsets, AnchorBandGivesWayToAnElasticBandOfANativelyWideLayer) {
    WsScene s;
    s.build_mode1();
    s.w(0x2C, 0x01);
    PpuSetExtraSpace(s.ppu, 64);
    PpuSetWidescreenLayerAnchorBand(s.ppu, 0, 0, 32, 16, 240);
    const PpuElasticSegment whole[1] = {{0, 256, -64, 320}};
    PpuSetWidescreenLayerElasticBand(s.ppu, 0, 0, 32, whole, 1);
    s.bind();
    s.draw(10);
    EXPECT_EQ(s.main_at(-64), bg1_entry(0));
    // Under the anchor band this column would be EMPTY, because its content would have moved to
    // the left picture edge.
    EXPECT_EQ(s.main_at(0), bg1_entry(43));  // (64 × 2 + 1) × 256 / 768
}

TEST(PpuSpanOffsets, OffsetPerTileLayersFollowTheAnchorBandToo) {
    WsScene s;
    s.build_mode1();
    s.w(0x05, 0x02);  // mode 2; BG3's words carry no offset bits
    s.w(0x2C, 0x01);
    PpuSetExtraSpace(s.ppu, 64);
    s.bind();
    s.draw(10);
    uint16_t plain[800];
    // The reference is the same layer drawn without a band, so it has to be saved before the band
    // is set.
    for (int x = -64; x < 320; x++) plain[x + 272] = s.main_at(x);
    PpuSetWidescreenLayerAnchorBandSlot(s.ppu, 1, 0, 5, 20, 16, 240);
    s.draw(10);
    for (int k = 0; k < 16; k++) {
        EXPECT_EQ(s.main_at(-64 + k), plain[272 + k]) << k;
        EXPECT_EQ(s.main_at(304 + k), plain[272 + 240 + k]) << k;
        EXPECT_EQ(s.main_at(k), EMPTY) << k;
    }
    EXPECT_EQ(s.main_at(100), plain[272 + 100]);
    EXPECT_EQ(s.main_at(250), EMPTY);
}

TEST(PpuSpanOffsets, HudSplitMovesBg3OnlyOnTheScreenLineOfHudLines) {
    WsScene s;
    s.build_mode1();
    s.w(0x2C, 0x04);
    PpuSetExtraSpace(s.ppu, 64);
    PpuSetWidescreenBg3Widen(s.ppu, 1);
    // On the HUD lines, BG3 columns [0, 32) go to the left picture edge and [224, 256) to the
    // right one, leaving a gap on each side of the middle part.
    PpuSetWidescreenHudSplit(s.ppu, 40, 32, 224);
    s.bind();
    s.draw(10);
    for (int x = -64; x <= -33; x++) EXPECT_EQ(s.main_at(x), bg3_entry(x + 64)) << x;
    for (int x = -32; x <= 31; x++) EXPECT_EQ(s.main_at(x), EMPTY) << x;
    for (int x = 32; x <= 223; x++) EXPECT_EQ(s.main_at(x), bg3_entry(x)) << x;
    for (int x = 288; x <= 319; x++) EXPECT_EQ(s.main_at(x), bg3_entry(x - 64)) << x;
    s.draw(50);  // not a HUD line: natively widened
    EXPECT_EQ(s.main_at(-20), bg3_entry(-20));
    EXPECT_EQ(s.main_at(0), bg3_entry(0));

    // Through the policy's scratch line (mirror mask) the split does not apply.
    PpuSetWidescreenLayerMirror(s.ppu, 0x04);
    s.draw(10);
    // With the split in force this column would be EMPTY.
    EXPECT_EQ(s.main_at(0), bg3_entry(0));
    EXPECT_EQ(s.main_at(-64), bg3_entry(64));
}

TEST(PpuSpanOffsets, HudSplitNeedsSideSpace) {
    WsScene s;
    s.build_mode1();
    s.w(0x2C, 0x04);
    PpuSetWidescreenHudSplit(s.ppu, 40, 32, 224);
    PpuSetWidescreenHudAlwaysVisible(s.ppu, 1);
    s.bind();
    s.draw(10);
    // With no margin to move into, the outer HUD parts must stay where they are, even with the HUD
    // set to be always visible.
    for (int x = 0; x < 256; x++) ASSERT_EQ(s.main_at(x), bg3_entry(x)) << x;
}

TEST(PpuSpanOffsets, MarginGapFetchesTheMarginsFurtherOut) {
    WsScene s;
    s.build_mode1();
    s.w(0x2C, 0x01);
    s.w2(0x0D, 100);
    PpuSetExtraSpace(s.ppu, 64);
    PpuSetWidescreenLayerMarginGap(s.ppu, 0, 8, 5);
    s.bind();
    s.draw(10);
    // The gap shifts the fetch and leaves no hole on screen: with scroll 100, column -1 reads map
    // column 91 instead of 99, and column 256 reads 361 instead of 356.
    EXPECT_EQ(s.main_at(-1), bg1_entry(100 - 1 - 8));
    EXPECT_EQ(s.main_at(-64), bg1_entry(100 - 64 - 8));
    EXPECT_EQ(s.main_at(0), bg1_entry(100));
    EXPECT_EQ(s.main_at(255), bg1_entry(355));
    EXPECT_EQ(s.main_at(256), bg1_entry(356 + 5));
}

// ---- the policy's choice --------------------------------------------------------------------

TEST(PpuWsPolicy, MirrorMaskWithoutSideSpaceOnlyCopiesTheConsoleColumns) {
    WsScene s;
    s.build_mode1();
    s.w(0x2C, 0x01);
    s.w2(0x0D, 3);
    PpuSetWidescreenLayerMirror(s.ppu, 1);
    s.bind();
    s.draw(10);
    // The copied columns already include the scroll: column 0 shows map column 3, and column 255
    // shows 258, which wraps to 2.
    for (int x = 0; x < 256; x++) ASSERT_EQ(s.main_at(x), bg1_entry(x + 3)) << x;
}

TEST(PpuWsPolicy, ClampAndRepeatMasksRepeatTheConsoleColumns) {
    WsScene s;
    s.build_mode1();
    s.w(0x2C, 0x01);
    PpuSetExtraSpace(s.ppu, 64);
    PpuSetWidescreenLayerClamp(s.ppu, 1);
    s.bind();
    s.draw(10);
    EXPECT_EQ(s.main_at(-1), EMPTY);  // clamp alone: kept to the console columns
    EXPECT_EQ(s.main_at(256), EMPTY);
    // The clamp stays set, so what now fills the margins comes from the repeat mask.
    PpuSetWidescreenLayerRepeat(s.ppu, 1);
    s.draw(10);
    EXPECT_EQ(s.main_at(-1), bg1_entry(255));
    EXPECT_EQ(s.main_at(-64), bg1_entry(192));
    EXPECT_EQ(s.main_at(256), bg1_entry(0));
}

TEST(PpuWsPolicy, ElasticBandWinsOverAWorldMirrorBandAndStretchOverBoth) {
    WsScene s;
    s.build_mode1();
    s.w(0x2C, 0x01);
    PpuSetExtraSpace(s.ppu, 64);
    const PpuElasticSegment one[1] = {{5, 6, -64, 320}};  // every column shows console column 5
    PpuSetWidescreenLayerElasticBandSlot(s.ppu, 3, 0, 0, 100, one, 1);
    PpuSetWidescreenLayerWorldMirrorBand(s.ppu, 0, 0, 200, 0, 40);
    s.bind();
    s.draw(10);
    EXPECT_EQ(s.main_at(-64), bg1_entry(5));
    EXPECT_EQ(s.main_at(200), bg1_entry(5));
    s.draw(150);  // only the world-mirror band: [0, 40) reflected
    EXPECT_EQ(s.main_at(-1), bg1_entry(0));
    EXPECT_EQ(s.main_at(45), bg1_entry(34));
    EXPECT_EQ(s.main_at(100), EMPTY);  // reflects to -21, outside the world range
    PpuSetWidescreenLayerStretchBand(s.ppu, 0, 0, 224);
    s.draw(10);
    EXPECT_EQ(s.main_at(-64), bg1_entry(0));
    EXPECT_EQ(s.main_at(128), bg1_entry(128));
    EXPECT_EQ(s.main_at(319), bg1_entry(255));
}

TEST(PpuWsPolicy, Bg3IgnoresItsBandsAboveItsWidenLine) {
    WsScene s;
    s.build_mode1();
    s.w(0x2C, 0x04);
    PpuSetExtraSpace(s.ppu, 64);
    PpuSetWidescreenLayerWorldMirrorBand(s.ppu, 2, 90, 110, 0, 40);
    PpuSetWidescreenBg3Widen(s.ppu, 100);
    s.bind();
    s.draw(99);
    EXPECT_EQ(s.main_at(-1), EMPTY);  // direct draw, kept to the console columns above line 100
    EXPECT_EQ(s.main_at(45), bg3_entry(45));
    s.draw(100);
    EXPECT_EQ(s.main_at(-1), bg3_entry(0));
    EXPECT_EQ(s.main_at(45), bg3_entry(34));
}

// ---- the rows the composition writes --------------------------------------------------------

TEST(PpuWsCompose, AlwaysVisibleHudShowsOnlyTheHudBeyondTheShownSides) {
    WsScene s;
    s.build_mode1();
    s.w(0x2C, 0x05);  // BG1 and BG3
    PpuSetExtraSpace(s.ppu, 64);
    PpuSetExtraSideSpace(s.ppu, 16, 16, 0);
    PpuSetWidescreenBg3Widen(s.ppu, 1);
    PpuSetWidescreenHudSplit(s.ppu, 40, 32, 224);
    PpuSetWidescreenHudAlwaysVisible(s.ppu, 1);
    PpuSetWidescreenLayerMask(s.ppu, 0x01);  // BG3 does not widen by itself
    s.bind();
    s.draw(10);
    // Column -64 is far beyond the 16 shown columns, so a colour here can come only from the moved
    // HUD. bind fills the frame with 0xDEADBEEF, which marks a pixel never written, while 0 is
    // written black.
    const uint32_t bg3_at_0 = s.px(-64, 10);
    EXPECT_NE(bg3_at_0, 0xDEADBEEFu);
    EXPECT_NE(bg3_at_0, 0u);
    EXPECT_EQ(s.main_at(-64), bg3_entry(0));
    EXPECT_EQ(s.main_at(-20), EMPTY);  // beyond L = 16: BG1 stops at -16, BG3's gap
    EXPECT_EQ(s.px(-20, 10), 0u);      // written black, not left as it was
    EXPECT_EQ(s.main_at(-10), bg1_entry(-10));
    EXPECT_NE(s.px(-10, 10), 0u);

    // Below the HUD only [-L, 256 + R) is written.
    s.draw(50);
    EXPECT_EQ(s.px(-64, 50), 0xDEADBEEFu);
    EXPECT_EQ(s.px(-17, 50), 0xDEADBEEFu);
    EXPECT_NE(s.px(-16, 50), 0xDEADBEEFu);
    EXPECT_EQ(s.px(272, 50), 0xDEADBEEFu);
}

TEST(PpuWsCompose, HudLineAndRepeatBandWriteTheFullRowBlackBeyondTheSides) {
    WsScene s;
    s.build_mode1();
    s.w(0x2C, 0x01);
    PpuSetExtraSpace(s.ppu, 64);
    PpuSetExtraSideSpace(s.ppu, 16, 16, 0);
    PpuSetWidescreenHudSplit(s.ppu, 40, 32, 224);
    // Layer 1 is BG2, which is not on the main screen here, and neither is BG3. The line's place
    // in the HUD or in the band is enough to have the full row written.
    PpuSetWidescreenLayerRepeatBand(s.ppu, 1, 100, 120);
    s.bind();
    for (int line : {10, 110}) {
        SCOPED_TRACE(line);
        s.draw(line);
        EXPECT_EQ(s.px(-64, line), 0u);
        EXPECT_EQ(s.px(-17, line), 0u);
        EXPECT_EQ(s.px(319, line), 0u);
        EXPECT_NE(s.px(-16, line), 0xDEADBEEFu);
    }
    s.draw(60);
    EXPECT_EQ(s.px(-64, 60), 0xDEADBEEFu);
}

}  // namespace
