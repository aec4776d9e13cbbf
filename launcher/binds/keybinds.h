// The keyboard bindings of SNES-like consoles in keybinds.ini: two players, sixteen buttons
// each (the SNES pad's twelve plus l2, r2, l3, r3 of deeper pads), one binding code per button.
// One process-wide table; UI thread (or a game runtime's main thread) only.
#pragma once

#include <cstdint>

inline constexpr int VANTRELUI_KEYBINDS_BUTTONS = 16;
inline constexpr int VANTRELUI_KEYBINDS_PATH_BYTES = 512;

// Player 1's row, then player 2's; 0 = unbound.
typedef int32_t VantreluiKeybindsTable[2][VANTRELUI_KEYBINDS_BUTTONS];

extern "C" {

// ---- keybinds.cpp ------------------------------------------------------------------------------
// The file is the folder of `path` (up to its last '/' or '\') plus "keybinds.ini" while that
// stays below 511 characters, else "keybinds.ini" in the working folder. The file is read over
// the table, or written from it when nothing exists there. Non-zero when it was read or
// written; 0 when it could be neither (a file that exists but cannot be read is left alone).
int vantrelui_keybinds_init(const char* path);
// Writes the whole file from memory, replacing it atomically; 0 when it cannot be written.
int vantrelui_keybinds_save(void);
VantreluiKeybindsTable* vantrelui_keybinds_get(void);
int vantrelui_keybinds_button_count(void);
// "a", "b", "x", "y", "l", "r", "start", "select", "up", "down", "left", "right", "l2", "r2",
// "l3", "r3"; "?" outside 0..15.
const char* vantrelui_keybinds_button_name(int button);
// Player 2 is the second row, any other number the first. Buttons outside 0..15 read 0.
int32_t vantrelui_keybinds_get_button(int player, int button);
// Memory only; the caller saves. Buttons outside 0..15 and codes outside 0..511 (mouse buttons
// have no place in this file) are ignored.
void vantrelui_keybinds_set_button(int player, int button, int32_t code);
void vantrelui_keybinds_reset_player(int player);
// Pad word from a keyboard state array indexed by scancode (512 entries): bit 0 r, 1 l, 2 x,
// 3 a, 4 right, 5 left, 6 down, 7 up, 8 start, 9 select, 10 y, 11 b. l2, r2, l3 and r3 never
// appear. 0 for a null array.
uint16_t vantrelui_keybinds_read_player(const uint8_t* keyboard_state, int player);

}  // extern "C"
