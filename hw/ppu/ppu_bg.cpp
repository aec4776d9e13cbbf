/*
 * Draws the background layers of one scanline into the PPU's main or sub line for modes 0 to 3 and
 * 7. A line entry holds a sort key in its upper bits and a colour index in its low byte, so a
 * pixel is normally stored just where its key beats the entry already there. PpuDrawBackgrounds
 * picks the layers and keys for the mode; each member then gets its visible column spans, finds
 * the tilemap words and character rows, and stores the opaque pixels. Columns count from the
 * console's left edge and run negative in the left margin, so buffers are indexed with
 * PPU_LINE_ORIGIN added. The members share a per-thread row cache, which helps when a line's main
 * pass runs before its sub pass.
 */
#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>

#include "hw/ppu/ppu.h"
#include "hw/ppu/ppu_render.h"
#include "hw/ppu/ws_shadow.h"

namespace {

// Where a layer's tilemap rows and characters are, for 8x8 characters on one line.
struct MapRow {
    // Both addresses are already moved to the layer's current row, so a tile's word is screen[(tx
    // >> 5) & 1] + (tx & 31) for tile column tx. With a 32-column map the two are equal and the
    // layer repeats.
    uint32_t screen[2];  // tilemap row of the left and right 32-column screen
    uint32_t chr;        // character base, words
    // Not wrapped to the map height. The low three bits give the row inside the character, and the
    // full value goes to the shadow lookup.
    int y;               // layer y (line plus scroll)
};

// Columns where a 4-bit layer may store pixels while a line enhancer is installed.
struct Filter {
    // Half-open range, so column hi itself is refused. INT_MIN and INT_MAX together stand for no
    // restriction, and draw_plain tests for exactly that pair to keep its whole-tile path.
    int lo, hi;
};

// The decoded row of one 8x8 layer on the main screen (entries base + pixel, 0 where the
// layer shows nothing) with every input that shaped it besides the video memory itself.
struct RowCacheSlot {
    // Set by a main pass that keeps its row and cleared by ppu_bg_row_cache_arm. While it is false
    // the other fields mean nothing.
    bool valid;
    int depth;
    const uint16_t* words;
    MapRow m;
    int hofs;
    uint16_t z_high, z_low;
    PpuWindows spans;
    int16_t offsets[8];
    // Written for the visible spans alone. Hidden spans keep whatever an earlier row left there,
    // so a reader must walk the same spans and skip the hidden ones.
    uint16_t entries[PPU_LINE_ENTRIES];

    // True when a sub pass with these inputs would decode the same pixels. The contents of video
    // memory are not compared, only the pointer to them, so the cache has to be armed again once
    // tile data may have changed.
    bool same(int bpp, const uint16_t* w, const MapRow& mr, int h, uint16_t zh, uint16_t zl,
              const PpuWindows& sp, const int16_t* off) const {
        if (!valid || bpp != depth || w != words || mr.screen[0] != m.screen[0] ||
            mr.screen[1] != m.screen[1] || mr.chr != m.chr || mr.y != m.y || h != hofs || zh != z_high ||
            zl != z_low || sp.count != spans.count || sp.hidden != spans.hidden)
            return false;
        // There is one more edge than there are spans, hence the inclusive bound here and the
        // exclusive one for the offsets.
        for (int i = 0; i <= sp.count; i++)
            if (sp.edges[i] != spans.edges[i]) return false;
        for (int i = 0; i < sp.count; i++)
            if (off[i] != offsets[i]) return false;
        return true;
    }
};

// One slot per layer, holding a single row each. The owner ties the slots to one PPU, and a
// different PPU drawing on this thread bypasses them.
struct RowCache {
    const Ppu* owner = nullptr;
    RowCacheSlot slot[4];
};

// Thread-local, so PPUs drawn on different threads do not share rows and no lock is needed. Arming
// on one thread has no effect on the cache of another.
thread_local RowCache g_row_cache;

}  // namespace

// Makes this PPU the cache's owner and drops all kept rows. It must run on the thread that draws;
// until it has, draw_plain finds another owner and decodes the tiles in both passes. A null
// pointer turns the cache off for real PPUs.
void ppu_bg_row_cache_arm(const Ppu* ppu) {
    g_row_cache.owner = ppu;
    for (RowCacheSlot& s : g_row_cache.slot) s.valid = false;
}

// The cached row's entries stored over dst where they sort in front, span by span: what the
// tile loop would have stored.
template <int BPP>
static void merge_cached_row(const RowCacheSlot& c, uint16_t* dst) {
    // Clearing these bits turns an entry back into its base: at 4 bits per pixel 0xC025 gives
    // 0xC020. The comparison uses that base and not the full entry, because the tile loop compares
    // the same way.
    constexpr uint16_t kPixelBits = BPP == 4 ? 15 : 3;
    for (int s = 0; s < c.spans.count; s++) {
        if ((c.spans.hidden >> s) & 1) continue;
        int j = c.spans.edges[s] + PPU_LINE_ORIGIN;
        const int jend = c.spans.edges[s + 1] + PPU_LINE_ORIGIN;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i base_bits = _mm_set1_epi16(static_cast<short>(~kPixelBits));
        // SSE2 compares 16-bit lanes as signed numbers, while keys are unsigned. Flipping the top
        // bit of both sides restores the order: 0x7100 becomes 0xF100 (negative) and 0xC000
        // becomes 0x4000, so 0xC000 still sorts in front.
        const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
        for (; j + 8 <= jend; j += 8) {
            const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.entries + j));
            const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + j));
            const __m128i base = _mm_and_si128(e, base_bits);
            const __m128i lt = _mm_cmplt_epi16(_mm_xor_si128(cur, bias), _mm_xor_si128(base, bias));
            const __m128i take = _mm_andnot_si128(_mm_cmpeq_epi16(e, zero), lt);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j),
                             _mm_or_si128(_mm_and_si128(take, e), _mm_andnot_si128(take, cur)));
        }
#endif
        // Finishes the last columns of a span, fewer than eight after the vector loop, or the
        // whole span where SSE2 is absent. Both loops must apply the same rule, or the picture
        // would change with the span width.
        for (; j < jend; j++) {
            const uint16_t e = c.entries[j];
            if (e && dst[j] < (e & ~kPixelBits)) dst[j] = e;
        }
    }
}

// Tests the layer's bit in TS for the sub screen or TM for the main screen, after the debug mask
// has removed layers. Since the mask applies here, a masked layer is also not recorded for the sub
// screen.
static bool layer_enabled(const Ppu* ppu, int sub, int layer) {
    const uint8_t on = (sub ? ppu->regs.ts : ppu->regs.tm) & g_snes_ppu_dbg_layer_mask;
    return (on >> layer) & 1;
}

// Fills the columns in which the layer may show. The window mask register of the same screen (TSW
// or TMW) decides whether the layer's windows cut the line or PpuWindows_Clear sets up the spans
// without them.
static void layer_spans(const Ppu* ppu, int sub, int layer, int line, PpuWindows* spans) {
    const uint8_t wmask = sub ? ppu->regs.tsw : ppu->regs.tmw;
    if ((wmask >> layer) & 1)
        PpuWindows_CalcWithExtra(spans, ppu, layer, line, ppu->extra_left, ppu->extra_right);
    else
        PpuWindows_Clear(spans, ppu, layer, line);
}

static bool band_active(uint8_t first, uint8_t end, int line) {
    return first < end && first <= line && line < end;
}

