/*
 * Renders the picture one line at a time from the live PPU state. ppu_runLine drives it: it
 * refreshes the cached brightness and mosaic tables, has draw_sprite_line evaluate OAM into
 * obj_line, then either hands the line to the per-pixel renderer or builds main_line and sub_line
 * and lets compose_row turn them into 32-bit pixels. The line buffers hold 16-bit entries: CGRAM
 * index in the low byte, layer code in bits 8-11, sorting rank above. Column x sits at x +
 * PPU_LINE_ORIGIN, which leaves room for negative columns. Tables, sprite history and frame flags
 * persist in Ppu, so lines must run upwards from 0.
 */
#include "hw/ppu/ppu_render.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "hw/ppu/ppu.h"
#include "hw/ppu/ppu_internal.h"
#include "hw/ppu/ppu_legacy.h"

// ---- small helpers ------------------------------------------------------------------------

void ppu_fill_line(const Ppu* ppu, uint16_t* line) {
    // Resets the visible columns and a little slack to the empty entry. The start is rounded down
    // to a multiple of four and the end is e + 528 rounded up to one: e = 0 gives 528, e = 1 gives
    // 532, capped at the buffer's length. Entries outside that range keep their old contents.
    const int e = ppu_extra_columns(ppu);
    const int first = (PPU_LINE_ORIGIN - e) & ~3;
    const int end = std::min(PPU_LINE_ENTRIES, (e + 531) & ~3);
    std::fill(line + first, line + end, PPU_EMPTY_ENTRY);
}

// Bits are numbered from the lowest bit of the first byte: i = 10 reads bit 2 of byte 1.
static bool bit_of(const uint8_t* bits, int i) {
    return (bits[i >> 3] >> (i & 7)) & 1;
}

// Bands are half-open and a band with first >= end is off, so a pair of zeros means no band.
static bool band_active(uint8_t first, uint8_t end, int line) {
    return first < end && first <= line && line < end;
}

// X of OAM entry i as the widened picture places it: an X above the right side space wraps to
// the left, and so does any X past 255 whose right hint is clear while right hints are on.
static int sprite_x(const Ppu* ppu, int i) {
    // The OAM high table packs four entries to a byte, two bits each: X bit 8 below, the size bit
    // above. Entry 5 uses bits 2 and 3 of byte 1.
    const int x9 = (ppu->oam[i * 2] & 0xFF) | (((ppu->oam_hi[i >> 2] >> ((i & 3) * 2)) & 1) << 8);
    // With extra_right = 64, X 319 stays in the right side space while 320 becomes -192. With
    // extra_right = 0, everything from 256 up turns negative, as on the console.
    if (x9 > 255 + ppu->extra_right) return x9 - 512;
    if (x9 > 255 && ppu->right_hints_on && !bit_of(ppu->right_hints, i)) return x9 - 512;
    return x9;
}

// Selects the column of kSpriteSizes: 0 for the small size, 1 for the large one.
static int sprite_size_bit(const Ppu* ppu, int i) {
    return (ppu->oam_hi[i >> 2] >> ((i & 3) * 2 + 1)) & 1;
}

// Indexed by the top three bits of obsel, then by the size bit. One number serves as both width
// and height.
static constexpr uint8_t kSpriteSizes[8][2] = {{8, 16},  {8, 32},  {8, 64},  {16, 32},
                                               {16, 64}, {32, 64}, {16, 32}, {16, 32}};

// ---- sprite history -----------------------------------------------------------------------

// Once per frame: entries whose attributes stayed put and whose X moved by a few columns are
// gliding across the screen edge and may spill into the left side space without a hint.
static void update_sprite_history(Ppu* ppu) {
    for (int i = 0; i < 128; i++) {
        const int x = sprite_x(ppu, i);
        // Packs tile and attribute word, Y and size bit into one value for comparison. X is left
        // out on purpose, because horizontal movement is what is being looked for.
        const uint32_t a = static_cast<uint32_t>(ppu->oam[i * 2 + 1]) << 8 | (ppu->oam[i * 2] >> 8) |
                           static_cast<uint32_t>(sprite_size_bit(ppu, i)) << 24;
        if (bit_of(ppu->oam_seen, i) && a == ppu->oam_prev_attr[i]) {
            // A move of 1 to 31 columns sets the counter to 4; standing still or jumping further
            // counts it down by one. A sprite that stops therefore still counts as gliding for
            // three more frames and loses the state in the fourth.
            const int d = std::abs(x - ppu->oam_prev_x[i]);
            if (d >= 1 && d <= 31)
                ppu->oam_glide[i] = 4;
            else if (ppu->oam_glide[i])
                ppu->oam_glide[i]--;
        } else {
            // A changed attribute value means the entry now shows something else, so its movement
            // history is void. The seen bit keeps the first pass from comparing against values
            // that were not recorded yet.
            ppu->oam_glide[i] = 0;
            ppu->oam_seen[i >> 3] |= static_cast<uint8_t>(1 << (i & 7));
        }
        ppu->oam_prev_x[i] = static_cast<int16_t>(x);
        ppu->oam_prev_attr[i] = a;
    }
}

// ---- colour tables ------------------------------------------------------------------------

static void build_brightness_tables(Ppu* ppu, int b) {
    // Both tables include the brightness, so colour lookups need no further scaling. They must be
    // rebuilt whenever b changes.
    uint8_t* t = ppu->color_tables;
    // Widens a 5-bit component to 8 bits and scales it by b / 15; multiplying by 34953 and
    // shifting right by 19 is the division by 15. For i = 31 and b = 7: 255 * 7 = 1785, which
    // gives 119.
    auto bright = [b](int i) { return static_cast<uint8_t>((((i << 3) | (i >> 2)) * b * 34953) >> 19); };
    for (int i = 0; i < 32; i++) t[PPU_TABLE_FULL + i] = bright(i);
    // The sum of two components reaches 62. Indices 32 to 62 repeat the value of 31, so an
    // addition is clamped by the lookup itself.
    for (int i = 32; i < 63; i++) t[PPU_TABLE_FULL + i] = bright(31);
    // Indexed by the unhalved sum, so that the halving comes before the clamp: 20 + 15 = 35 reads
    // the brightness of 17.
    for (int k = 0; k < 64; k++) t[PPU_TABLE_HALF + k] = bright(k >> 1);
    // ppu_runLine compares this key to decide on a rebuild, and compose_span passes it on as the
    // brightness that goes with the tables.
    ppu->brightness_key = static_cast<uint8_t>(b);
}

static void build_mosaic_table(Ppu* ppu) {
    // The block size is 1 to 16. Each column maps to the first column of its block: with size 4,
    // column 10 maps to 8. Size 1 maps every column to itself.
    const int s = (ppu->regs.mosaic >> 4) + 1;
    uint8_t* t = ppu->color_tables + PPU_TABLE_MOSAIC;
    for (int x = 0; x < 256; x++) t[x] = static_cast<uint8_t>(x - x % s);
    // Stored as the size, not the register nibble; ppu_runLine compares it with the nibble plus
    // one.
    ppu->mosaic_table_key = static_cast<uint8_t>(s);
}

// ---- window spans -------------------------------------------------------------------------

static bool bg_extent_is_console(const Ppu* ppu, int layer, int line) {
    // A zero mask restricts nothing. Once a bit is set, the layers whose bit is clear stay at 256
    // columns.
    if (ppu->ws_layer_mask && !((ppu->ws_layer_mask >> layer) & 1)) return true;
    if (((ppu->ws_clamp_mask | ppu->ws_mirror_mask | ppu->ws_repeat_mask) >> layer) & 1) return true;
    if (band_active(ppu->clamp_band_first[layer], ppu->clamp_band_end[layer], line) ||
        band_active(ppu->repeat_band_first[layer], ppu->repeat_band_end[layer], line) ||
        band_active(ppu->stretch_band_first[layer], ppu->stretch_band_end[layer], line))
        return true;
    // bg3_widen is the first line on which BG3 may widen: with 40, the lines above 40 keep the
    // console's width. Zero keeps it there for the whole picture.
    return layer == 2 && (ppu->bg3_widen == 0 || line < ppu->bg3_widen);
}

