/*
 * Keeps one SDL scancode per player and button, and turns SDL's keyboard state into pad words
 * through that table. keybinds_init picks the file, fills the table with defaults and lets the
 * file's lines overwrite single entries, so a button the file does not name keeps its default.
 * Each line goes from read_file through keybinds_read_line to keybinds_apply_line, while the
 * caller carries the current section from one line to the next. Saving goes the other way and
 * rebuilds the whole file from the table. The table and the path are statics without a lock.
 */
#include "shell/keybinds.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "platform/platform_sdl.h"

namespace {

// Counts the terminator, so the longest path held has 511 characters.
constexpr size_t PATH_BYTES = 512;
constexpr const char* FILE_NAME = "keybinds.ini";

// The twelve buttons, then the wider layout's.
constexpr const char* kButtonNames[KEYBINDS_WIDE_BUTTONS] = {
    "a", "b", "x", "y", "l", "r", "start", "select", "up", "down", "left", "right", "l2", "r2", "l3", "r3",
};

// X, Z, S, A, C, V, Return, Right Shift and the arrows, as SDL numbers them.
constexpr int32_t kDefaults[KEYBINDS_BUTTONS] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79};

// Pad-word bit of each button, the SNES joypad's serial order (B Y Select Start Up Down Left
// Right A X L R).
constexpr int kRunnerBit[KEYBINDS_BUTTONS] = {8, 0, 9, 1, 10, 11, 3, 2, 4, 5, 6, 7};

// Spellings SDL does not know, for keys users name that way.
struct Fallback {
    // Must be lower case: keybinds_scancode_from_value lowers the value before comparing, so a
    // capital here would never match.
    const char* name;
    int32_t scancode;
};
constexpr Fallback kFallbacks[] = {
    {"enter", 40},  {"return", 40}, {"tab", 43},       {"space", 44},  {"lshift", 225}, {"rshift", 229},
    {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"escape", 41}, {"esc", 41},     {"backspace", 42},
};

constexpr const char kHeader[] =
    "# SNES Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";
// Pins the header's length without its terminator. An edit that changes the length must change
// this number too, or the build stops.
static_assert(sizeof kHeader - 1 == 497);

// Starts as zeros, so every button is unbound until keybinds_init, a reset or a setter fills it.
KeybindsTable s_table;
char s_path[PATH_BYTES] = "keybinds.ini";

// Turns the public player numbers 1 and 2 into rows 0 and 1; any other number gives row 0, so the
// index stays inside the table. The `*player` of keybinds_apply_line is already a row and must not
// pass through here.
int player_index(int player) {
    return player == 2 ? 1 : 0;
}

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool equal_no_case(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    // The loop stops where either text ends, so this holds only when both end together: "None" and
    // "Non" differ.
    return *a == *b;
}

// A text of the file as a message shows it: control characters as '?', cut at 40 bytes.
std::string shown(const char* text) {
    std::string out;
    for (const char* p = text; *p && out.size() < 40; p++)
        out.push_back(static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f ? '?' : *p);
    return out;
}

}  // namespace

// SDL's own names win; the fallback table is consulted only when SDL returns 0.
int32_t keybinds_scancode_from_value(const char* value) {
    if (!*value) return 0;
    const int code = platform_sdl_get_scancode_from_name(value);
    if (code) return code;
    // A longer value is cut to 31 characters. That cannot cause a false match, as the longest
    // fallback name has nine.
    char lower[32];
    size_t n = 0;
    for (; value[n] && n < sizeof lower - 1; n++)
        lower[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(value[n])));
    lower[n] = '\0';
    for (const Fallback& f : kFallbacks)
        if (std::strcmp(lower, f.name) == 0) return f.scancode;
    return 0;  // "None" and every unknown name
}

void keybinds_apply_line(char* line, int* player, const char* const* names, int buttons, int32_t* table,
                         std::string* problem) {
    if (problem) problem->clear();
    auto say = [problem](const char* what, const char* text, const char* after) {
        if (problem) *problem = std::string(what) + " '" + shown(text) + "'" + after;
    };
    // Also drops a carriage return left at the line's end, so files with either line ending read
    // alike.
    trim(line);
    if (!*line || *line == '#' || *line == ';') return;
    if (*line == '[') {
        char* name = line + 1;
        // Text after the bracket is ignored, and a missing bracket is tolerated: "[player1" still
        // selects row 0.
        if (char* end = std::strchr(name, ']')) *end = '\0';
        *player = std::strcmp(name, "player1") == 0 ? 0 : std::strcmp(name, "player2") == 0 ? 1 : -1;
        if (*player < 0) say("Unknown section", name, "; its lines are passed over");
        return;
    }
    // Passes over lines before the first section and those in an unknown one; the unknown
    // section's own line has already been reported.
    if (*player < 0) return;
    // Splits at the first '=', so the value may itself be that character: "a = =" gives the name
    // "a" and the value "=".
    char* eq = std::strchr(line, '=');
    if (!eq) {
        say("Expecting 'key = value', not", line, "");
        return;
    }
    *eq = '\0';
    char* value = eq + 1;
    trim(line);
    trim(value);
    for (char* p = line; *p; p++) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    for (int b = 0; b < buttons; b++) {
        if (std::strcmp(line, names[b]) == 0) {
            // A result of 0 is stored too, so an unknown key name unbinds the button instead of
            // keeping its default. The table is flat: row 1, button 3 is entry 15 with 12 buttons
            // and entry 19 with 16.
            const int32_t code = keybinds_scancode_from_value(value);
            table[*player * buttons + b] = code;
            if (code == 0 && *value && !equal_no_case(value, "None"))
                say("Unknown key name", value, ("; " + std::string(names[b]) + " is left unbound").c_str());
            return;
        }
    }
    // For a twelve-button reader this accepts "l2", "r2", "l3" and "r3" in silence, as the same
    // file may carry them. With 16 buttons the loop has nothing to do.
    for (int b = buttons; b < KEYBINDS_WIDE_BUTTONS; b++)
        if (std::strcmp(line, kButtonNames[b]) == 0) return;
    say("Unknown button", line, "");
}

