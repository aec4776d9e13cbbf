/*
 * Turns ini text into the settings in g_config and into two lookup maps, one from keys and one
 * from gamepad buttons to command numbers, and writes a fixed set of settings back.
 * ParseConfigFile loads defaults, empties both maps, reads the main file, its includes and
 * config.local.ini, and only then adds built-in bindings for what no file gave. Each line passes
 * through HandleIniConfig, which is also the path for reloading one section. Everything is kept in
 * file-level state without locks. ConfigReset clears the mode switches, so they have to be set
 * after it and before the read. WriteConfigFile merges current values into the existing text and
 * keeps the lines it does not manage.
 */
#include "host/config.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "host/config_schema.h"
#include "host/host_report.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "shell/util.h"

// The shader field points into a text held by s_kept_texts, so a copy of this struct must not be
// used after ConfigReset.
Config g_config;

// ---- Tables ---------------------------------------------------------------------------------

const KeyNameId kKeyNameId[kKeyNameIdCount] = {
    {"Null", kKeys_Null, 65535},
    {"Controls", kKeys_Controls, 12},
    {"ControlsP2", kKeys_ControlsP2, 12},
    {"Load", kKeys_Load, 20},
    {"Save", kKeys_Save, 20},
    {"Fullscreen", kKeys_Fullscreen, 1},
    {"Reset", kKeys_Reset, 1},
    {"Pause", kKeys_Pause, 1},
    {"PauseDimmed", kKeys_PauseDimmed, 1},
    {"Turbo", kKeys_Turbo, 1},
    {"WindowBigger", kKeys_WindowBigger, 1},
    {"WindowSmaller", kKeys_WindowSmaller, 1},
    {"VolumeUp", kKeys_VolumeUp, 1},
    {"VolumeDown", kKeys_VolumeDown, 1},
    {"DisplayPerf", kKeys_DisplayPerf, 1},
    {"ToggleRenderer", kKeys_ToggleRenderer, 1},
    {"ToggleWidescreen", kKeys_ToggleWidescreen, 1},
    {"SaveStateMenu", kKeys_SaveStateMenu, 1},
    {"Rewind", kKeys_Rewind, 1},
    {"Screenshot", kKeys_Screenshot, 1},
    {"OpenLauncher", kKeys_OpenLauncher, 1},
};

// Runs parallel to kGamepadKeyIds. gamepad_bind_item takes the first name that begins the text, so
// "Back" has to stand before "B"; the other way round, "Back" would match "B" and leave "ack"
// over.
const char* const kGamepadKeyNames[kGamepadKeyCount] = {
    "Back",      "Guide", "Start", "L3", "R3", "L1", "R1", "DpadUp", "DpadDown", "DpadLeft",
    "DpadRight", "L2",    "R2",    "Lb", "Rb", "A",  "B",  "X",      "Y",
};
// Button number of the name at the same index. "L1" and "Lb" both give 9, "R1" and "Rb" both give
// 10, so either spelling binds the same button.
const uint8_t kGamepadKeyIds[kGamepadKeyCount] = {4,  5,  6,  7, 8,  9, 10, 11, 12, 13,
                                                  14, 15, 16, 9, 10, 0, 1,  2,  3};

// The same numbering as kGamepadKeyIds, limited to the buttons the default layout uses.
enum : uint8_t {
    PAD_A = 0,
    PAD_B = 1,
    PAD_X = 2,
    PAD_Y = 3,
    PAD_BACK = 4,
    PAD_START = 6,
    PAD_L1 = 9,
    PAD_R1 = 10,
    PAD_DPAD_UP = 11,
    PAD_DPAD_DOWN = 12,
    PAD_DPAD_LEFT = 13,
    PAD_DPAD_RIGHT = 14,
};
// Entry k is the button for command kKeys_Controls + k, in the order Up, Down, Left, Right,
// Select, Start, A, B, X, Y, L, R. Pad B therefore drives command A, and pad Y drives command X.
const uint8_t kDefaultGamepadCmds[12] = {
    PAD_DPAD_UP, PAD_DPAD_DOWN, PAD_DPAD_LEFT, PAD_DPAD_RIGHT, PAD_BACK, PAD_START,
    PAD_B,       PAD_A,         PAD_Y,         PAD_X,          PAD_L1,   PAD_R1,
};

// Scancode-flagged keys carry the USB HID usage number of the key in their low bits.
static constexpr uint32_t scancode_key(uint32_t usage) {
    return HOST_KEYSYM_SCANCODE_FLAG | usage;
}
// Packs a key into 16 bits: the low 9 bits hold the key and one flag tells a scancode from a
// character code. Without the flag, usage 82 (Up) and the character 'R', also 82, would be the
// same key. Modifier bits are OR-ed in by the callers.
static constexpr uint16_t key_code_of(uint32_t keycode) {
    return static_cast<uint16_t>(((keycode & HOST_KEYSYM_SCANCODE_FLAG) ? KEYCODE_SCANCODE_BIT : 0) |
                                 (keycode & 0x1FF));
}

// F13 does not follow F12, which is 69, so the two groups of function keys need separate
// arithmetic. Keypad 0 comes after keypad 9, not before keypad 1.
enum : uint32_t {
    USAGE_F1 = 58,
    USAGE_F13 = 104,
    USAGE_RIGHT = 79,
    USAGE_LEFT = 80,
    USAGE_DOWN = 81,
    USAGE_UP = 82,
    USAGE_KP_MINUS = 86,
    USAGE_KP_PLUS = 87,
    USAGE_KP_1 = 89,
    USAGE_KP_0 = 98,
    USAGE_LCTRL = 224,
    USAGE_LSHIFT = 225,
    USAGE_LALT = 226,
    USAGE_RCTRL = 228,
    USAGE_RSHIFT = 229,
    USAGE_RALT = 230,
};

static constexpr uint16_t KC_UP = key_code_of(scancode_key(USAGE_UP));
static constexpr uint16_t KC_DOWN = key_code_of(scancode_key(USAGE_DOWN));
static constexpr uint16_t KC_LEFT = key_code_of(scancode_key(USAGE_LEFT));
static constexpr uint16_t KC_RIGHT = key_code_of(scancode_key(USAGE_RIGHT));
static constexpr uint16_t KC_RSHIFT = key_code_of(scancode_key(USAGE_RSHIFT));
static constexpr uint16_t KC_KP_PLUS = key_code_of(scancode_key(USAGE_KP_PLUS));
static constexpr uint16_t KC_KP_MINUS = key_code_of(scancode_key(USAGE_KP_MINUS));
// Holds for n from 1 to 12 only: kc_f(12) is usage 69, but 13 would give 70, which is PrintScreen.
static constexpr uint16_t kc_f(int n) {
    return key_code_of(scancode_key(USAGE_F1 + n - 1));
}

// These two are plain character codes, so unlike the arrow keys they carry no scancode flag.
static constexpr uint16_t KC_RETURN = 0x0D, KC_TAB = 0x09;
static constexpr uint16_t KC_SHIFT_F(int n) {
    return KEYCODE_SHIFT | kc_f(n);
}

// clang-format off
const uint16_t kDefaultKbdControls[kKeys_Total] = {
    0,
    // Controls: Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R
    KC_UP, KC_DOWN, KC_LEFT, KC_RIGHT, KC_RSHIFT, KC_RETURN, 'x', 'z', 's', 'a', 'c', 'v',
    // ControlsP2
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // Load slots 1..20
    kc_f(1), kc_f(2), kc_f(3), kc_f(4), kc_f(5), kc_f(6), kc_f(7), kc_f(8), kc_f(9), kc_f(10),
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // Save slots 1..20
    KC_SHIFT_F(1), KC_SHIFT_F(2), KC_SHIFT_F(3), KC_SHIFT_F(4), KC_SHIFT_F(5),
    KC_SHIFT_F(6), KC_SHIFT_F(7), KC_SHIFT_F(8), KC_SHIFT_F(9), KC_SHIFT_F(10),
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    KEYCODE_ALT | KC_RETURN,  // Fullscreen
    KEYCODE_CTRL | 'r',       // Reset
    KEYCODE_SHIFT | 'p',      // Pause
    'p',                      // PauseDimmed
    KC_TAB,                   // Turbo
    0,                        // WindowBigger
    0,                        // WindowSmaller
    'f',                      // DisplayPerf
    'r',                      // ToggleRenderer
    KEYCODE_ALT | 'w',        // ToggleWidescreen
    KC_KP_PLUS,               // VolumeUp
    KC_KP_MINUS,              // VolumeDown
    kc_f(11),                 // SaveStateMenu
    kc_f(12),                 // Rewind
    0,                        // Screenshot
    0,                        // OpenLauncher
};
// clang-format on

const char kDefaultConfigIniContent[] =
    "[General]\n"
    "# Automatically save state on quit and reload on start\n"
    "Autosave = 0\n"
    "\n"
    "# Disable the SDL_Delay that happens each frame (slightly better\n"
    "# perf if your display is set to exactly 60hz)\n"
    "DisableFrameDelay = 0\n"
    "\n"
    "[Graphics]\n"
    "# Window size (Auto or WidthxHeight)\n"
    "WindowSize = Auto\n"
    "\n"
    "# Fullscreen mode (0=windowed, 1=desktop fullscreen, 2=fullscreen w/mode change)\n"
    "Fullscreen = 0\n"
    "\n"
    "# Window scale (1=100%, 2=200%, 3=300%, etc.)\n"
    "WindowScale = 3\n"
    "\n"
    "# Use the optimized SNES PPU implementation\n"
    "NewRenderer = 1\n"
    "\n"
    "# Don't keep the aspect ratio\n"
    "IgnoreAspectRatio = 0\n"
    "\n"
    "# Remove the sprite limits per scan line\n"
    "NoSpriteLimits = 1\n"
    "\n"
    "[Sound]\n"
    "EnableAudio = 1\n"
    "# 0..100; VolumeUp / VolumeDown move it in 5% steps and show a bar.\n"
    "Volume = 100\n"
    "AudioFreq = 32000\n"
    "AudioChannels = 2\n"
    "AudioSamples = 512\n"
    "\n"
    "[KeyMap]\n"
    "# This section is for system-level shortcuts (save/load state,\n"
    "# fullscreen, pause, etc.). The 12 SNES controller buttons live\n"
    "# in keybinds.ini next to the executable.\n"
    "Fullscreen = Alt+Return\n"
    "Reset = Ctrl+r\n"
    "Pause = Shift+p\n"
    "PauseDimmed = p\n"
    "Turbo = Tab\n"
    "WindowBigger = Ctrl+Up\n"
    "WindowSmaller = Ctrl+Down\n"
    "VolumeUp = Keypad +\n"
    "VolumeDown = Keypad -\n"
    "DisplayPerf = f\n"
    "ToggleRenderer = r\n"
    "SaveStateMenu = F11\n"
    "Rewind = F12\n"
    "Load =      F1,     F2,     F3,     F4,     F5,     F6,     F7,     F8,     F9,     F10\n"
    "Save = Shift+F1,Shift+F2,Shift+F3,Shift+F4,Shift+F5,Shift+F6,Shift+F7,Shift+F8,Shift+F9,Shift+F10\n"
    "\n"
    "[GamepadMap]\n"
    "# Enable each player's gamepad slot. SDL_GameController-compatible\n"
    "# controllers (Xbox, PlayStation, Switch Pro, etc.) auto-detect\n"
    "# when plugged in. Set to false to force keyboard-only.\n"
    "EnableGamepad1 = true\n"
    "EnableGamepad2 = true\n"
    "\n"
    "# Default Xbox-layout mapping. Order matches kKeys_Controls:\n"
    "#   Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R\n"
    "# Edit + restart to rebind. Shoulder = L1/Lb (top), trigger = L2.\n"
    "Controls =   DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
    "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n";

