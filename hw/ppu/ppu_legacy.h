// The per-pixel renderer: for every column it walks the BG mode's layer priority list, takes the
// first opaque pixel of each screen, and applies the colour window, colour math and brightness.
// It draws whole lines when the line renderer is not selected, and the lines that the line
// renderer hands over (BG modes 4 to 6, direct colour in mode 3, mosaic in modes 2 and 3).
#pragma once

#include <cstdint>

struct Ppu;

// ---- ppu_legacy.cpp ---------------------------------------------------------------------
// Draws console line `line` (1-224) into output row line - 1, columns -extra_left to
// 255 + extra_right.
void ppu_draw_whole_line_legacy(Ppu* ppu, int line);
// Colour (5-bit channels) of column x on the main (sub 0) or sub screen (sub 1); returns the
// layer: 0-3 a background, 4 a sprite with palette 4-7, 6 a sprite with palette 0-3, 5 backdrop.
// Mode 7 lines need the line's start values, which ppu_draw_whole_line_legacy sets up.
int ppu_resolve_pixel(Ppu* ppu, int x, int line, int sub, int* out_r, int* out_g, int* out_b);
// 1 when column x lies inside the combined window of layer 0-5 (5 the colour window).
int ppu_window_contains(const Ppu* ppu, int layer, int x);
// BG3 tilemap word that offset-per-tile uses: row 0 horizontal, row 1 vertical values.
uint16_t ppu_read_offset(const Ppu* ppu, int column, int row);