// Looks through the six elastic slots for one with segments whose band covers the line. A slot
// with a zero count is ignored even if its band matches.
bool ppu_ws_layer_elastic_active(const Ppu* ppu, int layer, int line) {
    for (int slot = 0; slot < 6; slot++)
        if (ppu->elastic_count[slot][layer] &&
            band_active(ppu->elastic_first[slot][layer], ppu->elastic_end[slot][layer], line))
            return true;
    return false;
}

// Span i covers [-L, a0 - L) fetched from [0, a0), then a hidden gap, [a0, a1) in place, a
// hidden gap, and [a1 + R, 256 + R) fetched from [a1, 256): the layer's edges pinned to the edges
// of the widened picture.
static void pinned_spans(PpuWindows* spans, int16_t* offsets, int L, int R, int a0, int a1) {
    // With L = R = 40, a0 = 64 and a1 = 200 the edges are -40, 24, 64, 200, 240 and 296. If a
    // margin is 0, the gap beside it is empty and the parts join up.
    const int e[6] = {-L, a0 - L, a0, a1, a1 + R, 256 + R};
    for (int i = 0; i < 6; i++) spans->edges[i] = static_cast<int16_t>(e[i]);
    spans->count = 5;
    // Bits 1 and 3, the two gaps between the pinned parts.
    spans->hidden = 0x0A;
    // An offset is added to the screen column to get the column fetched. In the example above,
    // column -40 plus 40 reads column 0, and column 240 minus 40 reads column 200.
    offsets[0] = static_cast<int16_t>(L);
    offsets[1] = offsets[2] = offsets[3] = 0;
    offsets[4] = static_cast<int16_t>(-R);
}

// Anchor band of a 4-bit layer; false when none applies on this line.
static bool apply_anchor_band(const Ppu* ppu, int layer, int line, PpuWindows* spans, int16_t* offsets) {
    // The pinned spans replace the whole list, so a line already cut by a window is left alone;
    // otherwise the window's hidden columns would come back.
    if (spans->count != 1 || spans->hidden) return false;
    // A natively widened layer inside an elastic band is spread by the policy instead.
    const bool natively_wide =
        (ppu->extra_left || ppu->extra_right) &&
        (ppu->ws_layer_mask == 0 || ((ppu->ws_layer_mask >> layer) & 1)) &&
        !(((ppu->ws_clamp_mask | ppu->ws_mirror_mask | ppu->ws_repeat_mask) >> layer) & 1) &&
        !band_active(ppu->clamp_band_first[layer], ppu->clamp_band_end[layer], line) &&
        !band_active(ppu->repeat_band_first[layer], ppu->repeat_band_end[layer], line) &&
        !band_active(ppu->stretch_band_first[layer], ppu->stretch_band_end[layer], line);
    if (natively_wide && ppu_ws_layer_elastic_active(ppu, layer, line)) return false;
    int slot;
    // The first anchor slot wins when both cover the line.
    if (band_active(ppu->anchor_first[0][layer], ppu->anchor_end[0][layer], line))
        slot = 0;
    else if (band_active(ppu->anchor_first[1][layer], ppu->anchor_end[1][layer], line))
        slot = 1;
    else
        return false;
    const int a0 = ppu->anchor_lo[slot][layer], a1 = ppu->anchor_hi[slot][layer];
    // A left bound of 0 leaves nothing to pin on the left and is also the value of an unset slot.
    // Reversed or empty bounds are refused as well, so pinned_spans gets ascending edges for its
    // middle part.
    if (a0 == 0 || a0 >= a1) return false;
    const int e = ppu_extra_columns(ppu);
    int L, R;
    // With the always-visible bit set, the parts go out to the full extra width on both sides,
    // even while the current margins are 0. Otherwise they follow the current margins, each
    // limited to that width, and without margins there is nothing to do.
    if ((ppu->hud_split & 0x80) && e != 0) {
        L = R = e;
    } else if (ppu->extra_left || ppu->extra_right) {
        L = std::min<int>(ppu->extra_left, e);
        R = std::min<int>(ppu->extra_right, e);
    } else {
        return false;
    }
    pinned_spans(spans, offsets, L, R, a0, a1);
    return true;
}

// HUD split of BG3 on the HUD lines of the screen's own line: the HUD's left part goes to the
// left edge of the widened picture and its right part to the right edge.
static bool apply_hud_split(const Ppu* ppu, const uint16_t* dst, int line, int sub, PpuWindows* spans,
                            int16_t* offsets) {
    const int e = ppu_extra_columns(ppu);
    // The HUD takes the lines below the value in bits 0-6, so 32 covers lines up to 31 and 0 turns
    // the split off.
    if (line >= (ppu->hud_split & 0x7F) || e == 0) return false;
    // Refuses a scratch line: a layer that draw_diverted sends to an overlay keeps its ordinary
    // columns.
    if (dst != (sub ? ppu->sub_line : ppu->main_line)) return false;
    // Without the always-visible bit a windowed line is left as it is. With the bit set, the spans
    // are replaced whatever the windows hid.
    if (!(ppu->hud_split & 0x80) && !(spans->count == 1 && spans->hidden == 0)) return false;
    pinned_spans(spans, offsets, e, e, ppu->hud_x_first, ppu->hud_x_end);
    return true;
}

// Joins the two registers into one 16-bit value with a nibble per layer, each counting blocks of
// 0x1000 words. With bg12nba = 0x42, layer 0 starts at word 0x2000 and layer 1 at 0x4000.
static uint32_t char_base(const Ppu* ppu, int layer) {
    const uint32_t nba = ppu->regs.bg12nba | ppu->regs.bg34nba << 8;
    return ((nba >> (4 * layer)) & 0xF) << 12;
}

// Resolves the vertical half of the tilemap lookup once per line. For bgsc = 0x5B and y = 267, the
// base is 0x5800, row 33 wraps to 1 and adds 32, and the lower half adds 0x800, giving 0x6020 and
// 0x6420 for the two screens.
static MapRow map_row_8x8(const Ppu* ppu, int layer, int y) {
    const uint8_t sc = ppu->regs.bgsc[layer];
    uint32_t rw = static_cast<uint32_t>(sc & 0xFC) << 8;
    rw += ((y >> 3) & 31) * 32;
    // The lower screens follow the upper ones in memory. They start 0x800 words on when the map is
    // also 64 columns wide, and 0x400 on when it is just one screen wide.
    if ((y & 0x100) && (sc & 2)) rw += (sc & 1) ? 0x800 : 0x400;
    MapRow m;
    m.screen[0] = rw;
    m.screen[1] = (sc & 1) ? rw + 0x400 : rw;
    m.chr = char_base(ppu, layer);
    m.y = y;
    return m;
}

// While a line enhancer is installed the 4-bit layers keep to the viewport insets, or, without
// insets, the even layers keep to the console columns.
static Filter enhancer_filter(const Ppu* ppu, int layer) {
    // Returning the unrestricted pair keeps the row cache and the whole-tile store available in
    // draw_plain; any other range disables both.
    if (!ppu->line_enhancer) return {INT_MIN, INT_MAX};
    const int il = ppu->viewport_inset_left[layer], ir = ppu->viewport_inset_right[layer];
    if (il || ir) return {il, 256 - ir};
    if (layer & 1) return {INT_MIN, INT_MAX};
    return {0, 256};
}

// Colour of pixel `col` (0 = left) of one character row; hflip mirrors it.
template <int BPP>
static inline int decode_pixel(uint16_t p01, uint16_t p23, int col, bool hflip) {
    // Bit 7 of a plane byte is the leftmost pixel. The low byte of a word is the even plane and
    // the high byte the odd one, so shifting by bit + 7 and masking with 2 puts the odd plane's
    // bit straight into place: 0x8080 at column 0 gives 3.
    const int bit = hflip ? col : 7 - col;
    int v = ((p01 >> bit) & 1) | ((p01 >> (bit + 7)) & 2);
    if constexpr (BPP == 4) v |= (((p23 >> bit) & 1) | ((p23 >> (bit + 7)) & 2)) << 2;
    return v;
}