// STATE_MENU_HEAD is an offset into this text, so a change of length stops the build until that
// cut point has been checked as well.
static_assert(sizeof(kDefaultConfigIniContent) == 1983 + 1, "default config.ini text changed length");

// The first 1,164 characters are lines 1..50; lines 51..53 (SaveStateMenu, Rewind, Load) are
// replaced and the rest follows from line 54 (Save).
enum { STATE_MENU_HEAD = 1164, STATE_MENU_TEXT_BYTES = 2112 };

// Builds the text on the first call and hands out the same static buffer from then on; an empty
// first character means it is not built yet. Load slots 7 and 8 sit on F11 and F12 in this text
// because F7 and F8 open the state menu and rewind, matching builtin_key.
const char* ConfigStateMenuDefaultText(void) {
    static char s_text[STATE_MENU_TEXT_BYTES];
    if (!s_text[0]) {
        // Finds the line for the save slots; the earlier "SaveStateMenu" line does not match
        // because the search text has a blank after "Save".
        const char* tail = std::strstr(kDefaultConfigIniContent, "Save = Shift+F1");
        std::snprintf(s_text, sizeof(s_text), "%.*s%s%s", STATE_MENU_HEAD, kDefaultConfigIniContent,
                      "SaveStateMenu = F7\nRewind = F8\nLoad = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n", tail);
    }
    return s_text;
}

// ---- Key names --------------------------------------------------------------------------------

struct KeyName {
    // May hold blanks or a '+', as in "Keypad +", which is why modifiers are taken off as prefixes
    // instead of splitting an item at every '+'.
    const char* name;
    uint32_t keycode;
};

// Read in both directions: ConfigKeyFromName looks up by name and key_name_of by code. Both return
// the first match, so a second entry for a name or a code would not be reached from that side.
static const KeyName kKeyNames[] = {
    {"Return", 0x0D},
    {"Escape", 0x1B},
    {"Backspace", 0x08},
    {"Tab", 0x09},
    {"Space", 0x20},
    {"Delete", 0x7F},
    {"CapsLock", scancode_key(57)},
    {"PrintScreen", scancode_key(70)},
    {"ScrollLock", scancode_key(71)},
    {"Pause", scancode_key(72)},
    {"Insert", scancode_key(73)},
    {"Home", scancode_key(74)},
    {"PageUp", scancode_key(75)},
    {"End", scancode_key(77)},
    {"PageDown", scancode_key(78)},
    {"Right", scancode_key(USAGE_RIGHT)},
    {"Left", scancode_key(USAGE_LEFT)},
    {"Down", scancode_key(USAGE_DOWN)},
    {"Up", scancode_key(USAGE_UP)},
    {"Numlock", scancode_key(83)},
    {"Keypad /", scancode_key(84)},
    {"Keypad *", scancode_key(85)},
    {"Keypad -", scancode_key(USAGE_KP_MINUS)},
    {"Keypad +", scancode_key(USAGE_KP_PLUS)},
    {"Keypad Enter", scancode_key(88)},
    {"Keypad .", scancode_key(99)},
    {"Application", scancode_key(101)},
    {"Keypad =", scancode_key(103)},
    {"Left Ctrl", scancode_key(USAGE_LCTRL)},
    {"Left Shift", scancode_key(USAGE_LSHIFT)},
    {"Left Alt", scancode_key(USAGE_LALT)},
    {"Left GUI", scancode_key(227)},
    {"Right Ctrl", scancode_key(USAGE_RCTRL)},
    {"Right Shift", scancode_key(USAGE_RSHIFT)},
    {"Right Alt", scancode_key(USAGE_RALT)},
    {"Right GUI", scancode_key(231)},
};

// Tries a single character, then the table, then keypad digits, then function keys, and gives 0
// for anything else. Modifiers must already be stripped; keymap_bind_item does that.
uint32_t ConfigKeyFromName(const char* name) {
    if (!name || !*name) return 0;
    // A single printable character names the key that types it; letters are lower case.
    if (!name[1] && name[0] > ' ' && name[0] < 0x7F) {
        // "R" and "r" name the same key; a binding that needs Shift has to say "Shift+r".
        char c = name[0];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return static_cast<uint8_t>(c);
    }
    for (const KeyName& k : kKeyNames) {
        if (StringEqualsNoCase(name, k.name)) return k.keycode;
    }
    const char* rest = StringStartsWithNoCase(name, "Keypad ");
    if (rest && rest[0] >= '0' && rest[0] <= '9' && !rest[1]) {
        // "Keypad 7" gives 89 + 6 = 95, while "Keypad 0" is 98 and cannot come from the same sum.
        return rest[0] == '0' ? scancode_key(USAGE_KP_0) : scancode_key(USAGE_KP_1 + (rest[0] - '1'));
    }
    if ((name[0] == 'F' || name[0] == 'f') && name[1] >= '1' && name[1] <= '9') {
        // Takes one or two digits: "F5" is 58 + 4 = 62 and "F13" is 104. "F25" passes both range
        // tests unmatched and gives 0, as does "F100" because of its third digit.
        int n = name[1] - '0';
        if (name[2]) {
            if (name[2] < '0' || name[2] > '9' || name[3]) return 0;
            n = n * 10 + (name[2] - '0');
        }
        if (n >= 1 && n <= 12) return scancode_key(USAGE_F1 + n - 1);
        if (n >= 13 && n <= 24) return scancode_key(USAGE_F13 + n - 13);
    }
    return 0;
}

// ---- Module state -----------------------------------------------------------------------------

namespace {

// The number of chain heads, and the number of entries by which each map grows when full.
enum { KEYMAP_HEADS = 255, KEYMAP_GROW = 256, GAMEPADMAP_GROW = 64 };

// One binding in a hash chain. Links are array positions, not pointers, because growing the array
// may move it.
struct KeyMapEntry {
    // Modifier bits together with the packed key, so Shift+p and p are different entries.
    uint16_t code;
    uint16_t cmd;
    uint16_t next;  // 1-based, 0 ends the chain
};

struct GamepadMapEntry {
    // One bit per button number that must be held together with the button whose chain this entry
    // is in; 0 for a plain button.
    uint32_t modifiers;
    uint16_t cmd;
    uint16_t next;  // 1-based, 0 ends the chain
};

// A full map is told apart from a duplicate so that keymap_bind_item does not call a key a
// duplicate when there was merely no room for it.
enum KeyAddResult { KEY_ADDED, KEY_DUPLICATE, KEY_MAP_FULL };

}  // namespace

static KeyMapEntry* s_keymap;
static int s_keymap_count, s_keymap_capacity;
// 1-based position of the first entry of each chain, so clearing the array to 0 empties every
// chain.
static uint16_t s_keymap_heads[KEYMAP_HEADS];
static bool s_keymap_full_reported;

static GamepadMapEntry* s_padmap;
static int s_padmap_count, s_padmap_capacity;
// One chain per button and player; the second player's chains start at kGamepadButtons.
static uint16_t s_padmap_heads[kGamepadChains];
static bool s_padmap_full_reported;

// Bit 0 is set once a Controls row was read and bit 1 once a ControlsP2 row was;
// add_builtin_gamepad skips a player whose bit is set.
static uint8_t s_has_assigned_joypad_controls;
// Marks the key-map rows that some file named, even with an empty value, so that a command unbound
// on purpose does not get its built-in key back.
static bool s_row_given[kKeyNameIdCount];
// The two migration flags are set while lines are read; the other three are switches set by the
// program. Only ConfigReset clears them, so they outlast a section reload.
static bool s_keymap_migrated, s_deadzone_migrated, s_rewind_keys, s_state_menu_defaults,
    s_in_game_launcher_defaults;
// Tells a source that a file chose from the same number left by set_defaults.
static bool s_player_source_seen[2];

// Texts of the files read; the record points into them, so they live until exit.
static char** s_kept_texts;
static int s_kept_count, s_kept_capacity;

// Real paths of the files being read, outermost first, so an include cannot re-enter one.
static char s_reading[CONFIG_MAX_INCLUDE_DEPTH + 1][1024];
// Number of entries of s_reading in use, which is also the index of the next one.
static int s_reading_count;
// What one read of the configuration (ParseConfigFile) has taken in: the real path of every file
// read, and the number and bytes of the included ones. A file is read once per read, and an
// include beyond the caps is not followed, so no tree of includes or links keeps it going.
static std::vector<std::string> s_read_files;
static int s_included_files;
static uint64_t s_included_bytes;
static bool s_include_cap_reported;
// A line of the last read held a NUL byte and was skipped; the writer then adds no key whose
// value is still what that read left.
static bool s_read_damaged;

// Runs before and after a whole read, so the main file and config.local.ini share one set of
// include caps. shrink_to_fit asks for the list's memory back, since it is not needed between
// reads.
static void forget_read_files(void) {
    s_read_files.clear();
    s_read_files.shrink_to_fit();
    s_included_files = 0;
    s_included_bytes = 0;
    s_include_cap_reported = false;
}

// Keeps what the writer would write of each key now; called after a read that met damage.
static void remember_read_values(void);

// Accepts null as the first array. The block may move, so pointers into the old one are invalid
// after this call, and the added elements are not initialised.
static void* grow_array(void* data, size_t element_size, int new_capacity) {
    void* grown = std::realloc(data, element_size * static_cast<size_t>(new_capacity));
    if (!grown) Die("realloc failure");
    return grown;
}

// Takes over the text; ConfigReset frees it.
static void keep_text(char* text) {
    if (s_kept_count == s_kept_capacity) {
        s_kept_capacity += 16;
        s_kept_texts = static_cast<char**>(grow_array(s_kept_texts, sizeof(char*), s_kept_capacity));
    }
    s_kept_texts[s_kept_count++] = text;
}

// Also forgets which rows were given, so the add_builtin_keys call that follows a new read judges
// by that read alone.
static void keymap_clear(void) {
    std::free(s_keymap);
    s_keymap = nullptr;
    s_keymap_count = s_keymap_capacity = 0;
    std::memset(s_keymap_heads, 0, sizeof(s_keymap_heads));
    std::memset(s_row_given, 0, sizeof(s_row_given));
    s_keymap_full_reported = false;
}

// Clears the per-player marks together with the bindings; if they stayed, a reload without a
// Controls row would leave that player with no buttons.
static void padmap_clear(void) {
    std::free(s_padmap);
    s_padmap = nullptr;
    s_padmap_count = s_padmap_capacity = 0;
    std::memset(s_padmap_heads, 0, sizeof(s_padmap_heads));
    s_has_assigned_joypad_controls = 0;
    s_padmap_full_reported = false;
}