// Side extents never reach past the widened columns the line buffers and the output row hold.
static int side_columns(const Ppu* ppu, int v) {
    return std::clamp(v, 0, ppu_extra_columns(ppu));
}

// Gives the half-open column range [lo, hi) of a layer. Layers 0-3 are backgrounds and may be held
// to the console's 256 columns; 4 (sprites) and 5 (the colour window) always take the side
// extents.
static void layer_extent(const Ppu* ppu, int layer, int line, int left, int right, int* lo, int* hi) {
    left = side_columns(ppu, left);
    right = side_columns(ppu, right);
    if (layer < 4 && bg_extent_is_console(ppu, layer, line)) {
        *lo = 0;
        *hi = 256;
    } else {
        *lo = -left;
        *hi = 256 + right;
    }
}

// Produces the result for a layer without windows, in the same form as PpuWindows_CalcWithExtra: a
// single visible span over the layer's extent. Span s runs from edges[s] up to but not including
// edges[s + 1].
PpuWindows* PpuWindows_Clear(PpuWindows* out, const Ppu* ppu, int layer, int line) {
    int lo, hi;
    layer_extent(ppu, layer, line, ppu->extra_left, ppu->extra_right, &lo, &hi);
    out->edges[0] = static_cast<int16_t>(lo);
    out->edges[1] = static_cast<int16_t>(hi);
    out->count = 1;
    out->hidden = 0;
    return out;
}

PpuWindows* PpuWindows_CalcWithExtra(PpuWindows* out, const Ppu* ppu, int layer, int line, int left,
                                     int right) {
    // Cuts the layer's extent at the edges of the enabled windows and marks in `hidden` the spans
    // that the window logic covers. With window 1 alone enabled at 16 to 31 and no side columns,
    // the edges are 0, 16, 32, 256 and hidden is binary 010. For layer 5 the same bits mean
    // "inside the colour window".
    const PpuRegs& r = ppu->regs;
    left = side_columns(ppu, left);
    right = side_columns(ppu, right);
    int lo, hi;
    layer_extent(ppu, layer, line, left, right, &lo, &hi);
    const bool widened = !(lo == 0 && hi == 256) && !(left == 0 && right == 0);

    // The three select registers form one 24-bit value with four bits per layer. Within them bit 0
    // inverts and bit 1 enables window 1; bits 2 and 3 do the same for window 2.
    const uint32_t sel =
        (static_cast<uint32_t>(r.w12sel) | r.w34sel << 8 | r.wobjsel << 16) >> (4 * layer) & 15;
    // Two bits per layer: 0 is OR, 1 AND, 2 XOR, 3 XNOR. Layers 4 and 5 take theirs from wobjlog.
    const int logic = ((r.wbglog | r.wobjlog << 8) >> (2 * layer)) & 3;
    const bool expand = (ppu->window_expansion_mask >> layer) & 1;

    // Window w covers [a[w], b[w]); empty when its right edge is left of its left edge.
    int a[2], b[2];
    bool enabled[2], invert[2], empty[2];
    // The right register is inclusive, hence the + 1: 16 and 31 cover [16, 32). A right edge left
    // of the left edge makes the window empty, and inverting an empty window covers the whole
    // line.
    for (int w = 0; w < 2; w++) {
        const int l = r.wh[w * 2], rr = r.wh[w * 2 + 1];
        enabled[w] = (sel >> (w * 2 + 1)) & 1;
        invert[w] = (sel >> (w * 2)) & 1;
        empty[w] = rr < l;
        a[w] = l;
        b[w] = rr + 1;
        if (widened) {
            // A window touching the console border keeps touching the widened picture's.
            if (l == 0) a[w] = -left;
            if (rr == 255) b[w] = 256 + right;
        }
        // Expansion is granted per layer by the mask and per window by the mode. It pushes both
        // edges outwards by the side widths, but not past the layer's extent.
        if (expand && !empty[w] && ((ppu->window_expansion_mode >> w) & 1)) {
            a[w] = std::max(lo, a[w] - left);
            b[w] = std::min(hi, b[w] + right);
        }
    }

    // Room for the two ends of the extent plus two edges from each window.
    int edges[6];
    int n = 0;
    edges[n++] = lo;
    // Edges on or beyond the extent's ends would split nothing, so just those strictly inside are
    // kept.
    for (int w = 0; w < 2; w++) {
        if (!enabled[w] || empty[w]) continue;
        if (a[w] > lo && a[w] < hi) edges[n++] = a[w];
        if (b[w] > lo && b[w] < hi) edges[n++] = b[w];
    }
    // Insertion sort of the window edges; lo in slot 0 is already the smallest and stays there.
    for (int i = 2; i < n; i++)  // at most four window edges
        for (int k = i; k > 1 && edges[k - 1] > edges[k]; k--) std::swap(edges[k - 1], edges[k]);
    edges[n++] = hi;
    // Drops repeated edges, which would otherwise create spans of no width: windows [10, 50) and
    // [50, 90) share the boundary 50.
    int m = 0;
    for (int i = 0; i < n; i++)
        if (m == 0 || edges[i] != edges[m - 1]) edges[m++] = edges[i];

    // Six edges at most give five spans, which fit the bits of `hidden`.
    out->count = static_cast<uint8_t>(m - 1);
    out->hidden = 0;
    for (int i = 0; i < m; i++) out->edges[i] = static_cast<int16_t>(edges[i]);
    // No edge of an enabled window lies inside a span, so testing its first column decides for all
    // of its columns.
    for (int i = 0; i + 1 < m; i++) {
        const int x = edges[i];
        bool in[2];
        for (int w = 0; w < 2; w++) in[w] = (!empty[w] && x >= a[w] && x < b[w]) != invert[w];
        bool applies;
        // The logic register counts only when both windows are enabled. With one enabled, that
        // window decides alone; with none, nothing is hidden, whatever the invert bits say.
        if (enabled[0] && enabled[1]) {
            switch (logic) {
                case 0: applies = in[0] || in[1]; break;
                case 1: applies = in[0] && in[1]; break;
                case 2: applies = in[0] != in[1]; break;
                default: applies = in[0] == in[1]; break;
            }
        } else if (enabled[0]) {
            applies = in[0];
        } else if (enabled[1]) {
            applies = in[1];
        } else {
            applies = false;
        }
        if (applies) out->hidden |= static_cast<uint8_t>(1 << i);
    }
    return out;
}

// ---- overlays -----------------------------------------------------------------------------

int ppu_overlay_captures_line(const Ppu* ppu, int slot, int line) {
    // The capture rectangle is half-open and its rows count from 0, while picture lines count from
    // 1, hence line - 1. An empty rectangle or a missing buffer or pitch captures nothing.
    const PpuOverlayCapture& c = ppu->overlay_captures[slot];
    if (!ppu->host.overlay_pixels[slot] || !ppu->host.overlay_pitch[slot]) return 0;
    if (c.x0 >= c.x1 || c.y0 >= c.y1) return 0;
    return c.y0 <= line - 1 && line - 1 < c.y1;
}

