/*
 * Holds the widescreen settings of the PPU and the column arithmetic that fills the space beside
 * the 256 console columns. The setters check or narrow their arguments and store them in Ppu; the
 * layer, overlay and HUD settings made here stay there for drawing code to read. Setting the extra
 * space clears the per-layer band tables, so the order is extra space first, then side widths,
 * then bands. The span routines shift where the margins of a layer fetch from, and the merge
 * routines copy a finished scratch line into the destination line by a column mapping, keeping the
 * greater entry at each column. The environment switches are separate cached values that do not
 * depend on a Ppu.
 */
#include "hw/ppu/ppu_widescreen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hw/ppu/ppu_render.h"
#include "platform/platform_env.h"

// ---- environment switches ---------------------------------------------------------------

// Environment overrides, read again after a reset of the environment reader.
static uint32_t s_env_generation = 0;
static int s_ov = -1;        // PELLORY_WS_EXTRA; -1 none
static int s_edge_clip = 1;  // PELLORY_WS_OBJ_EDGE_CLIP
static int s_ylog = 0;       // PELLORY_WS_YLOG

// Refreshes the three cached switches together, and returns early while s_env_generation is still
// current. Each getter calls this first, so the order in which they are used does not matter.
static void ws_env_read() {
    if (!platform_env_stale(&s_env_generation)) return;
    const char* v = platform_env_get("PELLORY_WS_EXTRA");
    if (!v || !*v) {
        // Unset and empty both mean no override. The text "-1" parses to the same value and so
        // reads as none too.
        s_ov = -1;
    } else {
        const long n = std::strtol(v, nullptr, 10);
        // Text without leading digits parses as 0, which is an override of zero columns and not
        // "none". Large values stop at 272, so "500" gives 272; the lower bound keeps the cast to
        // int in range where long is wider.
        s_ov = n > 272 ? 272 : static_cast<int>(std::max(n, -0x7FFFFFFFL));
    }
    v = platform_env_get("PELLORY_WS_OBJ_EDGE_CLIP");
    s_edge_clip = (v && v[0] == '0') ? 0 : 1;
    v = platform_env_get("PELLORY_WS_YLOG");
    s_ylog = (v && v[0] == '1') ? 1 : 0;
}

int PpuWsExtraOverride() {
    ws_env_read();
    return s_ov;
}

int ppu_ws_obj_edge_clip() {
    ws_env_read();
    return s_edge_clip;
}

int ppu_ws_ylog_on() {
    ws_env_read();
    return s_ylog;
}

// ---- side space and HUD -----------------------------------------------------------------

static bool layer_ok(int layer) {
    return layer >= 0 && layer < 4;
}

// Returns the per-layer widescreen settings to "none", where an empty band is first = end = 0. The
// layer mask, the HUD split, the OAM ranges and hints and the overlay captures are not touched and
// survive a change of extra space.
static void clear_band_tables(Ppu* ppu) {
    ppu->ws_clamp_mask = 0;
    ppu->ws_mirror_mask = 0;
    ppu->ws_repeat_mask = 0;
    std::memset(ppu->clamp_band_first, 0, sizeof ppu->clamp_band_first);
    std::memset(ppu->clamp_band_end, 0, sizeof ppu->clamp_band_end);
    std::memset(ppu->repeat_band_first, 0, sizeof ppu->repeat_band_first);
    std::memset(ppu->repeat_band_end, 0, sizeof ppu->repeat_band_end);
    std::memset(ppu->stretch_band_first, 0, sizeof ppu->stretch_band_first);
    std::memset(ppu->stretch_band_end, 0, sizeof ppu->stretch_band_end);
    std::memset(ppu->anchor_first, 0, sizeof ppu->anchor_first);
    std::memset(ppu->anchor_end, 0, sizeof ppu->anchor_end);
    std::memset(ppu->anchor_lo, 0, sizeof ppu->anchor_lo);
    std::memset(ppu->anchor_hi, 0, sizeof ppu->anchor_hi);
    std::memset(ppu->margin_gap_left, 0, sizeof ppu->margin_gap_left);
    std::memset(ppu->margin_gap_right, 0, sizeof ppu->margin_gap_right);
    std::memset(ppu->mirror_first, 0, sizeof ppu->mirror_first);
    std::memset(ppu->mirror_end, 0, sizeof ppu->mirror_end);
    std::memset(ppu->mirror_x0, 0, sizeof ppu->mirror_x0);
    std::memset(ppu->mirror_x1, 0, sizeof ppu->mirror_x1);
    std::memset(ppu->elastic_first, 0, sizeof ppu->elastic_first);
    std::memset(ppu->elastic_end, 0, sizeof ppu->elastic_end);
    std::memset(ppu->elastic_count, 0, sizeof ppu->elastic_count);
    std::memset(ppu->elastic_segments, 0, sizeof ppu->elastic_segments);
    std::memset(ppu->viewport_inset_left, 0, sizeof ppu->viewport_inset_left);
    std::memset(ppu->viewport_inset_right, 0, sizeof ppu->viewport_inset_right);
    ppu->window_expansion_mask = 0;
    ppu->window_expansion_mode = 0;
}