// Depends on the 20 save commands following directly after the 20 load commands.
static bool is_load_or_save(int cmd) {
    return cmd >= kKeys_Load && cmd < kKeys_Save + 20;
}
static bool is_menu_or_rewind(int cmd) {
    return cmd == kKeys_SaveStateMenu || cmd == kKeys_Rewind;
}

// Appends a binding to the chain for its code. The first binding of a key wins, except that the
// state menu and rewind outrank load and save slots in whichever order they arrive. Codes 45 and
// 300 share a chain (300 % 255 = 45), so the full code is compared, not just the chain.
static KeyAddResult keymap_add(uint16_t code, uint16_t cmd) {
    int head = code % KEYMAP_HEADS;
    uint16_t tail = 0;  // last entry of the chain, 0 while it is empty
    for (uint16_t i = s_keymap_heads[head]; i; i = s_keymap[i - 1].next) {
        KeyMapEntry* e = &s_keymap[i - 1];
        if (e->code == code) {
            // A key already bound to a slot is handed to the menu or rewind command in place, so
            // the chain keeps one entry per code.
            if (is_menu_or_rewind(cmd) && is_load_or_save(e->cmd)) {
                e->cmd = cmd;
                return KEY_ADDED;
            }
            // The slot gives way without being stored. It still counts as added, so no duplicate
            // message appears for it.
            if (is_menu_or_rewind(e->cmd) && is_load_or_save(cmd)) return KEY_ADDED;
            return KEY_DUPLICATE;
        }
        tail = i;
    }
    if (s_keymap_count >= KEYMAP_MAX_ENTRIES) {
        // Many keys are the user's doing, not a reason to stop the program.
        if (!s_keymap_full_reported) {
            platform_diag(nullptr, "[config.ini] Too many keys: only the first %d key bindings are used\n",
                          KEYMAP_MAX_ENTRIES);
            s_keymap_full_reported = true;
        }
        return KEY_MAP_FULL;
    }
    // Grow before storing; after this call only positions, not the entry pointers from the loop
    // above, may be used.
    if (s_keymap_count == s_keymap_capacity) {
        s_keymap_capacity += KEYMAP_GROW;
        s_keymap = static_cast<KeyMapEntry*>(grow_array(s_keymap, sizeof(KeyMapEntry), s_keymap_capacity));
    }
    s_keymap[s_keymap_count] = KeyMapEntry{code, cmd, 0};
    // Incremented first, so the result is the 1-based position that the links use.
    uint16_t index = static_cast<uint16_t>(++s_keymap_count);
    if (tail) {
        s_keymap[tail - 1].next = index;
    } else {
        s_keymap_heads[head] = index;
    }
    return KEY_ADDED;
}

// False means the key was taken or the map is full. True can also mean that a load or save slot
// gave way to the menu or rewind command holding the key.
bool KeyMapHash_Add(uint16_t code, uint16_t command) {
    return keymap_add(code, command) == KEY_ADDED;
}

static int popcount32(uint32_t v) {
    return __builtin_popcount(v);
}

// Puts a binding into the chain of one button and returns the new number of entries, or 0 when the
// chain number is out of range or the map is full. Unlike the key map it accepts the same chord
// twice, and the later one is found first.
int GamepadMap_Add(int chain, uint32_t modifiers, uint16_t command) {
    if (chain < 0 || chain >= kGamepadChains) return 0;
    if (s_padmap_count >= GAMEPADMAP_MAX_ENTRIES) {
        if (!s_padmap_full_reported) {
            platform_diag(nullptr,
                          "[config.ini] Too many joypad keys: only the first %d gamepad bindings are used\n",
                          GAMEPADMAP_MAX_ENTRIES);
            s_padmap_full_reported = true;
        }
        return 0;
    }
    if (s_padmap_count == s_padmap_capacity) {
        s_padmap_capacity += GAMEPADMAP_GROW;
        s_padmap =
            static_cast<GamepadMapEntry*>(grow_array(s_padmap, sizeof(GamepadMapEntry), s_padmap_capacity));
    }
    // Most modifier buttons first; a new entry goes before older ones of the same count, so
    // the most specific chord, and among equals the latest, is found first.
    int n = popcount32(modifiers);
    // Points at the link to rewrite, either the chain head or the next field of an entry. It must
    // be taken after the array has grown, because growing may move the entries.
    uint16_t* link = &s_padmap_heads[chain];
    while (*link) {
        const GamepadMapEntry& e = s_padmap[*link - 1];
        // In a chain with counts 2, 1, 0, a new entry with one modifier passes the 2 and stops
        // before the older 1.
        if (e.modifiers == 0 || popcount32(e.modifiers) <= n) break;
        link = &s_padmap[*link - 1].next;
    }
    // The new entry takes over the old value of the link before that link is pointed at it.
    s_padmap[s_padmap_count] = GamepadMapEntry{modifiers, command, *link};
    *link = static_cast<uint16_t>(++s_padmap_count);
    return s_padmap_count;
}

// Gives the command for a key press, or 0 when there is none. Modifiers must match exactly: with
// only p bound, Shift+p finds nothing. Left and right modifier keys count as the same.
int FindCmdForSdlKey(uint32_t keycode, uint16_t modifier_state) {
    // Codes with other bits set are refused, because key_code_of would drop those bits and mistake
    // the key for another one.
    if (keycode & ~(HOST_KEYSYM_SCANCODE_FLAG | 0x1FFu)) return 0;
    uint16_t mods = 0;
    if (modifier_state & (HOST_KMOD_LCTRL | HOST_KMOD_RCTRL)) mods |= KEYCODE_CTRL;
    if (modifier_state & (HOST_KMOD_LSHIFT | HOST_KMOD_RSHIFT)) mods |= KEYCODE_SHIFT;
    if (modifier_state & (HOST_KMOD_LALT | HOST_KMOD_RALT)) mods |= KEYCODE_ALT;
    // A modifier key's own press already shows in the state; leave it out.
    if (keycode == scancode_key(USAGE_LCTRL) || keycode == scancode_key(USAGE_RCTRL)) mods &= ~KEYCODE_CTRL;
    // Pressing Right Shift reports Shift as held; without this step the default Select binding,
    // Right Shift on its own, would not be found.
    if (keycode == scancode_key(USAGE_LSHIFT) || keycode == scancode_key(USAGE_RSHIFT))
        mods &= ~KEYCODE_SHIFT;
    if (keycode == scancode_key(USAGE_LALT) || keycode == scancode_key(USAGE_RALT)) mods &= ~KEYCODE_ALT;
    uint16_t code = static_cast<uint16_t>(mods | key_code_of(keycode));
    for (uint16_t i = s_keymap_heads[code % KEYMAP_HEADS]; i; i = s_keymap[i - 1].next) {
        if (s_keymap[i - 1].code == code) return s_keymap[i - 1].cmd;
    }
    return 0;
}

// The button number includes the player's chain offset, while held has one bit per plain button
// number of that player.
int FindCmdForGamepadButton(int button, uint32_t held) {
    if (button < 0 || button >= kGamepadChains) return 0;
    for (uint16_t i = s_padmap_heads[button]; i; i = s_padmap[i - 1].next) {
        // All modifiers of the entry must be held, and further held buttons do not matter. Since
        // chords with more modifiers come first, L1+A is found before plain A while L1 is down.
        if ((s_padmap[i - 1].modifiers & ~held) == 0) return s_padmap[i - 1].cmd;
    }
    return 0;
}

// ---- Flags ------------------------------------------------------------------------------------

bool ConfigKeyMapMigrated(void) {
    return s_keymap_migrated;
}
bool ConfigDeadzoneMigrated(void) {
    return s_deadzone_migrated;
}
// Affects the writer only: the three rewind settings are written back once this is set.
void ConfigEnableRewindKeys(void) {
    s_rewind_keys = true;
}
// An index other than 0 or 1 gives false.
bool ConfigHasPlayerSource(int player) {
    return player >= 0 && player < 2 && s_player_source_seen[player];
}
// Changes both the built-in keys and the way F7 and F8 in a Load row are read, so it has to be set
// before the file is parsed.
void ConfigUseStateMenuDefaults(void) {
    s_state_menu_defaults = true;
}
// Gives OpenLauncher a built-in Ctrl+L; without it the command has no key unless a file names one.
// Set it before the bindings are read.
void ConfigUseInGameLauncherDefaults(void) {
    s_in_game_launcher_defaults = true;
}

// Returns everything to the state before the first read. g_config ends up all zero, not at its
// defaults; those come with ParseConfigFile.
void ConfigReset(void) {
    keymap_clear();
    padmap_clear();
    s_keymap_migrated = s_deadzone_migrated = s_rewind_keys = false;
    s_state_menu_defaults = s_in_game_launcher_defaults = false;
    s_player_source_seen[0] = s_player_source_seen[1] = false;
    // Zeroed before the texts are freed, since the shader field points into one of them.
    std::memset(&g_config, 0, sizeof(g_config));
    for (int i = 0; i < s_kept_count; i++) std::free(s_kept_texts[i]);
    std::free(s_kept_texts);
    s_kept_texts = nullptr;
    s_kept_count = s_kept_capacity = 0;
    s_reading_count = 0;
    forget_read_files();
    s_read_damaged = false;
}

// ---- Applying one key -------------------------------------------------------------------------

static bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

static int64_t parse_int(const char* text) {
    // The leading decimal integer, 0 when there is none; never a rejection.
    return std::strtoll(text, nullptr, 10);
}

