// Mode 7 drawn at 1-4 times the console's resolution into a surface the game binds: the plane
// is sampled with the matrix evaluated in double precision at every sub-pixel, then composed
// with the line's sprites, windows and colour math as the console line is. Lines that the high
// resolution path cannot draw are the console's line enlarged.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "hw/ppu/ppu.h"
#include "hw/ppu/ppu_render.h"
#include "hw/ppu/ppu_widescreen.h"

// Width and height are in console pixels, the pitch in bytes of the enlarged rows. Null pixels
// unbind and return 1. The fields are stored after the last check, so a refused call returns 0 and
// leaves the earlier binding in place.
int PpuBindMode7HdSurface(Ppu* ppu, uint32_t* pixels, uint64_t size_bytes, uint64_t pitch_bytes,
                          uint32_t width, uint32_t height, uint32_t scale) {
    if (!ppu) return 0;
    if (!pixels) {
        ppu->host.m7hd_pixels = nullptr;
        ppu->host.m7hd_pitch = 0;
        ppu->host.m7hd_width = ppu->host.m7hd_height = ppu->host.m7hd_scale = 0;
        return 1;
    }
    // Even because the 256 console columns sit between two margins of equal width: 800 means 272
    // on each side.
    if (width < 256 || width > 800 || (width & 1)) return 0;
    if (height < 1 || height > 240 || scale < 1 || scale > 4) return 0;
    // Rows are written as 32-bit pixels, so the start and every pitch step must fall on a multiple
    // of 4.
    if ((reinterpret_cast<uintptr_t>(pixels) & 3) || (pitch_bytes & 3)) return 0;
    if (pitch_bytes < uint64_t{width} * scale * 4) return 0;
    const uint64_t rows = uint64_t{height} * scale;
    // The division comes first so that the product cannot overflow 64 bits; rows is at least 1 by
    // now. The last row must fit with its full pitch.
    if (pitch_bytes > UINT64_MAX / rows || rows * pitch_bytes > size_bytes) return 0;
    ppu->host.m7hd_pixels = pixels;
    ppu->host.m7hd_pitch = pitch_bytes;
    ppu->host.m7hd_width = width;
    ppu->host.m7hd_height = height;
    ppu->host.m7hd_scale = scale;
    return 1;
}

// Takes a surface row, already multiplied by the scale, and steps in bytes because the pitch may
// exceed the pixels of a row.
static uint32_t* surface_row(const Ppu* ppu, uint32_t row) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ppu->host.m7hd_pixels) +
                                       row * ppu->host.m7hd_pitch);
}

// True where the console row is enlarged instead: a scale of 1, other BG modes, forced blank, and
// the effects that compose_pixel and the sampling loop do not handle. A new effect in the console
// path needs a test here or support there.
static bool line_needs_copy(const Ppu* ppu, int line) {
    const PpuRegs& r = ppu->regs;
    if (ppu->host.m7hd_scale == 1 || (r.bgmode & 7) != 7 || (r.inidisp & 0x80)) return true;
    if (r.setini & (0x40 | 0x08 | 0x01)) return true;  // EXTBG, pseudo-hires, interlace
    if (r.cgwsel & 1) return true;                     // direct colour
    if ((r.mosaic & 1) && (r.mosaic >> 4)) return true;
    if (ppu->line_enhancer || (ppu->hud_split & 0x80)) return true;
    for (int s = 0; s < PPU_OVERLAY_SLOTS; s++)
        if (ppu_overlay_captures_line(ppu, s, line)) return true;
    return false;
}

// Bit 12 is the sign: 0x1F00 gives 0x0F00 - 0x1000 = -256.
static int sign13(int v) {
    return ((v & 0x1FFF) ^ 0x1000) - 0x1000;
}

// Wraps the scroll distance within 1024 by its sign, so 1030 gives 6 and -1030 gives -6.
static int clip10(int d) {
    return (d & 0x2000) ? (d | ~0x3FF) : (d & 0x3FF);
}

// Plane coordinates stay far inside 32 bits for every register value (16-bit matrix, 13-bit
// offsets); a coordinate that does reach 2^31 is taken modulo 1024.
static inline int32_t plane_floor(double u) {
    // Converting a double outside the int32_t range is undefined in C++, so larger values are
    // reduced first. fmod keeps the sign of its input, hence the correction below.
    if (u > -2147483647.0 && u < 2147483647.0) return static_cast<int32_t>(std::floor(u));
    double m = std::fmod(std::floor(u), 1024.0);
    if (m < 0) m += 1024.0;
    return static_cast<int32_t>(m);
}

