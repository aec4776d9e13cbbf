// Guards against widescreen and overlay setters that store values they should refuse, clamp
// wrongly, or leave stale state behind when they reset or reject a setting.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hw/ppu/ppu.h"
#include "hw/ppu/ppu_render.h"
#include "hw/ppu/ppu_widescreen.h"
#include "platform/platform_env.h"

namespace {

// Checks widescreen, overlay and surface setters on a bare Ppu, with no machine and no rendering.
// Each test owns one through a holder that creates and resets it on entry and frees it on exit,
// calls setters, then reads the fields they wrote or their return values. Where a refusal must
// clear a record, a valid setting is usually stored just before, since a fresh Ppu already holds
// zeros and would hide stale state. The last test needs no Ppu: it sets environment variables and
// reads back the parsed switches.
struct PpuHolder {
    Ppu* ppu = ppu_init();
    PpuHolder() { ppu_reset(ppu); }
    ~PpuHolder() { ppu_free(ppu); }
};

TEST(PpuWsSettings, SideSpaceIsClampedToTheReservedColumns) {
    PpuHolder h;
    PpuSetExtraSpace(h.ppu, 300);
    EXPECT_EQ(h.ppu->extra_space, 272);
    EXPECT_EQ(h.ppu->extra_left, 272);
    EXPECT_EQ(h.ppu->extra_right, 272);
    // Each argument has its own limit: 500 is cut to the current extra_space of 272, -5 is raised
    // to 0, and the edge value 40 is cut to 16.
    PpuSetExtraSideSpace(h.ppu, 500, -5, 40);
    EXPECT_EQ(h.ppu->extra_left, 272);
    EXPECT_EQ(h.ppu->extra_right, 0);
    EXPECT_EQ(h.ppu->extra_edge, 16);

    // The centered form reserves the space but opens neither side, so both sides stay 0 until the
    // next call. That call shows the side limit is extra_space, not the fixed maximum: 100 becomes
    // 64.
    PpuSetExtraSpaceCentered(h.ppu, 64);
    EXPECT_EQ(h.ppu->extra_space, 64);
    EXPECT_EQ(h.ppu->extra_left, 0);
    EXPECT_EQ(h.ppu->extra_right, 0);
    PpuSetExtraSideSpace(h.ppu, 20, 100, -3);
    EXPECT_EQ(h.ppu->extra_left, 20);
    EXPECT_EQ(h.ppu->extra_right, 64);
    EXPECT_EQ(h.ppu->extra_edge, 0);
    // As 16 bits, -1 is 65535, so it ends at the upper limit and not at 0 as a negative side width
    // does.
    PpuSetExtraSpace(h.ppu, -1);  // taken as an unsigned 16-bit count
    EXPECT_EQ(h.ppu->extra_space, 272);
}

// The first call opens the space, the setters after it fill the tables with non-zero values, and
// only then does the second call run, so each zero below must come from that second call.
TEST(PpuWsSettings, ExtraSpaceClearsTheBandTablesButKeepsHudAndBindings) {
    PpuHolder h;
    Ppu* p = h.ppu;
    PpuSetExtraSpace(p, 64);
    PpuSetWidescreenLayerMirror(p, 3);
    PpuSetWidescreenLayerClampBand(p, 1, 10, 20);
    PpuSetWidescreenLayerAnchorBandSlot(p, 1, 2, 5, 50, 16, 240);
    PpuSetWidescreenLayerMarginGap(p, 0, 8, 8);
    PpuSetWidescreenLayerWorldMirrorBand(p, 0, 0, 100, 10, 900);
    const PpuElasticSegment seg[1] = {{0, 256, -64, 320}};
    PpuSetWidescreenLayerElasticBandSlot(p, 5, 3, 0, 224, seg, 1);
    PpuSetWidescreenLayerViewportInset(p, 1, 4, 4);
    PpuSetWidescreenWindowExpansion(p, 0xFF, 7);
    PpuSetWidescreenHudSplit(p, 40, 32, 224);
    PpuSetWidescreenBg3Widen(p, 30);
    PpuSetWidescreenLayerMask(p, 0x13);
    PpuSetMode2LayerCapture(p, 1);

    PpuSetExtraSpace(p, 32);
    EXPECT_EQ(p->ws_mirror_mask, 0);
    EXPECT_EQ(p->clamp_band_end[1], 0);
    EXPECT_EQ(p->anchor_hi[1][2], 0);
    EXPECT_EQ(p->margin_gap_left[0], 0);
    EXPECT_EQ(p->mirror_x1[0][0], 0);
    EXPECT_EQ(p->elastic_count[5][3], 0);
    // The segment records are wiped along with the count, so a later reader finds no old columns
    // in them.
    EXPECT_EQ(p->elastic_segments[5][3][0].dst_x1, 0);
    EXPECT_EQ(p->viewport_inset_left[1], 0);
    EXPECT_EQ(p->window_expansion_mask, 0);
    EXPECT_EQ(p->window_expansion_mode, 0);
    EXPECT_EQ(p->hud_split, 40);
    EXPECT_EQ(p->bg3_widen, 30);
    // Only the low four bits of the mask are kept: 0x13 was stored as 3, and the second call did
    // not change it.
    EXPECT_EQ(p->ws_layer_mask, 3);
    // The switched-on state is stored as 2, although the setter was given 1.
    EXPECT_EQ(p->mode2_capture, 2);
}

TEST(PpuWsSettings, HudSplitNeedsAMiddleBetweenItsColumns) {
    PpuHolder h;
    Ppu* p = h.ppu;
    // Only bit 0 of the argument counts: 3 turns the switch on, and 2 turns it off further down.
    // The switch is bit 7 of hud_split and the line is the low seven bits, so on with no line
    // reads 0x80.
    EXPECT_EQ(PpuSetWidescreenHudAlwaysVisible(p, 3), 0x80);
    struct Case {
        int line, x_first, x_end;
        uint8_t split;
    };
    const Case cases[] = {
        {0xC8, 0, 200, 0x80},   // no left part: no HUD, the switch stays
        {0xC8, 16, 200, 0xC8},  // line taken modulo 128
        {40, 200, 200, 0x80},   // empty middle
        {40, 201, 200, 0x80},  {40, 1, 255, 0x80 | 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x_first);
        EXPECT_EQ(PpuSetWidescreenHudSplit(p, c.line, c.x_first, c.x_end), c.split);
        EXPECT_EQ(p->hud_obj_line, c.split & 0x7F);
        // Both columns are stored as given even when the split is refused; only the line shows
        // that there is no HUD.
        EXPECT_EQ(p->hud_x_first, c.x_first);
        EXPECT_EQ(p->hud_x_end, c.x_end);
    }
    // Turning the switch off leaves the line from the last case, 40, without bit 7.
    EXPECT_EQ(PpuSetWidescreenHudAlwaysVisible(p, 2), 40);

    // The end column 4 lies before the first column 8, so the sprite line becomes 0 while the
    // columns are still stored.
    PpuSetWsHudOamBand(p, 100, 8, 4);
    EXPECT_EQ(p->hud_obj_line, 0);
    EXPECT_EQ(p->hud_x_first, 8);
    PpuSetWsHudOamBand(p, 100, 8, 248);
    EXPECT_EQ(p->hud_obj_line, 100);
    EXPECT_EQ(p->hud_split, 40);  // the sprite band leaves the HUD line alone
}

TEST(PpuWsSettings, HudOamRangesStayInsideTheTable) {
    PpuHolder h;
    Ppu* p = h.ppu;
    struct Case {
        int first, count;
        uint8_t want_first, want_count;
    };
    // A range that starts inside the 128 entries is shortened to fit: 120 + 20 would reach 140, so
    // the count becomes 8. A start outside the table or a count of 0 gives an empty range at 0 and
    // is not moved to the nearest valid entry.
    const Case cases[] = {
        {120, 20, 120, 8}, {0, 128, 0, 128}, {127, 1, 127, 1}, {128, 4, 0, 0}, {5, 0, 0, 0}, {-1, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "," << c.count);
        PpuSetWsHudOamShiftRange(p, c.first, c.count);
        EXPECT_EQ(p->hud_oam_first, c.want_first);
        EXPECT_EQ(p->hud_oam_count, c.want_count);
        PpuSetWsHudOamShiftRange2(p, c.first, c.count);
        EXPECT_EQ(p->hud_oam2_first, c.want_first);
        EXPECT_EQ(p->hud_oam2_count, c.want_count);
    }
    // The single-argument form starts at entry 0 and cuts 300 to the whole table of 128.
    PpuSetWsHudOamShift(p, 300);
    EXPECT_EQ(p->hud_oam_first, 0);
    EXPECT_EQ(p->hud_oam_count, 128);
}

TEST(PpuWsSettings, OamHintsCopyOneBitPerEntry) {
    PpuHolder h;
    // Entry n is bit n modulo 64 of word n / 64, and is stored as bit n modulo 8 of byte n / 8.
    // Entry 9 lands in byte 1 as 0x02, entry 127 in byte 15 as 0x80.
    const uint64_t mask[2] = {1ull << 9, 1ull << 63};  // entries 9 and 127
    PpuWsSetOamLeftHints(h.ppu, mask);
    EXPECT_EQ(h.ppu->left_hints_on, 1);
    EXPECT_EQ(h.ppu->left_hints[1], 0x02);
    EXPECT_EQ(h.ppu->left_hints[15], 0x80);
    // A null mask turns the hints off and also clears the stored bits.
    PpuWsSetOamLeftHints(h.ppu, nullptr);
    EXPECT_EQ(h.ppu->left_hints_on, 0);
    EXPECT_EQ(h.ppu->left_hints[1], 0);
    PpuWsSetOamRightHints(h.ppu, mask);
    EXPECT_EQ(h.ppu->right_hints[15], 0x80);
}

TEST(PpuWsSettings, InconsistentBandsAreStoredEmpty) {
    PpuHolder h;
    Ppu* p = h.ppu;
    // The form without a slot writes slot 0, which is the first index of the anchor tables; the
    // layer is the second.
    PpuSetWidescreenLayerAnchorBand(p, 1, 10, 20, 16, 100);
    EXPECT_EQ(p->anchor_lo[0][1], 16);
    struct Anchor {
        int first, end, a0, a1;
    };
    // In turn: a left anchor at column 0, a band with no lines, and two equal anchors with nothing
    // between them.
    for (const Anchor& a : {Anchor{10, 20, 0, 100}, Anchor{20, 20, 16, 100}, Anchor{10, 20, 100, 100}}) {
        // Stores a valid band again before each case, so the zeros cannot be left over from the
        // case before.
        PpuSetWidescreenLayerAnchorBand(p, 1, 10, 20, 16, 100);
        PpuSetWidescreenLayerAnchorBand(p, 1, a.first, a.end, a.a0, a.a1);
        EXPECT_EQ(p->anchor_first[0][1], 0);
        EXPECT_EQ(p->anchor_end[0][1], 0);
        EXPECT_EQ(p->anchor_lo[0][1], 0);
        EXPECT_EQ(p->anchor_hi[0][1], 0);
    }
    PpuSetWidescreenLayerWorldMirrorBandSlot(p, 1, 0, 5, 50, 300, 900);
    EXPECT_EQ(p->mirror_x1[1][0], 900);
    PpuSetWidescreenLayerWorldMirrorBandSlot(p, 1, 0, 5, 50, 900, 900);
    EXPECT_EQ(p->mirror_end[1][0], 0);
    EXPECT_EQ(p->mirror_x0[1][0], 0);

    // Out-of-range layers and slots change nothing.
    PpuSetWidescreenLayerAnchorBandSlot(p, 2, 0, 10, 20, 16, 100);
    PpuSetWidescreenLayerClampBand(p, 4, 1, 2);
    PpuSetWidescreenLayerMarginGap(p, -1, 3, 3);
    PpuSetWidescreenLayerWorldMirrorBandSlot(p, 2, 0, 5, 50, 1, 2);
    // The last refused anchor band left slot 0 empty and the other tables were never filled in
    // this test, so a non-zero value here would mean an out-of-range call had written somewhere.
    for (int l = 0; l < 4; l++) {
        EXPECT_EQ(p->anchor_end[0][l] | p->anchor_end[1][l], 0);
        EXPECT_EQ(p->clamp_band_end[l], 0);
        EXPECT_EQ(p->margin_gap_left[l], 0);
    }
    EXPECT_EQ(p->mirror_end[0][0], 0);
}

TEST(PpuWsSettings, ElasticBandsAreValidatedSegmentBySegment) {
    PpuHolder h;
    Ppu* p = h.ppu;
    // Source columns must lie within 0 to 256, while destinations may reach into the side space,
    // here -64 to 320. Segments may touch, as these do at destination 60, but not overlap.
    const PpuElasticSegment good[2] = {{0, 128, -64, 60}, {128, 256, 60, 320}};
    PpuSetWidescreenLayerElasticBandSlot(p, 2, 1, 10, 50, good, 2);
    EXPECT_EQ(p->elastic_count[2][1], 2);
    EXPECT_EQ(p->elastic_segments[2][1][1].dst_x1, 320);

    struct Bad {
        const char* why;
        PpuElasticSegment seg[2];
        int count, first, end;
    };
    // Each row differs from the valid pair in one respect, named by its first field.
    const Bad bad[] = {
        {"overlapping destinations", {{0, 128, -64, 60}, {128, 256, 50, 320}}, 2, 10, 50},
        {"source past the console", {{0, 128, -64, 60}, {128, 257, 60, 320}}, 2, 10, 50},
        {"negative source", {{-1, 128, -64, 60}, {128, 256, 60, 320}}, 2, 10, 50},
        {"empty source", {{128, 128, -64, 60}, {128, 256, 60, 320}}, 2, 10, 50},
        {"empty destination", {{0, 128, 60, 60}, {128, 256, 60, 320}}, 2, 10, 50},
        {"empty band", {{0, 128, -64, 60}, {128, 256, 60, 320}}, 2, 50, 50},
        {"no segments", {{0, 128, -64, 60}, {128, 256, 60, 320}}, 0, 10, 50},
        {"too many segments", {{0, 128, -64, 60}, {128, 256, 60, 320}}, 9, 10, 50},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.why);
        PpuSetWidescreenLayerElasticBandSlot(p, 2, 1, 10, 50, good, 2);
        // Nine entries are built so that the count of 9 still describes memory that exists. The
        // first two come from the case and the rest repeat the second.
        std::vector<PpuElasticSegment> segs(9, b.seg[1]);
        segs[0] = b.seg[0];
        PpuSetWidescreenLayerElasticBandSlot(p, 2, 1, b.first, b.end, segs.data(), b.count);
        EXPECT_EQ(p->elastic_count[2][1], 0);
        EXPECT_EQ(p->elastic_first[2][1], 0);
        EXPECT_EQ(p->elastic_end[2][1], 0);
        EXPECT_EQ(p->elastic_segments[2][1][0].dst_x1, 0);  // segment records zeroed
    }
    PpuSetWidescreenLayerElasticBandSlot(p, 2, 1, 10, 50, good, 2);
    // A null segment pointer clears the slot even with a valid band and count.
    PpuSetWidescreenLayerElasticBandSlot(p, 2, 1, 10, 50, nullptr, 2);
    EXPECT_EQ(p->elastic_count[2][1], 0);
}