// The same, held to the 32-bit range (a value beyond it reads as the nearest end).
static int32_t parse_int32(const char* text) {
    const int64_t v = parse_int(text);
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// The file and line of the key being applied, for what is said about its value; null outside a
// read.
static const char* s_key_path = nullptr;
static int s_key_line = 0;

// Says what is wrong with the value of `key` and what becomes of it, with the file and line.
static void say_about_value(const char* key, const char* value, const char* what) {
    // ReloadSection does not set the path, so a message about a value met there has no file and
    // line in front.
    if (s_key_path) {
        platform_diag(nullptr, "%s:%d: %s = %s %s\n", s_key_path, s_key_line, key, value, what);
    } else {
        platform_diag(nullptr, "%s = %s %s\n", key, value, what);
    }
}

// An integer for a field narrower than the number read, which it would wrap in: inside lo..hi
// it goes to `out`; outside, it is said and the field keeps its value.
template <typename T>
static void read_ranged(const char* key, const char* value, int64_t lo, int64_t hi, T* out) {
    // AudioSamples = 70000 would wrap to 4464 in 16 bits; here it is reported and the earlier
    // value stays.
    const int64_t v = parse_int(value);
    if (v >= lo && v <= hi) {
        *out = static_cast<T>(v);
        return;
    }
    char what[96];
    std::snprintf(what, sizeof what, "is outside %lld..%lld; the setting is left as it was",
                  static_cast<long long>(lo), static_cast<long long>(hi));
    say_about_value(key, value, what);
}

// The same, taking the nearest end of lo..hi for a value outside (said too).
template <typename T>
static void read_clamped(const char* key, const char* value, int64_t lo, int64_t hi, T* out) {
    const int64_t v = parse_int(value);
    if (v >= lo && v <= hi) {
        *out = static_cast<T>(v);
        return;
    }
    // A WindowScale of -2 is reported and becomes 0, which the writer then saves as 3.
    const int64_t nearest = v < lo ? lo : hi;
    char what[96];
    std::snprintf(what, sizeof what, "is outside %lld..%lld; %lld is used", static_cast<long long>(lo),
                  static_cast<long long>(hi), static_cast<long long>(nearest));
    say_about_value(key, value, what);
    *out = static_cast<T>(nearest);
}

// Cuts a longer value to size - 1 characters and terminates it.
static void copy_text(char* field, size_t size, const char* value) {
    std::snprintf(field, size, "%s", value);
}

// Leaves the field as it was when the word is no boolean, so the default or an earlier line stays
// in force.
static bool parse_bool_u8(const char* value, uint8_t* out) {
    bool b;
    if (!ParseBool(value, &b)) return false;
    *out = b ? 1 : 0;
    return true;
}

static bool parse_vsync(const char* value, uint8_t* out) {
    // 2 is the third vsync state and is tested first; other values go through the plain boolean
    // reading.
    if (StringEqualsNoCase(value, "adaptive") || std::strcmp(value, "2") == 0) {
        *out = 2;
        return true;
    }
    return parse_bool_u8(value, out);
}

// False means the text has no size in it, and the caller prints the general message. A size out of
// range gets its own message here and returns true, so the line is not reported twice.
static bool parse_window_size(const char* value) {
    if (StringEqualsNoCase(value, "Auto")) {
        g_config.window_width = g_config.window_height = 0;
        return true;
    }
    char* end;
    long long w = std::strtoll(value, &end, 10);
    // No digits, or anything but an x right after them, is refused: "1280x720" is read and "1280 x
    // 720" is not.
    if (end == value || (*end != 'x' && *end != 'X')) return false;
    const char* second = end + 1;
    long long h = std::strtoll(second, &end, 10);
    // No digits after the x; text following the height is not looked at.
    if (end == second) return false;
    // A side of 0 leaves the size to the scale; a negative one, or one larger than the window
    // system makes a window, is no size.
    if (w < 0 || h < 0 || w > CONFIG_WINDOW_SIDE_MAX || h > CONFIG_WINDOW_SIDE_MAX) {
        char what[128];
        std::snprintf(
            what, sizeof what,
            "is no window size (width and height 0..%d pixels, or Auto); the setting is left as it was",
            CONFIG_WINDOW_SIDE_MAX);
        say_about_value(kConfigSchema[CONFIG_KEY_WINDOW_SIZE].key, value, what);
        return true;
    }
    g_config.window_width = static_cast<int32_t>(w);
    g_config.window_height = static_cast<int32_t>(h);
    return true;
}

// An unknown name gives false and leaves the current aspect alone.
static bool parse_display_aspect(const char* value) {
    int32_t aspect = 0;
    if (!config_schema_value_of(kConfigDisplayAspectNames, std::size(kConfigDisplayAspectNames), value,
                                &aspect))
        return false;
    g_config.display_aspect = static_cast<uint8_t>(aspect);
    return true;
}

// Gives the index in kKeyNameId, or -1. Keyboard and gamepad sections share this table, so the
// same command names are valid in both.
static int find_key_row(const char* key) {
    for (int i = 0; i < kKeyNameIdCount; i++) {
        if (StringEqualsNoCase(key, kKeyNameId[i].name)) return i;
    }
    return -1;
}

static void trim_trailing_blanks(char* s) {
    size_t n = std::strlen(s);
    while (n > 0 && is_blank(s[n - 1])) s[--n] = 0;
}

// Binds one entry of a key-map line, such as "Ctrl+Shift+r", to one command. Empty text, "None"
// and "(unbound)" bind nothing, and since the row is already marked as given, no built-in key
// replaces them.
static void keymap_bind_item(char* item, int cmd) {
    trim_trailing_blanks(item);
    if (!*item || StringEqualsNoCase(item, "None") || StringEqualsNoCase(item, "(unbound)")) return;
    uint16_t mods = 0;
    const char* name = item;
    // Takes modifiers off the front in any order until none is left; what remains is the key name,
    // which may itself contain a '+'.
    for (;;) {
        const char* rest;
        if ((rest = StringStartsWithNoCase(name, "Shift+")))
            mods |= KEYCODE_SHIFT;
        else if ((rest = StringStartsWithNoCase(name, "Ctrl+")))
            mods |= KEYCODE_CTRL;
        else if ((rest = StringStartsWithNoCase(name, "Alt+")))
            mods |= KEYCODE_ALT;
        else
            break;
        name = rest;
    }
    uint32_t keycode = ConfigKeyFromName(name);
    if (!keycode) {
        platform_diag(nullptr, "Unknown key: '%s'\n", name);
        return;
    }
    uint16_t code;
    // Only a plain F7 on load slot 7 (command kKeys_Load + 6) and, below, a plain F8 on slot 8 are
    // moved. The same keys with a modifier or on another slot stay as written.
    if (s_state_menu_defaults && mods == 0 && cmd == kKeys_Load + 6 &&
        keycode == scancode_key(USAGE_F1 + 6)) {
        code = kc_f(11);  // F7 opens the state menu there; slot 7 moves to F11
    } else if (s_state_menu_defaults && mods == 0 && cmd == kKeys_Load + 7 &&
               keycode == scancode_key(USAGE_F1 + 7)) {
        code = kc_f(12);
    } else if (cmd == kKeys_VolumeUp && mods == KEYCODE_SHIFT && keycode == '=') {
        code = KC_KP_PLUS;  // the former default Shift+= (a "+" on US layouts only)
        // Has two effects: the volume keys join the rows WriteConfigFile saves, and
        // ConfigKeyMapMigrated reports it.
        s_keymap_migrated = true;
    } else if (cmd == kKeys_VolumeDown && mods == KEYCODE_SHIFT && keycode == '-') {
        code = KC_KP_MINUS;
        s_keymap_migrated = true;
    } else {
        code = static_cast<uint16_t>(mods | key_code_of(keycode));
    }
    // A full map is not mentioned here, because keymap_add has already said so once.
    if (keymap_add(code, static_cast<uint16_t>(cmd)) == KEY_DUPLICATE) {
        platform_diag(nullptr, "Duplicate key: '%s'\n", item);
    }
}

// Splits the value at commas and binds the pieces by position. The row is marked as given first,
// so even a line without a usable key suppresses the row's built-in keys.
static bool handle_keymap_row(const char* key, char* value) {
    int row = find_key_row(key);
    if (row < 0) return false;
    s_row_given[row] = true;
    const KeyNameId& r = kKeyNameId[row];
    char* cursor = value;
    for (int k = 0; cursor; k++) {
        char* item = NextDelim(&cursor, ',');
        if (r.id == kKeys_Null) {
            // Keys listed under Null map to no command. Being in the map they also block later
            // bindings of the same key, including built-in ones.
            keymap_bind_item(item, kKeys_Null);
        } else if (r.size == 1) {
            // A command of its own takes every key listed: "Turbo = Tab, t" binds both.
            keymap_bind_item(item, r.id);
        } else if (k < r.size) {
            // In a row of several commands the position chooses the command: the third item of
            // Load is slot 3, kKeys_Load + 2. Items beyond the size of the row are ignored.
            keymap_bind_item(item, r.id + k);
        }
    }
    return true;
}

// Reads a chord such as "L1+A": each name followed by '+' sets a modifier bit, and the last name
// picks the chain. For L1+A that is modifier 1 << 9 = 512 on button 0. An empty item leaves its
// command without a button and says nothing.
static void gamepad_bind_item(char* item, int chain_base, int cmd) {
    if (!*item) return;
    uint32_t modifiers = 0;
    const char* p = item;
    for (;;) {
        int button = -1;
        for (int i = 0; i < kGamepadKeyCount; i++) {
            // The first name in table order that begins the text is taken, and the text moves past
            // it.
            const char* rest = StringStartsWithNoCase(p, kGamepadKeyNames[i]);
            if (rest) {
                button = kGamepadKeyIds[i];
                p = rest;
                break;
            }
        }
        if (button < 0) break;
        while (is_blank(*p)) p++;
        if (*p == '+') {
            modifiers |= 1u << button;
            p++;
            continue;
        }
        // Text left after the last name makes the whole item unknown, so nothing is bound from a
        // half-read chord.
        if (*p) break;
        // The button's own bit is removed from its modifiers, which makes "A+A" the same as "A".
        GamepadMap_Add(chain_base + button, modifiers & ~(1u << button), static_cast<uint16_t>(cmd));
        return;
    }
    platform_diag(nullptr, "Unknown gamepad button: '%s'\n", item);
}

static bool handle_gamepad_row(const char* key, char* value) {
    int row = find_key_row(key);
    if (row < 0) return false;
    const KeyNameId& r = kKeyNameId[row];
    // Marked before the items are read: one Controls line replaces the player's whole built-in
    // layout, even if it names fewer than 12 buttons.
    if (r.id == kKeys_Controls) s_has_assigned_joypad_controls |= 1;
    if (r.id == kKeys_ControlsP2) s_has_assigned_joypad_controls |= 2;
    int chain_base = r.id == kKeys_ControlsP2 ? kGamepadButtons : 0;
    char* cursor = value;
    // Bounded by the row size, so a row for a single command takes only its first item, unlike the
    // keyboard version, which binds all of them.
    for (int k = 0; cursor && k < r.size; k++) {
        char* item = NextDelim(&cursor, ',');
        // Null binds its buttons to nothing, shadowing any later binding of the same chord.
        gamepad_bind_item(item, chain_base, r.id == kKeys_Null ? kKeys_Null : r.id + k);
    }
    return true;
}

static bool key_is(const char* key, const char* name) {
    return StringEqualsNoCase(key, name);
}

static bool key_is(const char* key, ConfigKeyId id) {
    return StringEqualsNoCase(key, kConfigSchema[id].key);
}

// Applies one key to g_config or a map. False makes ParseOneConfigFile report the line; true also
// covers keys that are known but deliberately left unread. The value must be writable, since
// binding rows split it in place, and it must outlive g_config for the shader, which is stored as
// a pointer.
bool HandleIniConfig(int section, const char* key, char* value) {
    Config& c = g_config;
    switch (section) {
        case CONFIG_SECTION_KEYMAP: return handle_keymap_row(key, value);
        case CONFIG_SECTION_GRAPHICS:
            if (key_is(key, CONFIG_KEY_FRAME_BLEND)) return parse_bool_u8(value, &c.frame_blend);
            if (key_is(key, CONFIG_KEY_VSYNC)) return parse_vsync(value, &c.vsync);
            if (key_is(key, CONFIG_KEY_RENDERER))
                return copy_text(c.renderer, sizeof(c.renderer), value), true;
            if (key_is(key, CONFIG_KEY_WINDOW_SIZE)) return parse_window_size(value);
            if (key_is(key, CONFIG_KEY_NEW_RENDERER)) return parse_bool_u8(value, &c.new_renderer);
            if (key_is(key, CONFIG_KEY_IGNORE_ASPECT_RATIO))
                return parse_bool_u8(value, &c.ignore_aspect_ratio);
            if (key_is(key, CONFIG_KEY_DISPLAY_ASPECT)) return parse_display_aspect(value);
            // The comma expressions store the value and then return true: an out-of-range number
            // has already been reported by the helper and needs no second message.
            if (key_is(key, CONFIG_KEY_FULLSCREEN)) return read_ranged(key, value, 0, 2, &c.fullscreen), true;
            if (key_is(key, CONFIG_KEY_WINDOW_SCALE))
                return read_clamped(key, value, 0, CONFIG_WINDOW_SCALE_MAX, &c.window_scale), true;
            if (key_is(key, CONFIG_KEY_OUTPUT_METHOD)) {
                // A name the table does not hold is the SDL renderer.
                int32_t method = 0;
                config_schema_value_of(kConfigOutputMethodNames, std::size(kConfigOutputMethodNames), value,
                                       &method);
                c.output_method = static_cast<uint8_t>(method);
                return true;
            }
            if (key_is(key, CONFIG_KEY_LINEAR_FILTERING)) return parse_bool_u8(value, &c.linear_filtering);
            if (key_is(key, CONFIG_KEY_NO_SPRITE_LIMITS)) return parse_bool_u8(value, &c.no_sprite_limits);
            if (key_is(key, CONFIG_KEY_WIDESCREEN)) return parse_bool_u8(value, &c.widescreen);
            // Keeps the pointer instead of a copy; ParseOneConfigFile holds on to its text for
            // this. An empty value means no shader.
            if (key_is(key, CONFIG_KEY_SHADER)) return c.shader = *value ? value : nullptr, true;
            return false;
        case CONFIG_SECTION_SOUND:
            if (key_is(key, CONFIG_KEY_VOLUME)) {
                int64_t v = parse_int(value);
                // Held to 0..100 without a message, so 250 becomes 100.
                c.volume = static_cast<int32_t>(v < 0 ? 0 : v > 100 ? 100 : v);
                return true;
            }
            if (key_is(key, CONFIG_KEY_ENABLE_AUDIO)) return parse_bool_u8(value, &c.enable_audio);
            if (key_is(key, CONFIG_KEY_AUDIO_FREQ)) return c.audio_freq = parse_int32(value), true;
            if (key_is(key, CONFIG_KEY_AUDIO_CHANNELS))
                return read_ranged(key, value, 1, 2, &c.audio_channels), true;
            if (key_is(key, CONFIG_KEY_AUDIO_SAMPLES))
                return read_ranged(key, value, 0, UINT16_MAX, &c.audio_samples), true;
            // The launcher's MSU-1 settings share this section; the host leaves them alone.
            if (key_is(key, CONFIG_KEY_MSU1_ENABLED) || key_is(key, CONFIG_KEY_MSU1_DIR)) return true;
            return false;
        case CONFIG_SECTION_GENERAL:
            if (key_is(key, CONFIG_KEY_RUN_AHEAD)) return c.run_ahead = parse_int32(value), true;
            // Read as a number and not through parse_bool_u8: any integer but 0 switches it on.
            if (key_is(key, CONFIG_KEY_AUTOSAVE)) return c.autosave = parse_int(value) != 0, true;
            if (key_is(key, CONFIG_KEY_DISPLAY_PERF_IN_TITLE))
                return parse_bool_u8(value, &c.display_perf_in_title);
            if (key_is(key, CONFIG_KEY_DISABLE_FRAME_DELAY))
                return parse_bool_u8(value, &c.disable_frame_delay);
            if (key_is(key, CONFIG_KEY_ENABLE_SNES9X_ORACLE))
                return parse_bool_u8(value, &c.enable_snes9x_oracle);
            if (key_is(key, CONFIG_KEY_SKIP_LAUNCHER)) return parse_bool_u8(value, &c.skip_launcher);
            if (key_is(key, CONFIG_KEY_ENABLE_LOG)) return parse_bool_u8(value, &c.enable_log);
            return false;
        case CONFIG_SECTION_FEATURES: return false;
        case CONFIG_SECTION_GAMEPADMAP:
            if (key_is(key, CONFIG_KEY_ENABLE_GAMEPAD1)) return parse_bool_u8(value, &c.enable_gamepad1);
            if (key_is(key, CONFIG_KEY_ENABLE_GAMEPAD2)) return parse_bool_u8(value, &c.enable_gamepad2);
            if (key_is(key, CONFIG_KEY_GAMEPAD_DEADZONE)) {
                c.gamepad_deadzone = parse_int32(value);
                // Only the exact number 10000 is converted; 9999 or 10001 stay as written.
                if (c.gamepad_deadzone == 10000) {
                    c.gamepad_deadzone = 3277;  // the former default (30 %) becomes 10 %
                    s_deadzone_migrated = true;
                }
                return true;
            }
            // The launcher's per-player dead zones in percent; the host reads GamepadDeadzone.
            if (key_is(key, CONFIG_KEY_DEADZONE) || key_is(key, CONFIG_KEY_DEADZONE_P2)) return true;
            return handle_gamepad_row(key, value);
        case CONFIG_SECTION_NETPLAY:
            if (key_is(key, CONFIG_KEY_PLAYER_NAME))
                return copy_text(c.player_name, sizeof(c.player_name), value), true;
            return false;
        case CONFIG_SECTION_CONTROLLER:
            if (key_is(key, CONFIG_KEY_REWIND_GESTURE)) {
                return copy_text(c.rewind_gesture, sizeof(c.rewind_gesture), value), true;
            }
            if (key_is(key, CONFIG_KEY_LAUNCHER_GESTURE)) {
                return copy_text(c.launcher_gesture, sizeof(c.launcher_gesture), value), true;
            }
            if (key_is(key, CONFIG_KEY_SOURCE_P1) || key_is(key, CONFIG_KEY_SOURCE_P2)) {
                int64_t v = parse_int(value);
                // Refused before anything is stored, so a bad source leaves both the default and
                // the seen mark untouched.
                if (v < 0 || v > 2) return false;
                int player = key_is(key, CONFIG_KEY_SOURCE_P1) ? 0 : 1;
                (player == 0 ? c.source_p1 : c.source_p2) = static_cast<uint32_t>(v);
                s_player_source_seen[player] = true;
                return true;
            }
            // Other keys of this section are accepted without being used, so they bring no
            // message.
            return true;
        case CONFIG_SECTION_CONTROLLER_PROFILE: return true;
        case CONFIG_SECTION_VIDEO:
            // These names set the same fields as the Graphics and General keys; when both are
            // present, the line read last decides.
            if (key_is(key, "FrameBlend")) return parse_bool_u8(value, &c.frame_blend);
            if (key_is(key, "Vsync")) return parse_vsync(value, &c.vsync);
            if (key_is(key, "Renderer")) return copy_text(c.renderer, sizeof(c.renderer), value), true;
            if (key_is(key, "RunAhead")) return c.run_ahead = parse_int32(value), true;
            if (key_is(key, "LinearFilter")) return parse_bool_u8(value, &c.linear_filtering);
            return true;
        case CONFIG_SECTION_REWIND:
            if (key_is(key, CONFIG_KEY_REWIND_ENABLED)) return parse_bool_u8(value, &c.rewind_enabled);
            if (key_is(key, CONFIG_KEY_REWIND_DEPTH)) return c.rewind_depth = parse_int32(value), true;
            if (key_is(key, CONFIG_KEY_REWIND_INTERVAL)) return c.rewind_interval = parse_int32(value), true;
            return true;
        case CONFIG_SECTION_DIAGNOSTICS:
            if (key_is(key, CONFIG_KEY_EXPOSE_COVERAGE_MOD))
                return parse_bool_u8(value, &c.expose_coverage_mod);
            if (key_is(key, CONFIG_KEY_COVERAGE_CAPTURE)) {
                bool b;
                if (!ParseBool(value, &b)) return false;
                c.coverage_capture = b ? 1 : 0;
                return true;
            }
            return false;
        default: return false;
    }
}

// ---- Reading files ------------------------------------------------------------------------------

enum { SECTION_NONE = -1, SECTION_INVALID = -2 };

// The position in names is returned as the section number, so the list must stay in the order of
// the first eight CONFIG_SECTION_ values. The whole header must match, apart from letter case;
// only controller profiles match by their beginning.
static int section_of_header(const char* line) {
    static const char* const names[] = {"[KeyMap]",   "[Graphics]",   "[Sound]",   "[General]",
                                        "[Features]", "[GamepadMap]", "[Netplay]", "[Controller]"};
    for (int i = 0; i < 8; i++) {
        if (StringEqualsNoCase(line, names[i])) return i;
    }
    if (StringStartsWithNoCase(line, "[Controller.")) return CONFIG_SECTION_CONTROLLER_PROFILE;
    if (StringEqualsNoCase(line, "[Video]") || StringEqualsNoCase(line, "[Emulation]"))
        return CONFIG_SECTION_VIDEO;
    if (StringEqualsNoCase(line, "[Rewind]")) return CONFIG_SECTION_REWIND;
    if (StringEqualsNoCase(line, "[Diagnostics]")) return CONFIG_SECTION_DIAGNOSTICS;
    return SECTION_INVALID;
}

// The real path of a file (links resolved), for telling two names of one file apart; its
// absolute form when it cannot be resolved, the path itself when not even that.
static void identity_of(const char* path, char* out, size_t size) {
    if (!platform_real_path(path, out, size) && !platform_abspath(path, out, size))
        std::snprintf(out, size, "%s", path);
}

static bool is_being_read(const char* id) {
    for (int i = 0; i < s_reading_count; i++) {
        if (std::strcmp(s_reading[i], id) == 0) return true;
    }
    return false;
}

static bool was_read(const char* id) {
    for (const std::string& file : s_read_files)
        if (file == id) return true;
    return false;
}

// Whether one more include fits the caps of a read. The first one that does not is named, and
// it and every later include of that read are skipped.
static bool include_fits(const char* including, int line_no, const char* joined) {
    // After the first refusal, later includes are skipped silently, even ones small enough to fit.
    if (s_include_cap_reported) return false;
    uint64_t size = 0;
    // The count includes files already finished, not just those open now, so a wide set of
    // includes is limited as well as a deep one.
    const bool too_many = s_included_files >= CONFIG_MAX_INCLUDED_FILES;
    const bool too_big = !too_many && platform_regular_file_size(joined, &size) &&
                         size > CONFIG_MAX_INCLUDED_BYTES - s_included_bytes;
    if (!too_many && !too_big) return true;
    if (too_many) {
        platform_diag(nullptr,
                      "%s:%d: Not including %s: one read takes in at most %d included files; this and every "
                      "later include are skipped\n",
                      including, line_no, joined, CONFIG_MAX_INCLUDED_FILES);
    } else {
        platform_diag(nullptr,
                      "%s:%d: Not including %s: one read takes in at most %llu bytes of included files; this "
                      "and every later include are skipped\n",
                      including, line_no, joined, static_cast<unsigned long long>(CONFIG_MAX_INCLUDED_BYTES));
    }
    s_include_cap_reported = true;
    return false;
}

// A NUL byte would end the text for the line reader, and every setting after it would be lost;
// the lines holding one are blanked instead (said for each when `path` is given). True when
// there was one.
static bool blank_damaged_lines(const char* path, char* text, size_t length) {
    // Needs the text to be terminated at text[length]; a shorter strlen then means a NUL byte
    // inside it.
    if (std::strlen(text) == length) return false;
    size_t start = 0;
    for (int line_no = 1; start < length; line_no++) {
        const void* nl = std::memchr(text + start, '\n', length - start);
        const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text) : length;
        if (std::memchr(text + start, 0, end - start)) {
            // Overwritten with blanks instead of removed, so the line numbers of later messages
            // still match the file.
            std::memset(text + start, ' ', end - start);
            if (path)
                platform_diag(nullptr, "%s:%d: Skipped a damaged line (it holds a NUL byte)\n", path,
                              line_no);
        }
        start = end + 1;
    }
    return true;
}