void PpuWriteOverlayRenderLine(Ppu* ppu, int slot, int line) {
    if (slot < 0 || slot >= PPU_OVERLAY_SLOTS || !ppu_overlay_captures_line(ppu, slot, line)) return;
    const PpuOverlayCapture& c = ppu->overlay_captures[slot];
    // The pitch is in bytes with four per pixel, and the console picture is centred in the row. A
    // pitch of 1600 gives 400 columns and o = 72, so column 0 lands on pixel 72.
    const int width = static_cast<int>(ppu->host.overlay_pitch[slot] / 4);
    const int o = std::max(0, (width - 256) / 2);
    // Clips the capture to what the row can hold. A range that would still leave the line buffer
    // is refused as a whole, since the loop below indexes without checks.
    const int x0 = std::max<int>(c.x0, -o);
    const int x1 = std::min<int>(c.x1, width - o);
    if (x0 >= x1 || x0 < -PPU_LINE_ORIGIN || x1 > PPU_LINE_ENTRIES - PPU_LINE_ORIGIN) return;
    // Slots 0 to 3 read the background layers' scratch lines; the remaining one reads the sprites
    // that draw_sprite_line routed aside.
    const uint16_t* src = slot < 4 ? ppu->layer_scratch[slot] : ppu->overlay_obj_line;
    uint32_t* row =
        reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ppu->host.overlay_pixels[slot]) +
                                    static_cast<size_t>(line - 1) * ppu->host.overlay_pitch[slot]);
    const uint8_t* full = ppu->color_tables + PPU_TABLE_FULL;
    for (int x = x0; x < x1; x++) {
        const uint16_t e = src[x + PPU_LINE_ORIGIN];
        uint32_t px = 0;
        // A zero low byte is a transparent pixel and becomes 0, alpha included. Opaque ones get
        // alpha 0xFF, with red taken from the low five bits of the CGRAM word into bits 16-23.
        if (e & 0xFF) {
            const uint16_t col = ppu->cgram[e & 0xFF];
            px = 0xFF000000u | static_cast<uint32_t>(full[col & 31]) << 16 |
                 static_cast<uint32_t>(full[(col >> 5) & 31]) << 8 | full[(col >> 10) & 31];
        }
        // Transparent columns are stored too, so the captured range is replaced completely.
        row[x + o] = px;
    }
}

// ---- sprites ------------------------------------------------------------------------------

int PpuComposeExtraObjects(const PpuExtraObject* objects, size_t count, int line_y, int x_origin, int width,
                           int first_slot, uint16_t* obj_line, uint16_t* extra_color_line,
                           uint64_t* sort_keys) {
    // Merges the additional objects into an already drawn sprite line; the smallest sort key wins
    // in each column. The return value tells whether any pixel was placed, so the caller can count
    // the line as having objects.
    int drew = 0;
    if (!objects) return 0;
    for (size_t k = 0; k < count; k++) {
        const PpuExtraObject& o = objects[k];
        // Key 0 is refused because it would equal the key of the OAM sprite in the same slot. A
        // stride shorter than the width would make rows overlap.
        if (!o.pixels || o.key == 0 || o.priority > 3 || o.slot < 0 || o.stride < o.width) continue;
        const int row = line_y - o.y;
        if (row < 0 || row >= o.height) continue;
        // The entry carries priority and layer code, 4 with colour math and 6 without, just like a
        // sprite of palette 4 or 0. Its low byte must not be zero, or the pixel would count as a
        // hole; the real colour travels in extra_color_line.
        const uint16_t entry = static_cast<uint16_t>((o.priority << 14) | (o.math ? 0x24C0 : 0x2680));
        // The upper half is the slot's distance from the first evaluated sprite, the lower half
        // the object's own key. With first_slot 10, an object in slot 12 with key 5 lies behind
        // sprite 12, whose lower half is 0, and in front of sprite 13.
        const uint64_t key = static_cast<uint64_t>((o.slot - first_slot) & 0x7F) << 32 | o.key;
        const int c0 = std::max(0, o.x - x_origin);
        const int c1 = std::min(width, o.x - x_origin + static_cast<int>(o.width));
        const uint16_t* src = o.pixels + static_cast<size_t>(row) * o.stride;
        for (int c = c0; c < c1; c++) {
            const uint16_t px = src[c - (o.x - x_origin)];
            // Bit 15 marks an opaque source pixel. On equal keys the pixel that came first stays.
            if (!(px & 0x8000) || key >= sort_keys[c]) continue;
            obj_line[c] = entry;
            extra_color_line[c] = px;
            sort_keys[c] = key;
            drew = 1;
        }
    }
    return drew;
}

// A count of zero means the range is unset, even if `first` matches.
static bool in_range(int i, int first, int count) {
    return count != 0 && i >= first && i < first + count;
}

// Sets bit i for each OAM entry that covers row y. The difference is taken modulo 256, so sprites
// wrap from the bottom to the top: Y = 250 on row 5 gives 11, which is inside a 16-row sprite.
void ppu_sprites_on_line_plain(const Ppu* ppu, int y, uint64_t* mask) {
    const uint8_t* sizes = kSpriteSizes[ppu->regs.obsel >> 5];
    // With sprite interlace a sprite covers half as many lines; draw_sprite_line then picks every
    // other row of it.
    const bool obj_interlace = (ppu->regs.setini & 2) != 0;
    mask[0] = mask[1] = 0;
    for (int i = 0; i < 128; i++) {
        const int Y = ppu->oam[i * 2] >> 8;
        const int S = sizes[sprite_size_bit(ppu, i)];
        const int dy = (y - Y) & 255;
        if (dy < (obj_interlace ? S / 2 : S)) mask[i >> 6] |= 1ull << (i & 63);
    }
}

// Eight entries per step: Y from the low table, the size bit from the high table, the row test
// in 16-bit lanes. The per-entry loop (one entry in 32 instructions, every line) was about a
// seventh of a busy mode 1 frame.
void ppu_sprites_on_line(const Ppu* ppu, int y, uint64_t* mask) {
#if defined(__SSE2__)
    // Must give the same mask as ppu_sprites_on_line_plain for every input; a change to one has to
    // be made in the other.
    const uint8_t* sizes = kSpriteSizes[ppu->regs.obsel >> 5];
    const int shift = (ppu->regs.setini & 2) ? 1 : 0;
    const __m128i small = _mm_set1_epi16(static_cast<short>(sizes[0] >> shift));
    const __m128i large = _mm_set1_epi16(static_cast<short>(sizes[1] >> shift));
    const __m128i line = _mm_set1_epi16(static_cast<short>(y));
    const __m128i m255 = _mm_set1_epi16(255);
    // The size bits of eight consecutive entries are the odd bits of two high-table bytes read as
    // one 16-bit value, one bit for each lane.
    const __m128i size_bits = _mm_setr_epi16(2, 8, 32, 128, 512, 2048, 8192, static_cast<short>(0x8000));
    const __m128i zero = _mm_setzero_si128();
    mask[0] = mask[1] = 0;
    for (int i0 = 0; i0 < 128; i0 += 8) {
        // Entry n's first word is the low half of 32-bit lane n: Y in bits 8-15.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ppu->oam + i0 * 2));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ppu->oam + i0 * 2 + 8));
        // Shifting left by 16 and right by 24 isolates Y. The values stay below 256, so the signed
        // pack that follows cannot saturate them.
        const __m128i ya = _mm_srli_epi32(_mm_slli_epi32(a, 16), 24);
        const __m128i yb = _mm_srli_epi32(_mm_slli_epi32(b, 16), 24);
        const __m128i Y = _mm_packs_epi32(ya, yb);
        const int hi = ppu->oam_hi[i0 >> 2] | ppu->oam_hi[(i0 >> 2) + 1] << 8;
        // Comparing with the mask itself turns a single bit into a full lane, which also works for
        // the lane that uses the sign bit.
        const __m128i big =
            _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(static_cast<short>(hi)), size_bits), size_bits);
        const __m128i lim = _mm_or_si128(_mm_and_si128(big, large), _mm_andnot_si128(big, small));
        const __m128i dy = _mm_and_si128(_mm_sub_epi16(line, Y), m255);
        // dy is 0 to 255 and the limit at most 64, so the signed comparison is exact.
        const __m128i in = _mm_cmplt_epi16(dy, lim);
        // Narrows eight 16-bit results to bytes, of which movemask collects one bit each. The
        // group at i0 = 72 then goes to bits 8-15 of mask[1].
        const uint64_t bits = static_cast<uint64_t>(_mm_movemask_epi8(_mm_packs_epi16(in, zero)) & 0xFF);
        mask[i0 >> 6] |= bits << (i0 & 63);
    }