TEST(PpuWsSettings, SplitBandBuildsItsSegmentsFromTwoZones) {
    PpuHolder h;
    Ppu* p = h.ppu;
    PpuSetExtraSpace(p, 64);
    EXPECT_EQ(PpuSetWidescreenLayerElasticSplitBandSlot(p, 0, 0, 0, 224, 0, 32, 224, 256), 1);
    ASSERT_EQ(p->elastic_count[0][0], 3);
    // With 64 columns on each side, the left zone 0-32 is stretched over -64 to 32, three times
    // its width, and the right zone 224-256 over 224 to 320. The middle keeps its place and scale.
    const PpuElasticSegment want[3] = {{0, 32, -64, 32}, {32, 224, 32, 224}, {224, 256, 224, 320}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p->elastic_segments[0][0][i].src_x0, want[i].src_x0);
        EXPECT_EQ(p->elastic_segments[0][0][i].src_x1, want[i].src_x1);
        EXPECT_EQ(p->elastic_segments[0][0][i].dst_x0, want[i].dst_x0);
        EXPECT_EQ(p->elastic_segments[0][0][i].dst_x1, want[i].dst_x1);
    }
    // Inner zones keep the outer columns, moved out by the side widths: five segments.
    EXPECT_EQ(PpuSetWidescreenLayerElasticSplitBandSlot(p, 1, 0, 0, 224, 16, 48, 200, 240), 1);
    // Traced with zones 16-48 and 200-240: columns 0-16 move to -64 to -48, the left zone fills
    // -48 to 48, 48-200 stays, the right zone fills 200 to 304, and 240-256 moves to 304 to 320.
    EXPECT_EQ(p->elastic_count[1][0], 5);
    EXPECT_EQ(p->elastic_segments[1][0][0].dst_x0, -64);
    EXPECT_EQ(p->elastic_segments[1][0][4].dst_x1, 320);
    // Two empty zones: the identity.
    EXPECT_EQ(PpuSetWidescreenLayerElasticSplitBandSlot(p, 2, 0, 0, 224, 5, 5, 9, 9), 1);
    // With nothing to stretch, the picture ends at 256 and the side space is not filled.
    EXPECT_EQ(p->elastic_count[2][0], 1);
    EXPECT_EQ(p->elastic_segments[2][0][0].dst_x1, 256);
    // Refusals clear the slot.
    struct Refused {
        uint16_t a, b, c, d;
    };
    // In turn: a right zone that starts at 5, before the left one ends at 32, refused although it
    // is empty; zones that overlap between 32 and 64; and a right zone that runs past column 256.
    for (const Refused& r : {Refused{0, 32, 5, 5}, Refused{0, 64, 32, 256}, Refused{0, 32, 224, 300}}) {
        PpuSetWidescreenLayerElasticSplitBandSlot(p, 3, 0, 0, 224, 0, 32, 224, 256);
        EXPECT_EQ(PpuSetWidescreenLayerElasticSplitBandSlot(p, 3, 0, 0, 224, r.a, r.b, r.c, r.d), 0);
        EXPECT_EQ(p->elastic_count[3][0], 0);
    }
    EXPECT_EQ(PpuSetWidescreenLayerElasticSplitBandSlot(p, 6, 0, 0, 224, 0, 32, 224, 256), 0);
    EXPECT_EQ(PpuSetWidescreenLayerElasticSplitBandSlot(p, 0, 4, 0, 224, 0, 32, 224, 256), 0);
    EXPECT_EQ(p->elastic_count[0][0], 3);  // untouched by the out-of-range calls
}