// Reads a whole file unless it is a folder; null when it cannot be read.
static char* read_config_file(const char* path, size_t* length_out) {
    // Checked first, so a folder counts as an unreadable file and its path does not reach
    // ReadWholeFile.
    if (platform_is_directory(path)) return nullptr;
    return ReadWholeFile(path, length_out);
}

// The same for the reader: lines holding a NUL byte come back blank, said for each when
// `report` is set; `damaged` tells whether there was one.
static char* read_config_text(const char* path, size_t* length_out, bool report, bool* damaged) {
    size_t length = 0;
    char* text = read_config_file(path, &length);
    *damaged = text && blank_damaged_lines(report ? path : nullptr, text, length);
    if (length_out) *length_out = length;
    return text;
}

static void follow_include(const char* including, int line_no, char* rest, int depth) {
    // Resolves the name against the including file and reads the result one level deeper. The
    // tests run in order: a file still open (a loop), one already finished, the caps, then the
    // read itself. An include at the depth limit skips the first three and ends in the general
    // warning.
    char* cursor = rest;
    const char* name = NextPossiblyQuotedString(&cursor);
    char* joined = ReplaceFilenameWithNewPath(including, name ? name : "");
    char id[sizeof s_reading[0]];
    identity_of(joined, id, sizeof id);
    if (depth < CONFIG_MAX_INCLUDE_DEPTH && is_being_read(id)) {
        platform_diag(nullptr, "%s:%d: Not including %s again: it is already being read\n", including,
                      line_no, joined);
    } else if (depth < CONFIG_MAX_INCLUDE_DEPTH && was_read(id)) {
        platform_diag(nullptr, "%s:%d: Not including %s again: it was already read\n", including, line_no,
                      joined);
    } else if (depth < CONFIG_MAX_INCLUDE_DEPTH && !include_fits(including, line_no, joined)) {
        // Said once, by include_fits.
    } else if (depth >= CONFIG_MAX_INCLUDE_DEPTH || !ParseOneConfigFile(joined, depth + 1)) {
        platform_diag(nullptr, "Warning: Unable to read %s\n", joined);
    }
    std::free(joined);
}