#else
    ppu_sprites_on_line_plain(ppu, y, mask);
#endif
}

// Evaluates and draws the sprites of `line` into obj_line.
static void draw_sprite_line(Ppu* ppu, int line) {
    // Works in two passes: the first collects the sprites on the line in evaluation order, the
    // second draws them from last to first so that earlier ones end up in front. Extra objects are
    // merged at the end by sort key.
    const PpuRegs& r = ppu->regs;
    const bool no_limits = (ppu->host.render_flags & 8) != 0;
    const bool extras = ppu->extra_objects && ppu->extra_object_count;
    // All ones is larger than any real key, so an untouched column accepts every object pixel.
    if (extras) {
        std::fill(std::begin(ppu->extra_color_line), std::end(ppu->extra_color_line), 0);
        std::fill(std::begin(ppu->extra_sort_keys), std::end(ppu->extra_sort_keys), ~0ull);
    }
    // With bit 7 of oamaddh set, evaluation starts at the sprite the OAM address points to:
    // oamaddl 0x20 starts at sprite 16. That sprite is then the frontmost.
    const int first = (r.oamaddh & 0x80) ? (r.oamaddl >> 1) : 0;
    const int y = line - 1;
    const bool obj_interlace = (r.setini & 2) != 0;
    const int E = ppu_extra_columns(ppu);
    const bool always_visible = (ppu->hud_split & 0x80) != 0;

    // A sprite belongs to the HUD if its index is in one of the two ranges and it starts above
    // hud_obj_line. Y from 224 up counts as well, because such sprites wrap in from the top.
    auto is_hud = [&](int i, int Y) {
        return ppu->hud_obj_line && (Y >= 224 || Y < ppu->hud_obj_line) &&
               (in_range(i, ppu->hud_oam_first, ppu->hud_oam_count) ||
                in_range(i, ppu->hud_oam2_first, ppu->hud_oam2_count));
    };

    uint8_t found[128];
    int nfound = 0;
    uint64_t on_line[2];
    ppu_sprites_on_line(ppu, y, on_line);
    // The entries in evaluation order from `first`: the mask rotated right by `first`.
    uint64_t order[2];
    {
        // For first = 70, f is 6 and a is the upper word, so bit 0 of order[0] is entry 70. f = 0
        // is handled apart because a shift by 64 is undefined.
        const int f = first & 63;
        const uint64_t a = on_line[(first >> 6) & 1], b = on_line[((first >> 6) + 1) & 1];
        order[0] = f ? (a >> f | b << (64 - f)) : a;
        order[1] = f ? (b >> f | a << (64 - f)) : b;
    }
    for (int k = 0; k < 128; k++) {
        const uint64_t rest = order[k >> 6] >> (k & 63);
        // The test for zero also protects the bit scan below, whose result is undefined for 0.
        // Setting k to the last index of the half lets the loop's increment move on to the next
        // one.
        if (!rest) {  // no further entry in this half
            k |= 63;
            continue;
        }
        k += __builtin_ctzll(rest);
        const int i = (first + k) & 127;
        const int Y = ppu->oam[i * 2] >> 8;
        const int S = kSpriteSizes[r.obsel >> 5][sprite_size_bit(ppu, i)];
        int x = sprite_x(ppu, i);
        const bool hud = is_hud(i, Y);
        const int L = (hud && always_visible) ? E : ppu->extra_left;
        const bool gliding = ppu->oam_history_enabled && ppu->oam_glide[i];
        // Drops a sprite that lies entirely in the left side space when hints are on and it has
        // neither a hint nor the gliding state. Sprites that reach column 0 or beyond pass. This
        // comes before the count, so dropped sprites use up none of the 32 places.
        if (x < 0 && ppu->left_hints_on && -L < x + S && x + S <= 0 && !bit_of(ppu->left_hints, i) &&
            !gliding)
            continue;
        // The left HUD group is judged at its moved position, as the drawing pass will place it.
        if (hud && x >= 0 && x < ppu->hud_x_first) x -= L;
        if (x + S <= -L) continue;
        if (nfound == 32 && !no_limits) {
            ppu->range_over = 1;
            break;
        }
        found[nfound++] = static_cast<uint8_t>(i);
    }

    const int edge_clip = ppu_ws_obj_edge_clip();
    const bool slot4 = ppu->host.overlay_pixels[4] && ppu->host.overlay_pitch[4];
    const PpuOverlayCapture& cap4 = ppu->overlay_captures[4];
    // Sprites are routed to overlay slot 4 only if its buffer exists, its rectangle covers this
    // row and its OAM range is not empty.
    const bool slot4_line =
        slot4 && cap4.x0 < cap4.x1 && cap4.y0 < cap4.y1 && cap4.y0 <= y && y < cap4.y1 && cap4.oam_count != 0;

    const uint16_t* words = ppu_tile_words(ppu);
    int tiles = 0;
    bool stop = false;
    // Drawing backwards lets the sprites found first overwrite the others. It also means that when
    // the tile limit is hit, it is the frontmost sprites that go missing.
    for (int f = nfound - 1; f >= 0 && !stop; f--) {
        const int i = found[f];
        const uint16_t w0 = ppu->oam[i * 2], w1 = ppu->oam[i * 2 + 1];
        const int Y = w0 >> 8;
        const int S = kSpriteSizes[r.obsel >> 5][sprite_size_bit(ppu, i)];
        int row = (y - Y) & 255;
        // Three lines into the sprite, interlace shows row 6 or 7, depending on the field. The
        // vertical flip must come after this, since it works on full sprite rows.
        if (obj_interlace) row = row * 2 + (1 - ppu->field_odd);
        if (w1 & 0x8000) row = S - 1 - row;

        int x = sprite_x(ppu, i);
        const bool hud = is_hud(i, Y);
        const int SL = (hud && always_visible) ? E : ppu->extra_left;
        const int SR = (hud && always_visible) ? E : ppu->extra_right;
        // HUD sprites left of hud_x_first move out by the left side width, those from hud_x_end to
        // 255 by the right one; the ones between stay put.
        if (hud && x >= 0) {
            if (x < ppu->hud_x_first)
                x -= SL;
            else if (ppu->hud_x_end <= x && x <= 255)
                x += SR;
        }
        // The base address moves in steps of 8K words. Tiles with bit 8 set come from the second
        // table, 4K to 16K words further on. The sum may pass the end of VRAM; the masks at the
        // fetch wrap it.
        uint32_t base = (r.obsel & 7) * 8192u;
        if (w1 & 0x100) base += (((r.obsel >> 3) & 3) + 1) * 4096u;
        const int t = w1 & 0xFF;
        const int palette = (w1 >> 9) & 7;
        // Priority goes to the top bits, so comparing entries as numbers sorts them. Palettes 0-3
        // get layer code 6, which takes no colour math, and 4-7 get code 4. Priority 2 with
        // palette 5 gives 0xA4D0, with palette 1 0xA690.
        const uint16_t entry_base = static_cast<uint16_t>(((w1 >> 12) & 3) << 14 | 0x2400 |
                                                          (palette < 4 ? 0x0200 : 0) | (128 + 16 * palette));
        const bool gliding = ppu->oam_history_enabled && ppu->oam_glide[i];
        const bool clip_left = edge_clip && ppu->left_hints_on && !bit_of(ppu->left_hints, i) && !gliding;
        const bool routed = slot4_line && in_range(i, cap4.oam_first, cap4.oam_count);
        // The lower half stays 0, so a sprite beats an extra object of the same slot.
        const uint64_t sort_key = static_cast<uint64_t>((i - first) & 0x7F) << 32;

        for (int c = 0; c < S; c += 8) {
            const int sx = x + c;
            // Columns of tiles wholly outside the visible range are skipped before the count and
            // cost nothing of the tile limit.
            if (sx <= -SL - 8 || sx > 255 + SR) continue;
            // The 35th tile sets the time flag and ends sprite drawing for the line.
            if (++tiles > 34 && !no_limits) {
                ppu->time_over = 1;
                stop = true;
                break;
            }
            // A horizontal flip reverses the order of the tiles here and the pixels within each in
            // ppu_decode_row. In a 16-pixel sprite, c = 0 gives tc = 15 and so fetches the second
            // tile first.
            const int tc = (w1 & 0x4000) ? S - 1 - c : c;
            // The character row wraps within the 16 rows of the name table like the column.
            const int tile = (((t >> 4) + (row >> 3)) & 15) * 16 | ((t + (tc >> 3)) & 15);
            // A character has 16 words: planes 0 and 1 of its eight rows, then planes 2 and 3
            // eight words later.
            const uint32_t addr = tile * 16 + base + (row & 7);
            const uint16_t p01 = words[addr & 0x7FFF], p23 = words[(addr + 8) & 0x7FFF];
            // An empty row has already been counted, so it still uses up one of the 34 tiles.
            if (!(p01 | p23)) continue;
            const uint64_t pixels = ppu_decode_row(p01, p23, (w1 & 0x4000) != 0);
            if (!routed && !extras && sx >= (clip_left ? 0 : -PPU_LINE_ORIGIN) &&
                sx + 8 <= PPU_LINE_ENTRIES - PPU_LINE_ORIGIN) {
                // A whole character row inside the line with nothing routed aside: select
                // without a branch per pixel, as the background layers do.
                ppu_store_row8<false>(ppu->obj_line + sx + PPU_LINE_ORIGIN, pixels, entry_base);
                continue;
            }
            // The slow path checks every pixel, as routing, extra objects or a tile crossing a
            // clip edge require.
            for (int px = 0; px < 8; px++) {
                const int v = static_cast<int>(pixels >> (8 * px)) & 0xFF;
                if (!v) continue;
                const int col = sx + px;
                if (col < -PPU_LINE_ORIGIN || col >= PPU_LINE_ENTRIES - PPU_LINE_ORIGIN) continue;
                if (col < 0 && clip_left) continue;
                const uint16_t entry = static_cast<uint16_t>(entry_base + v);
                const int j = col + PPU_LINE_ORIGIN;
                // Pixels of a routed sprite inside the capture columns go to the overlay. If the
                // capture cuts, they leave the picture; otherwise they appear in both.
                const bool cut = routed && col >= cap4.x0 && col < cap4.x1;
                if (cut) ppu->overlay_obj_line[j] = entry;
                if (!(cut && cap4.cut)) {
                    ppu->obj_line[j] = entry;
                    // Entry and key are written together, so the key is that of the sprite now
                    // visible in the column.
                    if (extras) ppu->extra_sort_keys[j] = sort_key;
                }
            }
        }
    }
    int drew_extra = 0;
    if (extras)
        drew_extra = PpuComposeExtraObjects(ppu->extra_objects, ppu->extra_object_count, y, -PPU_LINE_ORIGIN,
                                            PPU_LINE_ENTRIES, first, ppu->obj_line, ppu->extra_color_line,
                                            ppu->extra_sort_keys);
    // Counts fetched tiles rather than visible pixels, so it can be set on a line whose sprites
    // are fully transparent.
    ppu->line_has_objects = (drew_extra || tiles > 0) ? 1 : 0;
}

