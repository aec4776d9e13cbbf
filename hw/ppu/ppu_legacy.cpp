/*
 * Builds one output row column by column from the registers, video memory and the sprite entries
 * already prepared in obj_line. The line routine computes the mode 7 start values when the mode
 * needs them, then has the resolver pick the main colour of each column and, where colour math
 * uses it, the sub screen's. The resolver follows the priority tables and samples a background
 * through the tile or mode 7 sampler until one gives a non-zero pixel. Those start values are kept
 * in the Ppu, so a mode 7 column resolved without them being set for that line uses another
 * line's.
 */
#include "hw/ppu/ppu_legacy.h"

#include <cstring>

#include "hw/ppu/ppu.h"
#include "hw/ppu/ppu_render.h"

// Effective modes: the BG mode, 8 for mode 1 with BG3 in front, 9 for mode 7 with EXTBG.
// Layers 0-3 BG1-BG4, 4 sprites, 5 none; entries run front to back.
static constexpr uint8_t kLayers[10][12] = {
    {4, 0, 1, 4, 0, 1, 4, 2, 3, 4, 2, 3}, {4, 0, 1, 4, 0, 1, 4, 2, 4, 2, 5, 5},
    {4, 0, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5}, {4, 0, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5},
    {4, 0, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5}, {4, 0, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5},
    {4, 0, 4, 4, 0, 4, 5, 5, 5, 5, 5, 5}, {4, 4, 4, 0, 4, 5, 5, 5, 5, 5, 5, 5},
    {2, 4, 0, 1, 4, 0, 1, 4, 4, 2, 5, 5}, {4, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5, 5},
};
// Tile priority bit a background entry needs (EXTBG BG2: the pixel's bit 7), or the sprite
// priority.
static constexpr uint8_t kPriorities[10][12] = {
    {3, 1, 1, 2, 0, 0, 1, 1, 1, 0, 0, 0}, {3, 1, 1, 2, 0, 0, 1, 1, 0, 0, 5, 5},
    {3, 1, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5}, {3, 1, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5},
    {3, 1, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5}, {3, 1, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5},
    {3, 1, 2, 1, 0, 0, 5, 5, 5, 5, 5, 5}, {3, 2, 1, 0, 0, 5, 5, 5, 5, 5, 5, 5},
    {1, 3, 1, 1, 2, 0, 0, 1, 0, 0, 5, 5}, {3, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5, 5},
};
// Bits per pixel of BG1-BG4: 5 absent, 7 the EXTBG BG2.
static constexpr uint8_t kDepths[10][4] = {
    {2, 2, 2, 2}, {4, 4, 2, 5}, {4, 4, 5, 5}, {8, 4, 5, 5}, {8, 2, 5, 5},
    {4, 2, 5, 5}, {4, 5, 5, 5}, {8, 5, 5, 5}, {4, 4, 2, 5}, {8, 7, 5, 5},
};
// Entries in use in each row of the two tables above; the rest is padding. Mode 7 walks 5 of its
// 12. A change to a row of kLayers needs the same change here and in kPriorities.
static constexpr uint8_t kCounts[10] = {12, 10, 8, 8, 8, 8, 6, 5, 10, 7};

// Bit 3 of bgmode counts in mode 1 alone and bit 6 of setini in mode 7 alone: bgmode 0x09 gives 8,
// while 0x0A stays mode 2. The result indexes the four tables.
static int effective_mode(const Ppu* ppu) {
    const int mode = ppu->regs.bgmode & 7;
    if (mode == 1 && (ppu->regs.bgmode & 8)) return 8;
    if (mode == 7 && (ppu->regs.setini & 0x40)) return 9;
    return mode;
}

// Sign-extends a 13-bit register value: 0x1FFF becomes 0x0FFF - 0x1000 = -1, and 0x1000 becomes
// -4096.
static int sign13(int v) {
    return ((v & 0x1FFF) ^ 0x1000) - 0x1000;
}

// Keeps the low 10 bits of a scroll difference and extends them by bit 13, which is the sign of a
// difference of two 13-bit values: 1025 gives 1, -1025 gives -1.
static int clip10(int d) {
    return (d & 0x2000) ? (d | ~0x3FF) : (d & 0x3FF);
}

// The % operator takes the sign of the dividend, but mosaic blocks must also line up in the left
// margin: for x = -1 and blocks of 4 this gives 3, so the block starts at -4.
static int floor_mod(int a, int m) {
    const int r = a % m;
    return r < 0 ? r + m : r;
}