// Reads one file line by line and applies it, calling itself through follow_include. True means
// the file could be read, even if single lines in it were refused. Lines that are not understood
// are reported with path and number and then skipped.
bool ParseOneConfigFile(const char* path, int depth) {
    // Keeps the index into s_reading within its CONFIG_MAX_INCLUDE_DEPTH + 1 entries.
    if (!path || s_reading_count >= CONFIG_MAX_INCLUDE_DEPTH + 1) return false;
    size_t length = 0;
    bool damaged = false;
    char* text = read_config_text(path, &length, true, &damaged);
    if (!text) return false;
    if (damaged) s_read_damaged = true;
    // Given away before any line is applied, because the shader setting may point into the text.
    keep_text(text);
    identity_of(path, s_reading[s_reading_count], sizeof(s_reading[0]));
    // Recorded before the lines are read, so a file that includes itself is recognised.
    s_read_files.emplace_back(s_reading[s_reading_count]);
    s_reading_count++;
    // Files opened directly at depth 0 do not count against the include caps.
    if (depth > 0) {
        s_included_files++;
        s_included_bytes += length;
    }

    // Local to this file: an include starts without a section, and the including file carries on
    // in its own section afterwards.
    int section = SECTION_NONE;
    int line_no = 0;
    char* cursor = text;
    while (char* line = NextLineStripComments(&cursor)) {
        line_no++;
        if (!*line) continue;
        if (*line == '[') {
            section = section_of_header(line);
            if (section == SECTION_INVALID)
                platform_diag(nullptr, "%s:%d: Invalid .ini section %s\n", path, line_no, line);
            continue;
        }
        // Tested before the section checks, so an include is followed anywhere, even above the
        // first header or under an unknown one.
        if (line[0] == '!') {
            if (const char* rest = SkipPrefix(line + 1, "include ")) {
                follow_include(path, line_no, const_cast<char*>(rest), depth);
                continue;
            }
        }
        // The unknown header was already reported, so its lines are passed over quietly.
        if (section == SECTION_INVALID) continue;
        if (section == SECTION_NONE) {
            platform_diag(nullptr, "%s:%d: Expecting [section]\n", path, line_no);
            continue;
        }
        // From here on, line holds only the key; the split ends it where the value begins.
        char* value = StripValueQuotes(SplitKeyValue(line));
        if (!value) {
            platform_diag(nullptr, "%s:%d: Expecting 'key=value'\n", path, line_no);
            continue;
        }
        // A carriage return inside a value is no line end to this reader, but the writer cuts
        // every value at one: such a value is not taken, so what is read is what a save keeps.
        s_key_path = path;
        s_key_line = line_no;
        const bool taken = !std::strchr(value, '\r') && HandleIniConfig(section, line, value);
        s_key_path = nullptr;
        if (!taken) platform_diag(nullptr, "%s:%d: Can't parse '%s'\n", path, line_no, line);
    }
    // Releases the slot in s_reading, while the entry in s_read_files stays and prevents a second
    // include of this file.
    s_reading_count--;
    return true;
}

static int32_t default_of(ConfigKeyId id) {
    return kConfigSchema[id].default_value;
}

// Sets the listed fields only. Others, such as fullscreen and window_scale, keep what they held,
// so they start from zero only after ConfigReset.
static void set_defaults(void) {
    Config& c = g_config;
    c.audio_freq = default_of(CONFIG_KEY_AUDIO_FREQ);
    c.audio_samples = static_cast<uint16_t>(default_of(CONFIG_KEY_AUDIO_SAMPLES));
    c.rewind_depth = default_of(CONFIG_KEY_REWIND_DEPTH);
    c.rewind_interval = default_of(CONFIG_KEY_REWIND_INTERVAL);
    c.enable_audio = static_cast<uint8_t>(default_of(CONFIG_KEY_ENABLE_AUDIO));
    c.coverage_capture = default_of(CONFIG_KEY_COVERAGE_CAPTURE);
    c.volume = default_of(CONFIG_KEY_VOLUME);
    c.enable_gamepad1 = static_cast<uint8_t>(default_of(CONFIG_KEY_ENABLE_GAMEPAD1));
    c.enable_gamepad2 = static_cast<uint8_t>(default_of(CONFIG_KEY_ENABLE_GAMEPAD2));
    c.audio_channels = static_cast<uint8_t>(default_of(CONFIG_KEY_AUDIO_CHANNELS));
    c.source_p1 = static_cast<uint32_t>(default_of(CONFIG_KEY_SOURCE_P1));
    c.source_p2 = static_cast<uint32_t>(default_of(CONFIG_KEY_SOURCE_P2));
    // A default is not a choice made by a file, so the marks are cleared along with the values.
    s_player_source_seen[0] = s_player_source_seen[1] = false;
    c.gamepad_deadzone = default_of(CONFIG_KEY_GAMEPAD_DEADZONE);
    c.display_aspect = static_cast<uint8_t>(default_of(CONFIG_KEY_DISPLAY_ASPECT));
    c.skip_launcher = static_cast<uint8_t>(default_of(CONFIG_KEY_SKIP_LAUNCHER));
    c.enable_log = static_cast<uint8_t>(default_of(CONFIG_KEY_ENABLE_LOG));
    c.vsync = static_cast<uint8_t>(default_of(CONFIG_KEY_VSYNC));
    c.rewind_enabled = static_cast<uint8_t>(default_of(CONFIG_KEY_REWIND_ENABLED));
    c.enable_snes9x_oracle = static_cast<uint8_t>(default_of(CONFIG_KEY_ENABLE_SNES9X_ORACLE));
}

// The built-in key of a command under the current switches, or 0 for none. The four state-menu
// keys must agree with ConfigStateMenuDefaultText.
static uint16_t builtin_key(int cmd) {
    if (s_state_menu_defaults) {
        if (cmd == kKeys_SaveStateMenu) return kc_f(7);
        if (cmd == kKeys_Rewind) return kc_f(8);
        if (cmd == kKeys_Load + 6) return kc_f(11);
        if (cmd == kKeys_Load + 7) return kc_f(12);
    }
    if (s_in_game_launcher_defaults && cmd == kKeys_OpenLauncher) return KEYCODE_CTRL | 'l';
    return kDefaultKbdControls[cmd];
}

// The name ConfigKeyFromName reads back for the key of a key-map code (modifiers left out); null
// for a key it has no name for.
static const char* key_name_of(uint16_t code, char* letter) {
    // letter must have room for 2 characters. The result may point to it, to the table or to a
    // static buffer that the next call overwrites, so it has to be used at once.
    const uint32_t low = code & 0x1FFu;
    const uint32_t keycode = (code & KEYCODE_SCANCODE_BIT) ? (HOST_KEYSYM_SCANCODE_FLAG | low) : low;
    // The table goes first, which gives Space, Tab and Return their names before the character
    // test below turns such codes away.
    for (const KeyName& k : kKeyNames)
        if (k.keycode == keycode) return k.name;
    if (!(code & KEYCODE_SCANCODE_BIT)) {
        if (low <= ' ' || low >= 0x7F) return nullptr;
        // Letters are shown in upper case; ConfigKeyFromName turns them back into the lower-case
        // code.
        letter[0] = low >= 'a' && low <= 'z' ? static_cast<char>(low - 'a' + 'A') : static_cast<char>(low);
        letter[1] = 0;
        return letter;
    }
    // Sized for "Keypad 0", the longest text written into it.
    static char s_fkey[sizeof "Keypad 0"];
    if (low >= USAGE_F1 && low < USAGE_F1 + 12) {
        std::snprintf(s_fkey, sizeof s_fkey, "F%u", low - USAGE_F1 + 1);
        return s_fkey;
    }
    if (low >= USAGE_F13 && low < USAGE_F13 + 12) {
        std::snprintf(s_fkey, sizeof s_fkey, "F%u", low - USAGE_F13 + 13);
        return s_fkey;
    }
    if (low >= USAGE_KP_1 && low <= USAGE_KP_0) {
        // The reverse of the sum in ConfigKeyFromName: 95 - 89 = 6 gives '7', and 98 gives '0'.
        std::snprintf(s_fkey, sizeof s_fkey, "Keypad %c",
                      low == USAGE_KP_0 ? '0' : static_cast<char>('1' + (low - USAGE_KP_1)));
        return s_fkey;
    }
    return nullptr;
}