const char* const* keybinds_wide_button_names(void) {
    return kButtonNames;
}

void keybinds_report_line(const char* path, int line_no, const std::string& problem) {
    platform_diag("Keybinds", "[Keybinds] %s:%d: %s\n", path, line_no, problem.c_str());
}

void keybinds_read_line(const char* path, int line_no, char* line, size_t length, int* player,
                        const char* const* names, int buttons, int32_t* table) {
    // Looks before keybinds_apply_line runs, because that writes terminators of its own into the
    // line.
    if (std::memchr(line, 0, length))
        keybinds_report_line(path, line_no, "The line holds a NUL byte; read up to it");
    line[length] = '\0';
    std::string problem;
    keybinds_apply_line(line, player, names, buttons, table, &problem);
    if (!problem.empty()) keybinds_report_line(path, line_no, problem);
}

void keybinds_report_cut(const char* path, int line_no) {
    keybinds_report_line(path, line_no, "The file ends inside this line; it may have been cut short");
}

void keybinds_path_beside(const char* path, char* out, size_t size) {
    // The fallback goes in first, so each way out below leaves a usable name in `out`.
    std::snprintf(out, size, "%s", FILE_NAME);
    if (!path) return;
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    // The later separator ends the folder, which allows mixed paths: "games/x\run.exe" becomes
    // "games/x\keybinds.ini".
    const char* sep = backslash > slash ? backslash : slash;
    if (!sep) return;
    const int folder = static_cast<int>(sep - path + 1);
    std::string joined(path, static_cast<size_t>(folder));
    joined += FILE_NAME;
    if (joined.size() < size) std::memcpy(out, joined.c_str(), joined.size() + 1);
}

// Appends to what `text` already holds. The output reads back through keybinds_apply_line: the
// padding before '=' is trimmed there, and "None" returns as 0.
void keybinds_append_players(std::string* text, const char* const* names, int buttons, const int32_t* table) {
    char line[128];  // SDL's longest key name has 20-odd characters
    for (int p = 0; p < KEYBINDS_PLAYERS; p++) {
        std::snprintf(line, sizeof line, "[%s]\n", p == 0 ? "player1" : "player2");
        *text += line;
        for (int b = 0; b < buttons; b++) {
            const char* name = platform_sdl_get_scancode_name(table[p * buttons + b]);
            std::snprintf(line, sizeof line, "%-7s = %s\n", names[b], *name ? name : "None");
            *text += line;
        }
        *text += '\n';
    }
}

namespace {

// Reads line by line; a line longer than KEYBINDS_LINE_CHARS is dropped as a whole, its tail
// never taken for a line of its own. A carriage return before the newline does not count.
void read_file(FILE* file) {
    char line[KEYBINDS_LINE_CHARS + 2];  // the characters, a carriage return, the terminator
    size_t length = 0;
    bool overflow = false;
    int player = -1;
    for (int line_no = 1;; line_no++) {
        int c;
        while ((c = std::getc(file)) != EOF && c != '\n') {
            // Keeps up to 256 bytes and leaves the last place for the terminator
            // keybinds_read_line writes. Further bytes are consumed but not stored, so the next
            // round starts on a real new line.
            if (length < sizeof line - 1)
                line[length++] = static_cast<char>(c);
            else
                overflow = true;
        }
        // The normal end: the last byte was a line feed, or the file is empty.
        if (c == EOF && length == 0 && !overflow) return;
        // A full buffer is acceptable only when its last byte is a carriage return: 255 characters
        // plus '\r' pass, 256 characters do not.
        const bool too_long = overflow || (length == sizeof line - 1 && line[length - 1] != '\r');
        if (too_long) {
            keybinds_report_line(
                s_path, line_no,
                "Longer than " + std::to_string(KEYBINDS_LINE_CHARS) + " characters; skipped");
        } else {
            keybinds_read_line(s_path, line_no, line, length, &player, kButtonNames, KEYBINDS_BUTTONS,
                               &s_table[0][0]);
        }
        // The unfinished line has already been applied if it fitted; this only adds the warning.
        if (c == EOF) {
            keybinds_report_cut(s_path, line_no);
            return;
        }
        length = 0;
        overflow = false;
    }
}

}  // namespace

