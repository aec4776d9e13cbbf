// Output colour table: a 32,768-entry map from 15-bit console colours to the 32-bit colours a
// television tube would show, applied to finished frames by the host.
#pragma once

#include <cstddef>
#include <cstdint>

// Kinds: 0 raw (table off), 1 CRT, 2 composite-video CRT, 3 aperture-grille tube.
constexpr int SNES_COLOR_LUT_RAW = 0;
constexpr int SNES_COLOR_LUT_CRT = 1;
constexpr int SNES_COLOR_LUT_COMPOSITE = 2;
constexpr int SNES_COLOR_LUT_APERTURE_GRILLE = 3;

// ---- color_lut.cpp ----------------------------------------------------------------------
// "raw", "crt", "composite", "trinitron" (exact case) to 0-3; 1 when recognised, else 0.
int snes_color_lut_kind_from_name(const char* text, int* out_kind);
// Display name; kinds above 3 are "Raw".
const char* snes_color_lut_kind_name(int kind);
// 1 table built and active, 0 table off (kind 0), -1 unknown kind or no memory.
int snes_color_lut_setup_kind(int kind);
// From PELLORY_SCREEN: 1 built, 0 nothing changed or the build failed.
int snes_color_lut_setup();
int snes_color_lut_active();
// Maps `count` (R << 16 | G << 8 | B) pixels through the table, keeping each top byte; copies
// them unchanged while the table is off. `src` and `dst` may be the same buffer.
void snes_color_lut_map(const uint32_t* src, uint32_t* dst, size_t count);