// Writes the built-in key of a single-key command as text, such as "Ctrl+R" for Reset. True with
// empty text means the command exists but has no key or the text does not fit; false means bad
// arguments, an unknown name or a row of several commands.
bool ConfigBuiltinKeyText(const char* command_name, char* out, size_t capacity) {
    if (!out || capacity == 0) return false;
    out[0] = 0;
    if (!command_name) return false;
    for (int row = 1; row < kKeyNameIdCount; row++) {
        if (kKeyNameId[row].size != 1 || !StringEqualsNoCase(kKeyNameId[row].name, command_name)) continue;
        const uint16_t code = builtin_key(kKeyNameId[row].id);
        char letter[2];
        const char* name = code ? key_name_of(code, letter) : nullptr;
        if (!name) return true;
        const int n =
            std::snprintf(out, capacity, "%s%s%s%s", (code & KEYCODE_CTRL) ? "Ctrl+" : "",
                          (code & KEYCODE_ALT) ? "Alt+" : "", (code & KEYCODE_SHIFT) ? "Shift+" : "", name);
        // Emptied rather than cut, since a shortened name could be another key: "F12" cut by one
        // character reads "F1".
        if (n < 0 || static_cast<size_t>(n) >= capacity) out[0] = 0;
        return true;
    }
    return false;
}

// Runs after the files, so a key the user has taken is refused to a built-in binding: with "Turbo
// = p", PauseDimmed loses its p, without a message. The menu and rewind commands are the exception
// and take their key from a load or save slot. A row given in part gets nothing added: "Load = F5"
// leaves the other 19 slots without a key.
static void add_builtin_keys(void) {
    for (int row = 1; row < kKeyNameIdCount; row++) {
        if (s_row_given[row]) continue;
        for (int k = 0; k < kKeyNameId[row].size; k++) {
            uint16_t code = builtin_key(kKeyNameId[row].id + k);
            if (code) keymap_add(code, static_cast<uint16_t>(kKeyNameId[row].id + k));
        }
    }
}

// Adds the default layout for each player whose row no file gave, with no modifiers. The second
// player gets the same buttons on chains shifted by kGamepadButtons.
static void add_builtin_gamepad(void) {
    for (int player = 0; player < 2; player++) {
        if (s_has_assigned_joypad_controls & (1 << player)) continue;
        for (int k = 0; k < 12; k++) {
            int cmd = (player == 0 ? kKeys_Controls : kKeys_ControlsP2) + k;
            GamepadMap_Add(kDefaultGamepadCmds[k] + player * kGamepadButtons, 0, static_cast<uint16_t>(cmd));
        }
    }
}

// The full read. The second file comes later, so its plain settings override the first, but
// key-map lines only add keys: a key bound in the first file keeps that command, apart from the
// menu and rewind rule in keymap_add. Neither file has to exist.
void ParseConfigFile(const char* path) {
    set_defaults();
    keymap_clear();
    padmap_clear();
    s_reading_count = 0;
    forget_read_files();
    s_read_damaged = false;
    const char* file = path ? path : "config.ini";
    if (!ParseOneConfigFile(file, 0))
        platform_diag(nullptr, "Warning: Unable to read config file %s\n", file);
    // The result is ignored because this file is optional.
    ParseOneConfigFile("config.local.ini", 0);
    forget_read_files();
    // Has to follow both reads and come before any setting changes, so that WriteConfigFile can
    // later tell a changed value from one the read left behind.
    if (s_read_damaged) remember_read_values();
    add_builtin_keys();
    add_builtin_gamepad();
}

// Applies one section of both files again and leaves the rest of g_config alone. Includes are not
// followed and refused lines are not reported. The text is freed at the end, so this suits only
// sections whose values are not kept as pointers; the shader is such a pointer.
void ReloadSection(const char* path, const char* header, int section, bool skip_pad_settings) {
    const char* files[2] = {path ? path : "config.ini", "config.local.ini"};
    for (const char* file : files) {
        bool damaged = false;
        // Damaged lines are skipped here without a message.
        char* text = read_config_text(file, nullptr, false, &damaged);
        if (!text) continue;
        bool reading = false;
        char* cursor = text;
        while (char* line = NextLineStripComments(&cursor)) {
            if (*line == '[') {
                reading = StringEqualsNoCase(line, header);
                continue;
            }
            if (!reading) continue;
            char* value = StripValueQuotes(SplitKeyValue(line));
            if (!value) continue;
            // Only the bindings are to be read again; the enable switches and the dead zone keep
            // their current values.
            if (skip_pad_settings &&
                (StringEqualsNoCase(line, "EnableGamepad1") || StringEqualsNoCase(line, "EnableGamepad2") ||
                 StringEqualsNoCase(line, "GamepadDeadzone"))) {
                continue;
            }
            HandleIniConfig(section, line, value);
        }
        std::free(text);
    }
}

// The order matters: empty the map, read the files, then let built-in keys fill the rows no file
// gave.
void ConfigReloadKeyMap(const char* path) {
    keymap_clear();
    ReloadSection(path, "[KeyMap]", CONFIG_SECTION_KEYMAP, false);
    add_builtin_keys();
}

void ConfigReloadGamepadMap(const char* path) {
    padmap_clear();
    ReloadSection(path, "[GamepadMap]", CONFIG_SECTION_GAMEPADMAP, true);
    add_builtin_gamepad();
}

// ---- Writing ------------------------------------------------------------------------------------

namespace {

// CFG_ROWS must equal the number of ids in kManagedKeys. A value longer than CFG_VALUE_BYTES - 1
// characters is cut.
enum { CFG_VALUE_BYTES = 600, CFG_SECTION_BYTES = 64, CFG_ROWS = 27 };

// One setting as the writer sees it during a single call. written starts as true for unmanaged
// rows, so the steps that add lines need to check only that field.
struct CfgRow {
    ConfigKeyId id;
    const char* section;
    const char* key;
    char value[CFG_VALUE_BYTES];
    bool managed;     // the host writes this key on this call
    bool written;     // emitted (or never to be added)
    bool has_active;  // the file holds an uncommented line of this key in its section
};

}  // namespace

// The keys the writer keeps, in the order it adds those a file lacks.
static const ConfigKeyId kManagedKeys[CFG_ROWS] = {
    CONFIG_KEY_WINDOW_SCALE,
    CONFIG_KEY_FULLSCREEN,
    CONFIG_KEY_DISPLAY_ASPECT,
    CONFIG_KEY_OUTPUT_METHOD,
    CONFIG_KEY_LINEAR_FILTERING,
    CONFIG_KEY_SHADER,
    CONFIG_KEY_WIDESCREEN,
    CONFIG_KEY_ENABLE_AUDIO,
    CONFIG_KEY_AUDIO_FREQ,
    CONFIG_KEY_ENABLE_GAMEPAD1,
    CONFIG_KEY_ENABLE_GAMEPAD2,
    CONFIG_KEY_SKIP_LAUNCHER,
    CONFIG_KEY_ENABLE_LOG,
    CONFIG_KEY_GAMEPAD_DEADZONE,
    CONFIG_KEY_PLAYER_NAME,
    CONFIG_KEY_FRAME_BLEND,
    CONFIG_KEY_VSYNC,
    CONFIG_KEY_RENDERER,
    CONFIG_KEY_RUN_AHEAD,
    CONFIG_KEY_VOLUME,
    CONFIG_KEY_SOURCE_P1,
    CONFIG_KEY_SOURCE_P2,
    CONFIG_KEY_REWIND_ENABLED,
    CONFIG_KEY_REWIND_DEPTH,
    CONFIG_KEY_REWIND_INTERVAL,
    CONFIG_KEY_VOLUME_UP,
    CONFIG_KEY_VOLUME_DOWN,
};

// Finds the row by id and formats its value; an id missing from kManagedKeys stops the program.
// The attribute lets the compiler check the arguments against the format.
__attribute__((format(printf, 3, 4))) static void CfgSet(CfgRow* rows, ConfigKeyId id, const char* format,
                                                         ...) {
    for (int i = 0; i < CFG_ROWS; i++) {
        if (rows[i].id != id) continue;
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(rows[i].value, sizeof(rows[i].value), format, ap);
        va_end(ap);
        // A line break inside a value would end the line early and plant the rest of the
        // text in the file as lines of their own.
        rows[i].value[std::strcspn(rows[i].value, "\r\n")] = 0;
        return;
    }
    Die("WriteConfigFile: no kvs row for the requested key");
}

// A text in the form the reader takes back as the same text. One that no form gives back (it
// opens with '"' and holds another) leaves the row unmanaged: the file keeps the line it holds,
// where a form that reads as another text would change it.
static void CfgSetText(CfgRow* rows, ConfigKeyId id, const char* text) {
    char form[CFG_VALUE_BYTES];
    // Cut at a line break, as CfgSet cuts every value.
    if (IniTextForm(std::string(text, std::strcspn(text, "\r\n")).c_str(), form, sizeof form))
        return CfgSet(rows, id, "%s", form);
    // Takes effect because build_rows derives written from managed only at its very end.
    for (int i = 0; i < CFG_ROWS; i++)
        if (rows[i].id == id) rows[i].managed = false;
}

static void append(ByteArray* buf, const char* data, size_t size) {
    ByteArray_AppendData(buf, reinterpret_cast<const uint8_t*>(data), size);
}
static void append_str(ByteArray* buf, const char* text) {
    append(buf, text, std::strlen(text));
}

static void CfgBuf_EmitKV(ByteArray* buf, const CfgRow* row) {
    append_str(buf, row->key);
    append_str(buf, " = ");
    append_str(buf, row->value);
    append_str(buf, "\n");
}

