// Line renderer internals shared by the PPU's own sources: window spans, the sprite merge, the
// background tile renderer members, the per-mode layer dispatch and the overlay row writer.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hw/ppu/ppu.h"

// The window spans of one layer on one line: span i covers console columns edges[i] to
// edges[i + 1] - 1; bit i of `hidden` is set where the window applies (a layer is not drawn
// there; for the colour window the span lies inside the window).
struct PpuWindows {
    int16_t edges[8];
    uint8_t count;
    uint8_t hidden;
};

// Line entry format: CGRAM index in bits 0-7, layer code in 8-11, depth in 12-15.
constexpr uint16_t PPU_EMPTY_ENTRY = 0x0500;

// Layer codes of a line entry.
constexpr int PPU_CODE_OBJ_MATH = 4;
constexpr int PPU_CODE_BACKDROP = 5;
constexpr int PPU_CODE_OBJ_NO_MATH = 6;

// Offsets into color_tables: full brightness table (0-62, saturating above 31), half table
// (63 + k for k = 0-63) and the mosaic table (127 + column).
constexpr int PPU_TABLE_FULL = 0;
constexpr int PPU_TABLE_HALF = 63;
constexpr int PPU_TABLE_MOSAIC = 127;

// A character plane byte spread to one byte per pixel: pixel c (0 = left) in byte c, bit 0.
// `mirrored` is the same for a horizontally flipped character.
struct PpuPlaneExpand {
    uint64_t plain[256];
    uint64_t mirrored[256];
};
inline constexpr PpuPlaneExpand kPpuPlaneExpand = [] {
    PpuPlaneExpand t{};
    for (int b = 0; b < 256; b++)
        for (int c = 0; c < 8; c++) {
            if ((b >> (7 - c)) & 1) t.plain[b] |= 1ull << (8 * c);
            if ((b >> c) & 1) t.mirrored[b] |= 1ull << (8 * c);
        }
    return t;
}();

// The eight pixel colours of one character row, pixel c in byte c: planes 0-1 in `p01`, planes
// 2-3 in `p23` (0 for 2-bit characters).
inline uint64_t ppu_decode_row(uint16_t p01, uint16_t p23, bool hflip) {
    const uint64_t* e = hflip ? kPpuPlaneExpand.mirrored : kPpuPlaneExpand.plain;
    uint64_t px = e[p01 & 0xFF] | e[p01 >> 8] << 1;
    if (p23) px |= e[p23 & 0xFF] << 2 | e[p23 >> 8] << 3;
    return px;
}

// Eight entries of a character row stored over d[0..7]: pixel k (byte k of `px`) becomes
// base + pixel where the pixel is nonzero and, with `Depth`, where d[k] < base (a layer keeps
// what sorts in front of it); elsewhere d[k] stays. One SSE2 pass per row: the per-pixel select
// cost about a third of a background layer's line (Release, busy mode 1).
template <bool Depth>
inline void ppu_store_row8(uint16_t* d, uint64_t px, uint16_t base) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(px)), zero);
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    const __m128i b = _mm_set1_epi16(static_cast<short>(base));
    __m128i take = _mm_cmpeq_epi16(v, zero);  // all ones where the pixel is transparent
    if constexpr (Depth) {
        // Unsigned cur < base through the signed compare with both biased by 0x8000.
        const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
        const __m128i lt = _mm_cmplt_epi16(_mm_xor_si128(cur, bias), _mm_xor_si128(b, bias));
        take = _mm_andnot_si128(take, lt);
    } else {
        take = _mm_andnot_si128(take, _mm_cmpeq_epi16(zero, zero));
    }
    const __m128i nv = _mm_add_epi16(b, v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     _mm_or_si128(_mm_and_si128(take, nv), _mm_andnot_si128(take, cur)));
#else
    for (int k = 0; k < 8; k++) {
        const uint16_t v = static_cast<uint16_t>((px >> (8 * k)) & 0xFF);
        const uint16_t cur = d[k];
        d[k] = (v != 0 && (!Depth || cur < base)) ? static_cast<uint16_t>(base + v) : cur;
    }
#endif
}

inline const uint16_t* ppu_tile_words(const Ppu* ppu) {
    return ppu->tile_source ? ppu->tile_source : ppu->vram;
}

inline const uint8_t* ppu_mosaic_table(const Ppu* ppu) {
    return ppu->color_tables + PPU_TABLE_MOSAIC;
}

// The line whose tiles a vertically mosaicked layer shows: blocks of size + 1 lines counted
// from mosaic_origin (the first visible line after a frame start, line 0 after a MOSAIC write).
inline int ppu_mosaic_line(const Ppu* ppu, int line) {
    const int s = (ppu->regs.mosaic >> 4) + 1;
    int d = (line - ppu->mosaic_origin) % s;
    if (d < 0) d += s;
    return line - d;
}

// min(extra_space, 272): the widened columns on each side that the line buffers hold.
inline int ppu_extra_columns(const Ppu* ppu) {
    return ppu->extra_space > 272 ? 272 : ppu->extra_space;
}

// Fills `line` with the empty entry over the range the screen lines use, rounded out to
// multiples of four entries.
void ppu_fill_line(const Ppu* ppu, uint16_t* line);

// ---- ppu_render.cpp ---------------------------------------------------------------------
PpuWindows* PpuWindows_CalcWithExtra(PpuWindows* out, const Ppu* ppu, int layer, int line, int left,
                                     int right);
PpuWindows* PpuWindows_Clear(PpuWindows* out, const Ppu* ppu, int layer, int line);
void PpuDrawSprites(Ppu* ppu, int line, int screen, int copy);
void PpuWriteOverlayRenderLine(Ppu* ppu, int slot, int line);
int PpuComposeExtraObjects(const PpuExtraObject* objects, size_t count, int line_y, int x_origin, int width,
                           int first_slot, uint16_t* obj_line, uint16_t* extra_color_line,
                           uint64_t* sort_keys);
