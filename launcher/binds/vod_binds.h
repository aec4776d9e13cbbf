// The PlayStation game runtime's keyboard bindings in keybinds.ini: five players, 24 inputs, a
// primary and a second key each. One process-wide copy, loaded on first use; every change
// rewrites the whole file. One thread.
#pragma once

#include <cstdint>

inline constexpr int VUI_VOD_PLAYERS = 5;
inline constexpr int VUI_VOD_INPUTS = 24;

extern "C" {

// ---- vod_binds.cpp ---------------------------------------------------------------------------
// Players 0..4, inputs 0..23 (up, down, left, right, triangle, circle, cross, square, l1, l2, r1,
// r2, l3, r3, start, select, the left stick's and the right stick's up, down, left, right). The
// path is used as given. Out-of-range numbers read 0 and change nothing. Operations that write
// answer 1, or 0 when the file could not be written: memory then holds what the file holds.

// Loads the file. A missing file is written with the defaults; a file of another layout (none of
// this layout's own inputs) is kept as "<path>.bak" (or the first free "<path>.bak.N") and
// replaced by the defaults.
void vui_vod_binds_init(const char* path);
int32_t vui_vod_binds_get(const char* path, int player, int input);
// The primary; a second key equal to a non-zero code is cleared.
int vui_vod_binds_set(const char* path, int player, int input, int32_t code);
// Slot 1 is the second key, any other slot the primary.
int32_t vui_vod_binds_get_slot(const char* path, int player, int input, int slot);
// Slot 1: a primary equal to a non-zero code is cleared, then the second key set; any other slot
// as vui_vod_binds_set.
int vui_vod_binds_set_slot(const char* path, int player, int input, int slot, int32_t code);
int vui_vod_binds_save(const char* path);
// The player's primaries to the defaults, its second keys to none.
int vui_vod_binds_reset(const char* path, int player);

}  // extern "C"