// Fills all rows from g_config in forms the reader accepts again. First every row is managed; then
// text without a usable form and the optional groups drop out.
static void build_rows(CfgRow* rows) {
    const Config& c = g_config;
    for (int i = 0; i < CFG_ROWS; i++) {
        rows[i].id = kManagedKeys[i];
        rows[i].section = kConfigSchema[kManagedKeys[i]].section;
        rows[i].key = kConfigSchema[kManagedKeys[i]].key;
        rows[i].value[0] = 0;
        rows[i].managed = true;
        rows[i].has_active = false;
    }
    // 0 means no scale was set and is saved as 3, the number in the default text.
    CfgSet(rows, CONFIG_KEY_WINDOW_SCALE, "%d", c.window_scale ? c.window_scale : 3);
    CfgSet(rows, CONFIG_KEY_FULLSCREEN, "%d", c.fullscreen);
    CfgSet(rows, CONFIG_KEY_DISPLAY_ASPECT, "%s",
           config_schema_name_of(kConfigDisplayAspectNames, std::size(kConfigDisplayAspectNames),
                                 c.display_aspect <= 2 ? c.display_aspect : 0));
    CfgSet(rows, CONFIG_KEY_OUTPUT_METHOD, "%s",
           config_schema_name_of(kConfigOutputMethodNames, std::size(kConfigOutputMethodNames),
                                 c.output_method <= 2 ? c.output_method : 0));
    CfgSet(rows, CONFIG_KEY_LINEAR_FILTERING, "%d", c.linear_filtering);
    CfgSetText(rows, CONFIG_KEY_SHADER, c.shader ? c.shader : "");
    CfgSet(rows, CONFIG_KEY_WIDESCREEN, "%d", c.widescreen);
    CfgSet(rows, CONFIG_KEY_ENABLE_AUDIO, "%d", c.enable_audio);
    CfgSet(rows, CONFIG_KEY_AUDIO_FREQ, "%d", c.audio_freq);
    CfgSet(rows, CONFIG_KEY_ENABLE_GAMEPAD1, "%s", c.enable_gamepad1 ? "true" : "false");
    CfgSet(rows, CONFIG_KEY_ENABLE_GAMEPAD2, "%s", c.enable_gamepad2 ? "true" : "false");
    CfgSet(rows, CONFIG_KEY_SKIP_LAUNCHER, "%d", c.skip_launcher);
    CfgSet(rows, CONFIG_KEY_ENABLE_LOG, "%d", c.enable_log);
    CfgSet(rows, CONFIG_KEY_GAMEPAD_DEADZONE, "%d", c.gamepad_deadzone);
    CfgSetText(rows, CONFIG_KEY_PLAYER_NAME,
               std::string(c.player_name, strnlen(c.player_name, sizeof(c.player_name))).c_str());
    CfgSet(rows, CONFIG_KEY_FRAME_BLEND, "%d", c.frame_blend);
    CfgSet(rows, CONFIG_KEY_VSYNC, "%s",
           config_schema_name_of(kConfigVsyncNames, std::size(kConfigVsyncNames),
                                 c.vsync == 2 ? 2
                                 : c.vsync    ? 1
                                              : 0));
    CfgSetText(
        rows, CONFIG_KEY_RENDERER,
        c.renderer[0] ? std::string(c.renderer, strnlen(c.renderer, sizeof(c.renderer))).c_str() : "auto");
    CfgSet(rows, CONFIG_KEY_RUN_AHEAD, "%d", c.run_ahead);
    CfgSet(rows, CONFIG_KEY_VOLUME, "%d", c.volume);
    CfgSet(rows, CONFIG_KEY_SOURCE_P1, "%u", c.source_p1);
    CfgSet(rows, CONFIG_KEY_SOURCE_P2, "%u", c.source_p2);
    CfgSet(rows, CONFIG_KEY_REWIND_ENABLED, "%d", c.rewind_enabled);
    CfgSet(rows, CONFIG_KEY_REWIND_DEPTH, "%d", c.rewind_depth);
    CfgSet(rows, CONFIG_KEY_REWIND_INTERVAL, "%d", c.rewind_interval);
    CfgSet(rows, CONFIG_KEY_VOLUME_UP, "%s", "Keypad +");
    CfgSet(rows, CONFIG_KEY_VOLUME_DOWN, "%s", "Keypad -");
    // These are positions in kManagedKeys: 22 to 24 are the rewind settings and 25 to 26 the
    // volume keys. Reordering or inserting ids there means changing these numbers too.
    for (int i = 22; i <= 24; i++) rows[i].managed = s_rewind_keys;
    for (int i = 25; i <= 26; i++) rows[i].managed = s_keymap_migrated;
    // Must stay last, because CfgSetText and the two loops above still change managed.
    for (int i = 0; i < CFG_ROWS; i++) rows[i].written = !rows[i].managed;
}

// The value of each row as the last read that met a damaged line left it.
static char s_read_values[CFG_ROWS][CFG_VALUE_BYTES];

// Goes through build_rows, so the stored texts have the same form as those WriteConfigFile
// compares them with.
static void remember_read_values(void) {
    CfgRow rows[CFG_ROWS];
    build_rows(rows);
    for (int i = 0; i < CFG_ROWS; i++) std::memcpy(s_read_values[i], rows[i].value, CFG_VALUE_BYTES);
}

enum { LINE_OTHER, LINE_ACTIVE_KEY, LINE_COMMENTED_KEY };

// Whether the line sets `key` ("Key = ..."), or holds it commented out ("# Key = ...").
static int line_key_kind(const char* line, size_t len, const char* key) {
    size_t i = 0;
    while (i < len && is_blank(line[i])) i++;
    bool commented = false;
    if (i < len && line[i] == '#') {
        commented = true;
        i++;
        while (i < len && is_blank(line[i])) i++;
    }
    size_t key_len = std::strlen(key);
    // Compares the remaining length first, since the line is not terminated and copying the key's
    // length could run past its end.
    if (len - i < key_len) return LINE_OTHER;
    char probe[CFG_SECTION_BYTES];
    if (key_len >= sizeof(probe)) return LINE_OTHER;
    std::memcpy(probe, line + i, key_len);
    probe[key_len] = 0;
    if (!StringEqualsNoCase(probe, key)) return LINE_OTHER;
    i += key_len;
    while (i < len && is_blank(line[i])) i++;
    // The '=' has to follow the name, apart from blanks; this is what keeps "VolumeUp = x" from
    // matching the key Volume.
    if (i >= len || line[i] != '=') return LINE_OTHER;
    return commented ? LINE_COMMENTED_KEY : LINE_ACTIVE_KEY;
}

// A section header ("[Name]" after blanks): copies the name and answers true.
static bool line_section(const char* line, size_t len, char* name) {
    // The name is stored without its brackets and cut to 63 characters; name must have room for
    // CFG_SECTION_BYTES.
    size_t i = 0;
    while (i < len && is_blank(line[i])) i++;
    if (i >= len || line[i] != '[') return false;
    i++;
    size_t n = 0;
    while (i < len && line[i] != ']' && n < CFG_SECTION_BYTES - 1) name[n++] = line[i++];
    name[n] = 0;
    return true;
}

// Adds the rows of one section that are still missing and marks them, so a later call cannot add
// them again. from lets the last step of WriteConfigFile skip rows it has already passed.
static void emit_unwritten_of_section(ByteArray* buf, CfgRow* rows, const char* section, int from) {
    for (int i = from; i < CFG_ROWS; i++) {
        if (!rows[i].written && StringEqualsNoCase(rows[i].section, section)) {
            CfgBuf_EmitKV(buf, &rows[i]);
            rows[i].written = true;
        }
    }
}

// Walks the lines of `text`: calls `fn(line, length)` for each, without its '\n' (a '\r'
// before it stays). A final '\n' ends the last line rather than opening an empty one.
template <typename Fn>
static void for_each_line(const char* text, size_t size, Fn fn) {
    // With size 0 the loop does not run, so a null text is fine; WriteConfigFile relies on this
    // when there is no file yet.
    size_t start = 0;
    while (start < size) {
        const void* nl = std::memchr(text + start, '\n', size - start);
        size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text) : size;
        fn(text + start, end - start);
        start = end + 1;
    }
}

// Merges the managed settings into the file in two walks over the same text. The first finds which
// keys have an active line; the second copies the text, replaces those lines and adds missing keys
// at the end of their section. Sections the file lacks follow at the end. Comments and keys the
// program does not manage are copied as they stand.
void WriteConfigFile(const char* path) {
    const char* file = path ? path : "config.ini";
    CfgRow rows[CFG_ROWS];
    build_rows(rows);

    size_t size = 0;
    char* text = nullptr;
    // A missing file is not an error: text stays null, both walks do nothing, and all managed
    // settings are written under new headers.
    if (platform_file_exists(file)) {
        text = read_config_file(file, &size);
        if (!text) {
            // Rewriting a file that cannot be read would throw away everything in it.
            platform_diag(nullptr, "Warning: unable to read config file %s; it is left as it is\n", file);
            return;
        }
    }

    // First pass: which managed keys already have an active line. A commented-out key only
    // becomes active where no active line exists, so the file never holds it twice. A line
    // holding a NUL byte, which the reader skips, is neither a header nor a key here and is kept
    // as it stands.
    char section[CFG_SECTION_BYTES] = "";
    for_each_line(text, size, [&](const char* line, size_t len) {
        char name[CFG_SECTION_BYTES];
        if (std::memchr(line, 0, len)) return;
        if (line_section(line, len, name)) {
            std::memcpy(section, name, sizeof(section));
            return;
        }
        // Lines above the first header belong to no section and cannot be managed keys.
        if (!section[0]) return;
        for (CfgRow& row : rows) {
            if (row.managed && StringEqualsNoCase(row.section, section) &&
                line_key_kind(line, len, row.key) == LINE_ACTIVE_KEY) {
                row.has_active = true;
            }
        }
    });

    // After a read that skipped a damaged line, a key the file holds no line of was perhaps on
    // that line: it is added only when its value changed since, never as the default the read
    // left in its place.
    if (s_read_damaged) {
        for (int i = 0; i < CFG_ROWS; i++) {
            if (!rows[i].has_active && std::strcmp(rows[i].value, s_read_values[i]) == 0)
                rows[i].written = true;
        }
    }

    ByteArray out = {};
    // The second walk has to start outside any section again, as the first one left the last name
    // here.
    section[0] = 0;
    for_each_line(text, size, [&](const char* line, size_t len) {
        char name[CFG_SECTION_BYTES];
        if (std::memchr(line, 0, len)) {
            append(&out, line, len);
            append_str(&out, "\n");
            return;
        }
        if (line_section(line, len, name)) {
            // The old section ends here, so its missing keys go in directly before the new header;
            // written later, they would fall under the wrong section.
            if (section[0]) emit_unwritten_of_section(&out, rows, section, 0);
            std::memcpy(section, name, sizeof(section));
            append(&out, line, len);
            append_str(&out, "\n");
            return;
        }
        if (section[0]) {
            for (CfgRow& row : rows) {
                if (!row.managed || !StringEqualsNoCase(row.section, section)) continue;
                int kind = line_key_kind(line, len, row.key);
                // Every active line of a managed key gets the current value: the reader takes
                // the last one, so a stale duplicate would undo the change on the next start.
                if (kind == LINE_ACTIVE_KEY ||
                    (kind == LINE_COMMENTED_KEY && !row.written && !row.has_active)) {
                    // Replaces the whole line, so a comment behind the old value is not kept. A
                    // commented-out key turns into an active line at the same place.
                    CfgBuf_EmitKV(&out, &row);
                    row.written = true;
                    return;
                }
            }
        }
        // A last line without a line break gets one here, so anything added after it starts on its
        // own line.
        append(&out, line, len);
        append_str(&out, "\n");
    });
    // The last section has no following header to trigger this. It must run before the loop below,
    // which would otherwise open that section a second time.
    if (section[0]) emit_unwritten_of_section(&out, rows, section, 0);
    std::free(text);

    // The first missing row of a section writes the header and then all missing rows of that
    // section, so each new header appears once: with no [Rewind] in the file, one header is
    // followed by its managed keys.
    for (int i = 0; i < CFG_ROWS; i++) {
        if (rows[i].written) continue;
        append_str(&out, "\n[");
        append_str(&out, rows[i].section);
        append_str(&out, "]\n");
        emit_unwritten_of_section(&out, rows, rows[i].section, i);
    }

    // Gives the write call a valid pointer when the buffer holds no data.
    static const char s_empty[1] = {0};
    if (!platform_write_file_atomic(file, out.data ? static_cast<const void*>(out.data) : s_empty,
                                    out.size)) {
        // The failure is only reported; the settings in memory stay as they are.
        platform_diag(nullptr, "Warning: unable to write config file %s\n", file);
    }
    ByteArray_Destroy(&out);
}