// Sets the reserved width and opens both sides fully (`shown`) or leaves them closed. The band
// tables are cleared even when n is unchanged, so a caller has to set its bands again after each
// call.
static void set_extra_space(Ppu* ppu, int n, bool shown) {
    // The cap is the number of widened columns per side that the line buffers hold, so 300 becomes
    // 272.
    const uint16_t e = std::min<uint16_t>(static_cast<uint16_t>(n), 272);
    ppu->extra_space = e;
    ppu->extra_left = shown ? e : 0;
    ppu->extra_right = shown ? e : 0;
    clear_band_tables(ppu);
}

void PpuSetExtraSpace(Ppu* ppu, int n) {
    if (ppu) set_extra_space(ppu, n, true);
}

// Reserves the columns but shows none of them: extra_left and extra_right are 0 until
// PpuSetExtraSideSpace opens them.
void PpuSetExtraSpaceCentered(Ppu* ppu, int n) {
    if (ppu) set_extra_space(ppu, n, false);
}

// Opens each side by its own amount within the width already reserved. With extra_space at 64, a
// request for 100 and 20 gives 64 and 20; with no space reserved both stay 0. The band tables are
// kept, but elastic split bands were computed from the earlier side widths and have to be set
// again.
void PpuSetExtraSideSpace(Ppu* ppu, int left, int right, int edge) {
    if (!ppu) return;
    const int e = ppu->extra_space;
    ppu->extra_left = static_cast<uint16_t>(std::clamp(left, 0, e));
    ppu->extra_right = static_cast<uint16_t>(std::clamp(right, 0, e));
    ppu->extra_edge = static_cast<uint8_t>(std::clamp(edge, 0, 16));
}

// The HUD line and its sprite band need a column split that leaves a middle: 0 < x_first < x_end.
static uint8_t hud_line_value(int line, uint8_t x_first, uint8_t x_end) {
    return (x_first != 0 && x_first < x_end) ? static_cast<uint8_t>(line & 0x7F) : 0;
}

uint8_t PpuSetWidescreenHudSplit(Ppu* ppu, int line, int x_first, int x_end) {
    if (!ppu) return 0;
    const uint8_t xf = static_cast<uint8_t>(x_first), xe = static_cast<uint8_t>(x_end);
    const uint8_t v = hud_line_value(line, xf, xe);
    ppu->hud_split = static_cast<uint8_t>((ppu->hud_split & 0x80) | v);
    ppu->hud_obj_line = v;
    ppu->hud_x_first = xf;
    ppu->hud_x_end = xe;
    return ppu->hud_split;
}

// Changes bit 7 alone and leaves the split line in bits 0-6. Bit 0 of `on` decides, so an even
// nonzero value switches it off.
uint8_t PpuSetWidescreenHudAlwaysVisible(Ppu* ppu, int on) {
    if (!ppu) return 0;
    ppu->hud_split = static_cast<uint8_t>((ppu->hud_split & 0x7F) | ((on & 1) << 7));
    return ppu->hud_split;
}

// Replaces the sprite band line while hud_split keeps its line. Here the line has all eight bits,
// unlike the split line. The column pair is shared with the split, so this call moves the split's
// columns as well.
void PpuSetWsHudOamBand(Ppu* ppu, int line, int x_first, int x_end) {
    if (!ppu) return;
    const uint8_t xf = static_cast<uint8_t>(x_first), xe = static_cast<uint8_t>(x_end);
    ppu->hud_obj_line = (xf != 0 && xf < xe) ? static_cast<uint8_t>(line) : 0;
    ppu->hud_x_first = xf;
    ppu->hud_x_end = xe;
}

