/*
 * Holds one table of keyboard codes for two players and moves it between memory and an ini file.
 * vantrelui_keybinds_init settles the path in s_path and reads the file over what s_table holds,
 * or creates the file through vantrelui_keybinds_save when there is none. The setter and the reset
 * change s_table alone, so their changes reach the disk only with the next save, which goes to the
 * path the last init chose.
 */
#include "launcher/binds/keybinds.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/launcher_binds.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "shell/keybinds.h"

namespace {

// The buttons are the wider layout's of the shell's reader.
static_assert(VANTRELUI_KEYBINDS_BUTTONS == KEYBINDS_WIDE_BUTTONS);

// X, Z, S, A, C, V, Return, Right Shift, the arrows, Q, E; no stick clicks.
constexpr int32_t kDefaults[VANTRELUI_KEYBINDS_BUTTONS] = {27, 29, 22, 4,  6,  25, 40, 229,
                                                           82, 81, 80, 79, 20, 8,  0,  0};

constexpr const char kHeader[] =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. VOD L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

VantreluiKeybindsTable s_table;
// Runs during static initialization, so both rows hold the defaults before the first load. A
// button the file does not mention then keeps its default key.
[[maybe_unused]] const bool s_table_set = [] {
    for (int32_t* player : s_table) std::memcpy(player, kDefaults, sizeof kDefaults);
    return true;
}();
char s_path[VANTRELUI_KEYBINDS_PATH_BYTES] = "keybinds.ini";

int row(int player) {
    return player == 2 ? 1 : 0;
}

}  // namespace

int vantrelui_keybinds_init(const char* path) {
    // One byte short of the buffer: the joined path keeps below 511 characters.
    keybinds_path_beside(path, s_path, sizeof s_path - 1);
    std::string text;
    switch (binds_read_file(s_path, &text)) {
        case BindsRead::Missing: return vantrelui_keybinds_save();
        case BindsRead::Unreadable: return 0;
        case BindsRead::Ok: break;
    }
    // One variable serves the whole loop, so what one line sets in it is still there for the lines
    // below.
    int player = -1;
    std::vector<std::string> lines = binds_split_lines(text);
    for (size_t i = 0; i < lines.size(); i++)
        keybinds_read_line(s_path, static_cast<int>(i + 1), lines[i].data(), lines[i].size(), &player,
                           keybinds_wide_button_names(), VANTRELUI_KEYBINDS_BUTTONS, &s_table[0][0]);
    // A text without a closing newline is reported, yet its last line has been read like the
    // others. An empty file passes in silence.
    if (!text.empty() && text.back() != '\n') keybinds_report_cut(s_path, static_cast<int>(lines.size()));
    platform_diag_file(stdout, "Keybinds", "[Keybinds] Loaded %s\n", s_path);
    return 1;
}

int vantrelui_keybinds_save(void) {
    if (!s_path[0]) std::snprintf(s_path, sizeof s_path, "keybinds.ini");
    // The text is built anew from the header and the table, so notes a user added to the file do
    // not survive a save.
    std::string text = kHeader;
    // The table goes in flat with 16 as the row width: player 2's start, button 6, is element 16 +
    // 6 = 22.
    keybinds_append_players(&text, keybinds_wide_button_names(), VANTRELUI_KEYBINDS_BUTTONS, &s_table[0][0]);
    if (!binds_write_text(s_path, text)) return 0;
    platform_diag_file(stdout, "Keybinds", "[Keybinds] Wrote %s\n", s_path);
    return 1;
}

VantreluiKeybindsTable* vantrelui_keybinds_get(void) {
    return &s_table;
}

int vantrelui_keybinds_button_count(void) {
    return VANTRELUI_KEYBINDS_BUTTONS;
}

const char* vantrelui_keybinds_button_name(int button) {
    return button >= 0 && button < VANTRELUI_KEYBINDS_BUTTONS ? keybinds_wide_button_names()[button] : "?";
}

int32_t vantrelui_keybinds_get_button(int player, int button) {
    if (button < 0 || button >= VANTRELUI_KEYBINDS_BUTTONS) return 0;
    return s_table[row(player)][button];
}

void vantrelui_keybinds_set_button(int player, int button, int32_t code) {
    if (button < 0 || button >= VANTRELUI_KEYBINDS_BUTTONS) return;
    // Zero passes this check, and storing it is how a button becomes unbound.
    if (code < 0 || code > BINDING_SCANCODE_LAST) return;
    s_table[row(player)][button] = code;
}

void vantrelui_keybinds_reset_player(int player) {
    std::memcpy(s_table[row(player)], kDefaults, sizeof kDefaults);
}

uint16_t vantrelui_keybinds_read_player(const uint8_t* keyboard_state, int player) {
    return keybinds_pad_word_reversed(s_table[row(player)], keyboard_state);
}