TEST(PpuWsSettings, OverlayBindingsAndCapturesRefuseBadGeometry) {
    PpuHolder h;
    Ppu* p = h.ppu;
    // 800 pixels is the widest row: 256 console columns plus 272 reserved on each side.
    std::vector<uint32_t> surface(800 * 224);
    struct Bind {
        int slot;
        uint32_t pitch;
        int ok;
    };
    // Pitches are in bytes, four per pixel. 3204 is 801 pixels, 1020 is 255, and 1026 is no whole
    // number of pixels; 1024 and 3200 are the accepted ends of the range. Slots run from 0 to 4.
    for (const Bind& b : {Bind{0, 3204, 0}, Bind{0, 1020, 0}, Bind{0, 1026, 0}, Bind{5, 1024, 0},
                          Bind{-1, 1024, 0}, Bind{4, 3200, 1}, Bind{0, 1024, 1}}) {
        SCOPED_TRACE(b.pitch);
        EXPECT_EQ(PpuBindOverlaySurface(p, b.slot, surface.data(), b.pitch), b.ok);
    }
    EXPECT_EQ(p->host.overlay_pitch[4], 3200u);
    EXPECT_EQ(p->host.overlay_pixels[0], surface.data());

    // The arguments are x, y, width and height, but the record keeps clipped edges. Columns -400
    // to 600 become -272 to 528, and rows 230 to 250 end at 240.
    EXPECT_EQ(PpuSetOverlayCapture(p, 2, -400, 230, 1000, 20, 1), 1);
    const PpuOverlayCapture& c = p->overlay_captures[2];
    EXPECT_EQ(c.x0, -272);
    EXPECT_EQ(c.x1, 528);
    EXPECT_EQ(c.y0, 230);
    EXPECT_EQ(c.y1, 240);
    EXPECT_EQ(c.cut, 1);
    EXPECT_EQ(c.oam_count, 0);
    EXPECT_EQ(PpuSetOverlayCapture(p, 2, 600, 0, 10, 10, 0), 0);  // wholly right of the buffer
    EXPECT_EQ(p->overlay_captures[2].x0, -272);                   // record unchanged
    EXPECT_EQ(PpuSetOverlayCapture(p, 2, 0, 0, 0, 10, 0), 0);
    EXPECT_EQ(PpuSetOverlayCapture(p, 2, 0, 0, 10, -1, 0), 0);
    EXPECT_EQ(PpuSetOverlayCapture(p, 5, 0, 0, 10, 10, 0), 0);
    EXPECT_EQ(PpuSetOverlayCapture(p, 1, 0x7FFFFFF0, 0, 0x7FFFFFF0, 10, 0), 0);  // x + w past int

    // Slot 4 takes every sprite until a range narrows it.
    EXPECT_EQ(PpuSetOverlayOamRange(p, 0, 4), 0);  // no rectangle yet
    // A new rectangle in slot 4 starts with all 128 sprites, unlike slot 2 above, whose sprite
    // count is 0. PpuSetOverlayOamRange takes no slot because it acts on this one.
    ASSERT_EQ(PpuSetOverlayCapture(p, 4, 0, 0, 64, 64, 0), 1);
    EXPECT_EQ(p->overlay_captures[4].oam_count, 128);
    // 120 + 9 is 129, one past the table, and is refused rather than shortened as the HUD ranges
    // are; 120 + 8 ends exactly at 128 and is accepted.
    EXPECT_EQ(PpuSetOverlayOamRange(p, 120, 9), 0);
    EXPECT_EQ(PpuSetOverlayOamRange(p, 128, 1), 0);
    EXPECT_EQ(PpuSetOverlayOamRange(p, 3, 0), 0);
    EXPECT_EQ(PpuSetOverlayOamRange(p, 120, 8), 1);
    EXPECT_EQ(p->overlay_captures[4].oam_first, 120);
    EXPECT_EQ(p->overlay_captures[4].oam_count, 8);

    // Unbinding a slot drops its capture; clearing the captures keeps the surfaces.
    EXPECT_EQ(PpuBindOverlaySurface(p, 4, nullptr, 0), 1);
    EXPECT_EQ(p->overlay_captures[4].x1, 0);
    EXPECT_EQ(p->host.overlay_pitch[4], 0u);
    PpuClearOverlayCaptures(p);
    EXPECT_EQ(p->overlay_captures[2].x1, 0);
    EXPECT_EQ(p->host.overlay_pixels[0], surface.data());
    PpuClearOverlayBindings(p);
    EXPECT_EQ(p->host.overlay_pixels[0], nullptr);
}