// Selects the first n OAM entries. It writes the same pair of fields as PpuSetWsHudOamShiftRange,
// so the later of the two calls decides; the second range is left alone.
void PpuSetWsHudOamShift(Ppu* ppu, int n) {
    if (!ppu) return;
    ppu->hud_oam_first = 0;
    ppu->hud_oam_count = static_cast<uint8_t>(std::clamp(n, 0, 128));
}

// Stores a range that stays inside the 128 OAM entries: first 120 with count 20 is shortened to 8.
// A start outside the table or a count below 1 stores the empty range 0, 0.
static void set_oam_range(uint8_t* out_first, uint8_t* out_count, int first, int count) {
    if (first < 0 || first >= 128 || count <= 0) {
        *out_first = 0;
        *out_count = 0;
        return;
    }
    *out_first = static_cast<uint8_t>(first);
    *out_count = static_cast<uint8_t>(std::min(count, 128 - first));
}

void PpuSetWsHudOamShiftRange(Ppu* ppu, int first, int count) {
    if (ppu) set_oam_range(&ppu->hud_oam_first, &ppu->hud_oam_count, first, count);
}

void PpuSetWsHudOamShiftRange2(Ppu* ppu, int first, int count) {
    if (ppu) set_oam_range(&ppu->hud_oam2_first, &ppu->hud_oam2_count, first, count);
}

void PpuSetWidescreenBg3Widen(Ppu* ppu, int line) {
    if (ppu) ppu->bg3_widen = static_cast<uint8_t>(line);
}

// Copies a 128-bit mask, held in two 64-bit words, into 16 bytes with one bit per OAM entry: entry
// 70 is bit 6 of mask[1] and becomes bit 6 of bits[8]. Null switches the hints off, while a mask
// with no bits set leaves them on with no entry marked. The caller's mask is not kept.
static void set_hints(uint8_t* on, uint8_t* bits, const uint64_t* mask) {
    std::memset(bits, 0, 16);
    *on = mask ? 1 : 0;
    if (!mask) return;
    for (int i = 0; i < 128; i++)
        if ((mask[i >> 6] >> (i & 63)) & 1) bits[i >> 3] |= static_cast<uint8_t>(1 << (i & 7));
}

void PpuWsSetOamLeftHints(Ppu* ppu, const uint64_t* mask) {
    if (ppu) set_hints(&ppu->left_hints_on, ppu->left_hints, mask);
}

void PpuWsSetOamRightHints(Ppu* ppu, const uint64_t* mask) {
    if (ppu) set_hints(&ppu->right_hints_on, ppu->right_hints, mask);
}

// ---- layer policy settings --------------------------------------------------------------

void PpuSetWidescreenLayerMask(Ppu* ppu, int mask) {
    // One bit per background layer. Unlike the clamp, mirror and repeat masks below, this one
    // survives a change of extra space.
    if (ppu) ppu->ws_layer_mask = static_cast<uint8_t>(mask & 15);
}

void PpuSetWidescreenLayerClamp(Ppu* ppu, int mask) {
    if (ppu) ppu->ws_clamp_mask = static_cast<uint8_t>(mask);
}

void PpuSetWidescreenLayerMirror(Ppu* ppu, int mask) {
    if (ppu) ppu->ws_mirror_mask = static_cast<uint8_t>(mask);
}

void PpuSetWidescreenLayerRepeat(Ppu* ppu, int mask) {
    if (ppu) ppu->ws_repeat_mask = static_cast<uint8_t>(mask);
}

void PpuSetWidescreenWindowExpansion(Ppu* ppu, int mask, int mode) {
    if (!ppu) return;
    // Six bits are kept for the mask and two for the mode; both return to 0 when the extra space
    // is set.
    ppu->window_expansion_mask = static_cast<uint8_t>(mask & 0x3F);
    ppu->window_expansion_mode = static_cast<uint8_t>(mode & 3);
}

// Shared by the clamp, repeat and stretch bands, which have one band per layer. Lines are cut to
// eight bits and stored without an order check, so first and end equal makes an empty band. A
// layer outside 0-3 changes nothing.
static void set_band(Ppu* ppu, uint8_t* first_table, uint8_t* end_table, int layer, int first, int end) {
    if (!ppu || !layer_ok(layer)) return;
    first_table[layer] = static_cast<uint8_t>(first);
    end_table[layer] = static_cast<uint8_t>(end);
}