int ppu_window_contains(const Ppu* ppu, int layer, int x) {
    const PpuRegs& r = ppu->regs;
    // Four select bits per layer: bit 0 inverts window 1, bit 1 enables it, bits 2 and 3 do the
    // same for window 2. Layers 4 and 5 come from wobjsel.
    const uint32_t sel =
        (static_cast<uint32_t>(r.w12sel) | r.w34sel << 8 | r.wobjsel << 16) >> (4 * layer) & 15;
    const bool en1 = sel & 2, en2 = sel & 8;
    // Both edges are inside, and a left edge beyond the right one makes an empty window, which
    // inversion turns into the whole line.
    const bool in1 = (r.wh[0] <= x && x <= r.wh[1]) != ((sel & 1) != 0);
    const bool in2 = (r.wh[2] <= x && x <= r.wh[3]) != ((sel & 4) != 0);
    if (!en1 && !en2) return 0;
    if (en1 && !en2) return in1;
    if (en2 && !en1) return in2;
    // Two logic bits per layer, used when both windows are enabled: OR, AND, XOR, XNOR.
    switch (((r.wbglog | r.wobjlog << 8) >> (2 * layer)) & 3) {
        case 0: return in1 || in2;
        case 1: return in1 && in2;
        case 2: return in1 != in2;
        default: return in1 == in2;
    }
}

// Tilemap address of layer coordinates (x, y) with tiles tw wide and th high.
static uint32_t tilemap_address(const Ppu* ppu, int layer, int x, int y, int tw, int th) {
    const uint8_t sc = ppu->regs.bgsc[layer];
    uint32_t a = static_cast<uint32_t>(sc >> 2) << 10;
    a += ((y / th) & 31) * 32 + ((x / tw) & 31);
    // The screen bit moves up with the tile size, as 32 tiles span 256 or 512 pixels. The lower
    // screens follow one or two upper ones: with sc bits 0 and 1 set, the bottom right screen lies
    // at 0x400 + 0x800 = 0xC00 words.
    if ((x & (tw == 8 ? 0x100 : 0x200)) && (sc & 1)) a += 0x400;
    if ((y & (th == 8 ? 0x100 : 0x200)) && (sc & 2)) a += (sc & 1) ? 0x800 : 0x400;
    return a & 0x7FFF;
}

// Looks the entry up through BG3's own scroll, tile size and tilemap, so scrolling BG3 changes
// which offsets the columns of BG1 and BG2 get.
uint16_t ppu_read_offset(const Ppu* ppu, int column, int row) {
    const PpuRegs& r = ppu->regs;
    const int x = (r.hofs[2] + column * 8) & 0x3FF, y = (r.vofs[2] + row * 8) & 0x3FF;
    const int t = (r.bgmode & 0x40) ? 16 : 8;
    return ppu_tile_words(ppu)[tilemap_address(ppu, 2, x, y, t, t)];
}