// Gives the setter a non-null callback to store; no test here renders a line, so it is not called.
void enhancer(Ppu*, int, int, void*) {}

TEST(PpuWsSettings, PointersAreKeptOnlyWithWhatTheyBelongTo) {
    PpuHolder h;
    Ppu* p = h.ppu;
    int user = 0;
    // Without a callback the user pointer is dropped too, so no pointer is held that nothing would
    // use.
    EXPECT_EQ(PpuSetWidescreenLineEnhancer(p, nullptr, &user), 0);
    EXPECT_EQ(p->line_enhancer_user, nullptr);
    PpuSetWidescreenLineEnhancer(p, enhancer, &user);
    EXPECT_EQ(p->line_enhancer_user, &user);
    const PpuExtraObject objects[1] = {};
    // A null array forces the count to 0, so a count of 5 never stands beside a pointer that has
    // no objects.
    EXPECT_EQ(PpuSetExtraObjects(p, nullptr, 5), 0);
    EXPECT_EQ(p->extra_object_count, 0u);
    PpuSetExtraObjects(p, objects, 1);
    EXPECT_EQ(p->extra_object_count, 1u);

    // The argument 2 leaves the capture off, even though 2 is the value stored and returned for
    // on. While it is off the getter gives null instead of the image.
    EXPECT_EQ(PpuSetMode2LayerCapture(p, 2), 0);
    EXPECT_EQ(PpuGetMode2LayerCapture(p), nullptr);
    EXPECT_EQ(PpuSetMode2LayerCapture(p, 1), 2);
    EXPECT_EQ(PpuGetMode2LayerCapture(p), p->mode2_capture_image);
    EXPECT_EQ(PpuGetMode2Bg1Palette(p), p->mode2_bg1_image);

    // Surplus bits are dropped: four bits remain for the layers, six for the window mask and two
    // for the window mode.
    PpuSetWidescreenLayerMask(p, 0xFF);
    PpuSetWidescreenWindowExpansion(p, 0xFF, 0xFF);
    EXPECT_EQ(p->ws_layer_mask, 15);
    EXPECT_EQ(p->window_expansion_mask, 0x3F);
    EXPECT_EQ(p->window_expansion_mode, 3);
}