// Merges the finished obj_line into the main or sub line, leaving out the spans hidden by the
// sprite window. draw_sprite_line must have run for this line first.
void PpuDrawSprites(Ppu* ppu, int line, int screen, int copy) {
    uint16_t* dst = screen ? ppu->sub_line : ppu->main_line;
    PpuWindows spans;
    const uint8_t wmask = screen ? ppu->regs.tsw : ppu->regs.tmw;
    if (wmask & 0x10) {
        PpuWindows_CalcWithExtra(&spans, ppu, 4, line, ppu->extra_left, ppu->extra_right);
    } else {
        spans.edges[0] = static_cast<int16_t>(-side_columns(ppu, ppu->extra_left));
        spans.edges[1] = static_cast<int16_t>(256 + side_columns(ppu, ppu->extra_right));
        spans.count = 1;
        spans.hidden = 0;
    }
    const int E = ppu_extra_columns(ppu);
    // On HUD lines with split mode on, sprites may use the full widened width. This is done only
    // for a single span, because replacing the outer edges would otherwise upset the window's own
    // spans.
    if ((ppu->hud_split & 0x80) && ppu->hud_obj_line && (line >= 224 || line < ppu->hud_obj_line) &&
        (ppu->hud_oam_count || ppu->hud_oam2_count) && E > 0 && spans.count == 1) {
        spans.edges[0] = static_cast<int16_t>(-E);
        spans.edges[1] = static_cast<int16_t>(256 + E);
    }
    for (int s = 0; s < spans.count; s++) {
        if ((spans.hidden >> s) & 1) continue;
        const int j0 = spans.edges[s] + PPU_LINE_ORIGIN, j1 = spans.edges[s + 1] + PPU_LINE_ORIGIN;
        // Copying overwrites the target, so it fits only a line on which nothing has been drawn
        // yet. Merging takes the larger entry, which is the one in front.
        if (copy) {
            std::memcpy(dst + j0, ppu->obj_line + j0, static_cast<size_t>(j1 - j0) * 2);
        } else {
            for (int j = j0; j < j1; j++) dst[j] = std::max(dst[j], ppu->obj_line[j]);
        }
    }
}

// ---- composition --------------------------------------------------------------------------

// Direct colour of an 8-bit pixel with palette bits 0: BBGGGRRR widened to BGR15.
static constexpr uint16_t direct_colour(int p) {
    // 0xFF gives red 28, green 28 and blue 24, that is 0x639C; the missing low bits stay 0.
    return static_cast<uint16_t>(((p & 7) << 2) | (((p >> 1) & 0x1C) << 5) | (((p >> 3) & 0x18) << 10));
}
// Laid out like CGRAM, so that ComposeLine::pal can point at either.
static constexpr auto kDirectColours = [] {
    struct Table {
        uint16_t v[256];
    } t{};
    for (int p = 0; p < 256; p++) t.v[p] = direct_colour(p);
    return t;
}();

// Register settings of one line, decoded once by compose_row and only read while its spans are
// gathered. `pal` points into CGRAM, so it must not outlive the line.
struct ComposeLine {
    const uint16_t* pal[16];  // colour of an entry by layer code
    uint16_t math[128];       // by entry bits 5-11 (layer code, CGRAM block): 0x8000 with colour math
    uint16_t fixed;
    bool sub_built;
    bool sub_half;    // sub-screen colours are added or subtracted halved
    bool fixed_half;  // so is the fixed colour
};

// Without direct colour every layer code takes its colour from CGRAM (`Cgram`), which spares
// the per-code table look-up on the common lines.
template <bool Extra, bool Cgram>
static inline uint16_t entry_colour(const ComposeLine& c, uint16_t e, uint16_t extra) {
    const int code = (e >> 8) & 15;
    if constexpr (Extra) {
        if ((code == PPU_CODE_OBJ_MATH || code == PPU_CODE_OBJ_NO_MATH) && (extra & 0x8000))
            return extra & 0x7FFF;
    }
    if constexpr (Cgram) return c.pal[PPU_CODE_BACKDROP][e & 0xFF];
    return c.pal[code][e & 0xFF];
}