// Pixel value of a background of modes 0-6 at column x: 0 transparent, else the CGRAM index
// (palette × 256 + index for 8-bit layers, whose palette bits only direct colour uses).
static int bg_pixel(const Ppu* ppu, int emode, int layer, int prio, int x, int line, int sub) {
    const PpuRegs& r = ppu->regs;
    const int mode = r.bgmode & 7;
    // On an anchored range of lines, the columns from anchor_lo to anchor_hi stay in place while
    // the parts beside them move out to the margins, leaving transparent gaps. With 64 to 192
    // anchored and 40 extra columns, x = -40 samples column 0, 24 to 63 are empty, and 232 samples
    // 192.
    if (ppu->extra_left || ppu->extra_right) {
        int slot = -1;
        for (int s = 0; s < 2 && slot < 0; s++)
            if (ppu->anchor_first[s][layer] <= line && line < ppu->anchor_end[s][layer]) slot = s;
        if (slot >= 0) {
            const int f = ppu->anchor_lo[slot][layer], e = ppu->anchor_hi[slot][layer];
            if (f != 0 && f < e) {
                if (x < f - ppu->extra_left)
                    x += ppu->extra_left;
                else if (x < f)
                    return 0;
                else if (x < e)
                    ;
                else if (x < e + ppu->extra_right)
                    return 0;
                else
                    x -= ppu->extra_right;
            }
        }
    }
    int y = line;
    const int size = r.mosaic >> 4;
    const bool mosaic = ((r.mosaic >> layer) & 1) && size > 0;
    if (mosaic) {
        x -= floor_mod(x, size + 1);
        y = line - floor_mod(line - ppu->mosaic_origin, size + 1);
    }
    x += r.hofs[layer];
    const bool hires = mode == 5 || mode == 6;
    // Modes 5 and 6 have two half pixels per column: the main screen takes the odd one, the sub
    // screen the even one. Under mosaic both take the even one.
    if (hires) {
        x = 2 * x + ((sub == 0 && !mosaic) ? 1 : 0);
        if (r.setini & 1) y = 2 * y + ((!mosaic && !ppu->field_odd) ? 1 : 0);
    }
    // Kept because a vertical offset entry replaces the vofs scroll instead of adding to it.
    const int y_before_scroll = y;
    y += r.vofs[layer];
    // Columns count from the first, possibly partial, tile on the screen, which has no entry and
    // keeps the normal scroll. With hofs = 5 in mode 2, screen column 3 gives x = 8, hence column
    // 1, which reads entry 0.
    if ((mode == 2 || mode == 4 || mode == 6) && layer < 2) {
        const int column =
            mode == 6 ? (x >> 4) - ((2 * r.hofs[layer]) >> 4) : (x >> 3) - (r.hofs[layer] >> 3);
        if (column > 0) {
            uint16_t h = ppu_read_offset(ppu, column - 1, 0), v;
            if (mode == 4) {
                // Mode 4 has one offset row: bit 15 makes its value a vertical one.
                v = (h & 0x8000) ? h : 0;
                if (h & 0x8000) h = 0;
            } else {
                v = ppu_read_offset(ppu, column - 1, 1);
            }
            // Bit 13 of an entry applies it to BG1, bit 14 to BG2. A horizontal entry replaces the
            // scroll in steps of 8 pixels and keeps the fine position: column 3 with 0x2010
            // samples from 16 + 24 = 40.
            const uint16_t valid = layer == 0 ? 0x2000 : 0x4000;
            if (h & valid) {
                if (mode == 6)
                    x = (((h & 0x3F8) + column * 8) * 2) | (x & 15);
                else
                    x = ((h & 0x3F8) + column * 8) | (x & 7);
            }
            if (v & valid) y = (v & 0x3FF) + y_before_scroll;
        }
    }
    // Negative coordinates from the left margin wrap here, before the divisions in
    // tilemap_address.
    x &= 0x3FF;
    y &= 0x3FF;
    const bool big = (r.bgmode >> (4 + layer)) & 1;
    const int tw = (big || hires) ? 16 : 8, th = big ? 16 : 8;
    const uint16_t* words = ppu_tile_words(ppu);
    const uint16_t w = words[tilemap_address(ppu, layer, x, y, tw, th)];
    // The tile's other priority has its own entry in the priority list, so a mismatch counts as
    // transparent for this entry.
    if (((w >> 13) & 1) != prio) return 0;
    const bool hflip = w & 0x4000, vflip = w & 0x8000;
    const int row = vflip ? 7 - (y & 7) : (y & 7);
    const int bit = hflip ? (x & 7) : 7 - (x & 7);
    int tile = w & 0x3FF;
    // A 16-pixel tile is built from neighbours, +1 to the right and +16 below. A flip swaps the
    // halves as well as the pixels within them, hence the comparison with the flip bit.
    if (tw == 16 && (((x & 8) != 0) != hflip)) tile += 1;
    if (th == 16 && (((y & 8) != 0) != vflip)) tile += 16;
    tile &= 0x3FF;
    const int depth = kDepths[emode][layer];
    const uint32_t nba = r.bg12nba | r.bg34nba << 8;
    // A tile takes 4 × depth words. Each word holds one row of two bitplanes, low byte first, and
    // the next pair of planes lies 8 words on.
    const uint32_t addr = (((nba >> (4 * layer)) & 0xF) << 12) + tile * 4 * depth + row;
    int index = 0;
    for (int p = 0; p < depth / 2; p++) {
        const uint16_t pw = words[(addr + p * 8) & 0x7FFF];
        index |= ((pw >> bit) & 1) << (2 * p);
        index |= ((pw >> (bit + 8)) & 1) << (2 * p + 1);
    }
    if (!index) return 0;
    const int palette = (w >> 10) & 7;
    if (depth == 8) return palette * 256 + index;
    // Mode 0 gives each background its own 8 palettes of 4 colours: palette 3, index 2 on BG2 is
    // (3 + 8) × 4 + 2 = 46.
    return (palette + (mode == 0 ? 8 * layer : 0)) * (1 << depth) + index;
}