TEST(PpuWsSettings, Mode7HdSurfaceBindingIsValidated) {
    PpuHolder h;
    Ppu* p = h.ppu;
    // The surface is 472 by 224 at scale 2, so a row is 944 pixels or 472 * 8 = 3776 bytes, and
    // there are 448 rows. The buffer is exactly that large, which is why 4 bytes less is refused
    // below.
    std::vector<uint32_t> pixels(472 * 2 * 224 * 2);
    const uint64_t size = pixels.size() * 4;
    ASSERT_EQ(PpuBindMode7HdSurface(p, pixels.data(), size, 472 * 8, 472, 224, 2), 1);
    struct Refused {
        const char* why;
        uint64_t size, pitch;
        uint32_t width, height, scale;
    };
    // In the height 241 row the size is doubled so that the height alone is at fault. In the last
    // row the pitch is 2^64 - 4; times 448 rows it would wrap to 2^64 - 1792, which is below the
    // given size, so the product has to be checked for overflow.
    const Refused refused[] = {
        {"pitch below the width", size, 472 * 8 - 4, 472, 224, 2},
        {"odd width", size, 472 * 8, 471, 224, 2},
        {"narrow", size, 472 * 8, 254, 224, 2},
        {"wide", size, 802 * 8, 802, 224, 2},
        {"height 241", size * 2, 472 * 8, 472, 241, 2},
        {"height 0", size, 472 * 8, 472, 0, 2},
        {"scale 5", size * 4, 472 * 20, 472, 224, 5},
        {"scale 0", size, 472 * 8, 472, 224, 0},
        {"pitch not a multiple of 4", size, 472 * 8 + 2, 472, 224, 2},
        {"too small", size - 4, 472 * 8, 472, 224, 2},
        {"size overflows", UINT64_MAX, UINT64_MAX / 4 * 4, 472, 224, 2},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(PpuBindMode7HdSurface(p, pixels.data(), r.size, r.pitch, r.width, r.height, r.scale), 0);
        // A refused binding leaves the earlier one in place, unlike the band setters, which empty
        // their slot.
        EXPECT_EQ(p->host.m7hd_width, 472u);  // the previous binding stays
        EXPECT_EQ(p->host.m7hd_scale, 2u);
    }
    // The address is moved by 2 bytes, so it is not aligned for 32-bit pixels.
    EXPECT_EQ(
        PpuBindMode7HdSurface(p, reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels.data()) + 2),
                              size, 472 * 8, 472, 224, 2),
        0);
    // A null surface is a request to unbind: it succeeds although its zero geometry would be
    // refused for a real surface, and it clears the stored size.
    EXPECT_EQ(PpuBindMode7HdSurface(p, nullptr, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(p->host.m7hd_pixels, nullptr);
    EXPECT_EQ(p->host.m7hd_width, 0u);
    EXPECT_EQ(PpuBindMode7HdSurface(nullptr, pixels.data(), size, 472 * 8, 472, 224, 2), 0);
}

TEST(PpuWsSettings, EnvironmentSwitchesAreParsedAndFollowTheReader) {
    struct Case {
        const char* value;  // null: unset
        int want;
    };
    // Unset and empty both give -1, meaning no override. 300 is cut to 272, but -5 comes back
    // unchanged, so only the upper end is limited here. Text that is not a number reads as 0.
    const Case cases[] = {{nullptr, -1}, {"", -1}, {"64", 64}, {"300", 272}, {"-5", -5}, {"abc", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            platform_env_set("PELLORY_WS_EXTRA", c.value);
        else
            platform_env_set("PELLORY_WS_EXTRA", nullptr);
        EXPECT_EQ(PpuWsExtraOverride(), c.want);
    }
    platform_env_set("PELLORY_WS_EXTRA", "100");
    EXPECT_EQ(PpuWsExtraOverride(), 100);  // a changed setting counts once the reader is reset
    // The environment belongs to the whole process, so the variable is removed again before other
    // tests can read it.
    platform_env_set("PELLORY_WS_EXTRA", nullptr);

    // The clip is on by default and only a leading 0 turns it off. 01 gives 0 although its numeric
    // value is 1, and other text such as no leaves it on.
    const Case clip[] = {{nullptr, 1}, {"", 1}, {"0", 0}, {"01", 0}, {"1", 1}, {"no", 1}};
    for (const Case& c : clip) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            platform_env_set("PELLORY_WS_OBJ_EDGE_CLIP", c.value);
        else
            platform_env_set("PELLORY_WS_OBJ_EDGE_CLIP", nullptr);
        EXPECT_EQ(ppu_ws_obj_edge_clip(), c.want);
    }
    platform_env_set("PELLORY_WS_OBJ_EDGE_CLIP", nullptr);
}

}  // namespace