// Bit i of mask[i / 64]: OAM entry i's rows cover picture row y (0-223; with object interlace
// its halved height). `_plain` tests an entry at a time.
void ppu_sprites_on_line(const Ppu* ppu, int y, uint64_t* mask);
void ppu_sprites_on_line_plain(const Ppu* ppu, int y, uint64_t* mask);
// Nonzero when overlay slot n takes line `line`.
int ppu_overlay_captures_line(const Ppu* ppu, int slot, int line);

// Output pixels i0 to i1 - 1 of one span of a row from its gathered colours. main[i]: the main
// screen's BGR15 colour, bit 15 set where colour math applies; sub[i] (with math): the colour
// it adds or subtracts, bit 15 set where the result is halved. `keep` false clips the main
// colour to black; `brightness` (0-15) and `tables` (color_tables built for it) scale the result.
enum PpuComposeMath { PPU_COMPOSE_PLAIN, PPU_COMPOSE_ADD, PPU_COMPOSE_SUBTRACT };
struct PpuComposeRun {
    const uint16_t* main;
    const uint16_t* sub;
    int math;
    bool keep;
    uint8_t brightness;
    const uint8_t* tables;
};
void ppu_compose_pixels(const PpuComposeRun& run, int i0, int i1, uint32_t* out);
// The same a pixel at a time through the brightness tables.
void ppu_compose_pixels_plain(const PpuComposeRun& run, int i0, int i1, uint32_t* out);

// ---- ppu_m7hd.cpp -----------------------------------------------------------------------
// Draws console line `line` (1-based) into the bound Mode 7 HD surface.
void PpuDrawMode7HdLine(Ppu* ppu, int line);

// ---- ppu_widescreen.cpp: environment switches, span routines and merges -------------------
// PELLORY_WS_OBJ_EDGE_CLIP: 0 when its value starts with '0', else 1.
int ppu_ws_obj_edge_clip();
// PELLORY_WS_YLOG: 1 when its value starts with "1".
int ppu_ws_ylog_on();
// Splits the span that x lies strictly inside in two at x; the new span keeps its offset and
// hidden bit. Nothing changes when x is on an edge, outside, or the list is full.
void PpuWindowsSplit(PpuWindows* spans, int16_t* span_offsets, int x);
// Spans wholly left of column 0 fetch the layer's left margin gap further left, those wholly
// right of 255 its right gap further right.
void PpuApplyMarginGap(const Ppu* ppu, int layer, PpuWindows* spans, int16_t* span_offsets);
// Every merge keeps the greater entry. Columns 0-255 as they are; the sides (E each with
// use_extra, else L and R) wrap round (repeat) or mirror the console columns.
void PpuMergePaddedBackground(const Ppu* ppu, uint16_t* dst, const uint16_t* src, int repeat, int use_extra);
// World columns [x0, x1) shown in place and reflected outward across both ends.
void PpuMergeWorldMirroredBackground(const Ppu* ppu, uint16_t* dst, const uint16_t* src, int x0, int x1,
                                     int hofs);
void PpuMergeElasticBackground(const Ppu* ppu, uint16_t* dst, const uint16_t* src,
                               const PpuElasticSegment* segments, int count);
// The 256 console columns spread over all 256 + 2E widened columns.
void PpuMergeStretchedBackground(const Ppu* ppu, uint16_t* dst, const uint16_t* src);

// ---- ppu_bg.cpp -------------------------------------------------------------------------
void PpuDrawBackgrounds(Ppu* ppu, int line, int sub);
// Between an arm and the next disarm (ppu null), the 8x8 layer members of `ppu` drawn on the
// main screen keep their decoded row when the layer is also on the sub screen, and the sub
// screen's draw with the same inputs merges that row instead of decoding the tiles again. Arm
// only around one line's two background passes, with nothing written to the PPU in between.
void ppu_bg_row_cache_arm(const Ppu* ppu);
void PpuDrawBackground_2bpp(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t z_high,
                            uint16_t z_low);
void PpuDrawBackground_4bpp(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t z_high,
                            uint16_t z_low);
void PpuDrawBackground_2bpp_mosaic(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t z_high,
                                   uint16_t z_low);
void PpuDrawBackground_4bpp_mosaic(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t z_high,
                                   uint16_t z_low);
void PpuDrawBackgroundBig(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, int depth, uint16_t z_high,
                          uint16_t z_low, int mosaic);
void PpuDrawBackground_4bpp_opt(Ppu* ppu, int line, int sub, int layer, uint16_t z_high, uint16_t z_low);
void PpuCaptureBackground_4bpp(Ppu* ppu, int line, int sub, int layer);
// The 16x16 member when the layer's character size bit is set, else the mosaic or plain 8x8
// member of the given depth (2 or 4).
void ppu_draw_layer_member(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, int depth, uint16_t z_high,
                           uint16_t z_low, int mosaic);
// Nonzero when one of the layer's six elastic bands holds the line.
bool ppu_ws_layer_elastic_active(const Ppu* ppu, int layer, int line);

// ---- ppu_ws_policy.cpp ------------------------------------------------------------------
// Draws a layer directly or through a scratch line remapped into dst, by the layer's widescreen
// settings on this line.
void PpuDrawBackground_4bpp_policy(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t z_high,
                                   uint16_t z_low, int mosaic);
void PpuDrawBackground_2bpp_policy(Ppu* ppu, uint16_t* dst, int line, int sub, int layer, uint16_t z_high,
                                   uint16_t z_low, int mosaic);
