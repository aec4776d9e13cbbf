// The keyboard players' twelve SNES pad buttons, kept in keybinds.ini beside the executable, and
// the pad words read from the keyboard state through them. Main thread only.
#pragma once

#include <cstdint>

inline constexpr int KEYBINDS_BUTTONS = 12;
inline constexpr int KEYBINDS_PLAYERS = 2;
// Longest line the reader takes; a longer one is skipped whole.
inline constexpr int KEYBINDS_LINE_CHARS = 255;

// Button order of the table and the file.
enum KeybindsButton {
    KEYBINDS_A,
    KEYBINDS_B,
    KEYBINDS_X,
    KEYBINDS_Y,
    KEYBINDS_L,
    KEYBINDS_R,
    KEYBINDS_START,
    KEYBINDS_SELECT,
    KEYBINDS_UP,
    KEYBINDS_DOWN,
    KEYBINDS_LEFT,
    KEYBINDS_RIGHT,
};

// SDL scancodes per player and button; 0 = unbound.
typedef int32_t KeybindsTable[KEYBINDS_PLAYERS][KEYBINDS_BUTTONS];

// ---- keybinds.cpp -----------------------------------------------------------------------------
// The file is the folder of `path` (normally the program's own path) plus "keybinds.ini", or
// plain "keybinds.ini" when `path` is null, has no folder or the joined path would not fit 512
// bytes. Both players get the defaults, then the file is read; when nothing exists at the
// path it is created. A file that exists but cannot be read is left alone.
void keybinds_init(const char* path);
// Writes the header and both players, replacing the file atomically; false when it cannot.
bool keybinds_save(void);
// The file keybinds_init chose ("keybinds.ini" before).
const char* keybinds_path(void);
const KeybindsTable* keybinds_get(void);
int keybinds_button_count(void);
// "a", "b", ... "right"; "?" outside 0..11.
const char* keybinds_button_name(int button);
// Player 2 is the second player, any other number the first. Buttons outside 0..11 read 0 and
// ignore writes.
int32_t keybinds_get_button(int player, int button);
void keybinds_set_button(int player, int button, int32_t scancode);
void keybinds_reset_player(int player);
// Pad word, bit 0 B, 1 Y, 2 Select, 3 Start, 4 Up, 5 Down, 6 Left, 7 Right, 8 A, 9 X, 10 L,
// 11 R, from SDL's keyboard state array (PLATFORM_SDL_NUM_SCANCODES entries); 0 for null.
uint16_t keybinds_read_player_runner(const uint8_t* keyboard_state, int player);
// The same buttons in the reverse order: bit 0 R ... bit 11 B.
uint16_t keybinds_read_player(const uint8_t* keyboard_state, int player);
// Removes leading and trailing white space in place.
void trim(char* text);