// The common math line (CGRAM colours only, no extra objects) in two passes: the look-ups
// alone, then the sub-screen holes filled with the fixed colour eight at a time. The single
// pass branched on every sub-screen hole, which random sub-screen content mispredicts.
static void gather_span_cgram_math(const Ppu* ppu, const ComposeLine& c, int x0, int x1, uint16_t* mc,
                                   uint16_t* sc) {
    const uint16_t* main = ppu->main_line + PPU_LINE_ORIGIN;
    const uint16_t* sub = ppu->sub_line + PPU_LINE_ORIGIN;
    const uint16_t* cgram = c.pal[PPU_CODE_BACKDROP];
    // Bit 15 of a gathered second operand asks for halving; in the main colour it asks for colour
    // math. The colours themselves use 15 bits, so the flags travel along for free.
    const uint16_t fixed = static_cast<uint16_t>(c.fixed | (c.fixed_half ? 0x8000 : 0));
    const uint16_t sub_flag = c.sub_half ? 0x8000 : 0;
    for (int x = x0; x < x1; x++) {
        const uint16_t e = main[x];
        // CGRAM's own bit 15 is masked off, or it would switch on colour math by accident.
        mc[x] = static_cast<uint16_t>((cgram[e & 0xFF] & 0x7FFF) | c.math[(e >> 5) & 0x7F]);
    }
    if (!c.sub_built) {
        std::fill(sc + x0, sc + x1, fixed);
        return;
    }
    // Holes pick up CGRAM colour 0 for now; the pass below replaces it with the fixed colour.
    for (int x = x0; x < x1; x++) sc[x] = cgram[sub[x] & 0xFF];
    int x = x0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi16(0xFF);
    const __m128i colour = _mm_set1_epi16(0x7FFF);
    const __m128i flag = _mm_set1_epi16(static_cast<short>(sub_flag));
    const __m128i fx = _mm_set1_epi16(static_cast<short>(fixed));
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= x1; x += 8) {
        const __m128i se = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sub + x));
        const __m128i hole = _mm_cmpeq_epi16(_mm_and_si128(se, low), zero);
        const __m128i col = _mm_or_si128(
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sc + x)), colour), flag);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sc + x),
                         _mm_or_si128(_mm_and_si128(hole, fx), _mm_andnot_si128(hole, col)));
    }
#endif
    // Finishes the last columns, or the whole span without SSE2, by the same rule.
    for (; x < x1; x++) sc[x] = (sub[x] & 0xFF) ? static_cast<uint16_t>((sc[x] & 0x7FFF) | sub_flag) : fixed;
}

// Gathers the colours of one span for ppu_compose_pixels: each line picks its instance once
// (math or not; extra-object colours or not; CGRAM only or direct colour too) and the loop
// selects rather than branches on the layer code and sub-screen holes.
template <bool Math, bool Extra, bool Cgram>
static void gather_span(const Ppu* ppu, const ComposeLine& c, int x0, int x1, uint16_t* mc, uint16_t* sc) {
    const uint16_t* main = ppu->main_line + PPU_LINE_ORIGIN;
    const uint16_t* sub = ppu->sub_line + PPU_LINE_ORIGIN;
    const uint16_t* extra = ppu->extra_color_line + PPU_LINE_ORIGIN;
    const uint16_t fixed = static_cast<uint16_t>(c.fixed | (c.fixed_half ? 0x8000 : 0));
    const uint16_t sub_flag = c.sub_half ? 0x8000 : 0;
    // This combination has its own faster routine with the same result; the loop below serves the
    // others.
    if constexpr (Math && !Extra && Cgram) {
        gather_span_cgram_math(ppu, c, x0, x1, mc, sc);
        return;
    }
    for (int x = x0; x < x1; x++) {
        const uint16_t e = main[x];
        const uint16_t col = entry_colour<Extra, Cgram>(c, e, Extra ? extra[x] : 0) & 0x7FFF;
        if constexpr (Math) {
            mc[x] = static_cast<uint16_t>(col | c.math[(e >> 5) & 0x7F]);
            const uint16_t se = sub[x];
            // A zero low byte on the sub screen is a hole and shows the fixed colour, with its own
            // halving flag.
            const bool use_sub = c.sub_built && (se & 0xFF) != 0;
            const uint16_t scol = static_cast<uint16_t>(
                (entry_colour<Extra, Cgram>(c, se, Extra ? extra[x] : 0) & 0x7FFF) | sub_flag);
            sc[x] = use_sub ? scol : fixed;
        } else {
            // `sc` is left unwritten here, which is fine because plain composition does not read
            // it.
            mc[x] = col;
        }
    }
}

void ppu_compose_pixels_plain(const PpuComposeRun& run, int i0, int i1, uint32_t* out) {
    const uint8_t* full = run.tables + PPU_TABLE_FULL;
    const uint8_t* half = run.tables + PPU_TABLE_HALF;
    // Without `keep` the main colour becomes black, but its math flag still counts, so the second
    // operand can show through.
    const int cmask = run.keep ? 31 : 0;
    for (int i = i0; i < i1; i++) {
        const uint16_t col = run.main[i];
        const int r = col & cmask, g = (col >> 5) & cmask, b = (col >> 10) & cmask;
        uint32_t px = static_cast<uint32_t>(full[r]) << 16 | static_cast<uint32_t>(full[g]) << 8 | full[b];
        if (run.math != PPU_COMPOSE_PLAIN && (col & 0x8000)) {
            const uint16_t sc = run.sub[i];
            // The table does the halving or clamping: 20 + 20 = 40 reads the brightness of 31 in
            // the full table and of 20 in the half table.
            const uint8_t* t = (sc & 0x8000) ? half : full;
            const int sr = sc & 31, sg = (sc >> 5) & 31, sb = (sc >> 10) & 31;
            int mr, mg, mb;
            if (run.math == PPU_COMPOSE_SUBTRACT) {
                // The difference is held at 0 before the lookup, as the tables have no negative
                // indices.
                mr = t[std::max(0, r - sr)];
                mg = t[std::max(0, g - sg)];
                mb = t[std::max(0, b - sb)];
            } else {
                mr = t[r + sr];
                mg = t[g + sg];
                mb = t[b + sb];
            }
            px = static_cast<uint32_t>(mr) << 16 | static_cast<uint32_t>(mg) << 8 | static_cast<uint32_t>(mb);
        }
        out[i] = px;
    }
}

#if defined(__SSE2__)
// Eight pixels per step: the colour fields, the add or saturating subtract, halving or the
// clamp at 31, and the brightness scale ((c << 3 | c >> 2) * b * 34953 >> 19, the tables'
// formula) all in 16-bit lanes. The per-pixel table look-ups cost about 40 instructions a math
// pixel before (busy mode 1, halved add on half the columns).
template <int Math>
static void compose_pixels_sse2(const PpuComposeRun& run, int i0, int i1, uint32_t* out) {
    const __m128i m31 = _mm_set1_epi16(31);
    const __m128i cm = _mm_set1_epi16(run.keep ? 31 : 0);
    const __m128i bv = _mm_set1_epi16(static_cast<short>(run.brightness));
    const __m128i k = _mm_set1_epi16(static_cast<short>(34953));
    auto scale = [&](__m128i c) {
        const __m128i x = _mm_or_si128(_mm_slli_epi16(c, 3), _mm_srli_epi16(c, 2));
        // The product is at most 255 * 15 = 3825 and fits a lane. Taking the high half shifts by
        // 16 and the last shift by 3, 19 in all. The multiply must be the unsigned one, because
        // 34953 does not fit a signed 16-bit value.
        return _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(x, bv), k), 3);
    };
    auto select = [](__m128i mask, __m128i a, __m128i b) {
        return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
    };
    int i = i0;
    for (; i + 8 <= i1; i += 8) {
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run.main + i));
        __m128i r = _mm_and_si128(m, cm);
        __m128i g = _mm_and_si128(_mm_srli_epi16(m, 5), cm);
        __m128i b = _mm_and_si128(_mm_srli_epi16(m, 10), cm);
        if constexpr (Math != PPU_COMPOSE_PLAIN) {
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run.sub + i));
            const __m128i sr = _mm_and_si128(s, m31);
            const __m128i sg = _mm_and_si128(_mm_srli_epi16(s, 5), m31);
            const __m128i sb = _mm_and_si128(_mm_srli_epi16(s, 10), m31);
            __m128i ar, ag, ab;
            if constexpr (Math == PPU_COMPOSE_SUBTRACT) {
                ar = _mm_subs_epu16(r, sr);
                ag = _mm_subs_epu16(g, sg);
                ab = _mm_subs_epu16(b, sb);
            } else {
                ar = _mm_add_epi16(r, sr);
                ag = _mm_add_epi16(g, sg);
                ab = _mm_add_epi16(b, sb);
            }
            // The arithmetic shift spreads bit 15 over the lane and makes a select mask of it.
            const __m128i halve = _mm_srai_epi16(s, 15);
            // The halved sum is not clamped first: 31 + 31 halves to 31, which is in range. After
            // a subtraction the minimum changes nothing.
            ar = select(halve, _mm_srli_epi16(ar, 1), _mm_min_epi16(ar, m31));
            ag = select(halve, _mm_srli_epi16(ag, 1), _mm_min_epi16(ag, m31));
            ab = select(halve, _mm_srli_epi16(ab, 1), _mm_min_epi16(ab, m31));
            const __m128i math = _mm_srai_epi16(m, 15);
            r = select(math, ar, r);
            g = select(math, ag, g);
            b = select(math, ab, b);
        }
        // Blue and green share one lane and red takes another; interleaving them gives 0x00RRGGBB
        // in little-endian order.
        const __m128i bg = _mm_or_si128(scale(b), _mm_slli_epi16(scale(g), 8));
        const __m128i rr = scale(r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(bg, rr));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi16(bg, rr));
    }
    // The remaining pixels, fewer than eight, go through the scalar version, so both must agree to
    // the bit or a seam would show at span ends.
    ppu_compose_pixels_plain(run, i, i1, out);
}
#endif

