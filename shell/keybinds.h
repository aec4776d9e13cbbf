// The keyboard players' twelve SNES pad buttons, kept in keybinds.ini beside the executable, and
// the pad words read from the keyboard state through them. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// ---- keybinds.cpp: the file's rules, shared with the launcher's wider layout ---------------
// The launcher's wider layout of the same file: the twelve buttons above in their order, then
// "l2", "r2", "l3", "r3" of deeper pads, which the twelve-button reader passes over.
inline constexpr int KEYBINDS_WIDE_BUTTONS = 16;
const char* const* keybinds_wide_button_names(void);
// The folder of `path` (up to its last '/' or '\') plus "keybinds.ini" when that fits `size`
// bytes with its terminator; otherwise, and for a null path or one without a folder,
// "keybinds.ini".
void keybinds_path_beside(const char* path, char* out, size_t size);
// SDL's scancode of a key name, then a few spellings SDL does not know ("enter", "lshift",
// "esc" ...); 0 for an empty value, "None" and unknown names.
int32_t keybinds_scancode_from_value(const char* value);
// One line, trimmed in place: "[player1]" and "[player2]" (case counts) set `*player` to 0 or 1,
// any other section to -1; in a player's section "name = key" stores the key's scancode at
// table[player * buttons + button] for the button called `name` (case ignored). What the line
// did not give goes to `problem` (emptied first; null: not said): another section, a line of a
// player's section without '=', a button neither layout has, a key name nobody knows (the button
// is unbound, as for "None").
void keybinds_apply_line(char* line, int* player, const char* const* names, int buttons, int32_t* table,
                         std::string* problem = nullptr);
// Says what line `line_no` of the file at `path` did not give: "[Keybinds] PATH:N: PROBLEM".
void keybinds_report_line(const char* path, int line_no, const std::string& problem);
// Line `line_no` of the file at `path` as every reader of the file takes it: `length` bytes
// without the line feed (and room for a terminator after them), read up to a NUL byte, which is
// said, then applied as keybinds_apply_line does, with what it did not give said. `*player`
// carries the section from one line to the next (-1 before the first).
void keybinds_read_line(const char* path, int line_no, char* line, size_t length, int* player,
                        const char* const* names, int buttons, int32_t* table);
// Says that the file ends inside its line `line_no`: the writer ends every line with a line
// feed, so a file whose last byte is none was cut short.
void keybinds_report_cut(const char* path, int line_no);
// Both players' sections: the header line, one "%-7s = %s" line per button (the scancode's name,
// "None" when it has none), an empty line.
void keybinds_append_players(std::string* text, const char* const* names, int buttons, const int32_t* table);
// The pad words of keybinds_read_player_runner and keybinds_read_player from the codes of the
// twelve buttons in table order (`binds`); codes outside 1..511 read as unbound.
uint16_t keybinds_pad_word(const int32_t* binds, const uint8_t* keyboard_state);
uint16_t keybinds_pad_word_reversed(const int32_t* binds, const uint8_t* keyboard_state);