// The character row of tilemap entry w at fine row fy, planes 0-1 and (4-bit) 2-3.
template <int BPP>
static inline void char_row(const uint16_t* words, uint32_t chr, uint16_t w, int fy, uint16_t* p01,
                            uint16_t* p23) {
    // A character takes 8 words at 2 bits per pixel and 16 at 4. Entry 0x8005 at fine row 2 and 4
    // bits is flipped to row 5, so it reads chr + 85, and chr + 93 for planes 2-3. The masks below
    // wrap addresses at the end of video memory.
    const uint32_t a = chr + (w & 0x3FF) * (BPP * 4) + ((w & 0x8000) ? 7 - fy : fy);
    *p01 = words[a & 0x7FFF];
    *p23 = BPP == 4 ? words[(a + 8) & 0x7FFF] : 0;
}

// ---- 8x8 members --------------------------------------------------------------------------

// Tile by tile: one tilemap read and one or two character reads per 8 columns, an empty row
// skipped with one test. A busy mode 1 frame (three layers, BG3 again on the sub screen) spends
// about 0.4 ms of its 0.8 ms here (Release).
template <int BPP>
static void draw_plain(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t z_high,
                       uint16_t z_low) {
    // Leaves before any cache work, so a layer that is off on the main screen records nothing and
    // the sub pass decodes it itself.
    if (!layer_enabled(ppu, sub, layer)) return;
    PpuWindows spans;
    layer_spans(ppu, sub, layer, line, &spans);
    int16_t span_offsets[8] = {};
    // Pinning is tried first because it replaces the span list. The margin gap is applied just
    // when no pinning happened, so the two never both edit the spans.
    const bool pinned = BPP == 4 ? apply_anchor_band(ppu, layer, line, &spans, span_offsets)
                                 : (layer == 2 && apply_hud_split(ppu, dst, line, sub, &spans, span_offsets));
    if (!pinned) PpuApplyMarginGap(ppu, layer, &spans, span_offsets);
    const uint16_t* words = ppu_tile_words(ppu);
    const PpuRegs& r = ppu->regs;
    const int hofs = r.hofs[layer];
    const MapRow m = map_row_8x8(ppu, layer, line + r.vofs[layer]);
    const int fy = m.y & 7;
    const bool shadow = BPP == 4 && WsShadowLayerActive(layer);
    // The shadow answers only tiles reaching into the side columns; a call per console tile
    // cost about a seventh of a widened busy frame.
    const int shadow_width = shadow ? WsShadowTileWidth(layer) : 0;
    const Filter filt = BPP == 4 ? enhancer_filter(ppu, layer) : Filter{INT_MIN, INT_MAX};
    const bool filtered = filt.lo != INT_MIN || filt.hi != INT_MAX;
    // A layer on both screens decodes its tiles once: the main screen keeps the row, the sub
    // screen merges it. Entries give their base back by clearing the pixel bits, which needs
    // depth keys with those bits clear.
    RowCacheSlot* record = nullptr;
    constexpr uint16_t kPixelBits = BPP == 4 ? 15 : 3;
    // Shadow tiles and enhancer limits depend on state the slot does not hold, so such rows are
    // not kept. The key test guards the clearing of pixel bits in merge_cached_row: a key of
    // 0x8001 would lose its low bit and compare wrongly.
    if (g_row_cache.owner == ppu && layer < 4 && !shadow && !filtered && !((z_high | z_low) & kPixelBits)) {
        RowCacheSlot& slot = g_row_cache.slot[layer];
        if (sub) {
            // On a mismatch the sub pass falls through and decodes the row normally, leaving the
            // slot untouched.
            if (slot.same(BPP, words, m, hofs, z_high, z_low, spans, span_offsets)) {
                merge_cached_row<BPP>(slot, dst);
                return;
            }
        } else if (layer_enabled(ppu, 1, layer)) {
            // The slot is marked valid before its entries exist. That holds because nothing below
            // returns early: draw_spans fills them before this call ends.
            slot.valid = true;
            slot.depth = BPP;
            slot.words = words;
            slot.m = m;
            slot.hofs = hofs;
            slot.z_high = z_high;
            slot.z_low = z_low;
            slot.spans = spans;
            std::memcpy(slot.offsets, span_offsets, sizeof slot.offsets);
            record = &slot;
        }
    }
    // Two instances of the tile loop, so that a row not kept pays nothing for the keeping.
    auto draw_spans = [&](auto keep) {
        constexpr bool Keep = decltype(keep)::value;
        for (int s = 0; s < spans.count; s++) {
            if ((spans.hidden >> s) & 1) continue;
            int j = spans.edges[s];
            const int jend = spans.edges[s + 1];
            const int off = span_offsets[s];
            // Layer column of the first pixel, negative at times in the left margin. The shift
            // rounds down and the masks wrap: x = -3 gives tile column -1, which is column 31 of
            // the second screen, with start 5 and three pixels left in the tile.
            int x = j + hofs + off;
            // Clears the span first, because empty characters are skipped below and would
            // otherwise leave an older row's pixels in the slot.
            if constexpr (Keep) std::fill_n(record->entries + PPU_LINE_ORIGIN + j, jend - j, 0);
            while (j < jend) {
                const int tx = x >> 3;
                const uint32_t addr = m.screen[(tx >> 5) & 1] + (tx & 31);
                uint16_t w = words[addr & 0x7FFF];
                const int start = x & 7;
                // Stops at the character's edge or the span's end, whichever comes first. After
                // the first step x is a multiple of 8, so later tiles are whole except perhaps the
                // last one.
                const int n = std::min(8 - start, jend - j);
                if (shadow && (j < 0 || j + shadow_width > 256))
                    w = WsShadowTile(layer, j, m.y, hofs, addr & 0x7FFF, w);
                uint16_t p01, p23;
                char_row<BPP>(words, m.chr, w, fy, &p01, &p23);
                if (p01 | p23) {
                    // Bit 13 of the tilemap word selects the higher key and bits 10-12 the
                    // palette. Palette 3 at 4 bits with key 0x8000 gives base 0x8030, to which the
                    // pixel value 1-15 is added.
                    const uint16_t key = (w & 0x2000) ? z_high : z_low;
                    const uint16_t base = static_cast<uint16_t>(key + ((w >> 10) & 7) * (BPP == 4 ? 16 : 4));
                    // One byte per pixel with the leftmost lowest. The shift drops the pixels left
                    // of the start column and is at most 56, so it stays within the 64-bit value.
                    const uint64_t px = ppu_decode_row(p01, p23, (w & 0x4000) != 0) >> (8 * start);
                    uint16_t* d = dst + PPU_LINE_ORIGIN + j;
                    // The row is recorded before the comparison with dst. What hides a pixel on
                    // the main screen may be missing on the sub screen, so the slot must also keep
                    // the pixels that lose here.
                    if constexpr (Keep) {
                        uint16_t* r = record->entries + PPU_LINE_ORIGIN + j;
#if defined(__SSE2__)
                        if (n == 8) {
                            const __m128i zero = _mm_setzero_si128();
                            const __m128i v =
                                _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(px)), zero);
                            const __m128i e = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(base)), v);
                            _mm_storeu_si128(reinterpret_cast<__m128i*>(r),
                                             _mm_andnot_si128(_mm_cmpeq_epi16(v, zero), e));
                        } else
#endif
                            for (int k = 0; k < n; k++) {
                                const int v = static_cast<int>(px >> (8 * k)) & 0xFF;
                                r[k] = v ? static_cast<uint16_t>(base + v) : 0;
                            }
                    }
                    if (n == 8 && !filtered) {
                        // Whole tiles select without branches: the pixels of random or dithered
                        // characters defeat the branch predictor (the busy frame took 0.15 ms more
                        // with a branch per pixel).
                        ppu_store_row8<true>(d, px, base);
                    } else {
                        // Partial tiles at span edges, and all tiles under an enhancer limit, go
                        // pixel by pixel. Storing eight at once would write outside the span or
                        // past the limit.
                        for (int k = 0; k < n; k++) {
                            const int v = static_cast<int>(px >> (8 * k)) & 0xFF;
                            if (!v || d[k] >= base) continue;
                            if constexpr (BPP == 4) {
                                // The limit is checked against the column fetched, not the column
                                // drawn, so pinned parts keep their pixels: drawn column -40 with
                                // offset 40 counts as column 0.
                                const int src = j + k + off;
                                if (src < filt.lo || src >= filt.hi) continue;
                            }
                            d[k] = static_cast<uint16_t>(base + v);
                        }
                    }
                }
                j += n;
                x += n;
            }
        }
    };
    if (record)
        draw_spans(std::true_type{});
    else
        draw_spans(std::false_type{});
}