// One byte per console column: on which screens BG1 and the sprites show, and whether the column
// lies in the colour window.
enum : uint8_t {
    M7HD_BG1_MAIN = 1,
    M7HD_BG1_SUB = 2,
    M7HD_OBJ_MAIN = 4,
    M7HD_OBJ_SUB = 8,
    M7HD_COLOR_WINDOW = 16,
};

// Sets the bit on the columns of the spans whose hidden state equals hidden_side. A span runs from
// its edge up to but not including the next, and edges may be negative in the left margin, hence
// the origin added to the index.
static void mark_spans(const PpuWindows& spans, uint8_t* flags, uint8_t bit, bool hidden_side) {
    for (int s = 0; s < spans.count; s++) {
        if (((spans.hidden >> s) & 1) != hidden_side) continue;
        for (int x = spans.edges[s]; x < spans.edges[s + 1]; x++) flags[x + PPU_LINE_ORIGIN] |= bit;
    }
}

static void column_flags(const Ppu* ppu, int line, uint8_t* flags) {
    const PpuRegs& r = ppu->regs;
    std::memset(flags, 0, PPU_LINE_ENTRIES);
    PpuWindows spans;
    for (int screen = 0; screen < 2; screen++) {
        const uint8_t on = (screen ? r.ts : r.tm) & g_snes_ppu_dbg_layer_mask;
        const uint8_t win = screen ? r.tsw : r.tmw;
        // BG1 and sprites suffice, since EXTBG lines, which add BG2, have already gone to the copy
        // path.
        const int layers[2] = {0, 4};
        const uint8_t bits[2][2] = {{M7HD_BG1_MAIN, M7HD_OBJ_MAIN}, {M7HD_BG1_SUB, M7HD_OBJ_SUB}};
        for (int k = 0; k < 2; k++) {
            const int layer = layers[k];
            if (!((on >> layer) & 1)) continue;
            if ((win >> layer) & 1)
                PpuWindows_CalcWithExtra(&spans, ppu, layer, line, ppu->extra_left, ppu->extra_right);
            else
                PpuWindows_Clear(&spans, ppu, layer, line);
            mark_spans(spans, flags, bits[screen][k], false);
        }
    }
    // For layer 5 the hidden spans are the inside of the window, so here the other side is marked.
    PpuWindows_CalcWithExtra(&spans, ppu, 5, line, ppu->extra_left, ppu->extra_right);
    mark_spans(spans, flags, M7HD_COLOR_WINDOW, true);
}

// Registers decoded once per line, so that the loop over the sub-pixels does not repeat it.
struct M7hdCompose {
    const Ppu* ppu;
    const uint8_t* bright;  // 5-bit channel to 8 bits at the current brightness
    bool extra;
    uint8_t clip_k, math_k;
    bool sub_operand, subtract, half;
    uint16_t fixed;
};

// Colour of a line entry: bits 8-11 are the layer code, the low byte the CGRAM index. Codes 4 and
// 6 are sprites and may have their own colour. x is a console column, so its sub-pixels share that
// colour.
static inline uint16_t word_colour(const M7hdCompose& c, uint16_t w, int x) {
    if (c.extra && ((w >> 8) & 0x0D) == 4) {
        const uint16_t e = c.ppu->extra_color_line[x + PPU_LINE_ORIGIN];
        if (e & 0x8000) return e & 0x7FFF;
    }
    return c.ppu->cgram[w & 0xFF];
}

// k must be 0 to 3: never, outside, inside, always.
static inline bool window_rule(int k, bool in_window) {
    return k == 3 || (k == 1 && !in_window) || (k == 2 && in_window);
}