void PpuSetWidescreenLayerClampBand(Ppu* ppu, int layer, int first, int end) {
    if (ppu) set_band(ppu, ppu->clamp_band_first, ppu->clamp_band_end, layer, first, end);
}

void PpuSetWidescreenLayerRepeatBand(Ppu* ppu, int layer, int first, int end) {
    if (ppu) set_band(ppu, ppu->repeat_band_first, ppu->repeat_band_end, layer, first, end);
}

void PpuSetWidescreenLayerStretchBand(Ppu* ppu, int layer, int first, int end) {
    if (ppu) set_band(ppu, ppu->stretch_band_first, ppu->stretch_band_end, layer, first, end);
}

// Stores one of two anchor bands of a layer. The checks run on the values after they are cut to
// eight bits, because those are what is stored. An empty band, a low column of 0 or columns out of
// order clear the slot, so passing zeros is the way to remove it; a bad slot or layer number
// leaves everything as it was.
void PpuSetWidescreenLayerAnchorBandSlot(Ppu* ppu, int slot, int layer, int first, int end, int a0, int a1) {
    if (!ppu || slot < 0 || slot > 1 || !layer_ok(layer)) return;
    uint8_t f = static_cast<uint8_t>(first), e = static_cast<uint8_t>(end);
    uint8_t lo = static_cast<uint8_t>(a0), hi = static_cast<uint8_t>(a1);
    if (f >= e || lo == 0 || lo >= hi) f = e = lo = hi = 0;
    ppu->anchor_first[slot][layer] = f;
    ppu->anchor_end[slot][layer] = e;
    ppu->anchor_lo[slot][layer] = lo;
    ppu->anchor_hi[slot][layer] = hi;
}

// Writes slot 0 and leaves a band in slot 1 in force.
void PpuSetWidescreenLayerAnchorBand(Ppu* ppu, int layer, int first, int end, int a0, int a1) {
    PpuSetWidescreenLayerAnchorBandSlot(ppu, 0, layer, first, end, a0, a1);
}

// The gaps take effect through PpuApplyMarginGap, which moves the fetch position of the margins
// and not the console columns.
void PpuSetWidescreenLayerMarginGap(Ppu* ppu, int layer, int left, int right) {
    if (!ppu || !layer_ok(layer)) return;
    ppu->margin_gap_left[layer] = static_cast<uint8_t>(left);
    ppu->margin_gap_right[layer] = static_cast<uint8_t>(right);
}

void PpuSetWidescreenLayerViewportInset(Ppu* ppu, int layer, int left, int right) {
    if (!ppu || !layer_ok(layer)) return;
    ppu->viewport_inset_left[layer] = static_cast<uint8_t>(left);
    ppu->viewport_inset_right[layer] = static_cast<uint8_t>(right);
}

// Stores one of two mirror bands of a layer: lines [first, end) and world columns [x0, x1). The
// columns keep 16 bits because they are world positions, not screen columns. An empty line band or
// column range clears the slot.
void PpuSetWidescreenLayerWorldMirrorBandSlot(Ppu* ppu, int slot, int layer, int first, int end, uint16_t x0,
                                              uint16_t x1) {
    if (!ppu || slot < 0 || slot > 1 || !layer_ok(layer)) return;
    uint8_t f = static_cast<uint8_t>(first), e = static_cast<uint8_t>(end);
    if (f >= e || x0 >= x1) {
        f = e = 0;
        x0 = x1 = 0;
    }
    ppu->mirror_first[slot][layer] = f;
    ppu->mirror_end[slot][layer] = e;
    ppu->mirror_x0[slot][layer] = x0;
    ppu->mirror_x1[slot][layer] = x1;
}

void PpuSetWidescreenLayerWorldMirrorBand(Ppu* ppu, int layer, int first, int end, uint16_t x0, uint16_t x1) {
    PpuSetWidescreenLayerWorldMirrorBandSlot(ppu, 0, layer, first, end, x0, x1);
}