// Mosaic: each block of s columns shows the pixel at the block's first console column. A span
// that starts inside a block still shows that block's pixel, as the console's mosaic precedes
// its windows.
template <int BPP>
static void draw_mosaic(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t z_high,
                        uint16_t z_low) {
    if (!layer_enabled(ppu, sub, layer)) return;
    PpuWindows spans;
    layer_spans(ppu, sub, layer, line, &spans);
    const uint16_t* words = ppu_tile_words(ppu);
    const PpuRegs& r = ppu->regs;
    const uint8_t* table = ppu_mosaic_table(ppu);
    const int size = (r.mosaic >> 4) + 1;
    const int hofs = r.hofs[layer];
    // The row comes from the mosaic's line while the spans above use the real line, so windows
    // keep their own shape through a mosaic block.
    const MapRow m = map_row_8x8(ppu, layer, ppu_mosaic_line(ppu, line) + r.vofs[layer]);
    const int fy = m.y & 7;
    const bool shadow = BPP == 4 && WsShadowLayerActive(layer);
    // The shadow answers only tiles reaching into the side columns; a call per console tile
    // cost about a seventh of a widened busy frame.
    const int shadow_width = shadow ? WsShadowTileWidth(layer) : 0;
    const Filter filt = BPP == 4 ? enhancer_filter(ppu, layer) : Filter{INT_MIN, INT_MAX};
    for (int s = 0; s < spans.count; s++) {
        if ((spans.hidden >> s) & 1) continue;
        int j = spans.edges[s];
        const int jend = spans.edges[s + 1];
        int sample, len;
        // The left margin and the rest of the first block show column 0. Starting at j = -40 with
        // size 4, the run is 44 columns and ends at column 3.
        if (j < 0) {
            sample = 0;
            len = size - j;
        } else if (j < 256) {
            // A start inside a block gets the block's sample and the columns that remain. At j =
            // 10 with size 4 the block starts at 8, so two columns are left.
            sample = table[j];
            len = size - (j - table[j]);
        } else {
            // The table is not used past column 255; blocks there continue by arithmetic, so j =
            // 258 with size 4 samples column 256 for two columns.
            sample = j - j % size;
            len = size - j % size;
        }
        while (j < jend) {
            // Cuts the run at the span's end. The lower bound of 1 guarantees that the loop
            // advances.
            len = std::max(1, std::min(len, jend - j));
            const int x = sample + hofs;
            const int tx = x >> 3;
            const uint32_t addr = m.screen[(tx >> 5) & 1] + (tx & 31);
            uint16_t w = words[addr & 0x7FFF];
            if (shadow && (j < 0 || j + shadow_width > 256))
                w = WsShadowTile(layer, j, m.y, hofs, addr & 0x7FFF, w);
            uint16_t p01, p23;
            char_row<BPP>(words, m.chr, w, fy, &p01, &p23);
            const int v = decode_pixel<BPP>(p01, p23, x & 7, (w & 0x4000) != 0);
            if (v) {
                const uint16_t key = (w & 0x2000) ? z_high : z_low;
                const uint16_t entry = static_cast<uint16_t>(key + ((w >> 10) & 7) * (BPP == 4 ? 16 : 4) + v);
                uint16_t* d = dst + PPU_LINE_ORIGIN;
                for (int k = j; k < j + len; k++) {
                    // One sample fills the whole run, but each column is still compared by itself,
                    // since other layers or sprites may cover part of a block.
                    if (d[k] >= key) continue;
                    if (BPP == 4 && (k < filt.lo || k >= filt.hi)) continue;
                    d[k] = entry;
                }
            }
            // From here on j stands on a block start, so the column is its own sample and the full
            // block size applies.
            j += len;
            sample = j;
            len = size;
        }
    }
}

void PpuDrawBackground_2bpp(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t z_high,
                            uint16_t z_low) {
    draw_plain<2>(ppu, dst, line, sub, layer, z_high, z_low);
}

void PpuDrawBackground_4bpp(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t z_high,
                            uint16_t z_low) {
    draw_plain<4>(ppu, dst, line, sub, layer, z_high, z_low);
}

void PpuDrawBackground_2bpp_mosaic(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t z_high,
                                   uint16_t z_low) {
    draw_mosaic<2>(ppu, dst, line, sub, layer, z_high, z_low);
}

void PpuDrawBackground_4bpp_mosaic(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t z_high,
                                   uint16_t z_low) {
    draw_mosaic<4>(ppu, dst, line, sub, layer, z_high, z_low);
}

// ---- 16x16 characters ---------------------------------------------------------------------