static inline uint32_t compose_pixel(const M7hdCompose& c, uint16_t main, uint16_t sub, uint8_t f, int x) {
    const bool w = f & M7HD_COLOR_WINDOW;
    const uint16_t mc = word_colour(c, main, x);
    int mr = mc & 31, mg = (mc >> 5) & 31, mb = (mc >> 10) & 31;
    if (window_rule(c.clip_k, w)) mr = mg = mb = 0;
    // Sprites with palettes 0-3 carry code 6, which fails the test below and so stays out of
    // colour math.
    const int code = (main >> 8) & 15;
    const bool math = !window_rule(c.math_k, w) && code < 6 && ((c.ppu->regs.cgadsub >> code) & 1);
    if (math) {
        uint16_t oc = c.fixed;
        bool half = c.half;
        if (c.sub_operand) {
            if (sub & 0xFF)
                oc = word_colour(c, sub, x);
            else
                half = false;  // a transparent sub screen adds the fixed colour at full strength
        }
        const int o[3] = {oc & 31, (oc >> 5) & 31, (oc >> 10) & 31};
        int* m[3] = {&mr, &mg, &mb};
        for (int i = 0; i < 3; i++) {
            // The order matters: a negative difference becomes 0, then halving, then the upper
            // limit. 20 + 30 halves to 25; limiting first would give 15.
            int v = c.subtract ? *m[i] - o[i] : *m[i] + o[i];
            if (v < 0) v = 0;
            if (half) v >>= 1;
            *m[i] = v > 31 ? 31 : v;
        }
    }
    return static_cast<uint32_t>(c.bright[mr]) << 16 | static_cast<uint32_t>(c.bright[mg]) << 8 |
           c.bright[mb];
}

