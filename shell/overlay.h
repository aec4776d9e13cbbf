// The software painter of the host's menus and overlays: rectangles, discs, the 8 × 8 font at
// integer scales, round pad-button badges, and nearest-neighbour scaling with alpha blending,
// all into plain 0xAARRGGBB pixel buffers (row-major, top row first). Every routine clips to
// its buffer and allocates nothing.
#pragma once

#include <cstdint>

// The 8 × 8 glyphs of the character codes 32..126, one byte per row from the top, bit 0 the
// leftmost pixel. The painter uses codes 32..90; the on-screen display all of them.
constexpr int OVL_FONT_FIRST = 32;
constexpr int OVL_FONT_LAST = 126;
extern const uint8_t FONT8X8[OVL_FONT_LAST - OVL_FONT_FIRST + 1][8];

// The routines below take the buffer's width as its pitch in pixels; w and h are the buffer's
// size.
void snes_ovl_fill_rect(uint32_t* pixels, int32_t w, int32_t h, int32_t x, int32_t y, int32_t rw, int32_t rh,
                        uint32_t colour);
// One-pixel outline of the rectangle.
void snes_ovl_stroke_rect(uint32_t* pixels, int32_t w, int32_t h, int32_t x, int32_t y, int32_t rw,
                          int32_t rh, uint32_t colour);
// Every pixel within distance r of the centre; nothing for r below 0.
void snes_ovl_fill_disc(uint32_t* pixels, int32_t w, int32_t h, int32_t cx, int32_t cy, int32_t r,
                        uint32_t colour);
// One glyph with its top-left corner at (x, y), each set bit a scale × scale block. Lower case
// draws the upper-case glyphs; codes outside 32..90 draw '?'.
void snes_ovl_draw_char(uint32_t* pixels, int32_t w, int32_t h, int32_t x, int32_t y, int ch, uint32_t colour,
                        int32_t scale);
// Left to right, 8 × scale pixels per character, no wrapping; nothing for null.
void snes_ovl_draw_text(uint32_t* pixels, int32_t w, int32_t h, int32_t x, int32_t y, const char* text,
                        uint32_t colour, int32_t scale);
// A round badge in a 19 × 19 box at (x, y) with the letter in its middle.
void snes_ovl_draw_button(uint32_t* pixels, int32_t w, int32_t h, int32_t x, int32_t y, int letter,
                          uint32_t colour);

// The scaling routines take pitches in bytes; a pitch shorter than a row of its image is refused
// (nothing is drawn), as are null pointers and sizes below 1.
// Nearest-neighbour scaling of a whole image.
void snes_ovl_upscale_frame(uint32_t* dst, int32_t dst_pitch_bytes, int32_t dw, int32_t dh,
                            const uint32_t* src, int32_t src_pitch_bytes, int32_t sw, int32_t sh);
// Scales a tightly packed sw × sh image to the rectangle (x, y, rw, rh) and blends it over the
// destination by its alpha, clipped.
void snes_ovl_blit_panel_rect(uint32_t* dst, int32_t dst_pitch_bytes, int32_t dw, int32_t dh,
                              const uint32_t* src, int32_t sw, int32_t sh, int32_t x, int32_t y, int32_t rw,
                              int32_t rh);
// Fits the image into the destination keeping its aspect ratio, centred.
void snes_ovl_blit_panel(uint32_t* dst, int32_t dst_pitch_bytes, int32_t dw, int32_t dh, const uint32_t* src,
                         int32_t sw, int32_t sh);