// Checks what PpuMergeElasticBackground is given to work with: sources inside the 256 console
// columns, and destinations that ascend without overlap. Destinations may touch or leave gaps, and
// sources may repeat or go backwards from one segment to the next, which lets a piece of the
// picture be shown twice.
static bool elastic_segments_valid(const PpuElasticSegment* s, int count) {
    for (int i = 0; i < count; i++) {
        if (s[i].src_x0 >= s[i].src_x1 || s[i].src_x0 < 0 || s[i].src_x1 > 256) return false;
        if (s[i].dst_x0 >= s[i].dst_x1) return false;
        if (i > 0 && s[i].dst_x0 < s[i - 1].dst_x1) return false;
    }
    return true;
}

// Replaces one of six elastic bands of a layer. The segments are copied, so the caller's array may
// go away afterwards.
void PpuSetWidescreenLayerElasticBandSlot(Ppu* ppu, int slot, int layer, int first, int end,
                                          const PpuElasticSegment* segments, int count) {
    if (!ppu || slot < 0 || slot > 5 || !layer_ok(layer)) return;
    const uint8_t f = static_cast<uint8_t>(first), e = static_cast<uint8_t>(end);
    PpuElasticSegment* dst = ppu->elastic_segments[slot][layer];
    // The old segments go before the new ones are checked, so a rejected call leaves the slot
    // empty instead of keeping the earlier band. For the same reason `segments` must not point
    // into this slot's own table.
    std::memset(dst, 0, sizeof ppu->elastic_segments[slot][layer]);
    if (segments && count >= 1 && count <= 8 && f < e && elastic_segments_valid(segments, count)) {
        ppu->elastic_first[slot][layer] = f;
        ppu->elastic_end[slot][layer] = e;
        ppu->elastic_count[slot][layer] = static_cast<uint8_t>(count);
        std::memcpy(dst, segments, sizeof(PpuElasticSegment) * static_cast<size_t>(count));
    } else {
        ppu->elastic_first[slot][layer] = 0;
        ppu->elastic_end[slot][layer] = 0;
        ppu->elastic_count[slot][layer] = 0;
    }
}

void PpuSetWidescreenLayerElasticBand(Ppu* ppu, int layer, int first, int end,
                                      const PpuElasticSegment* segments, int count) {
    PpuSetWidescreenLayerElasticBandSlot(ppu, 0, layer, first, end, segments, count);
}

// Builds an elastic band that widens the picture by stretching two zones, [a, b) over the left
// side space and [c, d) over the right. The parts outside the zones keep their width and move
// outward, and the part between them stays in place. Side widths are read now and fixed in the
// segments. Returns 1 when the band was stored, else 0 with the slot cleared, or untouched for a
// bad slot or layer.
int PpuSetWidescreenLayerElasticSplitBandSlot(Ppu* ppu, int slot, int layer, int first, int end, uint16_t a,
                                              uint16_t b, uint16_t c, uint16_t d) {
    if (!ppu || slot < 0 || slot > 5 || !layer_ok(layer)) return 0;
    PpuElasticSegment seg[5];
    int n = 0;
    auto add = [&](int sx0, int sx1, int dx0, int dx1) {
        seg[n++] = {static_cast<int16_t>(sx0), static_cast<int16_t>(sx1), static_cast<int16_t>(dx0),
                    static_cast<int16_t>(dx1)};
    };
    const bool left_zone = a < b, right_zone = c < d;
    // With no zone the console picture is mapped one to one, so the side columns get nothing from
    // this layer.
    if (!left_zone && !right_zone) {
        add(0, 256, 0, 256);
    } else if (left_zone != right_zone || c < b || d > 256) {
        // One zone alone, zones that overlap or a right zone ending past column 256 cannot give
        // ordered segments over both sides, so the slot is emptied.
        PpuSetWidescreenLayerElasticBandSlot(ppu, slot, layer, 0, 0, nullptr, 0);
        return 0;
    } else {
        const int L = ppu->extra_left, R = ppu->extra_right;
        // With sides of 48 and a, b, c, d = 32, 64, 192, 224: columns 0-31 move to -48 to -17,
        // 32-63 stretch over -16 to 63, 64-191 stay, 192-223 stretch over 192-271 and 224-255 move
        // to 272-303. Pieces of no width are left out because the segment check rejects them.
        if (a != 0) add(0, a, -L, a - L);
        add(a, b, a - L, b);
        if (b < c) add(b, c, b, c);
        add(c, d, c, d + R);
        if (d != 256) add(d, 256, d + R, 256 + R);
    }
    PpuSetWidescreenLayerElasticBandSlot(ppu, slot, layer, first, end, seg, n);
    // The slot setter returns nothing, but it leaves a count of 0 when it rejects the band, for
    // example when first is not below end. Since n is at least 1 here, the comparison tells the
    // two apart.
    return ppu->elastic_count[slot][layer] == n ? 1 : 0;
}