// Mode 7 texel byte under column x for BG1, or for the EXTBG BG2 its low 7 bits when bit 7
// matches `prio`; 0 is transparent.
static int mode7_pixel(const Ppu* ppu, int layer, int prio, int x) {
    const PpuRegs& r = ppu->regs;
    const int size = r.mosaic >> 4;
    if (((r.mosaic >> layer) & 1) && size > 0) x -= floor_mod(x, size + 1);
    // Mirrors about the 256 console columns, so margin columns carry on past the edge: x = -1
    // becomes 256.
    const int xx = (r.m7sel & 1) ? 255 - x : x;
    const int32_t u = r.m7matrix[0] * xx + ppu->m7_start_x;
    const int32_t v = r.m7matrix[2] * xx + ppu->m7_start_y;
    const uint16_t* words = ppu_tile_words(ppu);
    int tile;
    // u and v have 8 fraction bits, so the 1024-pixel plane ends at 0x3FFFF. A negative value
    // turns large in the cast, and one comparison covers both axes and both ends.
    if ((r.m7sel & 0x80) && static_cast<uint32_t>(u | v) > 0x3FFFF) {
        if (!(r.m7sel & 0x40)) return 0;
        tile = 0;
    } else {
        // Tile numbers sit in the low bytes of the words and texels in the high bytes. The masks
        // repeat the plane when coordinates outside it are allowed.
        tile = words[((v >> 11) & 127) * 128 + ((u >> 11) & 127)] & 0xFF;
    }
    const int pix = words[(tile * 64 + ((v >> 8) & 7) * 8 + ((u >> 8) & 7)) & 0x7FFF] >> 8;
    if (layer == 0) return pix;
    if ((pix >> 7) != prio) return 0;
    return pix & 0x7F;
}

static void split_bgr15(uint16_t c, int* r, int* g, int* b) {
    *r = c & 31;
    *g = (c >> 5) & 31;
    *b = (c >> 10) & 31;
}

int ppu_resolve_pixel(Ppu* ppu, int x, int line, int sub, int* out_r, int* out_g, int* out_b) {
    const PpuRegs& r = ppu->regs;
    const int emode = effective_mode(ppu);
    const uint8_t enabled = (sub ? r.ts : r.tm) & g_snes_ppu_dbg_layer_mask;
    const uint8_t windows = sub ? r.tsw : r.tmw;
    for (int k = 0; k < kCounts[emode]; k++) {
        const int layer = kLayers[emode][k], prio = kPriorities[emode][k];
        if (layer > 4 || !((enabled >> layer) & 1)) continue;
        if (((windows >> layer) & 1) && ppu_window_contains(ppu, layer, x)) continue;
        if (layer == 4) {
            const uint16_t e = ppu->obj_line[x + PPU_LINE_ORIGIN];
            // The top four bits hold priority × 4 + 2, so priority 3 must read 14, and a zero low
            // byte means no sprite pixel.
            if ((e >> 12) != prio * 4 + 2 || !(e & 0xFF)) continue;
            const int pixel = e & 0xFF;
            const uint16_t extra = ppu->extra_color_line[x + PPU_LINE_ORIGIN];
            // The mask ignores bit 1, so both sprite codes, 4 and 6, can take the column's own
            // colour, which is valid when its bit 15 is set.
            if (ppu->extra_object_count && ((e >> 8) & 0xD) == 4 && (extra & 0x8000))
                split_bgr15(extra & 0x7FFF, out_r, out_g, out_b);
            else
                split_bgr15(ppu->cgram[pixel], out_r, out_g, out_b);
            return pixel < 192 ? PPU_CODE_OBJ_NO_MATH : PPU_CODE_OBJ_MATH;
        }
        const int p = (emode == 7 || emode == 9) ? mode7_pixel(ppu, layer, prio, x)
                                                 : bg_pixel(ppu, emode, layer, prio, x, line, sub);
        if (!p) continue;
        // Direct colour: the pixel's bits are the top bits of the channels and the three palette
        // bits fill in below them. Pixel 0xFF with palette 0 gives 28, 28, 24.
        if ((r.cgwsel & 1) && kDepths[emode][layer] == 8) {
            *out_r = ((p & 7) << 2) | ((p >> 7) & 2);
            *out_g = ((p >> 1) & 0x1C) | ((p >> 8) & 2);
            *out_b = ((p >> 3) & 0x18) | ((p >> 8) & 4);
        } else {
            split_bgr15(ppu->cgram[p & 0xFF], out_r, out_g, out_b);
        }
        return layer;
    }
    split_bgr15(ppu->cgram[0], out_r, out_g, out_b);
    return PPU_CODE_BACKDROP;
}