void PpuDrawBackgroundBig(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, int depth, uint16_t z_high,
                          uint16_t z_low, int mosaic) {
    if (!layer_enabled(ppu, sub, layer)) return;
    PpuWindows spans;
    layer_spans(ppu, sub, layer, line, &spans);
    const uint16_t* words = ppu_tile_words(ppu);
    const PpuRegs& r = ppu->regs;
    const uint8_t* table = ppu_mosaic_table(ppu);
    // Done after the spans were built from the real line, so that windows are not affected by the
    // mosaic.
    if (mosaic) line = ppu_mosaic_line(ppu, line);
    const int y = line + r.vofs[layer];
    const uint8_t sc = r.bgsc[layer];
    // Map rows are 16 pixels high here, so the row number starts at bit 4 and the lower screen is
    // chosen by bit 9, twice the distance of the 8x8 case.
    uint32_t rw = (static_cast<uint32_t>(sc & 0xFC) << 8) + ((y >> 4) & 31) * 32;
    if ((y & 0x200) && (sc & 2)) rw += 0x400 + 0x400 * (sc & 1);
    const uint32_t chr = char_base(ppu, layer);
    const int words_per_char = depth * 4;
    const int hofs = r.hofs[layer];
    const bool shadow = WsShadowLayerActive(layer);
    for (int s = 0; s < spans.count; s++) {
        if ((spans.hidden >> s) & 1) continue;
        for (int j = spans.edges[s]; j < spans.edges[s + 1]; j++) {
            // With mosaic, the left margin repeats the sample of column 0 and the right margin
            // that of column 255.
            const int src = !mosaic ? j : (j < 0 ? table[0] : table[std::min(j, 255)]);
            const int x = src + hofs;
            uint32_t addr = rw + ((x >> 4) & 31);
            if ((x & 0x200) && (sc & 1)) addr += 0x400;
            const uint16_t w = words[addr & 0x7FFF];
            int fr = y & 15, fc = x & 15;
            // In the side columns of a shadowed layer the position inside the tile follows the
            // shadow's world coordinates instead of the scroll registers. A negative world
            // coordinate keeps the value derived from the scroll. This must come before the flips,
            // which mirror the final position.
            if (shadow && (j < 0 || j > 255)) {
                const int wy = ((y - WsShadowScrollY(layer)) & 0x3FF) + WsShadowPresentWorldY(layer);
                if (wy >= 0) fr = wy & 15;
                const int wx = j + WsShadowWorldX(layer);
                if (wx >= 0) fc = wx & 15;
            }
            if (w & 0x8000) fr = 15 - fr;
            if (w & 0x4000) fc = 15 - fc;
            // A 16x16 character is four 8x8 ones: the right half is the next number and the lower
            // half is 16 further. Flipping first makes the quarters swap too. The number wraps at
            // 10 bits, so the right half of 0x3FF is character 0.
            const uint32_t ch = ((w & 0x3FF) + (fc >> 3) + (fr >> 3) * 16) & 0x3FF;
            const uint32_t a = chr + (fr & 7) + ch * words_per_char;
            const uint16_t p01 = words[a & 0x7FFF];
            const uint16_t p23 = depth == 4 ? words[(a + 8) & 0x7FFF] : 0;
            const int bit = 7 - (fc & 7);
            int v = ((p01 >> bit) & 1) | ((p01 >> (bit + 7)) & 2);
            if (depth == 4) v |= (((p23 >> bit) & 1) | ((p23 >> (bit + 7)) & 2)) << 2;
            if (!v) continue;
            const uint16_t key = (w & 0x2000) ? z_high : z_low;
            const uint16_t base = static_cast<uint16_t>(key + ((w >> 10) & 7) * (depth == 4 ? 16 : 4));
            uint16_t& d = dst[PPU_LINE_ORIGIN + j];
            if (d < base) d = static_cast<uint16_t>(base + v);
        }
    }
}

// ---- mode 2: offset-per-tile --------------------------------------------------------------

static uint16_t bg3_offset_word(const Ppu* ppu, int col, int row) {
    // Takes a tilemap column and row of BG3 instead of pixels; bit 5 of each selects the second
    // screen in that direction.
    const uint8_t sc = ppu->regs.bgsc[2];
    uint32_t a = (static_cast<uint32_t>(sc & 0xFC) << 8) + (row & 31) * 32 + (col & 31);
    if ((col & 32) && (sc & 1)) a += 0x400;
    if ((row & 32) && (sc & 2)) a += (sc & 1) ? 0x800 : 0x400;
    return ppu_tile_words(ppu)[a & 0x7FFF];
}

// Tilemap word of a layer at layer coordinates (x, y), characters of 8 (shift 3) or 16 pixels.
static uint32_t map_address(const Ppu* ppu, int layer, int x, int y, int shift) {
    // For bgsc = 0x5B, x = 264, y = 8 and shift 3, the tile is column 33 of row 1: 0x5800 + 32 +
    // 1, plus 0x400 for the right screen, gives 0x5C21.
    const uint8_t sc = ppu->regs.bgsc[layer];
    const int cx = x >> shift, cy = y >> shift;
    uint32_t a = (static_cast<uint32_t>(sc & 0xFC) << 8) + (cy & 31) * 32 + (cx & 31);
    if ((cx & 32) && (sc & 1)) a += 0x400;
    if ((cy & 32) && (sc & 2)) a += (sc & 1) ? 0x800 : 0x400;
    return a & 0x7FFF;
}

// The caller must ensure a line from 1 to 224, as line - 1 indexes the image directly. Capturing
// either layer also refreshes the BG1 image, so that one is cleared whenever BG1 is handled with
// capture on.
static void clear_capture_rows(Ppu* ppu, int line, int layer) {
    if (ppu->mode2_capture == layer + 1) std::memset(ppu->mode2_capture_image + (line - 1) * 256, 0, 256);
    if (ppu->mode2_capture != 0 && layer == 0) std::memset(ppu->mode2_bg1_image + (line - 1) * 256, 0, 256);
}

void PpuDrawBackground_4bpp_opt(Ppu* ppu, int line, int sub, int layer, uint16_t z_high, uint16_t z_low) {
    // The main pass alone fills the images, and the line test keeps the writes inside their 224
    // rows.
    const bool capture_rows = !sub && line >= 1 && line <= 224;
    const bool cap_layer = capture_rows && ppu->mode2_capture == layer + 1;
    const bool cap_bg1 = capture_rows && ppu->mode2_capture != 0 && layer == 0;
    // Runs before the enable test, so a layer that is switched off leaves an empty row and not the
    // row of an earlier frame.
    if (capture_rows) clear_capture_rows(ppu, line, layer);
    if (!layer_enabled(ppu, sub, layer)) return;
    uint16_t* dst = sub ? ppu->sub_line : ppu->main_line;
    PpuWindows spans;
    layer_spans(ppu, sub, layer, line, &spans);
    const uint16_t* words = ppu_tile_words(ppu);
    const PpuRegs& r = ppu->regs;
    const bool big = (r.bgmode >> (4 + layer)) & 1;
    const int shift = big ? 4 : 3, mask = big ? 1023 : 511, fine = big ? 15 : 7;
    const bool big3 = (r.bgmode >> 6) & 1;
    const int s3 = big3 ? 4 : 3, m3 = big3 ? 1023 : 511;
    // Horizontal offsets come from the BG3 row at its vertical scroll, vertical ones from 8 pixels
    // lower. With scroll 0 these are rows 0 and 1 for 8-pixel characters, but both are row 0 when
    // BG3 uses 16-pixel ones.
    const int hrow = (r.vofs[2] & m3) >> s3, vrow = ((r.vofs[2] + 8) & m3) >> s3;
    // Bit 13 of an offset word enables it for BG1 and bit 14 for BG2.
    const uint16_t valid = static_cast<uint16_t>(0x2000 << layer);
    const uint32_t chr = char_base(ppu, layer);
    const Filter filt = enhancer_filter(ppu, layer);
    const int hofs = r.hofs[layer], vofs = r.vofs[layer];
    int16_t span_offsets[8] = {};
    // The result can be ignored: when no anchor applies, the spans stay as they were and the
    // offsets stay 0.
    apply_anchor_band(ppu, layer, line, &spans, span_offsets);
    for (int s = 0; s < spans.count; s++) {
        if ((spans.hidden >> s) & 1) continue;
        const int o = span_offsets[s];
        int cached_tile = INT_MIN;
        int hs = hofs, vs = vofs;
        for (int j = spans.edges[s]; j < spans.edges[s + 1]; j++) {
            // Counts columns from the start of the first, possibly cut, tile. With hofs = 3,
            // columns 0-4 give 3-7 and keep the plain scroll; column 5 gives 8 and is the first to
            // use an offset, from BG3's first scrolled column.
            const int u = (hofs & 7) + j + o;
            // The leftmost partial tile column (and every margin column left of it) is never
            // offset.
            const int tile = u < 8 ? -1 : u >> 3;
            // BG3 is read again just when the tile column changes; in between hs and vs hold. Both
            // return to the plain scroll first, so an entry without its enable bit does not
            // inherit its neighbour's offset.
            if (tile != cached_tile) {
                cached_tile = tile;
                hs = hofs;
                vs = vofs;
                if (tile >= 0) {
                    const int col = ((r.hofs[2] + (u & ~7) - 8) & m3) >> s3;
                    const uint16_t hw = bg3_offset_word(ppu, col, hrow);
                    const uint16_t vw = bg3_offset_word(ppu, col, vrow);
                    // A horizontal offset replaces the coarse scroll but keeps the layer's own
                    // fine scroll, while a vertical one replaces all ten bits.
                    if (hw & valid) hs = (hw & 0x3F8) | (hofs & 7);
                    if (vw & valid) vs = vw & 0x3FF;
                }
            }
            const int x = (j + o + hs) & mask, y = (line + vs) & mask;
            const uint16_t w = words[map_address(ppu, layer, x, y, shift)];
            int fr = y & fine, fc = x & fine;
            if (w & 0x8000) fr = fine - fr;
            if (w & 0x4000) fc = fine - fc;
            const uint32_t ch = big ? (((w & 0x3FF) + (fc >> 3) + (fr >> 3) * 16) & 0x3FF) : (w & 0x3FFu);
            const uint32_t a = chr + ch * 16 + (fr & 7);
            const uint16_t p01 = words[a & 0x7FFF], p23 = words[(a + 8) & 0x7FFF];
            const int bit = 7 - (fc & 7);
            const int v = ((p01 >> bit) & 1) | ((p01 >> (bit + 7)) & 2) | (((p23 >> bit) & 1) << 2) |
                          (((p23 >> (bit + 7)) & 2) << 2);
            const int pal = (w >> 10) & 7;
            // Captured ahead of the priority and enhancer tests, so the images hold the layer
            // itself, not what remains visible. The BG1 image takes the palette even for
            // transparent pixels, the other image stores 0 for those.
            if (j >= 0 && j <= 255) {
                if (cap_layer)
                    ppu->mode2_capture_image[(line - 1) * 256 + j] =
                        static_cast<uint8_t>(v ? pal * 16 | v : 0);
                if (cap_bg1) ppu->mode2_bg1_image[(line - 1) * 256 + j] = static_cast<uint8_t>(pal * 16);
            }
            if (!v) continue;
            const uint16_t key = (w & 0x2000) ? z_high : z_low;
            const int src = j + o;
            if (src < filt.lo || src >= filt.hi) continue;
            uint16_t& d = dst[PPU_LINE_ORIGIN + j];
            if (d < key) d = static_cast<uint16_t>(key + pal * 16 + v);
        }
    }
}