// ---- captures, enhancer, overlays and extra objects -------------------------------------

int PpuSetMode2LayerCapture(Ppu* ppu, int layer) {
    if (!ppu) return 0;
    ppu->mode2_capture = static_cast<uint8_t>((layer == 0 || layer == 1) ? layer + 1 : 0);
    return ppu->mode2_capture;
}

// Null while the capture is off, so callers have to test the result before reading it.
const uint8_t* PpuGetMode2LayerCapture(const Ppu* ppu) {
    return (ppu && ppu->mode2_capture) ? ppu->mode2_capture_image : nullptr;
}

const uint8_t* PpuGetMode2Bg1Palette(const Ppu* ppu) {
    return ppu ? ppu->mode2_bg1_image : nullptr;
}

int PpuSetWidescreenLineEnhancer(Ppu* ppu, PpuLineEnhancer fn, void* user) {
    if (!ppu) return 0;
    ppu->line_enhancer = fn;
    // The user pointer is dropped together with the callback, so none is left behind once the
    // enhancer is removed.
    ppu->line_enhancer_user = fn ? user : nullptr;
    return 0;
}

void PpuClearOverlayCaptures(Ppu* ppu) {
    if (ppu) std::memset(ppu->overlay_captures, 0, sizeof ppu->overlay_captures);
}

// Captures are cleared along with the surfaces, whereas PpuClearOverlayCaptures keeps the surfaces
// bound for new captures.
void PpuClearOverlayBindings(Ppu* ppu) {
    if (!ppu) return;
    std::memset(ppu->host.overlay_pixels, 0, sizeof ppu->host.overlay_pixels);
    std::memset(ppu->host.overlay_pitch, 0, sizeof ppu->host.overlay_pitch);
    std::memset(ppu->overlay_captures, 0, sizeof ppu->overlay_captures);
}

// Stores the pointer without taking ownership, so the surface has to outlive the binding. Null
// pixels unbind the slot and drop its capture, which counts as success.
int PpuBindOverlaySurface(Ppu* ppu, int slot, uint32_t* pixels, uint32_t pitch) {
    if (!ppu || slot < 0 || slot >= PPU_OVERLAY_SLOTS) return 0;
    if (!pixels) {
        ppu->host.overlay_pixels[slot] = nullptr;
        ppu->host.overlay_pitch[slot] = 0;
        ppu->overlay_captures[slot] = PpuOverlayCapture{};
        return 1;
    }
    // The pitch is in bytes of 4-byte pixels: 1024 is the 256 console columns and 3200 is 800
    // columns, 256 plus 272 on both sides. A refused pitch leaves the earlier binding in place.
    if (pitch < 1024 || pitch > 3200 || (pitch & 3)) return 0;
    ppu->host.overlay_pixels[slot] = pixels;
    ppu->host.overlay_pitch[slot] = pitch;
    return 1;
}

int PpuSetOverlayCapture(Ppu* ppu, int slot, int x, int y, int w, int h, int flags) {
    if (!ppu || slot < 0 || slot >= PPU_OVERLAY_SLOTS || w <= 0 || h <= 0) return 0;
    // 64-bit sums: a caller's x + w may not fit an int.
    const int64_t x0 = std::max<int64_t>(x, -272), x1 = std::min<int64_t>(int64_t{x} + w, 528);
    const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(int64_t{y} + h, 240);
    if (x0 >= x1 || y0 >= y1) return 0;
    PpuOverlayCapture& c = ppu->overlay_captures[slot];
    c.x0 = static_cast<int16_t>(x0);
    c.x1 = static_cast<int16_t>(x1);
    c.y0 = static_cast<int16_t>(y0);
    c.y1 = static_cast<int16_t>(y1);
    c.cut = static_cast<uint8_t>(flags & 1);
    c.oam_first = 0;
    // Slot 4 is the one PpuSetOverlayOamRange narrows. It starts with the whole OAM again on each
    // call, so the range has to be set after the rectangle.
    c.oam_count = slot == 4 ? 128 : 0;
    return 1;
}