void ppu_compose_pixels(const PpuComposeRun& run, int i0, int i1, uint32_t* out) {
#if defined(__SSE2__)
    switch (run.math) {
        case PPU_COMPOSE_ADD: compose_pixels_sse2<PPU_COMPOSE_ADD>(run, i0, i1, out); return;
        case PPU_COMPOSE_SUBTRACT: compose_pixels_sse2<PPU_COMPOSE_SUBTRACT>(run, i0, i1, out); return;
        default: compose_pixels_sse2<PPU_COMPOSE_PLAIN>(run, i0, i1, out); return;
    }
#else
    ppu_compose_pixels_plain(run, i0, i1, out);
#endif
}

// One span of the output row: its colours gathered, then turned into pixels.
static void compose_span(const Ppu* ppu, const ComposeLine& c, int x0, int x1, uint32_t* out, bool keep,
                         bool extra, int math, uint16_t* mc, uint16_t* sc) {
    // Equal pointers mean that direct colour is off and every code reads CGRAM. Extra objects need
    // the per-code lookup in any case.
    const bool cgram = c.pal[0] == c.pal[PPU_CODE_BACKDROP];
    auto gather = [&](auto m) {
        constexpr bool M = decltype(m)::value;
        if (extra)
            gather_span<M, true, false>(ppu, c, x0, x1, mc, sc);
        else if (cgram)
            gather_span<M, false, true>(ppu, c, x0, x1, mc, sc);
        else
            gather_span<M, false, false>(ppu, c, x0, x1, mc, sc);
    };
    if (math == PPU_COMPOSE_PLAIN)
        gather(std::false_type{});
    else
        gather(std::true_type{});
    PpuComposeRun run;
    run.main = mc;
    run.sub = sc;
    run.math = math;
    run.keep = keep;
    // The vector code scales by this value while the scalar code reads the tables, so both must
    // stem from the same build_brightness_tables call.
    run.brightness = ppu->brightness_key;
    run.tables = ppu->color_tables;
    ppu_compose_pixels(run, x0, x1, out);
}

// Decodes a two-bit region field of cgwsel: 0 everywhere, 1 inside the colour window, 2 outside, 3
// nowhere. With cgwsel 0x80 the main colour is kept outside the window and black inside.
static int span_flag(int k, bool in_window) {
    switch (k & 3) {
        case 0: return 1;
        case 1: return in_window;
        case 2: return !in_window;
        default: return 0;
    }
}

static void compose_row(Ppu* ppu, int line, bool sub_built, bool sub_drawn) {
    const PpuRegs& r = ppu->regs;
    const int E = ppu_extra_columns(ppu);
    ComposeLine c;
    // Only layer code 0 changes its palette, and only in mode 7; direct colour in mode 3 goes to
    // the per-pixel renderer.
    const bool direct = (r.cgwsel & 1) && (r.bgmode & 7) == 7;
    for (int k = 0; k < 16; k++) c.pal[k] = ppu->cgram;
    if (direct) c.pal[0] = kDirectColours.v;
    // Mode 0 gives BG4 the layer code of BG2 so that it sorts behind BG3; its CGRAM block
    // (0x60-0x7F, BG2 uses 0x20-0x3F) tells the two apart for the colour-math enable.
    const bool mode0 = (r.bgmode & 7) == 0;
    // Codes 0 to 5 have an enable bit in cgadsub. Higher codes, such as 6 for sprites of palettes
    // 0-3, get no math.
    auto math_flag = [&](int code) {
        return static_cast<uint16_t>(code < 6 && ((r.cgadsub >> code) & 1) ? 0x8000 : 0);
    };
    for (int code = 0; code < 16; code++)
        std::fill(c.math + code * 8, c.math + code * 8 + 8, math_flag(code));
    if (mode0) c.math[1 * 8 + 3] = math_flag(3);
    c.sub_half = (r.cgadsub & 0x40) != 0;
    // When the sub screen is selected, the fixed colour shown in its holes is not halved.
    c.fixed_half = !(r.cgwsel & 2) && c.sub_half;
    c.fixed = r.fixed_color & 0x7FFF;
    c.sub_built = sub_built;
    // Adding or subtracting black without halving changes nothing, so such lines take the plain
    // path. With halving on they cannot, because even black darkens the result.
    const bool math_line =
        (r.cgadsub & 0x3F) != 0 && !(r.fixed_color == 0 && !(r.cgadsub & 0x40) && !sub_drawn);
    const bool extra = ppu->extra_objects && ppu->extra_object_count;

    // Which columns of the widened row are written. Normally the colour window's spans over
    // [-L, 256 + R); some widescreen lines write the whole row instead, showing only the HUD
    // layer, the anchored layer or the HUD sprites beyond L and R (black elsewhere).
    const int hud = ppu->hud_split & 0x7F;
    const bool hud_line = hud != 0 && line < hud;
    const bool hud_sprite_line = ppu->hud_obj_line != 0 && (line < ppu->hud_obj_line || line >= 224) &&
                                 (ppu->hud_oam_count || ppu->hud_oam2_count);
    bool full_row = false, bg3_visible = false, sprites_visible = false;
    int anchored = -1;
    PpuWindows spans;
    if ((ppu->hud_split & 0x80) && E > 0) {
        sprites_visible = hud_sprite_line;
        bg3_visible = hud_line;
        // Takes the lowest-numbered layer that has an active anchor band on this line.
        for (int n = 0; n < 4 && anchored < 0; n++)
            for (int slot = 0; slot < 2; slot++)
                if (band_active(ppu->anchor_first[slot][n], ppu->anchor_end[slot][n], line) &&
                    0 < ppu->anchor_lo[slot][n] && ppu->anchor_lo[slot][n] < ppu->anchor_hi[slot][n]) {
                    anchored = n;
                    break;
                }
        full_row = anchored >= 0 || hud_line || sprites_visible;
    }
    if (full_row) {
        PpuWindows_CalcWithExtra(&spans, ppu, 5, line, E, E);
    } else {
        PpuWindows_CalcWithExtra(&spans, ppu, 5, line, ppu->extra_left, ppu->extra_right);
        // Lines with a plain HUD or a repeat or stretch band are written to the full width too. No
        // layer is flagged as visible beyond L and R for them, so the last loops turn those
        // columns black.
        if (E > 0 && spans.count == 1) {
            bool widen = !(ppu->hud_split & 0x80) && hud_line;
            for (int n = 0; n < 4 && !widen; n++)
                widen = band_active(ppu->repeat_band_first[n], ppu->repeat_band_end[n], line) ||
                        band_active(ppu->stretch_band_first[n], ppu->stretch_band_end[n], line);
            if (widen) {
                spans.edges[0] = static_cast<int16_t>(-E);
                spans.edges[1] = static_cast<int16_t>(256 + E);
                full_row = true;
            }
        }
    }
    // Points at column 0 of the picture, E pixels into the row, so columns from -E up can index it
    // directly.
    uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ppu->host.out_pixels) +
                                                static_cast<size_t>(line - 1) * ppu->host.out_pitch) +
                    E;
    uint16_t mc[PPU_LINE_ENTRIES], sc[PPU_LINE_ENTRIES];  // gathered colours, by line entry
    for (int s = 0; s < spans.count; s++) {
        // For the colour window a set bit means inside, not hidden.
        const bool in_window = (spans.hidden >> s) & 1;
        const bool keep = span_flag(r.cgwsel >> 6, in_window);
        const bool math_ok = span_flag(r.cgwsel >> 4, in_window);
        const int x0 = std::max<int>(spans.edges[s], -E), x1 = std::min<int>(spans.edges[s + 1], 256 + E);
        if (x0 >= x1) continue;
        const int math = (!math_line || !math_ok) ? PPU_COMPOSE_PLAIN
                         : (r.cgadsub & 0x80)     ? PPU_COMPOSE_SUBTRACT
                                                  : PPU_COMPOSE_ADD;
        compose_span(ppu, c, x0, x1, row, keep, extra, math, mc + PPU_LINE_ORIGIN, sc + PPU_LINE_ORIGIN);
    }
    if (!full_row) return;
    // Beyond L and R only the layers the HUD keeps visible show.
    const int lo = -std::min<int>(ppu->extra_left, E), hi = 256 + std::min<int>(ppu->extra_right, E);
    // Judges a column by the layer code of its front entry: 2 is BG3, and `anchored` is -1 when no
    // layer is anchored, which matches no code.
    auto shown = [&](int x) {
        const int code = (ppu->main_line[x + PPU_LINE_ORIGIN] >> 8) & 15;
        return (code == 2 && bg3_visible) || code == anchored ||
               ((code == PPU_CODE_OBJ_MATH || code == PPU_CODE_OBJ_NO_MATH) && sprites_visible);
    };
    for (int x = -E; x < lo; x++)
        if (!shown(x)) row[x] = 0;
    for (int x = hi; x < 256 + E; x++)
        if (!shown(x)) row[x] = 0;
}