// Fills the same images as the mode 2 drawer, for a layer without per-tile offsets, and stores
// nothing in the screen lines. Windows still apply, but mosaic, anchors and enhancer limits do
// not.
void PpuCaptureBackground_4bpp(Ppu* ppu, int line, int sub, int layer) {
    if (sub || line < 1 || line > 224) return;
    const bool cap_layer = ppu->mode2_capture == layer + 1;
    const bool cap_bg1 = ppu->mode2_capture != 0 && layer == 0;
    if (!cap_layer && !cap_bg1) return;
    clear_capture_rows(ppu, line, layer);
    if (!layer_enabled(ppu, 0, layer)) return;
    PpuWindows spans;
    layer_spans(ppu, 0, layer, line, &spans);
    const uint16_t* words = ppu_tile_words(ppu);
    const PpuRegs& r = ppu->regs;
    const bool big = (r.bgmode >> (4 + layer)) & 1;
    const int shift = big ? 4 : 3, mask = big ? 1023 : 511, fine = big ? 15 : 7;
    const uint32_t chr = char_base(ppu, layer);
    const int y = (line + r.vofs[layer]) & mask;
    for (int s = 0; s < spans.count; s++) {
        if ((spans.hidden >> s) & 1) continue;
        // The images have 256 columns, so margin columns are cut off here; a span lying wholly in
        // a margin becomes an empty loop.
        const int j0 = std::max<int>(spans.edges[s], 0), j1 = std::min<int>(spans.edges[s + 1], 256);
        for (int j = j0; j < j1; j++) {
            const int x = (r.hofs[layer] + j) & mask;
            const uint16_t w = words[map_address(ppu, layer, x, y, shift)];
            int fr = y & fine, fc = x & fine;
            if (w & 0x8000) fr = fine - fr;
            if (w & 0x4000) fc = fine - fc;
            const uint32_t ch = big ? (((w & 0x3FF) + (fc >> 3) + (fr >> 3) * 16) & 0x3FF) : (w & 0x3FFu);
            const uint32_t a = chr + ch * 16 + (fr & 7);
            const uint16_t p01 = words[a & 0x7FFF], p23 = words[(a + 8) & 0x7FFF];
            const int bit = 7 - (fc & 7);
            const int v = ((p01 >> bit) & 1) | ((p01 >> (bit + 7)) & 2) | (((p23 >> bit) & 1) << 2) |
                          (((p23 >> (bit + 7)) & 2) << 2);
            const int pal = (w >> 10) & 7;
            // Transparent pixels need no store, because the row was cleared above.
            if (cap_layer && v)
                ppu->mode2_capture_image[(line - 1) * 256 + j] = static_cast<uint8_t>(pal * 16 | v);
            if (cap_bg1) ppu->mode2_bg1_image[(line - 1) * 256 + j] = static_cast<uint8_t>(pal * 16);
        }
    }
}

// ---- the member a layer is drawn with -----------------------------------------------------

void ppu_draw_layer_member(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, int depth, uint16_t z_high,
                           uint16_t z_low, int mosaic) {
    // The character-size bit is tested first because the 16x16 member covers both depths and
    // handles mosaic itself, while the 8x8 members are separate template instances.
    if ((ppu->regs.bgmode >> (4 + layer)) & 1)
        PpuDrawBackgroundBig(ppu, dst, line, sub, layer, depth, z_high, z_low, mosaic);
    else if (mosaic)
        (depth == 4 ? draw_mosaic<4> : draw_mosaic<2>)(ppu, dst, line, sub, layer, z_high, z_low);
    else
        (depth == 4 ? draw_plain<4> : draw_plain<2>)(ppu, dst, line, sub, layer, z_high, z_low);
}

// ---- mode 3: 8 bits per pixel -------------------------------------------------------------