// White space alone leaves an empty text: `start` stops at the terminator and `n` is 0.
void trim(char* text) {
    char* start = text;
    while (is_space(*start)) start++;
    size_t n = std::strlen(start);
    while (n > 0 && is_space(start[n - 1])) n--;
    // The two ranges can overlap, which memcpy does not allow.
    std::memmove(text, start, n);
    text[n] = '\0';
}

// The defaults must be in place before the file is looked at: they are what a new file receives,
// what stays when reading fails, and what the file's lines overwrite.
void keybinds_init(const char* path) {
    keybinds_path_beside(path, s_path, sizeof s_path);
    keybinds_reset_player(1);
    keybinds_reset_player(2);

    if (!platform_file_exists(s_path)) {
        keybinds_save();
        return;
    }
    // Something is there: a folder, a file without read access or anything else unreadable
    // keeps the defaults in force but is never replaced, so the user's bindings survive.
    if (!platform_regular_file_size(s_path, nullptr)) return;
    // Binary mode keeps carriage returns in the data on Windows, and read_file allows for them.
    FILE* file = std::fopen(s_path, "rb");
    if (!file) return;
    read_file(file);
    std::fclose(file);
    platform_diag_file(stdout, "Keybinds", "[Keybinds] Loaded %s\n", s_path);
}

// Comments and extra lines a user added are not kept, since the text comes from the header and the
// table alone. It is complete in memory before the file is touched.
bool keybinds_save(void) {
    std::string text = kHeader;
    keybinds_append_players(&text, kButtonNames, KEYBINDS_BUTTONS, &s_table[0][0]);
    if (!platform_write_file_atomic(s_path, text.data(), text.size())) return false;
    platform_diag_file(stdout, "Keybinds", "[Keybinds] Wrote %s\n", s_path);
    return true;
}

const char* keybinds_path(void) {
    return s_path;
}

// Points at the live table, so later setter calls and resets show through it.
const KeybindsTable* keybinds_get(void) {
    return &s_table;
}

int keybinds_button_count(void) {
    return KEYBINDS_BUTTONS;
}

const char* keybinds_button_name(int button) {
    return button >= 0 && button < KEYBINDS_BUTTONS ? kButtonNames[button] : "?";
}

int32_t keybinds_get_button(int player, int button) {
    if (button < 0 || button >= KEYBINDS_BUTTONS) return 0;
    return s_table[player_index(player)][button];
}

// The scancode is stored unchecked; keybinds_pad_word does the range check when it reads. Nothing
// reaches the file until keybinds_save.
void keybinds_set_button(int player, int button, int32_t scancode) {
    if (button < 0 || button >= KEYBINDS_BUTTONS) return;
    s_table[player_index(player)][button] = scancode;
}

// Copies one whole row, which kDefaults matches in size and type. The other player and the file
// are untouched.
void keybinds_reset_player(int player) {
    std::memcpy(s_table[player_index(player)], kDefaults, sizeof kDefaults);
}

// Table order and bit order differ, so each held key goes through kRunnerBit: button "a" is entry
// 0 but sets bit 8, giving 0x100.
uint16_t keybinds_pad_word(const int32_t* binds, const uint8_t* keyboard_state) {
    if (!keyboard_state) return 0;
    uint16_t word = 0;
    for (int b = 0; b < KEYBINDS_BUTTONS; b++) {
        const int32_t code = binds[b];
        // Tables take any number from their setters; the state array has a fixed length.
        if (code > 0 && code < PLATFORM_SDL_NUM_SCANCODES && keyboard_state[code])
            word |= static_cast<uint16_t>(1u << kRunnerBit[b]);
    }
    return word;
}

// Mirrors the twelve bits, bit n going to 11 - n: "a" moves from bit 8 to bit 3, so 0x100 becomes
// 0x008.
uint16_t keybinds_pad_word_reversed(const int32_t* binds, const uint8_t* keyboard_state) {
    const uint16_t runner = keybinds_pad_word(binds, keyboard_state);
    uint16_t word = 0;
    for (int bit = 0; bit < KEYBINDS_BUTTONS; bit++)
        if (runner & (1u << bit)) word |= static_cast<uint16_t>(1u << (KEYBINDS_BUTTONS - 1 - bit));
    return word;
}

uint16_t keybinds_read_player_runner(const uint8_t* keyboard_state, int player) {
    return keybinds_pad_word(s_table[player_index(player)], keyboard_state);
}

uint16_t keybinds_read_player(const uint8_t* keyboard_state, int player) {
    return keybinds_pad_word_reversed(s_table[player_index(player)], keyboard_state);
}