// Ranges that pass the end of OAM are refused, not shortened as in set_oam_range. Comparing count
// with 128 - first avoids a sum that could overflow.
int PpuSetOverlayOamRange(Ppu* ppu, int first, int count) {
    if (!ppu || first < 0 || first >= 128 || count <= 0 || count > 128 - first) return 0;
    PpuOverlayCapture& c = ppu->overlay_captures[4];
    // Slot 4 needs a rectangle first; a cleared capture has equal edges and fails here.
    if (c.x0 >= c.x1 || c.y0 >= c.y1) return 0;
    c.oam_first = static_cast<uint8_t>(first);
    c.oam_count = static_cast<uint8_t>(count);
    return 1;
}

// Keeps the caller's pointer and not a copy, so the list must stay valid until it is replaced or
// removed with null. A null list forces the count to 0.
int PpuSetExtraObjects(Ppu* ppu, const PpuExtraObject* list, uint64_t count) {
    if (!ppu) return 0;
    ppu->extra_objects = list;
    ppu->extra_object_count = list ? count : 0;
    return 0;
}

// ---- span routines and merges of the widened layers -------------------------------------

void PpuWindowsSplit(PpuWindows* spans, int16_t* span_offsets, int x) {
    // Seven spans use all eight edges. `span_offsets` therefore needs room for seven entries.
    if (spans->count >= 7) return;  // eight edges at most
    for (int i = 0; i < spans->count; i++) {
        if (!(spans->edges[i] < x && x < spans->edges[i + 1])) continue;
        // Runs from the top down so that no edge or offset is overwritten before it has moved. The
        // last step copies span i's offset to span i + 1, which is how both halves keep fetching
        // from the same place.
        for (int k = spans->count; k > i; k--) {
            spans->edges[k + 1] = spans->edges[k];
            span_offsets[k] = span_offsets[k - 1];
        }
        spans->edges[i + 1] = static_cast<int16_t>(x);
        // Bits above span i move up by one; the new span i + 1 copies span i's bit.
        const uint32_t h = spans->hidden;
        // Splitting span 0 of three with hidden = 101 (binary): low is 1, high is 1000 and copy is
        // 10, giving 1011. Both halves stay hidden and the old spans 1 and 2 keep their state as
        // spans 2 and 3.
        const uint32_t low = h & ((1u << (i + 1)) - 1);
        const uint32_t high = (h >> (i + 1)) << (i + 2);
        const uint32_t copy = ((h >> i) & 1) << (i + 1);
        spans->hidden = static_cast<uint8_t>(low | high | copy);
        spans->count++;
        return;
    }
}

void PpuApplyMarginGap(const Ppu* ppu, int layer, PpuWindows* spans, int16_t* span_offsets) {
    const int gl = ppu->margin_gap_left[layer], gr = ppu->margin_gap_right[layer];
    if ((gl == 0 && gr == 0) || (ppu->extra_left == 0 && ppu->extra_right == 0)) return;
    // Cutting at both console edges first keeps a margin's gap from moving console columns. One
    // span from -48 to 304 with gaps 16 and 8 becomes three, with offsets changed by -16, 0 and
    // +8. If the list is too full to cut, a span that crosses an edge is not shifted there.
    PpuWindowsSplit(spans, span_offsets, 0);
    PpuWindowsSplit(spans, span_offsets, 256);
    for (int i = 0; i < spans->count; i++) {
        if (spans->edges[i + 1] <= 0) span_offsets[i] = static_cast<int16_t>(span_offsets[i] - gl);
        if (spans->edges[i] >= 256) span_offsets[i] = static_cast<int16_t>(span_offsets[i] + gr);
    }
}

// Columns count from console column 0, so PPU_LINE_ORIGIN turns them into array positions; a
// column outside the buffer on either side is skipped. Depth sits in the top four bits of an
// entry, so the greater value is the one in front: 0x5020 replaces 0x3112.
static inline void merge_max(uint16_t* dst, int col, const uint16_t* src, int src_col) {
    if (col < -PPU_LINE_ORIGIN || col >= PPU_LINE_ENTRIES - PPU_LINE_ORIGIN) return;
    if (src_col < -PPU_LINE_ORIGIN || src_col >= PPU_LINE_ENTRIES - PPU_LINE_ORIGIN) return;
    uint16_t& d = dst[col + PPU_LINE_ORIGIN];
    d = std::max(d, src[src_col + PPU_LINE_ORIGIN]);
}