static void draw_mode3_bg1(Ppu* ppu, uint16_t* dst, int line, int sub, uint16_t z_high, uint16_t z_low) {
    if (!layer_enabled(ppu, sub, 0)) return;
    PpuWindows spans;
    layer_spans(ppu, sub, 0, line, &spans);
    const uint16_t* words = ppu_tile_words(ppu);
    const PpuRegs& r = ppu->regs;
    const bool big = r.bgmode & 0x10;
    const int shift = big ? 4 : 3, fine = big ? 15 : 7, hhalf = big ? 512 : 256, vhalf = big ? 0x200 : 0x100;
    const int y = line + r.vofs[0];
    const uint8_t sc = r.bgsc[0];
    const uint32_t rw = ((static_cast<uint32_t>(sc) << 8) & 0xFC00) + ((y >> shift) & 31) * 32;
    const uint32_t chr = static_cast<uint32_t>(r.bg12nba & 0xF) << 12;
    for (int s = 0; s < spans.count; s++) {
        if ((spans.hidden >> s) & 1) continue;
        for (int j = spans.edges[s]; j < spans.edges[s + 1]; j++) {
            const int x = j + r.hofs[0];
            uint32_t a = rw + ((x >> shift) & 31);
            const bool right = (x & hhalf) != 0;
            // Selects among up to four screens. In a 64x64 map the lower right one is 0x800 +
            // 0x400 words past the first; in a map that is only tall, the lower screen is at 0x400
            // and the right half repeats the left.
            if ((y & vhalf) && (sc & 2))
                a += (sc & 1) ? 0x800 + (right ? 0x400 : 0) : 0x400;
            else if (right && (sc & 1))
                a += 0x400;
            const uint16_t w = words[a & 0x7FFF];
            const int fx = (w & 0x4000) ? fine - (x & fine) : (x & fine);
            const int fy = (w & 0x8000) ? fine - (y & fine) : (y & fine);
            const uint32_t ch = big ? (((w & 0x3FF) + (fx >> 3) + (fy >> 3) * 16) & 0x3FF) : (w & 0x3FFu);
            // An 8-bit character is 32 words: four groups of 8 rows, each group holding two
            // planes. The row address is shared and the loop below steps from group to group.
            const uint32_t row = chr + ch * 32 + (fy & 7);
            const int bit = 7 - (fx & 7);
            int c = 0;
            for (int p = 0; p < 4; p++) {
                const uint16_t pw = words[(row + p * 8) & 0x7FFF];
                // Group p supplies colour bits 2p and 2p + 1, so the last group gives bits 6 and
                // 7.
                c |= ((pw >> bit) & 1) << (p * 2);
                c |= ((pw >> (bit + 8)) & 1) << (p * 2 + 1);
            }
            if (!c) continue;
            const uint16_t key = (w & 0x2000) ? z_high : z_low;
            uint16_t& d = dst[PPU_LINE_ORIGIN + j];
            // The colour fills the whole low byte, so the tilemap's palette bits are not used and
            // the keys must have a zero low byte.
            if (d < key) d = static_cast<uint16_t>(key + c);
        }
    }
}

// ---- mode 7 -------------------------------------------------------------------------------

static int sign13(int v) {
    // Sign-extends a 13-bit value: 0x1FFF becomes -1 and 0x1000 becomes -4096. Higher bits of the
    // input are ignored.
    return ((v & 0x1FFF) ^ 0x1000) - 0x1000;
}

static int clip10(int t) {
    // Keeps ten bits and the sign in bit 13: 1030 becomes 6 and -1030 becomes -6. The difference
    // of two 13-bit signed values lies within -8191 to 8191, so bit 13 is a reliable sign here.
    return (t & 0x2000) ? (t | ~0x3FF) : (t & 0x3FF);
}

// One line's Mode 7 settings, read once: the line's stores would otherwise make the compiler
// read the byte-sized registers again for every pixel.
struct Mode7Line {
    const uint16_t* words;
    const uint8_t* mosaic_table;
    // Map position at column 0 with 8 fractional bits; moving one column right adds A and C.
    int32_t xbase, ybase;
    int A, C;
    int size;  // mosaic block width
    bool flip, clip_outside, outside_tile0;
};

// Columns [j0, j1) of one span. Without mosaic the texel position steps by the matrix column
// per pixel instead of a multiply per pixel; with mosaic each column finds its block's sample.
// Measured (Release, rotated scene): about 49 instructions a pixel with the per-pixel multiply,
// mosaic and layer tests.
template <int Layer, bool Mosaic>
static void mode7_span(const Mode7Line& m, uint16_t* dst, int j0, int j1) {
    const uint16_t* words = m.words;
    const int step = m.flip ? -1 : 1;
    int32_t u = 0, vv = 0;
    if constexpr (!Mosaic) {
        // With horizontal flip the walk starts at the mirrored column and steps backwards, so
        // column 0 shows what column 255 would, and margin columns continue past it.
        const int xx = m.flip ? 255 - j0 : j0;
        u = m.xbase + m.A * xx;
        vv = m.ybase + m.C * xx;
    }
    const int32_t du = step * m.A, dv = step * m.C;
    for (int j = j0; j < j1; j++) {
        if constexpr (Mosaic) {
            // Sampling matches draw_mosaic: the left margin holds column 0 and the right margin
            // goes on in blocks by arithmetic.
            const int sx = j < 0 ? 0 : (j < 256 ? m.mosaic_table[j] : j - j % m.size);
            const int xx = m.flip ? 255 - sx : sx;
            u = m.xbase + m.A * xx;
            vv = m.ybase + m.C * xx;
        }
        // The position is copied and stepped before the tests, since the continue below for
        // outside pixels would otherwise skip the step and shift the rest of the line.
        const int32_t cu = u, cv = vv;
        if constexpr (!Mosaic) {
            u += du;
            vv += dv;
        }
        int tile;
        // The map is 1024 texels wide and high, 0x40000 with the fraction. One comparison covers
        // both coordinates: a negative one turns into a huge unsigned number, and a bit above
        // 0x3FFFF in either survives the OR.
        if (m.clip_outside && static_cast<uint32_t>(cu | cv) > 0x3FFFF) {
            if (!m.outside_tile0) continue;
            tile = 0;
        } else {
            // Tile numbers are the low bytes of a 128x128 map, and the masks make it repeat when
            // clipping is off. For cu = 0x0D80, texel 13.5, the tile column is 1 and the pixel
            // column below is 5.
            tile = words[((cv >> 11) & 0x7F) * 128 + ((cu >> 11) & 0x7F)] & 0xFF;
        }
        // Character pixels are the high bytes of the same words, one byte per pixel and 64 per
        // tile.
        const int c = words[(tile * 64 + ((cv >> 8) & 7) * 8 + ((cu >> 8) & 7)) & 0x7FFF] >> 8;
        uint16_t& d = dst[PPU_LINE_ORIGIN + j];
        if constexpr (Layer == 0) {
            // No key is compared, because BG1 is the first layer drawn in mode 7; EXTBG and the
            // sprites follow it.
            d = c ? static_cast<uint16_t>(0x5000 + c) : d;
        } else if (c & 0x7F) {
            // The two keys lie on either side of BG1's 0x5000. A texel with bit 7 set covers BG1,
            // and one without it shows just where BG1 left nothing in front.
            const uint16_t key = (c & 0x80) ? 0x8100 : 0x1100;
            if (d < key) d = static_cast<uint16_t>(key + (c & 0x7F));
        }
    }
}

// BG1 of mode 7, or with EXTBG (layer 1) the same texels' low 7 bits with bit 7 as priority.
static void draw_mode7(Ppu* ppu, uint16_t* dst, int line, int sub, int layer) {
    if (!layer_enabled(ppu, sub, layer)) return;
    PpuWindows spans;
    layer_spans(ppu, sub, layer, line, &spans);
    const PpuRegs& r = ppu->regs;
    const int cx = sign13(r.m7x), cy = sign13(r.m7y);
    // Scroll relative to the rotation centre; the centre is added back in the bases below.
    const int h = clip10(sign13(r.m7hofs) - cx), v = clip10(sign13(r.m7vofs) - cy);
    const int A = r.m7matrix[0], B = r.m7matrix[1], C = r.m7matrix[2], D = r.m7matrix[3];
    // Both layers take their rows from BG1's vertical mosaic.
    int yy = (r.mosaic & 1) ? ppu_mosaic_line(ppu, line) : line;
    if (r.m7sel & 2) yy = 255 - yy;
    Mode7Line m;
    m.words = ppu_tile_words(ppu);
    m.mosaic_table = ppu_mosaic_table(ppu);
    // The low six bits of each product are dropped separately, so the terms must not be merged
    // into one multiplication. With A = 0x100, B = 0 and a centre of 0, the base is h * 256 and
    // column j shows texel h + j.
    m.xbase = ((A * h) & ~63) + ((B * v) & ~63) + ((B * yy) & ~63) + cx * 256;
    m.ybase = ((C * h) & ~63) + ((D * v) & ~63) + ((D * yy) & ~63) + cy * 256;
    m.A = A;
    m.C = C;
    m.size = (r.mosaic >> 4) + 1;
    const uint8_t m7sel = r.m7sel;
    m.flip = m7sel & 1;
    m.clip_outside = (m7sel & 0x80) != 0;
    m.outside_tile0 = (m7sel & 0x40) != 0;
    const bool mosaic = (r.mosaic >> layer) & 1;
    auto span = layer == 0 ? (mosaic ? mode7_span<0, true> : mode7_span<0, false>)
                           : (mosaic ? mode7_span<1, true> : mode7_span<1, false>);
    for (int s = 0; s < spans.count; s++) {
        if ((spans.hidden >> s) & 1) continue;
        span(m, dst, spans.edges[s], spans.edges[s + 1]);
    }
}