// Lines the layer renderers above do not draw as the console does go to the per-pixel
// renderer: BG modes 4 to 6 (offset-per-tile with 8-bit and 2-bit layers, and the hi-res
// modes), direct colour from the 8-bit layer of mode 3 (the tile's palette bits are part of the
// colour and the line entries do not keep them), and mosaic in modes 2 and 3.
static bool line_needs_pixel_renderer(const Ppu* ppu) {
    const PpuRegs& r = ppu->regs;
    const int mode = r.bgmode & 7;
    if (mode >= 4 && mode <= 6) return true;
    if (mode == 3 && (r.cgwsel & 1)) return true;
    // Asks for a block size above 1 and mosaic enabled on BG1 or BG2, the two layers these modes
    // have.
    if ((mode == 2 || mode == 3) && (r.mosaic & 0xF0) && (r.mosaic & 3)) return true;
    return false;
}

bool ppu_frame_hires(const Ppu* ppu) {
    return ppu && ppu->frame_hires;
}

void ppu_runLine(Ppu* ppu, int line) {
    if (!ppu) return;
    ppu_wlog_set_line(line);
    // A line number lower than the previous one marks a new frame, so the history advances once
    // per frame as long as lines ascend. Running the same line twice does not advance it.
    if (ppu->oam_history_line < 0 || line < ppu->oam_history_line) update_sprite_history(ppu);
    ppu->oam_history_line = static_cast<int16_t>(line);

    // The console applies a new mosaic size from the next line on, so the table follows it
    // per line (a rebuild is 256 byte stores, only when the size changed).
    if (ppu->mosaic_table_key != (ppu->regs.mosaic >> 4) + 1) build_mosaic_table(ppu);
    if (line == 0) {
        ppu->field_odd ^= 1;
        ppu->mosaic_origin = 1;
        ppu->time_over = 0;
        ppu->range_over = 0;
        ppu->frame_hires = 0;
        return;
    }
    if (line < 0 || line > 224) return;
    const int bg_mode = ppu->regs.bgmode & 7;
    if (bg_mode == 5 || bg_mode == 6 || (ppu->regs.setini & 0x08)) ppu->frame_hires = 1;

    const int b = ppu->regs.inidisp & 15;
    if (b != ppu->brightness_key) build_brightness_tables(ppu, b);

    const bool blank = (ppu->regs.inidisp & 0x80) != 0;
    // Cleared even on blanked lines, so that no sprites of the line before remain in the buffer.
    ppu_fill_line(ppu, ppu->obj_line);
    if (ppu->host.overlay_pixels[4]) ppu_fill_line(ppu, ppu->overlay_obj_line);
    if (blank)
        ppu->line_has_objects = 0;
    else
        draw_sprite_line(ppu, line);

    if (ppu->host.out_pixels) {
        if (!(ppu->host.render_flags & 1) || line_needs_pixel_renderer(ppu)) {
            ppu_draw_whole_line_legacy(ppu, line);
        } else {
            for (int s = 0; s < PPU_OVERLAY_SLOTS; s++) {
                if (!ppu->host.overlay_pixels[s] || !ppu->host.overlay_pitch[s]) continue;
                std::memset(reinterpret_cast<uint8_t*>(ppu->host.overlay_pixels[s]) +
                                static_cast<size_t>(line - 1) * ppu->host.overlay_pitch[s],
                            0, ppu->host.overlay_pitch[s]);
            }
            const PpuRegs& r = ppu->regs;
            // Forced blanking writes black over the full width: 1024 bytes for 256 pixels plus 8
            // for each extra column, four on either side.
            if (blank) {
                std::memset(reinterpret_cast<uint8_t*>(ppu->host.out_pixels) +
                                static_cast<size_t>(line - 1) * ppu->host.out_pitch,
                            0, static_cast<size_t>(ppu_extra_columns(ppu)) * 8 + 1024);
            } else {
                const bool enhance = ppu->line_enhancer && (ppu->extra_left || ppu->extra_right);
                // The sub screen is needed only if colour math is not switched off everywhere, its
                // operand is the sub screen and at least one layer takes part.
                const bool sub_built = (r.cgwsel & 0x30) != 0x30 && (r.cgwsel & 2) && (r.cgadsub & 0x3F);
                // The enhancer is outside code that may change what the layers show.
                if (sub_built && r.ts && !enhance) ppu_bg_row_cache_arm(ppu);
                ppu_fill_line(ppu, ppu->main_line);
                PpuDrawBackgrounds(ppu, line, 0);
                if (enhance) ppu->line_enhancer(ppu, line, 0, ppu->line_enhancer_user);
                bool sub_drawn = false;
                // The line is cleared even if no layer is enabled on the sub screen: every column
                // is then a hole and takes the fixed colour.
                if (sub_built) {
                    ppu_fill_line(ppu, ppu->sub_line);
                    if (r.ts) {
                        PpuDrawBackgrounds(ppu, line, 1);
                        if (enhance) ppu->line_enhancer(ppu, line, 1, ppu->line_enhancer_user);
                        sub_drawn = true;
                    }
                }
                // Released on every line that gets here, armed or not, so that the arming cannot
                // carry over to the next line.
                ppu_bg_row_cache_arm(nullptr);
                compose_row(ppu, line, sub_built, sub_drawn);
                PpuWriteOverlayRenderLine(ppu, 4, line);
            }
        }
    }
    if (ppu->host.m7hd_pixels) PpuDrawMode7HdLine(ppu, line);
}