// Fills the surface rows of one console line. It reads the sprite entries and, for a copied line,
// the finished output row, so the console line has to be drawn beforehand.
void PpuDrawMode7HdLine(Ppu* ppu, int line) {
    if (!ppu || !ppu->host.m7hd_pixels) return;
    if (line <= 0 || static_cast<uint32_t>(line) > ppu->host.m7hd_height) return;
    const uint32_t scale = ppu->host.m7hd_scale, width = ppu->host.m7hd_width;
    const uint32_t row0 = static_cast<uint32_t>(line - 1) * scale;
    const size_t row_bytes = static_cast<size_t>(width) * scale * 4;

    // The two buffers must agree on the width, margins included, or columns would not line up and
    // the copy could read beyond a source row. Such lines are cleared.
    if (!ppu->host.out_pixels || 256u + 2u * ppu->extra_space != width || ppu->host.out_pitch < width * 4) {
        for (uint32_t k = 0; k < scale; k++) std::memset(surface_row(ppu, row0 + k), 0, row_bytes);
        return;
    }
    if (line_needs_copy(ppu, line)) {
        const uint32_t* src =
            reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(ppu->host.out_pixels) +
                                              static_cast<size_t>(line - 1) * ppu->host.out_pitch);
        // Widens the first row, then repeats it downwards: at scale 3, console column 5 fills
        // pixels 15 to 17 of three rows.
        uint32_t* dst = surface_row(ppu, row0);
        for (uint32_t x = 0; x < width; x++)
            for (uint32_t j = 0; j < scale; j++) dst[x * scale + j] = src[x];
        for (uint32_t k = 1; k < scale; k++) std::memcpy(surface_row(ppu, row0 + k), dst, row_bytes);
        return;
    }

    const PpuRegs& r = ppu->regs;
    const int E = ppu->extra_space;
    const int L = ppu->extra_left < E ? ppu->extra_left : E;
    const int R = ppu->extra_right < E ? ppu->extra_right : E;

    uint8_t flags[PPU_LINE_ENTRIES];
    column_flags(ppu, line, flags);

    // The matrix has 8 fraction bits, hence the divisions by 256. The products keep their
    // fractions here, unlike the console's steps of 64, so slopes stay smooth between sub-pixels.
    const double A = r.m7matrix[0], B = r.m7matrix[1], C = r.m7matrix[2], D = r.m7matrix[3];
    const int cx = sign13(r.m7x), cy = sign13(r.m7y);
    const int ch = clip10(sign13(r.m7hofs) - cx), cv = clip10(sign13(r.m7vofs) - cy);
    const int y = (r.m7sel & 2) ? 255 - line : line;
    // Plane position of column 0 at the top of the line. With A = 0x80, B = 0, centre 128 and no
    // scroll, ch is -128 and x0 is 128 - 64 = 64.
    double x0 = cx + (A * ch + B * (cv + y)) / 256.0;
    double y0 = cy + (C * ch + D * (cv + y)) / 256.0;
    double dxx = A / 256.0, dyx = C / 256.0, dxy = B / 256.0, dyy = D / 256.0;
    // A horizontal flip starts at column 255 and steps backwards. The vertical one has its start
    // mirrored in y already, so below just the step between sub-rows is negated.
    if (r.m7sel & 1) {
        x0 += 255.0 * dxx;
        y0 += 255.0 * dyx;
        dxx = -dxx;
        dyx = -dyx;
    }
    if (r.m7sel & 2) {
        dxy = -dxy;
        dyy = -dyy;
    }

    M7hdCompose c;
    c.ppu = ppu;
    c.bright = ppu->color_tables + PPU_TABLE_FULL;
    c.extra = ppu->extra_object_count != 0;
    c.clip_k = static_cast<uint8_t>((r.cgwsel >> 6) & 3);
    c.math_k = static_cast<uint8_t>((r.cgwsel >> 4) & 3);
    c.sub_operand = (r.cgwsel & 2) != 0;
    c.subtract = (r.cgadsub & 0x80) != 0;
    c.half = (r.cgadsub & 0x40) != 0;
    c.fixed = r.fixed_color & 0x7FFF;

    const uint16_t* words = ppu_tile_words(ppu);
    const bool outside_clear = (r.m7sel & 0x80) != 0, outside_tile0 = (r.m7sel & 0x40) != 0;
    const double inv = 1.0 / scale;
    // Enlarged neighbours often share a texel: at A = 0x80 and scale 4 a sub-pixel moves 0.125 of
    // one. Remembering the last texel saves both memory reads, which holds because memory and
    // registers stay the same during the line.
    int32_t last_tx = INT32_MIN, last_ty = INT32_MIN;  // no texel can sit there
    uint8_t last_pixel = 0;

    for (uint32_t k = 0; k < scale; k++) {
        uint32_t* out = surface_row(ppu, row0 + k);
        // Columns beyond the active margins are not visited by the loop and stay black.
        std::memset(out, 0, row_bytes);
        const double ku = x0 + dxy * (k * inv), kv = y0 + dyy * (k * inv);
        // The position is linear in x, so if both ends of the row fit in 32 bits, everything
        // between does too, and the range test per sub-pixel can be dropped. 256 + R covers the
        // fractions after the last column.
        const double ends[4] = {ku + dxx * -L, kv + dyx * -L, ku + dxx * (256 + R), kv + dyx * (256 + R)};
        bool fast = true;
        for (double e : ends) fast = fast && std::fabs(e) < 2147483647.0;
        for (int x = -L; x <= 255 + R; x++) {
            // Sprites, windows and flags keep console resolution: one entry serves the sub-pixels
            // of the column, and the plane alone gains detail.
            const uint16_t s = ppu->obj_line[x + PPU_LINE_ORIGIN];
            const uint8_t f = flags[x + PPU_LINE_ORIGIN];
            uint32_t* o = out + static_cast<size_t>(x + E) * scale;
            for (uint32_t j = 0; j < scale; j++) {
                const double sx = x + j * inv;
                const double u = ku + dxx * sx, v = kv + dyx * sx;
                const int32_t tx = fast ? static_cast<int32_t>(std::floor(u)) : plane_floor(u);
                const int32_t ty = fast ? static_cast<int32_t>(std::floor(v)) : plane_floor(v);
                if (tx != last_tx || ty != last_ty) {
                    last_tx = tx;
                    last_ty = ty;
                    // The casts turn negative coordinates into large ones, so each test covers
                    // both ends of the plane.
                    const bool inside = static_cast<uint32_t>(tx) < 1024 && static_cast<uint32_t>(ty) < 1024;
                    int tile = -1;
                    if (inside || !outside_clear)
                        tile = words[((ty >> 3) & 127) * 128 + ((tx >> 3) & 127)] & 0xFF;
                    else if (outside_tile0)
                        tile = 0;
                    last_pixel = tile < 0 ? 0
                                          : static_cast<uint8_t>(
                                                words[(tile * 64 + (ty & 7) * 8 + (tx & 7)) & 0x7FFF] >> 8);
                }
                // Sprite entries hold priority × 4 + 2 in the top four bits, so 5 puts BG1 above
                // sprite priority 0 (2) and below priority 1 (6). The larger word is therefore the
                // one in front. Texel 0 is transparent.
                const uint16_t m = last_pixel ? static_cast<uint16_t>(0x5000 + last_pixel) : PPU_EMPTY_ENTRY;
                uint16_t main = (f & M7HD_BG1_MAIN) ? m : PPU_EMPTY_ENTRY;
                if ((f & M7HD_OBJ_MAIN) && s > main) main = s;
                uint16_t sub = (f & M7HD_BG1_SUB) ? m : PPU_EMPTY_ENTRY;
                if ((f & M7HD_OBJ_SUB) && s > sub) sub = s;
                o[j] = compose_pixel(c, main, sub, f, x);
            }
        }
    }
}