// ---- per-mode dispatch --------------------------------------------------------------------

// Draws one layer into the screen line, or, when overlay slot `slot` takes the line, into the
// slot's scratch line, which then feeds the overlay and is merged back outside the cut.
template <class Draw>
static void draw_diverted(Ppu* ppu, uint16_t* dst, int line, int sub, int slot, Draw draw) {
    // The layer number doubles as the overlay slot and the scratch line index. Without a capture
    // on this line the layer goes straight to the screen line.
    if (!ppu_overlay_captures_line(ppu, slot, line)) {
        draw(dst);
        return;
    }
    uint16_t* scratch = ppu->layer_scratch[slot];
    // Cleared so that the layer competes with nothing in the scratch line and the overlay gets its
    // pixels even where sprites or other layers would cover them.
    std::fill(scratch, scratch + PPU_LINE_ENTRIES, 0);
    draw(scratch);
    if (line != 0 && sub == 0) PpuWriteOverlayRenderLine(ppu, slot, line);
    const PpuOverlayCapture& c = ppu->overlay_captures[slot];
    const int e = ppu_extra_columns(ppu);
    // Rounds the visible range outward to multiples of 4. With e = 0 it is 272 to 528, with e = 42
    // it is 228 to 572, and with the full 272 it is the whole 800 entries.
    const int first = (PPU_LINE_ORIGIN - e) & ~3, end = std::min(PPU_LINE_ENTRIES, (e + 531) & ~3);
    for (int j = first; j < end; j++) {
        const int col = j - PPU_LINE_ORIGIN;
        // In the cut columns the layer is left out of the screen line and shows through the
        // overlay alone. This holds for the sub screen too, though only the main pass feeds the
        // overlay.
        if ((c.cut & 1) && col >= c.x0 && col < c.x1) continue;
        // The larger entry wins, the same order the keys give when a layer is drawn directly.
        dst[j] = std::max(dst[j], scratch[j]);
    }
}

// Mode 0's keys; each layer adds 32 × layer, which places its colours in its CGRAM block.
static constexpr uint16_t kMode0Hi[4] = {0xC000, 0xB100, 0x3200, 0x3100};
static constexpr uint16_t kMode0Lo[4] = {0x8000, 0x7100, 0x1200, 0x1100};

void PpuDrawBackgrounds(Ppu* ppu, int line, int sub) {
    const PpuRegs& r = ppu->regs;
    uint16_t* dst = sub ? ppu->sub_line : ppu->main_line;
    const int mode = r.bgmode & 7;
    const bool objects = ppu->line_has_objects && (((sub ? r.ts : r.tm) & g_snes_ppu_dbg_layer_mask) & 0x10);
    const bool mosaic_on = (r.mosaic >> 4) != 0;
    if (objects && mode <= 3) PpuDrawSprites(ppu, line, sub, 1);
    switch (mode) {
        case 0:
            for (int layer = 0; layer < 4; layer++) {
                // The added 32 per layer lands in the colour index: layer 2, palette 3, pixel 1
                // gives 64 + 12 + 1 = 77. It leaves the two pixel bits clear, as the row cache
                // requires.
                const uint16_t hi = static_cast<uint16_t>(kMode0Hi[layer] + 32 * layer);
                const uint16_t lo = static_cast<uint16_t>(kMode0Lo[layer] + 32 * layer);
                const int mosaic = mosaic_on && ((r.mosaic >> layer) & 1);
                draw_diverted(ppu, dst, line, sub, layer, [&](uint16_t* target) {
                    PpuDrawBackground_2bpp_policy(ppu, target, line, sub, layer, hi, lo, mosaic);
                });
            }
            break;
        case 1: {
            // Mode 1 draws with members that do not fill the capture images, so that happens here.
            // In mode 2 the drawer does it along the way.
            if (ppu->mode2_capture) {
                PpuCaptureBackground_4bpp(ppu, line, sub, 0);
                PpuCaptureBackground_4bpp(ppu, line, sub, 1);
            }
            // Bit 3 of the mode register lifts BG3's high-priority tiles above BG1's 0xC000;
            // without it they sort below both other layers' tiles.
            const uint16_t bg3_hi = (r.bgmode & 8) ? 0xF200 : 0x3200;
            draw_diverted(ppu, dst, line, sub, 0, [&](uint16_t* target) {
                PpuDrawBackground_4bpp_policy(ppu, target, line, sub, 0, 0xC000, 0x8000,
                                              mosaic_on && (r.mosaic & 1));
            });
            draw_diverted(ppu, dst, line, sub, 1, [&](uint16_t* target) {
                PpuDrawBackground_4bpp_policy(ppu, target, line, sub, 1, 0xB100, 0x7100,
                                              mosaic_on && (r.mosaic & 2));
            });
            draw_diverted(ppu, dst, line, sub, 2, [&](uint16_t* target) {
                PpuDrawBackground_2bpp_policy(ppu, target, line, sub, 2, bg3_hi, 0x1200,
                                              mosaic_on && (r.mosaic & 4));
            });
            break;
        }
        // Modes 2 and 3 sort as the console does: sprite 3, BG1 high, sprite 2, BG2 high,
        // sprite 1, BG1 low, sprite 0, BG2 low.
        case 2:
            // Selects the screen line itself from sub and is not sent through draw_diverted, so
            // overlay slots take no layer in this mode.
            PpuDrawBackground_4bpp_opt(ppu, line, sub, 0, 0xC000, 0x4000);
            PpuDrawBackground_4bpp_opt(ppu, line, sub, 1, 0x8100, 0x1100);
            break;
        case 3:
            draw_mode3_bg1(ppu, dst, line, sub, 0xC000, 0x4000);
            if (r.bgmode & 0x20)
                PpuDrawBackgroundBig(ppu, dst, line, sub, 1, 4, 0x8100, 0x1100, 0);
            else
                PpuDrawBackground_4bpp(ppu, dst, line, sub, 1, 0x8100, 0x1100);
            break;
        case 7:
            draw_diverted(ppu, dst, line, sub, 0,
                          [&](uint16_t* target) { draw_mode7(ppu, target, line, sub, 0); });
            // EXTBG: BG2 shows the same texels, sorted by their bit 7.
            if (r.setini & 0x40) draw_mode7(ppu, dst, line, sub, 1);
            // Drawn after the layers in this mode, since BG1 stores without comparing and would
            // overwrite sprites placed earlier.
            if (objects) PpuDrawSprites(ppu, line, sub, 0);
            break;
        default:
            // Modes 4 to 6 are drawn by the per-pixel renderer (ppu_runLine hands their lines
            // over), so nothing is drawn for them here.
            break;
    }
}