// Side widths never pass the widened columns the line buffers hold.
static int side(const Ppu* ppu, int v) {
    return std::clamp(v, 0, ppu_extra_columns(ppu));
}

void PpuMergePaddedBackground(const Ppu* ppu, uint16_t* dst, const uint16_t* src, int repeat, int use_extra) {
    const int e = ppu_extra_columns(ppu);
    const int wl = use_extra ? e : side(ppu, ppu->extra_left);
    const int wr = use_extra ? e : side(ppu, ppu->extra_right);
    for (int x = 0; x < 256; x++) merge_max(dst, x, src, x);
    // Repeat continues the picture, so column -1 shows 255 and column 256 shows 0. The mirror does
    // not double the edge column: -1 shows 1 and 256 shows 254.
    for (int k = 1; k <= wl; k++) merge_max(dst, -k, src, repeat ? 256 - k : k);
    for (int k = 1; k <= wr; k++) merge_max(dst, 255 + k, src, repeat ? k - 1 : 255 - k);
}

void PpuMergeWorldMirroredBackground(const Ppu* ppu, uint16_t* dst, const uint16_t* src, int x0, int x1,
                                     int hofs) {
    const int lo = -side(ppu, ppu->extra_left), hi = 255 + side(ppu, ppu->extra_right);
    // World columns become screen columns by subtracting the scroll: x0 = 256 with hofs = 246 puts
    // the world's left end at a = 10. The reflection then doubles the edge column, so column 9
    // shows 10 and column 8 shows 11.
    const int a = x0 - hofs, b = x1 - hofs;
    for (int i = lo; i <= hi; i++) {
        int s;
        if (i >= a && i < b)
            s = i;
        else if (i < a)
            s = 2 * a - 1 - i;
        else
            s = 2 * b - 1 - i;
        // There is one reflection per end. A column further out than the world is wide, or whose
        // source lies beyond the shown sides, gets nothing and dst keeps its entry.
        if (s < a || s >= b || s < lo || s > hi) continue;
        merge_max(dst, i, src, s);
    }
}

void PpuMergeElasticBackground(const Ppu* ppu, uint16_t* dst, const uint16_t* src,
                               const PpuElasticSegment* segments, int count) {
    const int lo = -side(ppu, ppu->extra_left), end = 256 + side(ppu, ppu->extra_right);
    for (int k = 0; k < count; k++) {
        const PpuElasticSegment& g = segments[k];
        // Empty segments are skipped, which also keeps dw from being zero in the division below.
        if (g.src_x0 >= g.src_x1 || g.dst_x0 >= g.dst_x1) continue;
        const int64_t sw = g.src_x1 - g.src_x0, dw = g.dst_x1 - g.dst_x0;
        const int x_end = std::min<int>(g.dst_x1, end);
        // Clipping to the shown sides changes where the loop starts, not the scale, because
        // positions are still measured from dst_x0. For source [32, 64) over destination [-16,
        // 64), column -16 takes 32, column 0 takes 38 and column 63 takes 63.
        for (int x = std::max<int>(g.dst_x0, lo); x < x_end; x++) {
            // The source pixel whose centre is nearest the destination pixel's centre.
            const int s = g.src_x0 + static_cast<int>(((x - g.dst_x0) * 2 + 1) * sw / (dw * 2));
            if (s >= 0 && s <= 255) merge_max(dst, x, src, s);
        }
    }
}

// Uses the reserved extra space and not the shown side widths, so the scale stays the same when a
// side is narrowed or closed. With 64 columns per side, 256 source columns cover 384: column -64
// takes 0, column 0 takes 42 and column 319 takes 255.
void PpuMergeStretchedBackground(const Ppu* ppu, uint16_t* dst, const uint16_t* src) {
    const int e = ppu_extra_columns(ppu);
    for (int i = -e; i <= e + 255; i++) {
        const int s = (i + e) * 256 / (2 * e + 256);
        merge_max(dst, i, src, s < 256 ? s : 255);
    }
}