// The mask matters: the caller's shift by 4 leaves the clip bits above the two math bits.
static bool window_rule(int k, bool w) {
    switch (k & 3) {
        case 0: return false;
        case 1: return !w;
        case 2: return w;
        default: return true;
    }
}

static int clamp31(int v) {
    return v < 0 ? 0 : (v > 31 ? 31 : v);
}

void ppu_draw_whole_line_legacy(Ppu* ppu, int line) {
    if (!ppu || !ppu->host.out_pixels || line < 1 || line > 224) return;
    const PpuRegs& r = ppu->regs;
    const int E = ppu_extra_columns(ppu);
    const int left = ppu->extra_left > E ? E : ppu->extra_left;
    const int right = ppu->extra_right > E ? E : ppu->extra_right;
    // The pointer stands at console column 0, E pixels into the row, so the negative x of the left
    // margin index directly. Clamping left and right to E keeps them within the row.
    uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ppu->host.out_pixels) +
                                                static_cast<size_t>(line - 1) * ppu->host.out_pitch) +
                    E;
    if (r.inidisp & 0x80) {
        std::memset(row - E, 0, static_cast<size_t>(E * 2 + 256) * 4);
        return;
    }
    const int emode = effective_mode(ppu);
    if (emode == 7 || emode == 9) {
        const int m7x = sign13(r.m7x), m7y = sign13(r.m7y);
        const int ch = clip10(sign13(r.m7hofs) - m7x), cv = clip10(sign13(r.m7vofs) - m7y);
        int y = line;
        const int size = r.mosaic >> 4;
        if ((r.mosaic & 1) && size > 0) y = line - floor_mod(line - ppu->mosaic_origin, size + 1);
        int ry = y & 0xFF;
        if (r.m7sel & 2) ry = 255 - ry;
        const int A = r.m7matrix[0], B = r.m7matrix[1], C = r.m7matrix[2], D = r.m7matrix[3];
        // Each product is cut down to a multiple of 64 on its own, so summing first would give
        // other texels. What is left for mode7_pixel is the matrix times the column.
        ppu->m7_start_x = ((A * ch) & ~63) + ((B * ry) & ~63) + ((B * cv) & ~63) + m7x * 256;
        ppu->m7_start_y = ((C * ch) & ~63) + ((D * ry) & ~63) + ((D * cv) & ~63) + m7y * 256;
    }
    const int bright = r.inidisp & 15;
    for (int x = -left; x < 256 + right; x++) {
        int mr, mg, mb;
        const int main = ppu_resolve_pixel(ppu, x, line, 0, &mr, &mg, &mb);
        const bool w = ppu_window_contains(ppu, 5, x);
        // Clipping to black comes before the math, so a clipped pixel can still receive the other
        // operand.
        if (window_rule(r.cgwsel >> 6, w)) mr = mg = mb = 0;
        const bool math = main <= 5 && ((r.cgadsub >> main) & 1) && !window_rule(r.cgwsel >> 4, w);
        if (math) {
            int sr = 0, sg = 0, sb = 0;
            int s = PPU_CODE_BACKDROP;
            if (r.cgwsel & 2) s = ppu_resolve_pixel(ppu, x, line, 1, &sr, &sg, &sb);
            // A transparent sub screen is replaced by the fixed colour, and the test further down
            // then skips the halving.
            if (!((r.cgwsel & 2) && s != PPU_CODE_BACKDROP)) {
                sr = r.fixed_color & 31;
                sg = (r.fixed_color >> 5) & 31;
                sb = (r.fixed_color >> 10) & 31;
            }
            const int sign = (r.cgadsub & 0x80) ? -1 : 1;
            mr += sign * sr;
            mg += sign * sg;
            mb += sign * sb;
            // Halving precedes the clamp, so 20 + 20 gives 20 and not 31 / 2 = 15.
            if ((r.cgadsub & 0x40) && !((r.cgwsel & 2) && s == PPU_CODE_BACKDROP)) {
                mr >>= 1;
                mg >>= 1;
                mb >>= 1;
            }
            mr = clamp31(mr);
            mg = clamp31(mg);
            mb = clamp31(mb);
        }
        // Widens 5 bits to 8 by repeating the top bits, then scales: 31 at brightness 15 gives
        // 255, 16 at brightness 7 gives 132 × 7 / 15 = 61.
        auto out8 = [bright](int c5) { return static_cast<uint32_t>((c5 << 3 | c5 >> 2) * bright / 15); };
        row[x] = out8(mr) << 16 | out8(mg) << 8 | out8(mb);
    }
}
